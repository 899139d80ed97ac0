#include "clock/clock_app.h"

#include <algorithm>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

#include "clock/dialog_table.h"
#include "platform/gui/autostart.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/hot_key_text.h"
#include "platform/gui/notification.h"
#include "platform/gui/window.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/process.h"

namespace wclk {

namespace gui = platform::gui;
using gui::to_utf8;
using gui::to_wide;

const char* const kClockTitle = "Wendra小闹钟";
const char* const kMainProgramTitle = "Wendra之窗";
const char* const kClockHandleName = "WENDRA_CLOCK_HANDLE";
const char* const kMonitorTitle = "Wendra小闹钟监视";

namespace {

constexpr std::uint32_t kTrayMessage = platform::WM_USER + 1;
constexpr std::uint32_t kNoticeMessage = platform::WM_USER + 2;  // a set-aside notice waits for its box
constexpr int kHotKeyId = 0xC001;  // the hot key's id on the main window
constexpr std::uint32_t kDataTimer = 1, kRefreshTimer = 2, kCatchTimer = 3;
const char* const kHomePage = "https://wendra.example.org/";

}  // namespace

gui::dialog_spec MainSpec() {
    using K = gui::control_kind;
    using A = TClockApp;
    TDialogTable t(to_wide(kClockTitle), 633, 535);
    t.spec.resizable = true;
    t.spec.minimize_box = true;
    t.spec.maximize_box = true;
    t.add(A::IDC_MENU_SYSTEM, K::push_button, L"系统", 4, 4, 56, 24)
        .add(A::IDC_MENU_SETTINGS, K::push_button, L"设置", 62, 4, 56, 24)
        .add(A::IDC_MENU_DATA, K::push_button, L"数据", 120, 4, 56, 24)
        .add(A::IDC_MENU_ABOUT, K::push_button, L"关于", 178, 4, 56, 24)
        .add(A::IDC_NEW, K::push_button, L"添加", 4, 34, 70, 28)
        .add(A::IDC_DELETE, K::push_button, L"删除", 78, 34, 70, 28)
        .add(A::IDC_RECYCLE, K::push_button, L"删除过期提醒", 152, 34, 110, 28)
        .add(A::IDC_EDIT, K::push_button, L"编辑", 266, 34, 70, 28)
        .add(A::IDC_OPEN_MAIN, K::push_button, L"打开Wendra之窗", 340, 34, 130, 28)
        .add(A::IDC_FIND, K::edit, L"", 4, 68, 140, 24)
        .add(A::IDC_ACCOUNTS, K::list_box, L"", 4, 96, 140, 410)
        .add(A::IDC_LIST, K::list_view, L"", 148, 68, 481, 438, gui::ctl_multi_select | gui::ctl_readonly)
        .add(A::IDC_STATUS, K::status_bar, L"", 0, 0, 0, 0);
    return t.spec;
}

TClockApp::TClockApp(const options& o)
    : config(o.paths.ConfigFile, o.paths.DefaultSound),
      own_clock(o.clock ? nullptr : new TSystemClock),
      core(config, o.clock ? *o.clock : *own_clock, o.paths.DataFile, o.max_store_bytes),
      paths(o.paths),
      app_dir(o.app_dir),
      program_file(o.program_file),
      main(MainSpec()),
      popup(*this),
      add_frm(*this),
      option_frm(*this),
      data_exc_frm(*this),
      help_frm(*this) {
    core.data.on_parse_error = [](const std::string& text) {
        // The developer's monitor window, when one runs.
        if (const platform::window_handle monitor = platform::find_window(kMonitorTitle))
            platform::send_copydata(monitor, 0, 0, text.data(), text.size(), std::chrono::milliseconds(2000));
    };
    core.viewer.on_items_changed = [this] { RedrawList(); };
    core.viewer.on_accounts_changed = [this] { RedrawAccounts(); };
    // A save may run while a game window waits for its answer: the box follows from the queue.
    core.on_set_aside = [this](const std::string& notice) {
        _notices.push_back(notice);
        platform::post_message(MainHandle(), kNoticeMessage);
    };
}

TClockApp::~TClockApp() {
    _limiter.reset();
    _player.close();
    if (_hot_key_registered)
        gui::unregister_hot_key(MainHandle(), kHotKeyId);
    core.viewer.on_items_changed = nullptr;
    core.viewer.on_accounts_changed = nullptr;
    core.on_set_aside = nullptr;
    floating.reset();
    _tray.reset();
    _shared.reset();
}

platform::window_handle TClockApp::MainHandle() const { return main.handle(); }

bool TClockApp::Start() {
    main.set_handler([this](const platform::message& m, int64_t& r) { return handle(m, r); });
    gui::set_program_icon(paths.Icon);  // every window of the clock shows its tray icon's picture
    main.create();
    gui::list_view list = main.list(IDC_LIST);
    for (const char* caption : {"QQ", "提醒消息", "倒计时", "提醒时间"})
        list.add_column(to_wide(caption), 100);
    main.set_status_parts(IDC_STATUS, {260, -1});
    main.set_status_text(IDC_STATUS, 0, to_wide(std::string("Wendra小闹钟 ") + kHomePage));

    // The store is read before anything can take a reminder: a box's loop
    // handles the window's messages, and the shared handle lets the game
    // windows send them.
    std::string error;
    const bool config_saved = config.Load(&error);  // the clock runs on with the settings it read
    core.data.Init();
    core.viewer.Init();
    core.LoadData();
    const std::string store_notice = core.SetAsideUnreadStore();

    _shared.reset(new platform::shared_handle(kClockHandleName, MainHandle()));
    if (!_shared->ok() && config.on_note)
        config.on_note(_shared->failure() + ": the game windows cannot find the clock, and their reminders fail");
    _tray.reset(new gui::tray_icon(MainHandle(), to_wide(kClockTitle), paths.Icon, 1, kTrayMessage));
    _player.on_end([this] { option_frm.SetListenCaption(L"试听"); });
    _limiter.reset(new TRingLimiter(MainHandle(), _ring_settings));
    apply(false);
    popup.Create();
    if (gui::window* host = main.host()) {
        host->set_timer(kDataTimer, 1000);
        host->set_timer(kRefreshTimer, 30000);
    }
    // The window starts minimised: the clock shows its tray icon (and the floating window).
    HideToTray();

    // The clock starts at login and a box may wait for hours: the boxes come
    // last, while the one-second check runs. A quit asked meanwhile (an end
    // signal closes the box showing) ends the start: no further box shows.
    struct start_box {
        std::string text;
        platform::box_icon icon;
    };
    std::vector<start_box> start_boxes;
    if (!config_saved)
        start_boxes.push_back({error, platform::box_icon::error});
    if (!store_notice.empty())
        start_boxes.push_back({store_notice, platform::box_icon::warning});
    if (!hot_key_error.empty())
        start_boxes.push_back({hot_key_error, platform::box_icon::error});
    for (const start_box& b : start_boxes) {
        if (exit_flag || platform::quit_requested())
            break;
        platform::message_box(b.text, kClockTitle, platform::box_buttons::ok, b.icon, MainHandle());
    }
    return true;
}

// ---- tray and window ---------------------------------------------------------

void TClockApp::ShowMain() {
    main.show();
    if (gui::window* host = main.host())
        host->present();
    main.focus(IDC_FIND);
}

void TClockApp::HideToTray() {
    main.hide();
    if (!_minimize_balloon_shown) {
        _minimize_balloon_shown = true;
        // A key the clock could not register would call nothing: the greeting leaves it out.
        ShowBalloon(MinimizeBalloon(_hot_key_registered ? config.HotKeyStr : std::string()));
    }
}

bool TClockApp::MainVisible() const { return main.visible(); }

void TClockApp::Quit() {
    if (exit_flag)
        return;
    const std::string error = core.Save();
    // What is kept beside the file is read in at the next start: nothing is lost.
    if (core.data.Unsaved() && !core.data.UnsavedKept()) {
        const platform::box_answer answer =
            platform::message_box(core.QuitQuestion(error), kClockTitle, platform::box_buttons::yes_no_default_no,
                                  platform::box_icon::warning, MainHandle());
        // An end signal during the box has ended the clock already.
        if (exit_flag || answer != platform::box_answer::yes)
            return;
    }
    Exit();
}

void TClockApp::Exit() {
    exit_flag = true;
    main.hide();
    const std::string error = core.Save();
    if (!error.empty() && config.on_note)
        config.on_note(core.EndNote(error));
    platform::post_quit_message(0);
}

void TClockApp::ShowBalloon(const TBalloon& b) {
    balloons_shown.push_back(b);
    gui::show_notice(to_wide(b.title), to_wide(b.text), _tray.get(), [this] { ShowMain(); }, kClockTitle);
}

void TClockApp::ReportSaveError(const std::string& error) {
    // The check runs every second: the same failure is shown once, not once a second.
    if (error == _last_save_error)
        return;
    _last_save_error = error;
    if (!error.empty())
        platform::message_box(error, kClockTitle, platform::box_buttons::ok, platform::box_icon::error, MainHandle());
}

void TClockApp::ReportStoreError(const std::string& error, bool every_time) {
    // The player who was told a reminder is not saved learns when it is, also
    // while that box still waits for an answer.
    if (error.empty() && _unsaved_told && !core.data.Unsaved()) {
        _unsaved_told = false;
        ShowBalloon(SavedAgainBalloon(core.data.DataFile()));
    }
    if (error == _last_store_error && !(every_time && !error.empty()))
        return;
    _last_store_error = error;
    if (!error.empty()) {
        _unsaved_told = true;
        platform::message_box(NotSavedText(error), kClockTitle, platform::box_buttons::ok, platform::box_icon::error,
                              MainHandle());
    }
}

void TClockApp::show_notices() {
    // Taken before its box shows: a notice posted meanwhile gets a box of its own.
    while (!_notices.empty() && !exit_flag) {
        const std::string notice = _notices.front();
        _notices.erase(_notices.begin());
        platform::message_box(notice, kClockTitle, platform::box_buttons::ok, platform::box_icon::warning,
                              MainHandle());
    }
}

// ---- settings ------------------------------------------------------------------

void TClockApp::sync_ring_settings() {
    _ring_settings.LimitRing = config.LimitRing;
    _ring_settings.LimitRingSec = config.LimitRingSec;
    _ring_settings.LoopPlay = config.LoopPlay;
}

void TClockApp::Apply() { apply(true); }

void TClockApp::apply(bool report_hot_key) {
    sync_ring_settings();
    if (config.RunBySystem)
        gui::enable_autostart("wen_clock", program_file, {}, paths.Icon);
    else
        gui::disable_autostart("wen_clock");
    set_hot_key(report_hot_key);
    ApplyFloatWindow();
    RedrawList();  // the rows take the colours the player confirmed at once
}

void TClockApp::set_hot_key(bool report) {
    if (_hot_key_registered)
        gui::unregister_hot_key(MainHandle(), kHotKeyId);
    _hot_key_registered = false;
    hot_key_error.clear();
    const auto key = gui::parse_hot_key(config.HotKeyStr);
    std::string why = "热键无效";
    if (key && gui::register_hot_key(MainHandle(), kHotKeyId, key->modifiers, key->virtual_key, &why)) {
        _hot_key_registered = true;
        return;
    }
    hot_key_error = "Failed to register hot key:" + why;
    if (report)
        platform::message_box(hot_key_error, kClockTitle, platform::box_buttons::ok, platform::box_icon::error,
                              MainHandle());
}

void TClockApp::ApplyFloatWindow() {
    if (!config.EnableSSForm) {
        floating.reset();
        return;
    }
    if (!floating)
        floating.reset(new TSSForm(*this));
    floating->ApplyAlpha(config.SSAlpha);
    floating->ApplyLed(config.SSLEDTime);
    floating->ApplyColors();
    floating->ApplyTopmost(config.SS_TOPMOST);
    floating->Timer1Timer();
}

void TClockApp::PreviewAlpha(int alpha) {
    if (floating)
        floating->ApplyAlpha(alpha);
}

void TClockApp::SaveConfig() {
    std::string error;
    if (!config.Save(&error))
        ReportSaveError(error);
}

void TClockApp::ToggleFloatWindow() {
    config.EnableSSForm = !config.EnableSSForm;
    ApplyFloatWindow();
    SaveConfig();
}

void TClockApp::ShowOptions(int page) { option_frm.ShowPage(page); }

// ---- the engine ------------------------------------------------------------------

void TClockApp::DataTimerTimer() {
    const TTickResult r = core.DataTimerTimer();
    status_text = r.status;
    main.set_status_text(IDC_STATUS, 1, to_wide(r.status));
    catch_turn();
    ReportStoreError(r.save_error);
    if (r.due.empty())
        return;
    if (r.ring)
        PlayRing(r.ring_file);
    for (const TBalloon& b : r.balloons)
        ShowBalloon(b);
    if (r.popup) {
        // The popup cuts each note to fit, never the time after it: it takes the notes and times apart.
        popup.AddLines(r.popup_lines);
        popup.Show();
        popup.Shake();
    }
}

void TClockApp::catch_turn() {
    // Each try is one look at the turn, from the window's loop: the window
    // never waits, and a turn given up for a moment is taken.
    gui::window* host = main.host();
    if (_catching || !host || !core.CatchingTurn())
        return;
    _catching = true;
    host->set_timer(kCatchTimer, static_cast<std::uint32_t>(kCatchTurnEvery.count()));
}

void TClockApp::on_catch_timer() {
    if (!core.CatchTurn()) {
        _catching = false;
        if (gui::window* host = main.host())
            host->kill_timer(kCatchTimer);
    }
    if (!core.data.Unsaved())
        ReportStoreError(std::string());
}

std::int64_t TClockApp::receive(const platform::copy_data& data) {
    // The answer is the sender's receipt: kept only when every reminder of the
    // message is in the file (the store saves before it answers), held when
    // the clock took them but saves them later. Sorting, and
    // the error box that must not hold the sender, follow from the posted message.
    const TReceived got = core.ReceiveReminders(data.bytes);
    for (const TBalloon& b : got.balloons)
        ShowBalloon(b);
    if (got.held)
        _unsaved_told = true;  // its balloons said "提醒未保存!"
    // Many messages in a row ask for one sort (the save is done already, or waits for the next check).
    if (!got.ids.empty() && !_sort_posted)
        _sort_posted = platform::post_message(MainHandle(), platform::WM_CLOCK_SORT_AND_SAVE);
    return ReceiptOf(got);
}

void TClockApp::PlayRing(const std::string& file) {
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(file, ec))
        return;
    _player.close();
    _limiter->Stop();
    if (!_player.open(file))
        return;
    _player.play();
    sync_ring_settings();
    _limiter->Start();
}

