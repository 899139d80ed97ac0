/*
 * Builds and drives the main window. create makes the borderless dialog from main_dialog_spec and
 * routes its messages to on_message. It then makes the tray, attaches the skin and its tab list,
 * and gives navi_admin the services it needs: socket slots for game windows and timer-based
 * deferral. Last it builds the command_channel, which WM_COPYDATA copies feed and
 * WM_MAIN_IPC_COMMAND triggers. Timers serve a 500 ms reap of navi_admin and one-shot deferred
 * calls. CloseDialog sets closed_, which stops new tabs and channel commands, before it posts the
 * quit message.
 */
#include "corvel/main_dlg.h"

#include <boost/filesystem.hpp>

#include "base/sys_env.h"
#include "text/text_utls.h"
#include "corvel/info_dialogs.h"
#include "corvel/main_rules.h"
#include "corvel/options_dlg.h"
#include "corvel/run_env.h"
#include "corvel/skin/skin_manager.h"
#include "corvel/skin/window_chain.h"
#include "corvel/skin/wui_tray.h"
#include "platform/gui/shell.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/shared_handle.h"
#include "platform/system.h"
#include "unilog/log_def.h"

namespace wdra {

using platform::gui::rect;
namespace wm = platform::gui::wm;

namespace {

// Id 1 is the periodic reap. Deferred calls take ids from next_timer_, which starts at 100, so the
// two do not meet.
constexpr std::uint32_t reap_timer = 1;

std::string utf8(const std::wstring& w) { return wide_to_mb(w, cp_utf8); }

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool file_exists(const std::wstring& path) {
    boost::system::error_code ec;
    return boost::filesystem::is_regular_file(utf8(path), ec);
}

// A tab's place for its game window: a socket in the main window that takes in
// the game window's plug, laid over the strip's content area.
class socket_slot : public view_slot {
public:
    // host_ is built from area_(), so area_ must be declared before host_ to be initialised first.
    socket_slot(platform::gui::window& parent, std::function<rect()> area)
        : area_(std::move(area)), host_(parent, area_()) {
        // The socket stays hidden until its tab is shown.
        host_.hide();
    }
    // A failed adoption is only logged, and the tab keeps an empty socket.
    void adopt(unsigned long plug_id) override {
        if (!host_.adopt(plug_id)) {
            UNILOG(log_def::asp_main, log_def::error)
                << "[err: wdra::socket_slot::adopt] : no window with the plug id " << plug_id;
        }
    }
    // The area is read again on each show, since the window may have been resized while this tab
    // was hidden.
    void show() override {
        host_.move(area_());
        host_.show();
    }
    void hide() override { host_.hide(); }
    void focus() override { host_.focus(); }
    // The tab's own rectangle is ignored: the socket always covers client_content.
    void place(const tab_rect&) override { host_.move(area_()); }
    void on_gone(std::function<void()> gone) override { host_.on_plug_removed(std::move(gone)); }

private:
    std::function<rect()> area_;
    platform::gui::socket_host host_;
};

// Tracked at the pointer until an item is chosen or the menu is dismissed; the choice arrives as a command.
void popup(platform::window_handle owner, std::initializer_list<std::pair<int, const wchar_t*>> items,
           int default_id = 0) {
    platform::gui::popup_menu menu;
    for (const auto& item : items) {
        // An id of 0 marks a separator, and its text is not read (callers pass nullptr).
        if (item.first == 0)
            menu.add_separator();
        else
            menu.add(item.first, item.second,
                     item.first == default_id ? platform::gui::menu_default : platform::gui::menu_plain);
    }
    menu.track(owner);
}

}  // namespace

CMainDlg::CMainDlg(sys_env& env, run_env_impl& run_env, navi_admin& admin, background_hooks hooks)
    : env_(env), run_env_(run_env), admin_(admin), hooks_(std::move(hooks)) {}

CMainDlg::~CMainDlg() {
    // The tabs' sockets lie in this window: they go first.
    admin_.release_view();
    tray_.reset();
    if (skin_)
        skin_->detach();
    if (dlg_)
        wui_skin::restore_window(*dlg_);
}

// The window is 1120 by 740 pixels with no decorations. The six buttons start at x 900 and step by
// 34, so the last spans 1070 to 1100.
platform::gui::dialog_spec main_dialog_spec(const std::wstring& title) {
    platform::gui::dialog_spec s;
    s.title = title;
    s.pixels = true;
    s.cx = 1120;
    s.cy = 740;
    s.decorated = false;
    // The skin paints these buttons and lays them out.
    const int buttons[] = {main_cmd::main_menu, main_cmd::hide,    main_cmd::maximize,
                           main_cmd::close,     main_cmd::cleaner, main_cmd::clock};
    int x = 900;
    for (int id : buttons) {
        platform::gui::control_spec c;
        c.id = id;
        c.kind = platform::gui::control_kind::push_button;
        // A click leaves the keys with the page, as a desktop's title-bar buttons do.
        c.style = platform::gui::ctl_owner_draw | platform::gui::ctl_no_click_focus;
        c.place = platform::gui::control_place{x, 4, 30, 24};
        x += 34;
        s.controls.push_back(c);
    }
    return s;
}

platform::window_handle CMainDlg::handle() const { return dlg_ ? dlg_->handle() : 0; }

bool CMainDlg::create() {
    title_ = env_.get_sys_setting_conf()->title;
    const std::wstring skins = env_.get_main_conf()->skins_path();
    dlg_.reset(new platform::gui::dialog(main_dialog_spec(title_)));
    wui_skin::set_window_proc(*dlg_, [this](const platform::message& msg, int64_t& result) {
        return on_message(msg, result);
    });
    // On failure dlg_ stays set, so handle() may still answer the unfinished dialog's handle.
    if (!dlg_->create() || !dlg_->host())
        return false;
    window_ = dlg_->host();
    window_->set_icon(wui_icons::file(skins, wui_icons::main_icon));

    make_tray(skins);
    load_skin();

    // make_slot and defer capture this. The destructor's release_view lets go of the views before
    // the window goes.
    navi_services services = default_navi_services(platform::own_program_path("wen_view"));
    services.make_slot = [this]() { return make_slot(); };
    services.defer = [this](std::chrono::milliseconds d, std::function<void()> f) { defer(d, std::move(f)); };
    services.start_failed = []() {
        platform::message_box("标签页打开失败,请退出重试.", "提示", platform::box_buttons::ok);
    };
    admin_.set_services(std::move(services));

    channel_env ch;
    boost::shared_ptr<game_urls> urls = env_.get_game_urls();
    // urls is captured by value, so the lambda keeps the shared object alive. A null urls gives
    // empty text.
    ch.can_repeat = [urls]() { return urls ? urls->can_repeat : std::wstring(); };
    ch.res_data_path = env_.get_res_data_path();
    ch.skins_path = skins;
    ch.file_exists = file_exists;
    // self is taken after create succeeded, so post_command targets the made window.
    const platform::window_handle self = handle();
    ch.post_command = [self]() { platform::post_message(self, platform::WM_MAIN_IPC_COMMAND); };
    // The channel is built only after navi_admin has its services, as its commands open tabs
    // through them.
    channel_.reset(new command_channel(&admin_, &run_env_, ch));

    place_window();
    if (env_.get_user_options()->start_clock)
        start_clock();
    if (hooks_.startup_tasks)
        hooks_.startup_tasks();
    // Posted rather than called, so the default tab opens once the message loop runs. The handler
    // acts only on wparam 1.
    platform::post_message(self, platform::WM_MAIN_OPEN_DEFAULT_TAB, 1, 0);
    window_->set_timer(reap_timer, 500);
    return true;
}

void CMainDlg::make_tray(const std::wstring& skins) {
    tray_.reset(new wui_tray(*dlg_, title_, wui_icons::main_icon, wui_icons::blink_icon,
                             wui_icons::file(skins, wui_icons::main_icon), wui_icons::file(skins, wui_icons::blink_icon)));
}

void CMainDlg::load_skin() {
    wui_skin::skin_manager::ins()->load(env_.get_main_conf()->skins_path(), env_.get_user_options()->skin_theme);
    // Without this skin part the window stays unskinned and has no tab list, and client_content
    // falls back to the whole client rectangle.
    skin_ = wui_skin::skin_manager::ins()->find(129);
    if (!skin_) {
        UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::CMainDlg::load_skin] : the theme has no main dialog";
        return;
    }
    skin_->attach(*dlg_);
    skin_->attach_buttons(*dlg_);
    admin_.set_tab_list(skin_->attach_tab_list(*dlg_));
}

