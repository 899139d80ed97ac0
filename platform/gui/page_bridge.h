// The page-script bridge: page script calls the registered commands as methods of window.external and
// gets "OK" at once; the game window answers later by calling a global function of the page
// ("js_callback") with text arguments passed as values.
//
// The command object (ie_cmd_socket) and the UI handler that hands it out (op_support_plugin and its
// variants) live in this process; window.external itself is made in the web process by our extension,
// and only for the document a page control gave its bridge (html_doc_cooperate). A page control decides
// which document that is, from the address the document was loaded from; the bridge then makes sure the
// document is still the one shown and was loaded from that address (not one that gave itself the address
// later), so commands never reach a page that replaced it and replies never reach another page.
#pragma once

#include "platform/gui/browser_signals.h"

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform::gui {
struct bridge_binding;
}

namespace wdra {
class wdra_err;
}

namespace wui {

// A command's handler receives the call's arguments as texts, in script order.
typedef boost::signals2::signal<void(std::vector<std::wstring>*)> cmd_signal;
typedef std::function<void(std::vector<std::wstring>*)> cmd_handler;

struct cmd_item {
  std::int32_t dispid = 0;
  std::wstring name;
  std::shared_ptr<cmd_signal> signal;
};

struct by_name {};
struct by_dispid {};
typedef boost::multi_index_container<
    cmd_item,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<by_name>,
                                           boost::multi_index::member<cmd_item, std::wstring, &cmd_item::name>>,
        boost::multi_index::ordered_unique<boost::multi_index::tag<by_dispid>,
                                           boost::multi_index::member<cmd_item, std::int32_t, &cmd_item::dispid>>>>
    cmd_container;

// Dispatch identifiers and call kinds, with their values on the original system.
inline constexpr std::int32_t dispid_unknown = -1;
inline constexpr std::int32_t dispid_ambient_dlcontrol = -5512;
inline constexpr unsigned dispatch_method = 0x1;
inline constexpr unsigned dispatch_propertyget = 0x2;

// What a call answers: nothing, a boolean, a 32-bit number or a text.
typedef std::variant<std::monostate, bool, std::int32_t, std::wstring> invoke_result;

// The command object behind window.external.
class ie_cmd_socket {
 public:
  ie_cmd_socket();
  ~ie_cmd_socket();
  ie_cmd_socket(const ie_cmd_socket&) = delete;
  ie_cmd_socket& operator=(const ie_cmd_socket&) = delete;

  // Registers a command; its dispid comes from one counter of the whole process, starting at 1 and
  // never reused. A name already registered keeps its first handler (the counter still moves on).
  void add_cmd(const std::wstring& name, cmd_handler handler);

  // The dispid of each name, dispid_unknown for a name no command has; true when every name was known.
  bool get_ids_of_names(const std::vector<std::wstring>& names, std::vector<std::int32_t>* ids) const;

  // A call of dispid with flags and its arguments in script order. A property read answers true and runs
  // nothing; a method call runs the handlers now, on this thread, and answers "OK". An unknown dispid
  // does nothing. A handler's error never leaves here: it goes to the error handler, if any.
  void invoke(std::int32_t dispid, unsigned flags, std::vector<std::wstring>* args, invoke_result* result);

  // The commands, in dispid order.
  std::vector<cmd_item> commands() const;

  // Where a handler's error is reported (name of the command, the error's text).
  void set_error_handler(std::function<void(const std::wstring& name, const std::string& what)> handler);

  // Called whenever a command was added (the bridges update window.external).
  boost::signals2::signal<void()> changed;

 private:
  cmd_container cmds_;
  std::function<void(const std::wstring&, const std::string&)> on_error_;
};

// The UI handler of a document: hands out the command object as window.external and decides the
// browser's own behaviour where the variants differ.
class op_support_plugin {
 public:
  op_support_plugin();
  virtual ~op_support_plugin();
  op_support_plugin(const op_support_plugin&) = delete;
  op_support_plugin& operator=(const op_support_plugin&) = delete;

  // window.external of the documents this handler is given to.
  ie_cmd_socket* get_external() { return &socket_; }
  // true: the browser shows no context menu of its own.
  virtual bool show_context_menu() const { return false; }

 private:
  ie_cmd_socket socket_;
};

// Game pages: no context menu.
class game_ie_plugin : public op_support_plugin {
 public:
  bool show_context_menu() const override { return true; }
};

// Pages of our own site: no context menu.
class ie_extend_plugin : public op_support_plugin {
 public:
  bool show_context_menu() const override { return true; }
};

// Forum pages: the browser's context menu.
class bbs_ie_plugin : public op_support_plugin {};

// The companion of one completed document: gives it the handler's window.external and calls its script.
class html_doc_cooperate {
 public:
  // Installs the handler on the document, if that document is still the one shown; a document of
  // another kind, or one already replaced, keeps no bridge.
  html_doc_cooperate(std::shared_ptr<wdra::web_document> doc, std::shared_ptr<op_support_plugin> handler);
  ~html_doc_cooperate();
  html_doc_cooperate(const html_doc_cooperate&) = delete;
  html_doc_cooperate& operator=(const html_doc_cooperate&) = delete;

  // Calls the document's global function with the texts as its arguments, in order, as values.
  // Throws wdra::run_err ("cant't load java script") when the document is gone. The call itself runs in
  // the page after this returns; a missing function (wdra::logic_err "invoid_js error!") or an error in
  // the script (wdra::run_err "JS error!") goes to the error handler.
  void invoid_js(const std::wstring& function_name, const std::vector<std::wstring>* texts);

  void set_error_handler(std::function<void(const wdra::wdra_err&)> handler);

  // True once the web process confirmed that the document carries the bridge.
  bool installed() const;

  struct state;

 private:
  void set_ui_handler();
  void install();

  std::shared_ptr<wdra::web_document> doc_;
  std::shared_ptr<op_support_plugin> handler_;
  std::shared_ptr<state> state_;
  boost::signals2::scoped_connection changed_;
};

}  // namespace wui
