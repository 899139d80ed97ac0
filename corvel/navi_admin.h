// Tabs and their game-window processes.
//
// Each tab of the main window shows one game account in a game window of its
// own (the program wen_view).  navi_tab is the tab as the tab strip sees it;
// navi_ie is the record that owns the tab's game-window process and its window;
// navi_admin is the registry that finds records by tab key, tab id and process
// id, pairs a game window that announces itself with the record of the process
// that was started for it, broadcasts the tab area's layout, closes tabs and
// ends the game windows of closed tabs.
//
// The password of an account never goes on the game window's command line: the
// account JSON there carries it empty and the password goes over an inherited
// pipe (platform::start_options::secret).
//
// Everything runs on the main thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "base/account_def.h"
#include "corvel/skin/tab_list.h"
#include "platform/endpoint.h"
#include "platform/process.h"

namespace wdra {

typedef platform::gui::rect tab_rect;

// Where a tab shows its game window: a place in the main window that takes in
// the game window's plug.  The main dialog makes one per tab.
class view_slot {
public:
    virtual ~view_slot() = default;
    virtual void adopt(unsigned long plug_id) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void place(const tab_rect& content) = 0;
    // Gives the game window shown here the keyboard focus (show() does too).
    virtual void focus() {}
    // Runs the function when the game window's plug leaves the slot (its window
    // went: the game window ended or crashed).
    virtual void on_gone(std::function<void()> gone) {}
};

// A started game window: its process id and the process (empty when the
// start failed).
struct started_view {
    pid_t pid = 0;
    platform::process process;
};

// What the registry needs of the world around it; the main program fills it
// with the real processes, windows and timers, tests with fakes.
struct navi_services {
    // Starts the game window with the account JSON as its one argument and the
    // password on the inherited pipe.
    std::function<started_view(const std::string& account_json, const std::string& password)> start_view;
    std::function<std::unique_ptr<view_slot>()> make_slot;
    // Runs the function after the delay, on the main thread, without blocking it.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> defer;
    // Tells the user that a tab's game window could not start.
    std::function<void()> start_failed;
    // How long a send to a game window may take before it is skipped.
    std::chrono::milliseconds send_timeout{1000};
    // How long a closing game window has before its process is killed.
    std::chrono::milliseconds close_grace{3000};
};

// The services of the real program: wen_view from our own folder.
navi_services default_navi_services(const std::string& view_program);

class navi_tab : public wui_skin::tab_def {
public:
    navi_tab(const std::wstring& title, const std::wstring& icon_path, bool closable)
        : tab_def(title, icon_path, closable) {}

    void open(tab_rect) override { sig_open(); }
    void close() override { sig_close(); }
    void shown(tab_rect content) override { sig_shown(content); }
    void hidden() override { sig_hidden(); }
    void resized(tab_rect content) override { sig_resized(content); }

    boost::signals2::signal<void()> sig_open;
    boost::signals2::signal<void()> sig_close;
    boost::signals2::signal<void(tab_rect)> sig_shown;
    boost::signals2::signal<void()> sig_hidden;
    boost::signals2::signal<void(tab_rect)> sig_resized;
};

class navi_admin;

class navi_ie {
public:
    navi_ie(navi_admin* admin, const game_account& account, const std::wstring& key, bool fixed,
            boost::shared_ptr<navi_tab> tab, std::unique_ptr<view_slot> slot);

    // Starts the game-window process.
    void start();
    // Retires the record; with the flag, asks a paired game window to close
    // first (its process is ended after the grace time).
    void close(bool ask_window);
    // Asks the game window to close and ends its process after the grace time.
    void destroy();
    void show(const tab_rect& content);
    void hide();
    // Sends WM_COPYDATA with the send timeout; false when it did not arrive or
    // was not answered in time.
    bool send_copydata(std::uint32_t kind, const std::vector<std::uint8_t>& bytes);
    void on_resized(const tab_rect& content);
    // The game window announced itself: keep its handle, take in its plug.
    void pair(platform::window_handle view, unsigned long plug_id);

    // The command line's account text: the account with its password emptied.
    std::string command_line_json() const;

    boost::signals2::signal<void(pid_t)> process_ended;
    boost::signals2::connection process_ended_connection;