void CMainDlg::show() {
    if (dlg_)
        dlg_->show();
}

rect CMainDlg::client_content() const {
    if (skin_ && skin_->tabs)
        return skin_->tabs->client_content_rect();
    return window_->client_rect();
}

std::unique_ptr<view_slot> CMainDlg::make_slot() {
    return std::unique_ptr<view_slot>(new socket_slot(*window_, [this]() { return client_content(); }));
}

void CMainDlg::defer(std::chrono::milliseconds delay, std::function<void()> f) {
    // Each deferred call is one-shot: its timer is killed when it first fires.
    const std::uint32_t id = next_timer_++;
    deferred_[id] = std::move(f);
    window_->set_timer(id, static_cast<std::uint32_t>(delay.count()));
}

void CMainDlg::place_window() {
    const rect screen = platform::gui::screen_rect();
    // A screen smaller than the rule's window, or panels where the rule puts it: the window goes inside
    // what the desktop leaves, its title band on screen.
    const rect work = platform::gui::screen_work_area();
    // The rule's position for this screen size is fitted into the work area the desktop's panels
    // leave.
    const window_place p = fit_work_area(wdra::place_window(screen.width(), screen.height()),
                                         window_place{work.left, work.top, work.width(), work.height()});
    window_->move(rect{p.x, p.y, p.x + p.width, p.y + p.height});
    window_->invalidate();
}

