// The clock's engine without its windows: loading the store, the one-second
// check that removes expired reminders and finds the due ones, receiving
// reminders from the game windows, adding and editing from the dialog,
// importing, deleting, and the texts the windows show. The windows carry out
// what it answers (ring, balloons, popup) and draw its list.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock/config_svc.h"
#include "clock/remind_info.h"
#include "clock/shown_text.h"
#include "clock/viewer.h"

namespace wclk {

struct TBalloon {
    std::string title;
    std::string text;
};

// What one check of the due-time engine asks of the windows.
struct TTickResult {
    std::string status;            // status bar: "当前时间：yyyy-mm-dd hh:nn:ss"
    TDataIndexList removed;        // expired reminders taken out of the list and the store
    TDataIndexList due;            // reminders that fell due now, in store order
    bool ring = false;             // play ring_file
    std::string ring_file;
    std::vector<TBalloon> balloons;  // one per due reminder, in order; the last one stays
    bool popup = false;            // show popup_lines in the popup and shake it
    std::vector<TDueLine> popup_lines;  // the due reminders' notes and times ("mm-dd hh:nn"), in order
    std::string save_error;        // "Clock.db" could not be written
};

// The longest account text and message a reminder may carry, in bytes. Every
// reminder lives in the one store file, which must stay small enough to be
// read back whole (max_store_bytes, the store's MaxBytes).
constexpr std::size_t kMaxActBytes = 4096;
constexpr std::size_t kMaxEventBytes = 4096;

// What a message of reminders from a game window gave.
struct TReceived {
    // "添加提醒成功!", "数据重复!" or, for one refused, "数据过大!" per reminder, in
    // order; "提醒未保存!" in place of the first when the save failed
    std::vector<TBalloon> balloons;
    TDataIndexList ids;              // the reminders added
    // Every reminder of the message was read and is in the file (or already
    // was): the sender's receipt. False for a message without reminders, with
    // an element that could not be read, for a refused reminder, before the
    // store was read, and when the save failed (what was added stays in
    // memory and is saved again at the next check).
    bool kept = false;
    // Every reminder of the message was read and taken, but the save did not
    // reach the file (its turn held by another program, a full disk): the
    // clock holds them, rings them and its check saves them again.
    bool held = false;
    std::string save_error;          // "Clock.db" could not be written
};

// The answer the sender gets (platform's CLOCK_RECEIPT_*): kept, held to be saved later, or refused.
std::int64_t ReceiptOf(const TReceived& got);

// The floating window's texts.
struct TFloatText {
    std::string led;    // "hh:nn:ss" left, or empty
    std::string label;  // the message, or countdown LF CR message without the LED, or "暂无提醒!"
};

// too_large: the texts are over their bounds or the store would grow past what a start reads.
enum class TAddOutcome { too_early, too_large, added, duplicate, updated, gone };

// How long a save waits for another writer to give the store's turn up:
// `bound` (at most 2 s) where someone awaits the answer (a game window, a quit),
// `once` (one try) where the check's retry carries what could not be written,
// so that a writer that does not go on (stopped, hung) never holds the window up.
enum class TTurnWait { bound, once };

// After a save found the store's turn held by another writer, the window's
// loop tries it again without waiting this often, this many times (some
// three seconds), before the check's retries go on: a writer that lets the
// turn go for 50 ms in every second is caught within a second, and the
// window never waits for it.
constexpr std::chrono::milliseconds kCatchTurnEvery{5};
constexpr int kCatchTurnTries = 600;

class TClockCore {
public:
    // `max_bytes`: the size of "Clock.db" that a start reads, which the store never grows past.
    TClockCore(TConfigSvc& config, const TClock& clock, std::string data_file,
               std::size_t max_bytes = max_store_bytes);