void TClockApp::StopListening() {
    _limiter->Stop();
    _player.close();
}

// ---- list --------------------------------------------------------------------------

void TClockApp::RedrawList() {
    gui::list_view list = main.list(IDC_LIST);
    const auto widths = core.viewer.ColumnWidths();
    for (int i = 0; i < 4 && i < list.column_count(); ++i)
        list.set_column_width(i, widths[i]);
    // Keep the selection by record, not by row.
    std::vector<std::uint32_t> selected = SelectedIds();
    const TItemList& items = core.viewer.Items();
    while (list.item_count() > static_cast<int>(items.size()))
        list.delete_item(list.item_count() - 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TListItem& item = items[i];
        const int row = static_cast<int>(i);
        if (row >= list.item_count())
            list.add_item(L"", item.id);
        list.set_data(row, item.id);
        list.set_text(row, 0, to_wide(item.caption));
        list.set_text(row, 1, to_wide(item.event));
        list.set_text(row, 2, to_wide(item.countdown));
        list.set_text(row, 3, to_wide(item.time));
        list.set_colors(row, std::nullopt, core.viewer.RowColor(item));
        list.set_bold(row, 1, true);
        list.set_bold(row, 3, true);
        list.set_selected(row, std::find(selected.begin(), selected.end(), item.id) != selected.end());
    }
}