bool CMainDlg::on_message(const platform::message& msg, int64_t& result) {
    // Handled messages answer 1 unless a case changes it. Returning false passes the message on
    // unhandled.
    result = 1;
    switch (msg.id) {
    case platform::WM_COPYDATA: {
        // A WM_COPYDATA without data is still answered as handled.
        if (!msg.copydata)
            return true;
        // The bytes are copied here, so the sender's buffer is not needed once it is answered.
        ipc_copydata_ptr copy(new ipc_copydata());
        copy->kind = msg.copydata->kind;
        copy->data = msg.copydata->bytes;
        channel_->on_copydata(copy);
        return true;
    }
    case platform::WM_NAVI_CREATED:
        admin_.on_navi_created(msg.sender_pid, msg.wparam, static_cast<unsigned long>(msg.lparam));
        result = 0;
        return true;
    case platform::WM_MAIN_IPC_COMMAND:
        if (!closed_)  // no new tabs once the program closes
            channel_->on_ipc_command();
        return true;
    case platform::WM_MAIN_TRAY:
        on_tray_notify(msg.wparam, msg.lparam);
        return true;
    case wm::syscommand:
        if (msg.wparam == platform::SC_RESTORE)
            bring_to_front();
        else if (msg.wparam == platform::SC_MINIMIZE)
            hide_to_tray();
        else
            return false;
        return true;
    case platform::WM_MAIN_ACTIVATE:
        bring_to_front();
        return true;
    case platform::WM_MAIN_OPEN_DEFAULT_TAB:
        // Only wparam 1 opens the tab, and not after the program starts closing.
        if (msg.wparam == 1 && !closed_)
            admin_.open_default_tab(env_.get_main_conf()->skins_path());
        return true;
    case wm::command:
        // Menu identifiers lie above 32767: the low word is read unsigned.
        return on_command(static_cast<int>(msg.wparam & 0xFFFF));
    case wm::close:
        CloseDialog(main_cmd::cancel);
        return true;
    // Ids other than the reap timer and a pending deferred call are left unhandled.
    case wm::timer: {
        if (msg.wparam == reap_timer) {
            admin_.reap();
            return true;
        }
        auto it = deferred_.find(static_cast<std::uint32_t>(msg.wparam));
        if (it == deferred_.end())
            return false;
        // The timer is killed and the entry moved out and erased before the call. That way f may
        // call defer again without touching a removed entry.
        window_->kill_timer(it->first);
        std::function<void()> f = std::move(it->second);
        deferred_.erase(it);
        f();
        return true;
    }
    case wm::destroy:
        result = 0;
        return true;
    default:
        return false;
    }
}