    // Reads "Clock.db" into the store and the list (nothing when it is missing).
    // Until then no reminder from a game window is taken. A read that failed
    // for a passing reason is tried again at each check and before a
    // reminder is taken; till it succeeds nothing is taken or saved.
    void LoadData();
    bool Loaded() const { return _loaded; }
    // At start, after LoadData: a "Clock.db" that could not be read, or
    // whose reminders the clock could not write back, is set aside now, not
    // at the first change, and the player is told in a box under which name
    // it is kept. Empty when there is nothing to tell. One try for the turn:
    // when it is busy, the check's retry sets the file aside and tells.
    std::string SetAsideUnreadStore();
    // The one-second check (marks the due reminders and saves what changed,
    // or what an earlier save could not write).
    TTickResult DataTimerTimer();
    // A reminder JSON text from a game window (the copied bytes, up to the first zero).
    // Adds the reminders that fit (Fits) and saves the store before it answers.
    TReceived ReceiveReminders(const std::vector<std::uint8_t>& bytes);
    // Whether the record may join the store: its account text and message are
    // within their bounds and the store, as Save writes it, stays within what
    // LoadData reads (a store of store_bytes bytes now).
    bool Fits(const TRemindInfo& record, std::size_t store_bytes) const;
    // Sort the list and save (after receiving; one try for the turn). Answers the save error, if any.
    std::string SortAndSave();
    void AddReminder(const TRemindInfo& record);
    // The add dialog's confirmation: a time before now is refused, and so are
    // texts that do not fit (Fits); adding skips a duplicate silently; editing
    // takes the new texts and reminds again. Its save tries the turn once:
    // when busy, the check's retry carries the change.
    TAddOutcome ConfirmDialog(bool add_mode, std::uint32_t edit_id, const std::string& act,
                              const std::string& event, std::int64_t time_ms, std::string* save_error);
    // Imports a "*.wdx" file (a reminder that does not fit, Fits, is not
    // taken) and saves the store (one try for the turn): the log lines (the last one is the
    // dialog's status; a file without reminder data gives that one line
    // only), or nothing when the file does not exist.
    std::optional<std::vector<std::string>> Import(const std::string& path, std::string* save_error = nullptr);
    // Rows whose countdown reads "过期".
    TDataIndexList ExpiredRows() const;
    // Takes the records and rows of the ids away (the caller saves).
    void DeleteIds(const TDataIndexList& ids);
    // Removes every reminder of the account and the account; false when it had none.
    bool DeleteAccount(const std::string& account);
    TFloatText FloatText(bool led_visible) const;
    // Writes the store when the file does not hold it yet (TDataAdmin::Unsaved):
    // why it could not, in the player's words (SaveTroubleText), or empty;
    // the store's own words go to the log, a repeated failure once. A file
    // that the save set aside (put in place and not readable) is told to
    // on_set_aside.
    std::string Save(TTurnWait wait = TTurnWait::bound);
    // Whether short tries for a busy turn are wanted (kCatchTurnEvery).
    bool CatchingTurn() const { return _catch_left > 0 && data.Unsaved(); }
    // One of them: a save that tries the turn once. True while more are
    // wanted: the turn still busy and tries left.
    bool CatchTurn();
    // Before a quit the player asked for, while the file lacks what the store
    // holds (the save failed with `error`): which reminders are not in the
    // file and where, and whether to quit all the same.
    std::string QuitQuestion(const std::string& error) const;
    // For the log, once the clock ends while the save fails with `error`:
    // what the file lacks, and whether it is kept beside it for the next
    // start or lost (each reminder the file lacks named).
    std::string EndNote(const std::string& error) const;

    // What the player is told of a file that a save set aside (SetAsideNotice).
    std::function<void(const std::string&)> on_set_aside;

    TConfigSvc& config;
    const TClock& clock;
    TDataAdmin data;
    TViewer viewer;

private:
    // Removes the expired reminders and finds the due ones (Remind on).
    void check_due(TTickResult& r);
    // LoadData again when the last read failed for a passing reason.
    void read_again();
    // What the player is told of the file the last save set aside as `aside`.
    std::string aside_notice(const std::string& aside) const;
    // The check's save: after a failure it waits 1, 2, then 4 seconds at
    // most before it tries again (a full disk or a held turn is not tried
    // every second), while a change tries at once.
    std::string retry_save();
    // The reminders the file lacks, as a start would read it: the first
    // `shown` of them a line each (account, time, note), and how many there are.
    std::string missing_from_file(std::size_t shown, std::size_t& missing) const;

    bool _loaded = false;
    std::string _save_error;          // the last save's, as Save answered it
    std::int64_t _failed_at_ms = 0;   // when the last save failed
    std::int64_t _retry_after_ms = 0;  // how long after that the check tries again
    int _catch_left = 0;               // short tries for a busy turn still wanted
};

// The QQ number of an account text "name(12345)", or empty.
std::string QQOfAct(const std::string& act);
// "WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_<qq>"; empty unless the number is all digits.
std::optional<std::string> FarmTabCommand(const std::string& qq);
// The balloon of the first minimise; it names the hot key only when one is given (registered).
TBalloon MinimizeBalloon(const std::string& hot_key);
// The add dialog's time: the picked date and time of day, or now plus the
// minutes, then plus the hours.
std::int64_t ChosenTime(int input_type, const TDateTime& date, const TDateTime& time_of_day, int hours,
                        int minutes, std::int64_t now_ms);
// "您确定要删除 <n> 条过期提醒？"
std::string DeleteExpiredQuestion(std::size_t count);
// A reminders file that could not be read is kept under the name `aside`:
// what the player is told; `read_in`: the reminders that could be read of it
// are in the list.
std::string SetAsideNotice(const std::string& data_file, const std::string& aside, bool read_in = false);
// A reminders file whose reminders the clock could not write back (they would
// take more than a start reads) is kept under the name `aside`: what the player is told.
std::string TooLargeNotice(const std::string& data_file, const std::string& aside);
// Why the reminders could not be written, in the player's words: what cannot
// be written (the folder or the file, with its path) and why.
std::string SaveTroubleText(const wdra::store_file::saved& save);
// A save of the reminders that failed for the reason: what the player is told.
std::string NotSavedText(const std::string& error);
// What the player is told once the reminders a save could not write are in the file.
TBalloon SavedAgainBalloon(const std::string& data_file);

}  // namespace wclk
