// The farm page: its proxy captures the farm's data replies, the notices of
// the farm data service come back here and go to the page through
// "js_callback", it keeps the player on the game's own pages, and its main
// document gets the nineteen farm commands, reminders to the alarm clock
// among them.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "navi/games/qqgame_browser_ctrl.h"
#include "platform/endpoint.h"

namespace wdra {

// What became of a reminder sent to the clock.
enum class clock_answer {
    no_clock,   // no running clock took it
    no_answer,  // a clock runs and was handed the reminder, but did not answer within the bound: it may
                // still keep it
    refused,    // the clock answered, but it did not take the reminder
    held,       // the clock took it, but its file could not be written now: it saves it later
    kept,       // the clock answered that the reminder is in its file
};

// What the page hears of a reminder it handed over: its answer is "true" for
// kept and held, with this word after it.
enum class remind_result {
    kept,           // "kept"
    held,           // "held": the clock rings it, and saves it when it can
    refused,        // "refused": the clock answered, but did not take it
    no_clock,       // "no_clock": no clock runs, and the player did not start it
    clock_started,  // "clock_started": no clock ran; the player had it started just now
    no_answer,      // "no_answer": the clock did not answer in time; the reminder may still reach it
};
const wchar_t* remind_result_word(remind_result result);

// How a reminder reaches the alarm clock.  The default sends to the window
// the clock publishes (send_to_clock) and starts the clock program beside this one.
struct clock_link {
    // Sends the message text and tells what the clock answered.
    std::function<clock_answer(const std::string& text)> send;
    // Starts the clock program.
    std::function<void()> start;
};

// The default way to the clock: the message text to the window the clock
// publishes, waiting at most `bound` for its receipt.
clock_answer send_to_clock(const std::string& text,
                           std::chrono::milliseconds bound = platform::default_send_timeout);

// The reminder message: a styled JSON array of one object {act, event, game,
// tag, time}, "act" and "event" in Base64 of their 8-bit texts.
std::string remind_text(const std::string& game, const std::string& act, const std::string& event, int time,
                        const std::string& tag);

class qqfarm_browser_ctrl : public qqgame_browser_ctrl {
public:
    explicit qqfarm_browser_ctrl(browser_signals* signals);

    void on_notice(notice_data* notice) override;
    void start_browser_svc() override;
    void OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) override;
    // Tracks the site section, trims memory when it changes, refuses pages of
    // the QZone, personal QZone, school-friends and check sites (the farm page
    // on the QZone host excepted) and loads the farm page instead.
    void OnNavigateBefore(bool* cancel, const std::wstring& address) override;
    bool navigate_blank() override { return navigate(L"about:blank"); }
    bool navigate_main() override { return navigate(main_url()); }
    void set_browser_bind() override { connect_events(true); }
    // As the family's, capturing the farm replies when open_record is "true".
    void start_proxy() override;
    wui::cmd_handler handler_of(const std::wstring& name) override;

    // Whether the farm refuses to navigate to the address.
    bool refuses(const std::wstring& address);

    // The notice handlers, which the commands of the same kind share.
    void get_farm(int owner);
    void get_pasture(int owner);
    void get_friends();
    void set_farm_help();
    void set_pasture_help();

    void cmd_get_my_farm(std::vector<std::wstring>* args) { get_farm(owner_uid); }
    void cmd_get_my_pasture(std::vector<std::wstring>* args) { get_pasture(owner_uid); }
    void cmd_get_farm_wait(std::vector<std::wstring>* args);
    void cmd_crops_data(std::vector<std::wstring>* args);
    void cmd_animals_data(std::vector<std::wstring>* args);
    void cmd_add_farm_remind(std::vector<std::wstring>* args);
    void cmd_add_pasture_remind(std::vector<std::wstring>* args);

    // Hands a reminder to the clock and tells what became of it.  Without a
    // running clock the user is asked whether to start it; a clock that runs
    // but did not answer in time is no missing one (nothing is asked).
    remind_result send_remind(const std::string& game, const std::string& act, const std::string& event, int time,
                     const std::string& tag);
    void run_clock();

    // Replaces the way to the clock (tests); an empty link puts the default back.
    static void set_clock_link(const clock_link& link);

    // The nineteen commands in their order.
    static const std::vector<std::wstring>& command_names();

    std::wstring section;
    int owner_uid = 0;

private:
    void add_remind(std::vector<std::wstring>* args, bool farm);

    bool _asking_clock = false;  // the question whether to start the clock is open
};

}  // namespace wdra
