// The page control base: one object per game window that knows the game's
// pages, starts the browser services the game needs, decides about
// navigations and new windows, and answers page script.
//
// The window and the start-up code call the ibrowser operations; the browser
// events reach the derived control through the slots it connects in
// set_browser_bind; page commands arrive through the page-script bridge
// (platform/gui/page_bridge.h), which a control gives only to documents whose
// address it accepts (same_site).  Replies go to the page's "js_callback" as
// [name, "true" or "false", results...].
//
//   class my_ctrl : public wdra::browser_ctrl {
//       void OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) override {
//           if (!same_site(address, main_address)) return;
//           auto plugin = std::make_shared<wui::game_ie_plugin>();
//           add_base_cmds(plugin->get_external());
//           give_bridge(doc, plugin);
//       }
//       ...
//   };
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/account_def.h"
#include "base/neo.h"
#include "platform/endpoint.h"
#include "platform/gui/browser_signals.h"

namespace wui {
class html_doc_cooperate;
class ie_cmd_socket;
class op_support_plugin;
}  // namespace wui

namespace wdra {

// What the window and the start-up code call.
class ibrowser {
public:
    // Starts the browser services (per-account folders, the local proxy).
    // Called once, before the window exists.
    virtual void start() = 0;
    // Stops them; called after the message loop ended.
    virtual void stop() = 0;
    // Whether the browser gets a vertical scroll bar.
    virtual bool need_scroll() = 0;
    // The start page may open: the browser is hosted and the network is ready.
    virtual void browser_ready() = 0;
    // A notice of the workers (message 50000), on the window thread.
    virtual void on_notice(notice_data* notice) = 0;
    virtual ~ibrowser() = default;
};

class browser_ctrl : public ibrowser {
public:
    typedef std::shared_ptr<web_document> doc_ptr;

    // `signals`: the process's browser record, not owned; it outlives the control.
    explicit browser_ctrl(browser_signals* signals);
    ~browser_ctrl() override;
    browser_ctrl(const browser_ctrl&) = delete;
    browser_ctrl& operator=(const browser_ctrl&) = delete;

    void start() override;  // start_browser_svc
    void stop() override;   // stop_browser_svc
    bool need_scroll() override { return false; }
    // main_address := main_url; the browser silent and no drop target;
    // set_browser_bind (the first time only); navigate to the main address.
    void browser_ready() override;
    void on_notice(notice_data* notice) override {}

    // Loads the address in the hosted browser; true (also without a browser,
    // which then navigates nowhere).
    virtual bool navigate(const std::wstring& address);
    virtual void start_browser_svc() {}
    // Closes the process's local proxy, when one runs.
    virtual void stop_browser_svc();
    virtual void OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) = 0;
    // Lets every navigation go on.
    virtual void OnNavigateBefore(bool* cancel, const std::wstring& address);
    // An address of the product's own site opens in this window, not in a new one.
    virtual void OnNewWindow(bool* cancel, const std::wstring& address);
    virtual bool navigate_blank() { return false; }
    virtual bool navigate_main() { return false; }
    virtual std::wstring main_url() = 0;
    // Connects OnDocumentComplete, OnNavigateBefore and OnNewWindow to the signals.
    virtual void set_browser_bind() = 0;
    // Calls the page's "js_callback" with the texts; without a bridge nothing
    // happens, an error is logged and swallowed.
    virtual void invoid_js(const std::vector<std::wstring>& texts);
    // Asks the main program for a new tab of the product's blank page.
    virtual void open_new_item(const std::wstring& title, const std::wstring& username,
                               const std::wstring& service, const std::wstring& address);

    // The base page commands ("new_blank_navi", "open_ddt", "open_wdfm",
    // "open_wdtv", "open_qzone"); a call with fewer arguments than read does nothing.
    // The tabs' accounts carry their nickname as Base64 of UTF-8, the tab title
    // the main program decodes.
    void cmd_new_blank_navi(std::vector<std::wstring>* args);
    void cmd_open_ddt(std::vector<std::wstring>* args);
    void cmd_open_wdfm(std::vector<std::wstring>* args);
    void cmd_open_wdtv(std::vector<std::wstring>* args);
    void cmd_open_qzone(std::vector<std::wstring>* args);
    // Registers the five base commands under their names on a command object.
    void add_base_cmds(wui::ie_cmd_socket* socket);
    // Gives the document the page-script bridge of `plugin` (its commands
    // registered before or after) and keeps it as doc_bridge; the errors of its
    // commands and of its script calls are logged.  Call it only for documents
    // whose address the control accepts (same_site).
    void give_bridge(const doc_ptr& doc, const std::shared_ptr<wui::op_support_plugin>& plugin);

    // Whether two addresses have the same scheme, host and port (the default
    // port of http and https counted); false when either cannot be read.  The
    // controls decide with it which document gets window.external.
    static bool same_site(const std::wstring& address, const std::wstring& site);
    // The lower-case host of an address, or "" when there is none.
    static std::wstring host_of(const std::wstring& address);

    // Sends a command text to the main window (found by the settings' title):
    // WM_COPYDATA kind 0, UTF-16LE with its NUL.  False when no main window answered.
    static bool send_main_command(const std::wstring& text);
    // What the control's commands send to the main window (tests replace it).
    virtual bool send_main(const std::wstring& text) { return send_main_command(text); }

    // The saved account name of a QQ number (the page controls' library
    // installs the reader of the saved accounts at start); "" without one.
    typedef std::function<std::wstring(const std::wstring& qq)> saved_name_reader;
    static void set_saved_name_reader(saved_name_reader reader);

    browser_signals* signals() const { return _signals; }
    const std::wstring& main_address() const { return main_addr; }

protected:
    std::shared_ptr<wui::html_doc_cooperate> doc_bridge;  // empty until a document is accepted
    std::wstring main_addr;                               // set by browser_ready

private:
    browser_signals* _signals;
    bool _bound = false;  // set_browser_bind ran
};

typedef std::shared_ptr<browser_ctrl> browser_ctrl_ptr;

// Gives an account's Flash data folder the installation's template
// "settings.sol" when it has none (not overwriting).  Throws the file-system
// error when the folder cannot be made or the template cannot be copied.
void init_flash_settings();
// The same for given folders: the account's Flash folder and the template file.
void init_flash_settings(const std::wstring& flash_dir, const std::wstring& template_file);

// The handle of the main program's main window, found at start by the
// settings' title and never changed afterwards; 0 before.
platform::window_handle main_window_handle();
void set_main_window_handle(platform::window_handle handle);

}  // namespace wdra