void TClockApp::RedrawAccounts() {
    std::vector<std::wstring> names;
    for (const std::string& n : core.viewer.Accounts())
        names.push_back(to_wide(n));
    main.set_items(IDC_ACCOUNTS, names);
    const auto& accounts = core.viewer.Accounts();
    const auto it = std::find(accounts.begin(), accounts.end(), core.viewer.Filter());
    if (it != accounts.end())
        main.select(IDC_ACCOUNTS, static_cast<int>(it - accounts.begin()));
}

std::vector<std::uint32_t> TClockApp::SelectedIds() {
    std::vector<std::uint32_t> ids;
    gui::list_view list = main.list(IDC_LIST);
    for (int row : list.selected_items())
        ids.push_back(static_cast<std::uint32_t>(list.data(row)));
    return ids;
}

// ---- commands ------------------------------------------------------------------------

void TClockApp::StartMainProgram() {
    // The clock never waits for the main program nor ends it. Letting go of
    // the process at once hands it to the platform's collector, which reaps it
    // as soon as it ends (a second main program ends at once), so none stays a
    // zombie under the clock.
    platform::process::start(app_dir + "wendra", {});
}

void TClockApp::OpenFarmTab(const std::string& qq) {
    const auto command = FarmTabCommand(qq);
    if (!command)
        return;  // only a QQ number goes into the command
    const platform::window_handle target = platform::find_window(kMainProgramTitle);
    StartMainProgram();
    if (target)
        platform::send_copydata(target, 0, 1, command->data(), command->size());
}

