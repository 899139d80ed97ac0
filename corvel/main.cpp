// The main program: single instance, the main window with one tab per game
// account, and the shut-down in order.
//
//   wendra                      start (a second start brings the first to the front)
//   wendra --show-crash <file>  shows a crash report (the crash handler becomes this)

#include <exception>
#include <string>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>

#include "base/neo.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "corvel/architect.h"
#include "corvel/background_hooks.h"
#include "corvel/main_dlg.h"
#include "corvel/main_rules.h"
#include "corvel/navi_admin.h"
#include "corvel/run_env.h"
#include "platform/crash_report.h"
#include "platform/end_signals.h"
#include "platform/endpoint.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"
#include "platform/system.h"
#include "unilog/err_def.h"
#include "unilog/log_def.h"

WENDRA_FILE_VERSION_MARKER(WENDRA_VERSION_TEXT);

namespace {

const char* const crash_file_name = "corvel_exception.txt";

std::string utf8(const std::wstring& w) { return wide_to_mb(w, cp_utf8); }

void log_debug(const std::string& text) {
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: Run] : " << text;
}
void log_error(const std::string& text) { UNILOG(log_def::asp_main, log_def::error) << "[err: Run] : " << text; }

int show_crash_message(const std::string& report_file) {
    platform::gui::init();
    platform::gui::use_gtk_message_boxes();
    const std::string report = read_file(mb_to_wide(report_file, cp_utf8));
    platform::message_box("对不起，Wendra.exe出现异常！\r\n异常信息：\r\n" + report, "崩溃啦！！！",
                          platform::box_buttons::ok, platform::box_icon::error);
    return 1;
}

// Posts of the signal hub become window messages; a notice travels as an owned copy.
void install_poster() {
    neo_utls::set_poster([](const neo_utls::message& m) {
        if (m.owned.empty())
            platform::post_message(m.window, m.msg, reinterpret_cast<std::uint64_t>(m.wparam), m.lparam);
        else
            platform::post_message(m.window, m.msg, 0, m.lparam, std::any(m.owned));
    });
}

wdra::install_info install_of(sys_env& env) {
    wdra::install_info info;
    info.wendra_version = env.get_version();
    info.clock_version = env.get_cur_clock_version();
    info.knowledge_version = env.get_knowledge_version();
    info.wendra_path = env.get_main_conf()->home;
    return info;
}

bool knowledge_data_ok(sys_env& env) {
    boost::shared_ptr<wdra::meridia_conf> conf = env.get_main_conf();
    const auto dir_exists = [](const std::wstring& d) {
        boost::system::error_code ec;
        return boost::filesystem::is_directory(utf8(d), ec);
    };
    return !wdra::knowledge_folder(conf->res_data_path(env.get_knowledge_version()), conf->res_path(), dir_exists).empty();
}

int run_main_window(sys_env& env, platform::message_loop& loop, const wdra::background_hooks& hooks, bool display) {
    if (env.is_need_upgrade()) {
        log_debug(" === 需要升级,升级中 === ");
        if (hooks.run_upgrade_dialog && hooks.run_upgrade_dialog(loop) == -1)
            return wdra::exit_code::normal;
    }
    log_debug(" === 升级游戏知识库 End   === ");
    if (!knowledge_data_ok(env)) {
        platform::message_box("资源目录被破坏，无法打开，请重新下载", "错误", platform::box_buttons::ok,
                              platform::box_icon::error);
        return wdra::exit_code::broken_resources;
    }
    if (!display) {
        std::fprintf(stderr, "wendra: no X display\n");
        return wdra::exit_code::normal;
    }
    wdra::CMainDlg dlg(env, *wdra::run_env_impl::ins(), *wdra::navi_admin::ins(), hooks);
    // A desktop's end (logout, shutdown, Ctrl+C in a terminal) quits as the tray menu's "退出" does: the tabs are
    // retired, the game windows ended and the log closed. Watched before the window can be found.
    platform::end_signal_watch ends([&dlg](int) {
        if (!platform::post_message(dlg.handle(), platform::WM_COMMAND, wdra::main_cmd::tray_exit))
            platform::post_quit_message(0);
    });
    if (!dlg.create()) {
        log_error("the main window could not be made");
        return wdra::exit_code::normal;
    }
    dlg.show();
    return loop.run();
}

int Run(bool display) {
    sys_env* env = sys_env::ins();
    if (!env) {
        std::fprintf(stderr, "wendra: the user data folder cannot be made\n");
        return 0;
    }
    // The single-instance lock and every window live in the runtime folder: one that another user made first
    // ends the program here.
    const std::string folder_problem = platform::runtime_folder_problem();
    if (!folder_problem.empty()) {
        std::fprintf(stderr, "wendra: %s; wendra ends\n", folder_problem.c_str());
        return 0;
    }
    platform::named_mutex single("wendra_meridia");
    if (single.already_exists()) {
        const platform::window_handle first = platform::find_window(utf8(env->get_sys_setting_conf()->title));
        if (first)
            platform::send_message(first, platform::WM_MAIN_ACTIVATE);
        return 0;
    }
    // Game windows an earlier run left behind.
    platform::end_own_processes("wen_view", std::chrono::seconds(5));

    env->init_log(L"meridia");
    log_debug(" ========== MERIDIA START ========");
    int result = 0;
    try {
        platform::message_loop loop;
        install_poster();
        wdra::main_run_stg strategy;
        wdra::architect arch(&strategy);
        wdra::run_env_impl::ins()->start_init(log_ins(log_def::asp_main), install_of(*env));
        arch.do_smith_work();
        log_debug(" === 升级游戏知识库 Begin   === ");
        result = run_main_window(*env, loop, wdra::default_background_hooks(), display);
        arch.stop();
        log_debug(" =========== MERIDIA END ===========");
        // Every game window goes with us.
        wdra::navi_admin::ins()->end_all();
    } catch (const wdra::wdra_err& e) {
        log_error(boost::diagnostic_information(e));
        result = 0;
    } catch (const std::exception& e) {
        log_error(e.what());
        result = 0;
    } catch (...) {
        log_error("UNKONW ERR");
        result = 0;
    }
    neo_utls::set_poster(nullptr);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--show-crash")
        return show_crash_message(argv[2]);
    const bool display = platform::gui::init();
    platform::gui::use_gtk_message_boxes();
    if (wdra::is_in_temp_folder(platform::program_path(), platform::temp_folder())) {
        platform::message_box("请解压后再运行!", "提示", platform::box_buttons::ok, platform::box_icon::warning);
        return 0;
    }
    if (sys_env* env = sys_env::ins()) {
        const std::string report = utf8(env->get_main_conf()->appdata_path) + crash_file_name;
        platform::install_crash_report(report, {platform::program_path(), "--show-crash", report});
    }
    return Run(display);
}
