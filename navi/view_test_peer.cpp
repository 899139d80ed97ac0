// The game window program as the end-to-end tests run it: wen_view's start
// and window with a page control of the tests' own for every game name of the
// table.  The control starts the proxy (passing every exchange), opens the
// address of WENDRA_TEST_START_PAGE, gives window.external to documents of
// that site, and reports to the main window with "TEST@" commands what the
// tests cannot see from outside: the password it got, the exchanges its proxy
// relayed and the documents that completed.
#include <boost/make_shared.hpp>

#include <cstdlib>

#include "text/text_utls.h"
#include "navi/account_env.h"
#include "navi/games/page_factory.h"
#include "navi/http/caches_ctrl.h"
#include "navi/http/http_msg.h"
#include "navi/http/proxy_svc.h"
#include "navi/navi_env.h"
#include "navi/view_start.h"
#include "platform/gui/page_bridge.h"

namespace {

void report(const std::wstring& text) { wdra::browser_ctrl::send_main_command(L"TEST@" + text); }

class reporting_record : public http::record_stg {
public:
    bool need_record(boost::shared_ptr<http::request>) override { return true; }
    void proc_record(boost::shared_ptr<http::request> req, boost::shared_ptr<http::response>) override {
        report(L"proxied " + mb_to_wide(req->uri, cp_utf8));
    }
};

class test_ctrl : public wdra::browser_ctrl {
public:
    using browser_ctrl::browser_ctrl;

    bool need_scroll() override { return true; }
    void start_browser_svc() override {
        wdra::navi_env* env = wdra::navi_env::ins();
        report(L"password " + env->account().password);
        wdra::account_env::ins()->set_cookies_dir(env->ie_cookies_path());
        wdra::account_env::ins()->set_appdata_dir(env->flash_cookies_path());
        wdra::account_env::ins()->install_hooks();
        wdra::proxy_admin* admin = wdra::proxy_admin::ins();
        admin->start(boost::make_shared<http::pass_caches_ctrl>(), boost::make_shared<reporting_record>());
        admin->open();
    }
    std::wstring main_url() override {
        const char* page = std::getenv("WENDRA_TEST_START_PAGE");
        return page ? mb_to_wide(page, cp_utf8) : L"about:blank";
    }
    void set_browser_bind() override {
        signals()->document_complete.connect(
            [this](const doc_ptr& doc, const std::wstring& address) { OnDocumentComplete(doc, address); });
    }
    void OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) override {
        report(L"complete " + address);
        if (!same_site(address, main_addr))
            return;
        auto plugin = std::make_shared<wui::game_ie_plugin>();
        add_base_cmds(plugin->get_external());
        give_bridge(doc, plugin);
    }
};

}  // namespace

int main(int argc, char** argv) {
    wdra::view_program program;
    program.known_game = &wdra::is_page_game;
    program.make_page = [](const std::wstring& game, wdra::browser_signals* signals) -> wdra::browser_ctrl_ptr {
        return std::make_shared<test_ctrl>(signals);
    };
    program.install_services = &wdra::install_page_services;
    return wdra::view_main(argc, argv, program);
}