void TClockApp::EditSelected() {
    const auto ids = SelectedIds();
    if (!ids.empty())
        add_frm.ShowEdit(ids.front());
}

void TClockApp::DeleteSelected() {
    const auto ids = SelectedIds();
    if (ids.empty())
        return;
    core.DeleteIds(ids);
    ReportStoreError(core.Save(TTurnWait::once));  // a busy turn: the check's retry saves it
    core.viewer.Sort();
}

void TClockApp::DeleteExpired() {
    const TDataIndexList ids = core.ExpiredRows();
    if (ids.empty())
        return;
    if (platform::message_box(DeleteExpiredQuestion(ids.size()), "提示", platform::box_buttons::yes_no,
                              platform::box_icon::warning, MainHandle()) != platform::box_answer::yes)
        return;
    core.DeleteIds(ids);
    ReportStoreError(core.Save(TTurnWait::once));  // a busy turn: the check's retry saves it
    core.viewer.Sort();
}

void TClockApp::DeleteAccount() {
    const int sel = main.selection(IDC_ACCOUNTS);
    if (sel < 0)
        return;
    const std::string account = to_utf8(main.item_text(IDC_ACCOUNTS, sel));
    if (account == kAllAccounts)
        return;  // the filter of every reminder is not an account
    if (!core.DeleteAccount(account))
        return;
    ReportStoreError(core.Save(TTurnWait::once));  // a busy turn: the check's retry saves it
    core.viewer.FillAccounts();
    core.viewer.ShowAccount(kAllAccounts);
    RedrawAccounts();
}

