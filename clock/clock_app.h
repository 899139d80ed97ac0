// The alarm clock's main window and engine: the reminder list and the
// account box, the one-second due-time check, reminders received from the
// game windows, ring sound with its limit, tray icon and balloons, the hot
// key, autostart, and the farm tab of the main program. Everything runs on
// the window thread; the sound limit has a thread of its own (TRingLimiter).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock_core.h"
#include "clock/clock_forms.h"
#include "clock/config_svc.h"
#include "clock/ring_limiter.h"
#include "clock/sys_conf.h"
#include "platform/gui/desktop.h"
#include "platform/gui/dialog.h"
#include "platform/gui/shell.h"
#include "platform/shared_handle.h"

namespace wclk {

extern const char* const kClockTitle;       // "Wendra小闹钟"
extern const char* const kMainProgramTitle;  // "Wendra之窗"
extern const char* const kClockHandleName;  // "WENDRA_CLOCK_HANDLE"
extern const char* const kMonitorTitle;     // the developer's monitor window

class TClockApp {
public:
    struct options {
        TClockPaths paths;
        std::string app_dir;  // the program's folder, ending in "/" (the main program is started from it)
        std::string program_file;  // the autostart entry's program
        const TClock* clock = nullptr;  // null: the system clock
        std::size_t max_store_bytes = ::max_store_bytes;  // the size of "Clock.db" a start reads
    };

    explicit TClockApp(const options& o);
    ~TClockApp();
    TClockApp(const TClockApp&) = delete;
    TClockApp& operator=(const TClockApp&) = delete;

    // Makes the windows, loads the settings and the reminders, then shares
    // the window handle (no reminder is taken before the store is read, and
    // no box shows before), applies the settings and starts the timers. The
    // main window starts in the tray (with the first-minimise balloon). Last,
    // a settings file that cannot be written, a reminders file that could
    // not be read and a hot key that could not be had are reported in boxes,
    // while the clock runs; once a quit is asked, no further box shows.
    bool Start();

    // Main window and tray.
    void ShowMain();
    void HideToTray();
    bool MainVisible() const;
    // Ends the clock: what waits in memory only is saved once (a failure goes
    // to the error output, no box holds the end), then the loop ends. An end
    // signal ends it so.
    void Exit();
    // The player's "退出": when reminders wait in memory only (the save
    // fails), asks first, naming them and the file; "否" keeps the clock.
    void Quit();
    // The one-second check and the 30-second refresh.
    void DataTimerTimer();
    // Redraws the list rows and the account box from the list model.
    void RedrawList();
    void RedrawAccounts();

    // Settings.
    void Apply();
    void ApplyFloatWindow();
    void PreviewAlpha(int alpha);
    void SaveConfig();
    void ToggleFloatWindow();

    // Sound.
    void PlayRing(const std::string& file);
    void StopListening();
    platform::gui::sound_player& Player() { return _player; }

    // Commands.
    void OpenFarmTab(const std::string& qq);
    void StartMainProgram();
    void EditSelected();
    void DeleteSelected();
    void DeleteExpired();
    void DeleteAccount();
    void CopyMessage();
    void ExportAll();
    void ExportSelected();
    void ShowOptions(int page);
    void ShowBalloon(const TBalloon& b);
    // Shows a settings save error in an error box, once for the same error
    // (an empty text, a success, forgets it).
    void ReportSaveError(const std::string& error);
    // The same for a save of the reminders, in the clock's words with the
    // reason; `every_time` for a change the player made just now.
    void ReportStoreError(const std::string& error, bool every_time = false);

    std::vector<std::uint32_t> SelectedIds();
    platform::window_handle MainHandle() const;
    // The tray icon, null before Start().
    platform::gui::tray_icon* Tray() const { return _tray.get(); }

    TConfigSvc config;
    std::unique_ptr<TClock> own_clock;
    TClockCore core;
    TClockPaths paths;
    std::string app_dir;
    std::string program_file;

    platform::gui::dialog main;
    TRemindFrm popup;
    std::unique_ptr<TSSForm> floating;
    TAddFrm add_frm;
    TOptionFrm option_frm;
    TDataExcFrm data_exc_frm;
    THelpFrm help_frm;

    // What the main window shows, for whoever drives it.
    std::string status_text;
    std::vector<TBalloon> balloons_shown;
    bool exit_flag = false;
    std::string hot_key_error;

    enum : int {
        IDC_NEW = 100, IDC_DELETE, IDC_RECYCLE, IDC_EDIT, IDC_OPEN_MAIN, IDC_MENU_SYSTEM, IDC_MENU_SETTINGS,
        IDC_MENU_DATA, IDC_MENU_ABOUT, IDC_FIND, IDC_ACCOUNTS, IDC_LIST, IDC_STATUS
    };
    enum : std::uint32_t {
        ID_EXIT = 1001, ID_OPTIONS, ID_FLOAT, ID_EXPORT_ALL, ID_IMPORT, ID_HOME_PAGE, ID_HELP, ID_ABOUT,
        ID_LIST_EDIT = 1010, ID_LIST_DELETE, ID_LIST_COPY, ID_LIST_IMPORT, ID_LIST_EXPORT,
        ID_DELETE_ACCOUNT = 1020, ID_TRAY_OPEN = 1030
    };

private:
    bool handle(const platform::message& msg, int64_t& result);
    void on_command(int id, uint16_t code);
    void show_menu(int button, std::initializer_list<std::pair<std::uint32_t, const wchar_t*>> entries);
    unsigned float_flags() const;
    void on_list_notify(const platform::gui::notify_info& n);
    void track_list_menu(platform::gui::popup_menu& menu, int list, const platform::gui::notify_info& n);
    void apply(bool report_hot_key);
    void set_hot_key(bool report);
    // The notices of files set aside since, each in a box.
    void show_notices();
    // A message of reminders; answers 1 when they are all in the file, else 0.
    std::int64_t receive(const platform::copy_data& data);
    // Starts the short tries for a busy turn (TClockCore::CatchingTurn) on a
    // timer of the window's loop; each tick is one (on_catch_timer).
    void catch_turn();
    void on_catch_timer();
    void sync_ring_settings();

    std::unique_ptr<platform::shared_handle> _shared;
    std::unique_ptr<platform::gui::tray_icon> _tray;
    platform::gui::sound_player _player;
    TRingSettings _ring_settings;
    std::unique_ptr<TRingLimiter> _limiter;
    bool _minimize_balloon_shown = false;
    bool _sort_posted = false;  // a sort-and-save waits in the queue
    bool _hot_key_registered = false;
    std::string _last_save_error;
    std::string _last_store_error;
    bool _unsaved_told = false;  // a box or balloon said a reminder is not saved, and it is not yet
    bool _catching = false;      // the short tries' timer runs
    std::vector<std::string> _notices;  // set-aside notices not shown yet
};

}  // namespace wclk