    int tab_id = -1;
    std::wstring key;
    game_account account;
    platform::window_handle view = 0;
    pid_t pid = 0;
    platform::process process;
    boost::shared_ptr<navi_tab> tab;
    bool fixed = false;
    std::unique_ptr<view_slot> slot;

private:
    void hand_over_process();

    navi_admin* admin_;
};
typedef boost::shared_ptr<navi_ie> navi_ie_ptr;

class navi_admin {
public:
    static navi_admin* ins();

    navi_admin() = default;
    // Ends every game window still running (their tabs are gone with us).
    ~navi_admin();

    void set_tab_list(wui_skin::tab_list_def* tab_list) { tab_list_ = tab_list; }
    wui_skin::tab_list_def* tab_list() const { return tab_list_; }
    void set_services(navi_services services) { services_ = std::move(services); }
    const navi_services& services() const { return services_; }

    // Makes the record and adds its tab to the strip, which starts the game
    // window.  A key, id or process id already registered is replaced.
    navi_ie_ptr create(const game_account& account, const std::wstring& key, bool fixed,
                       boost::shared_ptr<navi_tab> tab);
    navi_ie_ptr find(const std::wstring& key) const;
    navi_ie_ptr find_by_pid(pid_t pid) const;
    void activate(const navi_ie_ptr& record);
    void activate_by_key(const std::wstring& key);
    // The selected tab's game window gets the keyboard focus (the main window
    // came to the front).
    void focus_selected();

    // Sends the payload to every paired game window in tab id order, skipping
    // one that does not answer in time.
    void broadcast(std::uint32_t kind, const std::vector<std::uint8_t>& bytes);
    // The tab area changed: every slot moves there and every game window gets
    // the layout record.
    void layout(const tab_rect& content);
    // A tab was shown in that area: when it is not the one the game windows last got, it becomes the layout.
    void show_in(const tab_rect& content);

    // Pairing: accepted only from a process started for a tab (the sender's
    // process id as the kernel reported it).  Answers whether it was accepted.
    bool on_navi_created(pid_t sender_pid, platform::window_handle view, unsigned long plug_id);

    // Retires every record (with the flag, each game window is asked to close).
    void close_all(bool ask_windows);
    // Sign-out: closes every tab that is not fixed, 200 ms apart.
    void close_user_tabs();
    // Opens the built-in account tab.
    navi_ie_ptr open_default_tab(const std::wstring& skins_path);

    void on_process_exit(pid_t pid);
    void retire(const navi_ie_ptr& record);

    // The tab's game window went by itself (it ended, crashed or was killed, or
    // its window left the slot): the tab closes as if the user closed it, so
    // the account can be opened again.  Nothing for a tab already closed.
    void on_view_gone(const navi_ie_ptr& record);

    // A closing game window's process: ended once its grace time is over.
    void end_later(platform::process process);
    // Kills the closing processes whose grace time is over and forgets those
    // that ended; closes the tabs whose game window ended by itself.  The main
    // window calls it from a timer.
    void reap();
    // Ends every game window this registry started (program exit).
    void end_all();
    // The main window goes: the records let go of their slots in it and of its services.
    void release_view();

    const std::map<int, navi_ie_ptr>& tabs() const { return by_tab_; }
    const std::vector<navi_ie_ptr>& retired() const { return retired_; }
    std::size_t closing_count() const { return ending_.size(); }

private:
    void close_next_user_tab(std::vector<navi_ie_ptr> rest);
    // Closes the tab as the user's close does and ends its game window.
    void close_tab(const navi_ie_ptr& record);
    bool registered(const navi_ie_ptr& record) const;

    struct ending_process {
        platform::process process;
        std::chrono::steady_clock::time_point deadline;
    };

    wui_skin::tab_list_def* tab_list_ = nullptr;
    navi_services services_;
    std::map<std::wstring, navi_ie_ptr> by_key_;
    std::map<int, navi_ie_ptr> by_tab_;
    std::map<pid_t, navi_ie_ptr> by_pid_;
    std::vector<navi_ie_ptr> retired_;
    std::vector<ending_process> ending_;
    bool has_layout_ = false;
    tab_rect layout_{};
};

}  // namespace wdra
