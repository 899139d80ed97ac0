// What the game window's page controls share beyond browser_ctrl: the
// command list a document gets, the events a control hears, the address
// tests, and the checks of texts the page hands in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "base/conf_def.h"
#include "navi/browser_ctrl.h"
#include "navi/http/caches_ctrl.h"
#include "navi/http/http_msg.h"
#include "platform/gui/page_bridge.h"

namespace wdra {

class page_ctrl : public browser_ctrl {
public:
    using browser_ctrl::browser_ctrl;

    // The game addresses, read anew at each use.
    virtual boost::shared_ptr<game_urls> urls();

    // The handler of a page command this control offers; empty for another name.
    virtual wui::cmd_handler handler_of(const std::wstring& name);

    // The plug-in of the current page bridge (null before a document was accepted).
    const std::shared_ptr<wui::op_support_plugin>& plugin() const { return _plugin; }
    // The commands of the current bridge, in registration order.
    std::vector<std::wstring> registered_commands() const;

    // Whether `address` lies on `page`: same scheme, host and port, and the
    // same path (query and fragment aside); a page path ending in "/" takes
    // every path that begins with it.  False when either cannot be read.
    static bool on_page(const std::wstring& address, const std::wstring& page);
    // An address in the form the browser reports it: scheme and host in lower
    // case, no default port (80 for http, 443 for https), "/" for an empty
    // path, "." and ".." path segments resolved, and spaces, control and
    // non-ASCII characters percent-encoded (UTF-8) outside the host.  An
    // address without "://" comes back as given.
    static std::wstring normal_address(const std::wstring& address);
    // Whether two addresses are the same once both are in that form.
    static bool same_address(const std::wstring& a, const std::wstring& b);
    // A QQ number: 1 to 15 decimal digits.
    static bool is_qq_number(const std::wstring& text);
    // `list` split at "|", empty pieces dropped.
    static std::vector<std::wstring> split_bar(const std::wstring& list);
    // Whether `address` contains one of the non-empty pieces of `list`.
    static bool contains_piece(const std::wstring& address, const std::wstring& list);

protected:
    // Gives the document a new bridge of `plugin` with the named commands
    // registered in order (replacing the previous bridge).
    void bind_document(const doc_ptr& doc, const std::shared_ptr<wui::op_support_plugin>& plugin,
                       const std::vector<std::wstring>& names);
    // Connects the slots to the browser events, in the order before-navigate,
    // document-complete, new-window; `before` false leaves navigations unseen.
    void connect_events(bool before);
    // The start page may open now: no proxy for this window.
    static void release_start_page();
    // Starts this window's proxy with a caches control and a record strategy;
    // when it cannot listen the error is logged and the page opens without it.
    static void start_window_proxy(const http::caches_ctrl_ptr& caches, const http::record_stg_ptr& record);

private:
    std::shared_ptr<wui::op_support_plugin> _plugin;
};

}  // namespace wdra
