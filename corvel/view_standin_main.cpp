// A stand-in game window for the main program's end-to-end tests. It keeps the
// game window's side of the contract with the main program: it takes its
// account from the command line and its password from the inherited pipe,
// makes its window as a plug without a socket, announces itself with 11035
// (its handle, its plug id), and follows show, hide, layout and close; it notes
// the keys typed in it.  What it
// sees goes, one line each, to "<WENDRA_STANDIN_LOG_DIR>/view_<pid>.log"; the
// password only as its MD5.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/account_def.h"
#include "base/layout_record.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/md5.h"
#include "platform/gui/window.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/process.h"

namespace {

std::ofstream event_log;

void note(const std::string& line) {
    if (event_log.is_open()) {
        event_log << line << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* dir = std::getenv("WENDRA_STANDIN_LOG_DIR"))
        event_log.open(std::string(dir) + "/view_" + std::to_string(::getpid()) + ".log", std::ios::app);
    const std::optional<std::string> secret = platform::read_inherited_secret();
    wdra::game_account account;
    try {
        conf_utls<wdra::game_account>::from_json(account, argc > 1 ? argv[1] : "");
    } catch (...) {
        note("bad-account");
        return 3;
    }
    note("start " + wide_to_mb(account.tab_key(), cp_utf8) + " cmdline-password=" +
         wide_to_mb(account.password, cp_utf8));
    note("secret " + (secret ? md5(*secret).hex_digest() : std::string("none")));
    if (!platform::gui::init())
        return 4;
    const platform::window_handle main_window =
        platform::find_window(wide_to_mb(sys_env::ins()->get_sys_setting_conf()->title, cp_utf8));
    if (!main_window) {
        note("no-main-window");
        return 0;
    }
    platform::message_loop loop;
    platform::gui::window_style style;
    style.kind = platform::gui::window_kind::plug;
    style.title = L"WENDRA_NAVI";
    std::unique_ptr<platform::gui::window> w = platform::gui::window::create(style);
    w->set_handler([](const platform::message& m, int64_t& result) {
        result = 1;
        switch (m.id) {
        case platform::WM_NAVI_SHOW:
            note("show");
            return true;
        case platform::WM_NAVI_HIDE:
            note("hide");
            return true;
        case platform::gui::wm::keydown:
            note("key " + std::to_string(m.wparam));
            return true;
        case platform::WM_COPYDATA: {
            if (!m.copydata || m.copydata->kind != wdra::layout_record_kind)
                return true;
            const auto r = wdra::decode_layout_record(m.copydata->bytes.data(), m.copydata->bytes.size());
            if (r)
                note("layout " + std::to_string(r->width) + " " + std::to_string(r->height));
            return true;
        }
        case platform::WM_DESTROY:
            // Only the main program's close ends it: a game window left behind by a killed
            // main program stays, as a hung one would.
            if (m.sender_pid == 0)
                return true;
            note("destroy");
            platform::post_quit_message(0);
            return true;
        default:
            return false;
        }
    });
    w->show();
    const auto answer =
        platform::send_message(main_window, platform::WM_NAVI_CREATED, w->handle(), static_cast<int64_t>(w->native_id()));
    note(answer ? "announced" : "not-announced");
    const int code = loop.run();
    note("end");
    return code;
}
