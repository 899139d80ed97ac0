/*
 * Starts the game window program. view_main handles the crash-dialog switch and checks the runtime
 * folder. It then sets up the crash report and the browser folders, finds the main window by the
 * settings' title, and joins argv into one command line for run. run reads the account from that
 * text and takes the password from the inherited secret, then checks and logs the account names.
 * It builds the message loop with its thinning drop hook, the browser signals, the architect, its
 * page control and the NaviWindow, and runs the loop. tear_down stops and releases these in a
 * fixed order on every exit after they are made, including after a caught exception.
 */
#include "navi/view_start.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <boost/bind/bind.hpp>

#include "base/neo.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "base/user_folders.h"
#include "navi/encypt.h"
#include "navi/http/proxy_svc.h"
#include "navi/msg_policy.h"
#include "navi/navi_crash.h"
#include "navi/navi_view_window.h"
#include "platform/end_signals.h"
#include "platform/gui/browser_env.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"
#include "platform/system.h"
#include "navi/navi_paths.h"
#include "unilog/err_def.h"

#include <boost/exception/diagnostic_information.hpp>

namespace wdra {

namespace {

// tag is a string literal pasted onto "Run] : ", so RUN_LOG(error, "[err: ") starts the line with
// "[err: Run] : ".
#define RUN_LOG(level, tag) UNILOG(log_def::asp_main, log_def::level) << tag "Run] : "

std::string utf8(const std::wstring& text) { return wide_to_mb(text, cp_utf8); }

// The hub's posts reach our windows as messages carrying the hub's owned value.
void install_poster() {
    neo_utls::set_poster([](const neo_utls::message& m) {
        // The wparam pointer passes through uintptr_t as a 64-bit integer, and the hub's owned
        // value rides along in a std::any.
        platform::post_message(m.window, m.msg, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m.wparam)),
                               m.lparam, std::any(m.owned));
    });
}

// The proxy's "127.0.0.1:port" becomes the browser's proxy setting.
void install_proxy_setter() {
    proxy_admin::ins()->set_browser_setter([](const std::string& proxy) {
        const std::size_t colon = proxy.rfind(':');
        if (colon == std::string::npos)
            return false;
        const std::string port_text = proxy.substr(colon + 1);
        // Only one to five decimal digits pass, which keeps stoul from throwing; "" or "80a" make
        // the setter return false.
        if (port_text.empty() || port_text.size() > 5 ||
            port_text.find_first_not_of("0123456789") != std::string::npos)
            return false;
        return platform::gui::set_browser_proxy(proxy.substr(0, colon), unsigned(std::stoul(port_text)));
    });
}

// Copies the four memory-trimming values of the system settings into the form NaviWindow is built
// with.
trim_settings trim_of(const sys_setting& s) {
    trim_settings t;
    t.optimize_mem = s.is_optimize_mem();
    t.mem_limit_size = s.mem_limit_size;
    t.mem_restore_size = s.mem_restore_size;
    t.mem_min_size = s.mem_min_size;
    return t;
}

// A fault provoked on purpose, for the tests of the crash report.
void test_fault_if_asked() {
    // Only the exact value "segv" raises the signal; an unset variable or any other value does
    // nothing.
    const char* fault = std::getenv("WENDRA_VIEW_TEST_FAULT");
    if (fault && std::strcmp(fault, "segv") == 0)
        std::raise(SIGSEGV);
}