bool CMainDlg::on_command(int id) {
    const platform::window_handle self = handle();
    switch (id) {
    case main_cmd::cancel:
    case main_cmd::close:
    case main_cmd::tray_exit:
        // The id becomes the quit message's code, e.g. 2 for cancel.
        CloseDialog(id);
        return true;
    case main_cmd::hide:
        hide_to_tray();
        return true;
    case main_cmd::maximize:
        toggle_maximize();
        return true;
    case main_cmd::main_menu:
        show_main_menu();
        return true;
    case main_cmd::cleaner:
    case main_cmd::menu_cleaner:
        start_cleaner();
        return true;
    case main_cmd::clock:
    case main_cmd::menu_clock:
        start_clock();
        return true;
    case main_cmd::skin_menu:
        show_skin_menu();
        return true;
    case main_cmd::tray_open:
        bring_to_front();
        return true;
    case main_cmd::check_upgrade:
        show_check_upgrade(self, env_, hooks_);
        return true;
    case main_cmd::about:
        show_about(self, env_);
        return true;
    case main_cmd::options:
        show_options(self, env_);
        return true;
    default:
        return false;  // the skin menu's choices among them: they change nothing
    }
}

void CMainDlg::on_tray_notify(std::uint64_t icon_id, std::int64_t mouse_message) {
    // Notices for any other icon id are ignored.
    if (icon_id != static_cast<std::uint64_t>(wui_icons::main_icon) &&
        icon_id != static_cast<std::uint64_t>(wui_icons::blink_icon))
        return;
    if (mouse_message == wm::lbuttondblclk)
        bring_to_front();
    else if (mouse_message == wm::rbuttonup)
        popup(handle(), {{main_cmd::tray_open, L"打开"}, {main_cmd::tray_exit, L"退出"}}, main_cmd::tray_open);
}

void CMainDlg::show_main_menu() {
    popup(handle(),
          {{main_cmd::menu_cleaner, L"启动Wendra医生"},
           {main_cmd::menu_clock, L"启动Wendra小闹钟"},
           {0, nullptr},
           {main_cmd::check_upgrade, L"升级检查"},
           {0, nullptr},
           {main_cmd::options, L"选项..."},
           {main_cmd::about, L"关于我们"}});
}

void CMainDlg::show_skin_menu() {
    popup(handle(), {{main_cmd::skin_blue, L"Wendra蓝"}, {main_cmd::skin_pink, L"梦幻粉"}});
}

void CMainDlg::bring_to_front() {
    window_->set_taskbar(true);
    dlg_->show();
    // The page shown is what the player types in, also when a click on "-" put the focus on that button.
    admin_.focus_selected();
    // A maximized window stays maximized; any other is restored from a minimised or hidden state.
    if (!window_->maximized())
        window_->restore();
    window_->present();
}

void CMainDlg::hide_to_tray() {
    dlg_->hide();
    // The process's memory use is trimmed once the window is out of sight.
    platform::trim_working_set();
}

void CMainDlg::toggle_maximize() {
    if (window_->maximized())
        window_->restore();
    else
        window_->maximize();
}

void CMainDlg::start_cleaner() {
    platform::process::start(platform::own_program_path("wen_sweep"), {});
}

void CMainDlg::start_clock() {
    const std::string clock = platform::own_program_path("wen_clock");
    // Versions are compared only when the shared handle exists and a clock process is found. The
    // first clock found is ended when its file version differs, and a clock is then started in
    // every case.
    if (platform::shared_handle::read("WENDRA_CLOCK_HANDLE")) {
        const std::vector<pid_t> running = platform::find_own_processes("wen_clock");
        if (!running.empty()) {
            // The running clock's own program image, even when an update replaced its file since.
            const std::wstring image = mb_to_wide("/proc/" + std::to_string(running.front()) + "/exe", cp_utf8);
            file_version_info ours(mb_to_wide(clock, cp_utf8));
            file_version_info theirs(image);
            if (ours.file_version() != theirs.file_version())
                platform::end_process(running.front(), std::chrono::seconds(2));
        }
    }
    platform::process::start(clock, {});
}

void CMainDlg::CloseDialog(int id) {
    // A second close, e.g. a desktop end after the tray's "退出", does nothing.
    if (closed_)
        return;
    try {
        // Set first, so WM_MAIN_IPC_COMMAND and default-tab requests that arrive later are ignored
        // even if a step below throws.
        closed_ = true;
        admin_.close_all(false);
        tray_.reset();
        if (window_) {
            // The reap timer stops so that reap() does not run against tabs being closed.
            window_->kill_timer(reap_timer);
            dlg_->hide();
        }
        // The id is handed on as the quit message's code.
        platform::post_quit_message(id);
    } catch (const std::exception& e) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: wdra::CMainDlg::CloseDialog] : close corvel dialog error " << e.what();
    }
}

}  // namespace wdra