void TClockApp::CopyMessage() {
    const auto ids = SelectedIds();
    if (ids.empty())
        return;
    if (const TRemindInfo* r = core.data.FindById(ids.front()))
        gui::set_clipboard_text(to_wide(r->event));
}

void TClockApp::ExportAll() {
    std::vector<std::uint32_t> ids;
    for (const TRemindInfo& r : core.data.GetAll())
        ids.push_back(r.id);
    data_exc_frm.RunExport(ids);
}

void TClockApp::ExportSelected() {
    const auto ids = SelectedIds();
    if (!ids.empty())
        data_exc_frm.RunExport(ids);
}

// ---- messages --------------------------------------------------------------------------

void TClockApp::on_list_notify(const gui::notify_info& n) {
    if (n.code == gui::NM_DBLCLK) {
        EditSelected();
    } else if (n.code == gui::NM_RCLICK) {
        gui::popup_menu menu;
        menu.add(ID_LIST_EDIT, L"编辑");
        menu.add(ID_LIST_DELETE, L"删除");
        menu.add(ID_LIST_COPY, L"复制提醒消息");
        menu.add_separator();
        menu.add(ID_LIST_IMPORT, L"导入");
        menu.add(ID_LIST_EXPORT, L"导出");
        track_list_menu(menu, IDC_LIST, n);
    } else if (n.code == gui::NM_CLICK && n.item >= 0 && n.column == 2) {
        // A click on the countdown cell of a row in its reminding time opens the farm.
        gui::list_view list = main.list(IDC_LIST);
        const TRemindInfo* r = core.data.FindById(static_cast<std::uint32_t>(list.data(n.item)));
        if (r && core.viewer.CountdownText(r) == kEnterFarm)
            OpenFarmTab(QQOfAct(r->act));
    }
}