// Returns 0 on each failure before or during the start; otherwise it returns the message loop's
// result.
int run(const std::string& command_line, const view_program& program, platform::window_handle main_window) {
    game_account account;
    if (!read_account(command_line, account)) {
        RUN_LOG(error, "[err: ") << "unreadable command line";
        return 0;
    }
    // A password from the inherited secret replaces the one in the command-line text; with no
    // secret, the text's password stays.
    if (std::optional<std::string> secret = platform::read_inherited_secret())
        account.password = mb_to_wide(*secret, cp_utf8);

    sys_env* env = sys_env::ins();
    // The names are checked before the account's log is opened because they form the log name; a
    // failing account is logged under the plain "navi" log instead.
    if (!account_names_safe(account)) {
        env->init_log(L"navi");
        RUN_LOG(error, "[err: ") << "the account's game, isp or username may not name a folder: "
                                 << logged_command_line(account);
        return 0;
    }
    env->init_log(view_log_name(account));
    set_account_pass_phrase(utf8(env->get_sys_setting_conf()->account_phrase));
    RUN_LOG(debug, "[dbg: ") << "==== Navi: START ====";
    RUN_LOG(debug, "[dbg: ") << " Navi: lpstrCmdLine:" << logged_command_line(account);
    test_fault_if_asked();

    // A program with no known_game accepts every game; with one, an unknown game ends before any
    // loop or window exists.
    if (program.known_game && !program.known_game(account.game)) {
        RUN_LOG(error, "[err: ") << "no page control for the game " << utf8(account.game);
        return 0;
    }

    platform::message_loop loop;
    install_poster();
    install_proxy_setter();
    RUN_LOG(debug, "[dbg: ") << " Navi: create navi mainDlg ";

    const boost::shared_ptr<sys_setting> settings = env->get_sys_setting_conf();
    window_state state;
    // The thinning reads its CPU settings, the un-op game list and the tick count through
    // callbacks; negative step and delay settings are clamped to 0 before the unsigned cast.
    msg_thinning thinning(
        account.game, &state,
        [settings] {
            return cpu_settings{settings->cpu_policy_enable, std::uint32_t(std::max(0, settings->cpu_filter_step)),
                                std::uint32_t(std::max(0, settings->cpu_max_delay))};
        },
        [env] { return env->get_game_urls()->un_op_games; }, [] { return platform::tick_count(); });
    loop.set_drop_hook([&thinning](const platform::message& m) { return thinning.drop(m.id); });

    int result = 0;
    std::unique_ptr<browser_signals> signals;
    std::unique_ptr<architect> arch;
    browser_ctrl_ptr ctrl;
    std::unique_ptr<NaviWindow> window;
    // A desktop's end (logout, shutdown, Ctrl+C in a terminal) closes the window as the main program's close does,
    // so the logs are written; one that comes before the window stands ends the loop at once.
    platform::end_signal_watch ends([&window](int) {
        // Falls back to a quit message when the window is not made yet or the post fails.
        if (!window || !platform::post_message(window->handle(), platform::WM_DESTROY))
            platform::post_quit_message(0);
    });
    boost::signals2::scoped_connection net_slot;
    // The control and the architect are stopped before anything is released. The window goes
    // before the control it was given, and net_slot is disconnected before arch is reset because
    // the connection calls on_net_ready on arch's raw pointer.
    auto tear_down = [&] {
        // The hook captures thinning by reference and the loop outlives thinning, so the hook is
        // cleared first.
        loop.set_drop_hook(nullptr);
        if (ctrl)
            ctrl->stop();
        if (arch)
            arch->stop();
        window.reset();
        ctrl.reset();
        net_slot.disconnect();
        arch.reset();
        signals.reset();
    };
    try {
        signals.reset(new browser_signals);
        arch.reset(new architect(account, program.make_page));
        if (program.install_services)
            program.install_services();
        net_slot = neo::ins()->sig_start_page.connect(boost::bind(&architect::on_net_ready, arch.get()));
        arch->start_work();
        arch->create_browser(signals.get());
        ctrl = arch->get_browser();
        // A known game name may still yield no control; this ends with the same log line as an
        // unknown game.
        if (!ctrl) {
            RUN_LOG(error, "[err: ") << "no page control for the game " << utf8(account.game);
            tear_down();
            return 0;
        }
        ctrl->start();
        // A main window whose process id cannot be read gives the window pid 0.
        const pid_t main_pid = platform::window_process_id(main_window).value_or(0);
        window.reset(new NaviWindow(signals.get(), arch.get(), main_pid, &state, trim_of(*settings)));
        // The tab's layout record sizes the window; until then a main window of 1024 by 768.
        window->set_placement(5, 50, 1024 - 5, 768 - 5);
        window->set_browser(ctrl);
        // A failed create ends with 0 and logs nothing here.
        if (!window->create(main_window)) {
            tear_down();
            return 0;
        }
        window->show_window();
        result = loop.run();
    } catch (const wdra_err& e) {
        RUN_LOG(error, "[err: ") << boost::diagnostic_information(e);
        result = 0;
    } catch (const std::exception& e) {
        RUN_LOG(error, "[err: ") << e.what() << "   typeid.name:" << typeid(e).name();
        result = 0;
    } catch (...) {
        RUN_LOG(error, "[err: ") << "UNKONW ERR";
        result = 0;
    }
    tear_down();
    return result;
}

}  // namespace

