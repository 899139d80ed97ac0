// The page controls of the tabs beside the QQ games: the forum, the
// recharge-aware game, the radio and the blank page.
#pragma once

#include <string>

#include "navi/games/page_conf.h"
#include "navi/games/page_ctrl.h"

namespace wdra {

// The forum ("bbs"): always through the proxy, its own pop-ups in the tab,
// the account site's home handed to the main program's account tab.
class bbs_browser_ctrl : public page_ctrl {
public:
    using page_ctrl::page_ctrl;
    bool need_scroll() override { return true; }
    void start_browser_svc() override { start_proxy(); }
    // Documents on the forum (scheme, host, port, path prefix) get "new_blank_navi".
    void OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) override;
    void OnNavigateBefore(bool* cancel, const std::wstring& address) override;
    void OnNewWindow(bool* cancel, const std::wstring& address) override;
    // "http://" + "bbs_domain" + "/".
    std::wstring main_url() override;
    void set_browser_bind() override { connect_events(true); }
    void start_proxy();

    // The main program's built-in account tab.
    static const std::wstring& account_item();
};

// What the per-account set-up of the recharge-aware, radio and blank pages
// shares: the account's Flash data folder, cookies and cache the user's own.
void init_flash_account_env();

// The recharge-aware game ("ddt"): no proxy, recharge pages in the user's
// own browser after a question, listed pop-ups as windows, others in the tab,
// return addresses refused.
class ddt_browser_ctrl : public page_ctrl {
public:
    using page_ctrl::page_ctrl;
    void start_browser_svc() override;
    void OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) override;
    void OnNavigateBefore(bool* cancel, const std::wstring& address) override;
    void OnNewWindow(bool* cancel, const std::wstring& address) override;
    std::wstring main_url() override;
    void set_browser_bind() override { connect_events(true); }
    virtual void init_account_env() { init_flash_account_env(); }
    // Opens the address in the user's own browser (tests replace it).
    virtual void open_outside(const std::wstring& address);
};

// The radio ("wdfm"): the music site's index page through the proxy without
// caches; the music site's pop-ups are suppressed.
class fm_browser_ctrl : public page_ctrl {
public:
    using page_ctrl::page_ctrl;
    void start_browser_svc() override;
    void OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) override;
    void OnNewWindow(bool* cancel, const std::wstring& address) override;
    // The process's "wdfm" page settings.
    virtual std::shared_ptr<const fm_config> fm_conf();
    // "http://" + music_host + "/index.html".
    std::wstring main_url() override;
    void set_browser_bind() override { connect_events(true); }
};

// A blank page ("blank"): the tab's own address, no proxy.
class blank_browser_ctrl : public page_ctrl {
public:
    using page_ctrl::page_ctrl;
    // No scroll bar for the service "fix".
    bool need_scroll() override;
    void start_browser_svc() override;
    void OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) override;
    // The tab's "defaulturl" ("about:blank" when empty).
    std::wstring main_url() override;
    // Navigations pass unseen.
    void set_browser_bind() override { connect_events(false); }
};

}  // namespace wdra