void TClockApp::track_list_menu(gui::popup_menu& menu, int list, const gui::notify_info& n) {
    // A click opens it at the pointer; the keys, below the selected row.
    if (!n.by_keys) {
        menu.track(MainHandle());
        return;
    }
    const gui::rect p = main.place(list);
    menu.track_under(MainHandle(), gui::rect{p.left + n.x, p.top + n.y, p.left + n.x, p.top + n.y});
}

unsigned TClockApp::float_flags() const {
    // "悬浮窗" carries a tick while the floating window is switched on.
    return gui::menu_checkable | (config.EnableSSForm ? unsigned(gui::menu_checked) : 0u);
}

void TClockApp::show_menu(int button, std::initializer_list<std::pair<std::uint32_t, const wchar_t*>> entries) {
    // Dropped down below its button as from a menu bar, tracked until chosen or dismissed; the choice comes
    // back as a command.
    gui::popup_menu menu;
    for (const auto& e : entries) {
        if (e.first == 0)
            menu.add_separator();
        else
            menu.add(e.first, e.second, e.first == ID_FLOAT ? float_flags() : unsigned(gui::menu_plain));
    }
    menu.track_under(MainHandle(), main.place(button));
}

void TClockApp::on_command(int id, uint16_t code) {
    switch (id) {
    case IDC_MENU_SYSTEM: show_menu(id, {{ID_EXIT, L"退出"}}); break;
    case IDC_MENU_SETTINGS: show_menu(id, {{ID_OPTIONS, L"选项"}, {ID_FLOAT, L"悬浮窗"}}); break;
    case IDC_MENU_DATA: show_menu(id, {{ID_EXPORT_ALL, L"导出数据"}, {ID_IMPORT, L"导入数据"}}); break;
    case IDC_MENU_ABOUT: show_menu(id, {{ID_HOME_PAGE, L"访问官网"}, {ID_HELP, L"帮助"}, {ID_ABOUT, L"关于我们"}}); break;
    case IDC_NEW: add_frm.ShowAdd(); break;
    case IDC_DELETE: case ID_LIST_DELETE: DeleteSelected(); break;
    case IDC_RECYCLE: DeleteExpired(); break;
    case IDC_EDIT: case ID_LIST_EDIT: EditSelected(); break;
    case IDC_OPEN_MAIN: StartMainProgram(); break;
    case ID_EXIT: Quit(); break;
    case ID_OPTIONS: ShowOptions(0); break;
    case ID_FLOAT: ToggleFloatWindow(); break;
    case ID_EXPORT_ALL: ExportAll(); break;
    case ID_LIST_EXPORT: ExportSelected(); break;
    case ID_IMPORT: case ID_LIST_IMPORT: data_exc_frm.RunImport(); break;
    case ID_HOME_PAGE: gui::open_uri(kHomePage); break;
    case ID_HELP: help_frm.Run(0); break;
    case ID_ABOUT: help_frm.Run(1); break;
    case ID_LIST_COPY: CopyMessage(); break;
    case ID_DELETE_ACCOUNT: DeleteAccount(); break;
    case ID_TRAY_OPEN: ShowMain(); break;
    case IDC_ACCOUNTS:
        if (code == gui::LBN_SELCHANGE) {
            const int sel = main.selection(IDC_ACCOUNTS);
            if (sel >= 0) {
                core.viewer.ShowAccount(to_utf8(main.item_text(IDC_ACCOUNTS, sel)));
                core.viewer.Sort();
            }
        }
        break;
    case IDC_FIND:
        if (code == gui::EN_CHANGE)
            core.viewer.SearchAccounts(boost::algorithm::trim_copy(to_utf8(main.text(IDC_FIND))));
        else if (code == gui::EN_KILLFOCUS && !main.text(IDC_FIND).empty())
            main.set_text(IDC_FIND, L"");  // leaving the box lists every account again
        break;
    case gui::IDCANCEL:
        HideToTray();  // closing hides; only "退出" ends the clock
        break;
    default: break;
    }
}