// Parses into a fresh account and copies it over only on success, so a failed parse leaves the
// caller's account unchanged; any exception counts as failure.
bool read_account(const std::string& text, game_account& account) {
    try {
        game_account read;
        conf_utls<game_account>::from_json(read, text);
        account = read;
        return true;
    } catch (...) {
        return false;
    }
}

// Game g, isp i and username u give "navi_g_i_u".
std::wstring view_log_name(const game_account& account) {
    return L"navi_" + account.game + L"_" + account.isp + L"_" + account.username;
}

bool account_names_safe(const game_account& account) {
    return is_safe_name_part(account.game) && is_safe_name_part(account.isp) && is_safe_name_part(account.username);
}

// Works on a copy so the caller keeps the password while the logged text has it empty.
std::string logged_command_line(const game_account& account) {
    game_account copy = account;
    copy.password.clear();
    return copy.to_string();
}

std::string no_main_window_text() { return "请启动\"Wendra之窗.exe\"!"; }

int view_main(int argc, char** argv, const view_program& program) {
    // The switch followed by an argument makes this process the crash dialog, before any folder,
    // settings or window check.
    if (argc >= 3 && std::strcmp(argv[1], crash_dialog_switch) == 0) {
        platform::gui::init();
        return run_crash_dialog(argv[2]);
    }
    // The main window is found, and this one listed, in the runtime folder: one that another user made first ends
    // the game window here, rather than as if no main program ran.
    const std::string folder_problem = platform::runtime_folder_problem();
    // A non-empty problem text ends with exit code 0 and a line on stderr, with no message box.
    if (!folder_problem.empty()) {
        std::fprintf(stderr, "wen_view: %s; the game window ends\n", folder_problem.c_str());
        return 0;
    }
    const user_folders folders = find_user_folders(env_origin::of_process());
    // The crash report gets this program's path and the crash-dialog switch, the same switch the
    // check at the top of view_main answers.
    install_view_crash_report(utf8(folders.appdata_path) + "_exception/",
                              {platform::program_path(), crash_dialog_switch});
    const browser_roots browser = browser_roots_of(folders);
    platform::gui::set_default_browser_folders(utf8(browser.data), utf8(browser.cache));

    platform::gui::init();
    platform::gui::use_gtk_message_boxes();
    const std::wstring title = sys_env::ins()->get_sys_setting_conf()->title;
    // An empty title is not searched for and counts as no main window.
    const platform::window_handle main_window = title.empty() ? 0 : platform::find_window(utf8(title));
    if (!main_window) {
        platform::message_box(no_main_window_text(), "提示");
        return 0;
    }
    set_main_window_handle(main_window);

    std::string command_line;
    // The arguments after the program name are joined with single spaces, so the arguments "a" and
    // "b" give "a b".
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            command_line += ' ';
        command_line += argv[i];
    }
    return run(command_line, program, main_window);
}

}  // namespace wdra