bool TClockApp::handle(const platform::message& msg, int64_t& result) {
    result = 0;
    switch (msg.id) {
    case platform::WM_COPYDATA:
        if (msg.copydata)
            result = receive(*msg.copydata);
        return true;
    case platform::WM_CLOCK_SORT_AND_SAVE:
        _sort_posted = false;
        ReportStoreError(core.SortAndSave());
        return true;
    case platform::WM_CLOCK_STOP_RING:
        if (_limiter && _limiter->IsCurrent(msg.wparam))
            _player.close();
        return true;
    case platform::WM_CLOCK_REPLAY_RING:
        if (_limiter && _limiter->IsCurrent(msg.wparam) && _player.state() == gui::sound_player::mode::stopped) {
            _player.rewind();
            _player.play();
        }
        return true;
    case platform::WM_CLOCK_SHOW_MAIN:
        ShowMain();
        return true;
    case kNoticeMessage:
        show_notices();
        return true;
    case platform::WM_HOTKEY:
        if (MainVisible()) {
            HideToTray();
        } else {
            ShowMain();
            gui::close_notice();
        }
        return true;
    case kTrayMessage:
        if (msg.lparam == gui::wm::lbuttonup || msg.lparam == gui::wm::lbuttondblclk) {
            ShowMain();
        } else if (msg.lparam == gui::wm::rbuttonup) {
            gui::popup_menu menu;
            menu.add(ID_TRAY_OPEN, L"打开", gui::menu_default);
            menu.add(ID_OPTIONS, L"选项");
            menu.add(ID_FLOAT, L"悬浮窗", float_flags());
            menu.add_separator();
            menu.add(ID_EXIT, L"退出");
            menu.track(MainHandle());
        }
        return true;
    case gui::wm::timer:
        if (msg.wparam == kDataTimer)
            DataTimerTimer();
        else if (msg.wparam == kRefreshTimer)
            core.viewer.RefreshAll();
        else if (msg.wparam == kCatchTimer)
            on_catch_timer();
        return true;
    case gui::wm::notify:
        if (const gui::notify_info* n = gui::notify_of(msg)) {
            if (n->id == IDC_LIST) {
                on_list_notify(*n);
            } else if (n->id == IDC_ACCOUNTS && n->code == gui::NM_RCLICK) {
                gui::popup_menu menu;
                menu.add(ID_DELETE_ACCOUNT, L"删除用户及所有提醒");
                track_list_menu(menu, IDC_ACCOUNTS, *n);
            }
        }
        return true;
    case gui::wm::command:
        on_command(gui::command_id(msg.wparam), gui::command_code(msg.wparam));
        return true;
    default:
        return false;
    }
}

}  // namespace wclk
