/*
 * Lets page script call registered commands and lets this process call page functions, both
 * through WebKit user messages. ie_cmd_socket keeps each command under two unique indexes, one by
 * name and one by dispid, and runs its handlers synchronously when it is invoked.
 * html_doc_cooperate keeps its progress in a shared state. That state first sends an install
 * message with the document id, the address and the command table. It then waits for the web
 * process to confirm a nonzero document id, and only after that sends the function calls queued
 * meanwhile. Every async reply holds the state alive, so a reply that arrives after the owner is
 * destroyed finds the binding reset and no error handler.
 */
#include "platform/gui/page_bridge.h"

#include "json/err_def.h"
#include "platform/gui/bridge_protocol.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/navi_browser_impl.h"

#include <atomic>
#include <exception>

using platform::gui::bridge_binding;
using platform::gui::to_utf8;
using platform::gui::view_link;
using platform::gui::web_document_impl;

namespace wui {
namespace {

// One counter for every command object of the process: dispids are never reused.
std::atomic<std::int32_t> g_next_dispid{1};

// These texts are used only as tag values of the errors built below.
const char k_invoid_js_fn[] = "wui::html_doc_cooperate::invoid_js";
const char k_script_expr[] = "_doc->get_Script(&script)";
const char k_ids_expr[] = "script->GetIDsOfNames(IID_NULL,&fun_name_s,1, LOCALE_SYSTEM_DEFAULT,&funid)";
const char k_invoke_expr[] =
    "script->Invoke(funid,IID_NULL,0, DISPATCH_METHOD,&dispparams, &varRet,&excepInfo,&nArgErr)";

// Every error gets the same line tag, the line of this template, and errno 0; only the message and
// the expression tag differ between call sites.
template <class Err>
Err tagged(const wchar_t* msg, const char* expr) {
  Err err(msg);
  err << tag_express(expr) << tag_function(k_invoid_js_fn) << tag_line(__LINE__) << tag_errno(0);
  return err;
}

}  // namespace

// ---- ie_cmd_socket ----

ie_cmd_socket::ie_cmd_socket() = default;
ie_cmd_socket::~ie_cmd_socket() = default;

// The dispid is taken before the insert, so a refused duplicate name still uses up a number. For
// example, "one" gets 1, a second "one" takes 2 and is dropped, and "two" gets 3. changed fires
// only when the insert succeeds.
void ie_cmd_socket::add_cmd(const std::wstring& name, cmd_handler handler) {
  auto sig = std::make_shared<cmd_signal>();
  sig->connect(std::move(handler));
  std::int32_t id = g_next_dispid.fetch_add(1);
  if (cmds_.insert(cmd_item{id, name, sig}).second) changed();
}

// The output always holds one entry per name, in the same order, because it is cleared first. An
// empty list of names returns true with no ids.
bool ie_cmd_socket::get_ids_of_names(const std::vector<std::wstring>& names, std::vector<std::int32_t>* ids) const {
  bool all = true;
  ids->clear();
  const auto& idx = cmds_.get<by_name>();
  for (const auto& n : names) {
    auto it = idx.find(n);
    if (it == idx.end()) {
      ids->push_back(dispid_unknown);
      all = false;
    } else {
      ids->push_back(it->dispid);
    }
  }
  return all;
}

void ie_cmd_socket::invoke(std::int32_t dispid, unsigned flags, std::vector<std::wstring>* args,
                           invoke_result* result) {
  // No command can have this negative dispid because the counter starts at 1. The lookup below
  // therefore fails and returns, and 0x70 stays the answer.
  if (dispid == dispid_ambient_dlcontrol && result) *result = std::int32_t(0x70);
  const auto& idx = cmds_.get<by_dispid>();
  auto it = idx.find(dispid);
  if (it == idx.end()) return;
  // When the method flag is also set, this true is overwritten with "OK" below.
  if ((flags & dispatch_propertyget) && result) *result = true;
  if (!(flags & dispatch_method)) return;
  std::vector<std::wstring> empty;
  cmd_item item = *it;  // a handler may add commands meanwhile
  try {
    (*item.signal)(args ? args : &empty);
  } catch (const std::exception& e) {
    // The command's name goes with the error so the handler can tell which command failed.
    if (on_error_) on_error_(item.name, e.what());
  } catch (...) {
    if (on_error_) on_error_(item.name, "unknown error");
  }
  // "OK" is answered even when the handler threw.
  if (result) *result = std::wstring(L"OK");
}

// The copies share each command's signal with the container.
std::vector<cmd_item> ie_cmd_socket::commands() const {
  const auto& idx = cmds_.get<by_dispid>();
  return std::vector<cmd_item>(idx.begin(), idx.end());
}

void ie_cmd_socket::set_error_handler(std::function<void(const std::wstring&, const std::string&)> handler) {
  on_error_ = std::move(handler);
}

// ---- op_support_plugin ----

op_support_plugin::op_support_plugin() = default;
op_support_plugin::~op_support_plugin() = default;

// ---- html_doc_cooperate ----

struct pending_call {
  // The function name and its arguments, already converted to UTF-8 for the message.
  std::string function;
  std::vector<std::string> texts;
};

// Owned through shared_ptr so that pending WebKit callbacks can keep it alive after
// html_doc_cooperate is gone.
struct html_doc_cooperate::state : std::enable_shared_from_this<html_doc_cooperate::state> {
  std::shared_ptr<view_link> link;
  std::string uri;
  std::shared_ptr<op_support_plugin> handler;
  std::shared_ptr<bridge_binding> binding;
  bool waiting = false;        // an install is on its way
  bool refused = false;        // the document was no longer the one shown
  bool resend = false;         // commands changed while waiting
  std::vector<pending_call> queued;
  std::function<void(const wdra::wdra_err&)> on_error;

  void report(const wdra::wdra_err& e) {
    if (on_error) on_error(e);
  }

  // Names are encoded as UTF-8 and come in dispid order, because commands() iterates the dispid
  // index.
  GVariant* command_table() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(si)"));
    for (const auto& c : handler->get_external()->commands())
      g_variant_builder_add(&b, "(si)", to_utf8(c.name).c_str(), c.dispid);
    return g_variant_builder_end(&b);
  }

  // A document id of 0 is sent until the web process has confirmed one. The heap shared_ptr passed
  // as user data is freed by the reply callback.
  void send_install() {
    if (!link->view || refused) return;
    waiting = true;
    guint64 doc = binding ? binding->doc : 0;
    GVariant* params = g_variant_new("(ts@a(si))", doc, uri.c_str(), command_table());
    auto* keep = new std::shared_ptr<state>(shared_from_this());
    webkit_web_view_send_message_to_page(link->view, webkit_user_message_new(wendra_bridge::msg_install, params),
                                         nullptr, on_install_reply, keep);
  }

  // A missing reply, or one not of type (t), leaves doc at 0, and that counts as a refusal.
  static void on_install_reply(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::shared_ptr<state>> keep(static_cast<std::shared_ptr<state>*>(data));
    state& st = **keep;
    st.waiting = false;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
    guint64 doc = 0;
    if (reply) {
      GVariant* p = webkit_user_message_get_parameters(reply);
      if (p && g_variant_is_of_type(p, G_VARIANT_TYPE("(t)"))) g_variant_get(p, "(t)", &doc);
      g_object_unref(reply);
    }
    // The destructor resets the binding, so a late reply changes nothing more.
    if (!st.binding) return;  // the companion is gone
    // Refusal is permanent: the changed slot and invoid_js both check refused. Each queued call is
    // reported once.
    if (doc == 0) {
      st.refused = true;
      st.binding->doc = 0;
      auto calls = std::move(st.queued);
      for (size_t i = 0; i < calls.size(); ++i)
        st.report(tagged<wdra::run_err>(L"cant't load java script", k_script_expr));
      return;
    }
    st.binding->doc = doc;
    // If commands changed while waiting, the new table goes out before the queued calls are sent.
    if (st.resend) {
      st.resend = false;
      st.send_install();
    }
    auto calls = std::move(st.queued);
    for (auto& c : calls) st.send_call(c);
  }

  // Sends a call only for a confirmed document; otherwise it reports the same error a refused
  // install gives.
  void send_call(const pending_call& c) {
    if (!link->view || !binding || binding->doc == 0) {
      report(tagged<wdra::run_err>(L"cant't load java script", k_script_expr));
      return;
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& t : c.texts) g_variant_builder_add(&b, "s", t.c_str());
    GVariant* params = g_variant_new("(ts@as)", binding->doc, c.function.c_str(), g_variant_builder_end(&b));
    auto* keep = new std::shared_ptr<state>(shared_from_this());
    webkit_web_view_send_message_to_page(link->view, webkit_user_message_new(wendra_bridge::msg_call, params),
                                         nullptr, on_call_reply, keep);
  }

  // The status defaults to call_no_document, so a missing or malformed reply is reported as a
  // failed script load. The text part of the reply is skipped.
  static void on_call_reply(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::shared_ptr<state>> keep(static_cast<std::shared_ptr<state>*>(data));
    state& st = **keep;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
    gint32 status = wendra_bridge::call_no_document;
    if (reply) {
      GVariant* p = webkit_user_message_get_parameters(reply);
      if (p && g_variant_is_of_type(p, G_VARIANT_TYPE("(is)"))) g_variant_get(p, "(i&s)", &status, nullptr);
      g_object_unref(reply);
    }
    switch (status) {
      case wendra_bridge::call_ok: break;
      case wendra_bridge::call_no_function:
        st.report(tagged<wdra::logic_err>(L"invoid_js error!", k_ids_expr));
        break;
      case wendra_bridge::call_script_error:
        st.report(tagged<wdra::run_err>(L"JS error!", k_invoke_expr));
        break;
      default:
        st.report(tagged<wdra::run_err>(L"cant't load java script", k_script_expr));
        break;
    }
  }
};

html_doc_cooperate::html_doc_cooperate(std::shared_ptr<wdra::web_document> doc,
                                       std::shared_ptr<op_support_plugin> handler)
    : doc_(std::move(doc)), handler_(std::move(handler)), state_(std::make_shared<state>()) {
  set_ui_handler();
}

// Disconnecting first stops command changes from sending new installs during teardown.
html_doc_cooperate::~html_doc_cooperate() {
  changed_.disconnect();
  if (state_) {
    state_->binding.reset();  // window.external calls of this document reach nobody from now on
    state_->queued.clear();
    // Replies still on their way arrive after the owner is gone: they report to nobody.
    state_->on_error = nullptr;
  }
}

// On an early return the state keeps a null link and binding, so invoid_js throws from then on.
void html_doc_cooperate::set_ui_handler() {
  auto* doc = dynamic_cast<web_document_impl*>(doc_.get());
  if (!doc || !doc->alive() || !handler_) return;
  state_->link = doc->link();
  state_->uri = doc->uri();
  state_->handler = handler_;
  auto binding = std::make_shared<bridge_binding>();
  binding->no_context_menu = handler_->show_context_menu();
  std::weak_ptr<op_support_plugin> weak_handler = handler_;
  // The slot holds the handler only weakly, so the binding does not keep it alive.
  binding->on_call = [weak_handler](std::int32_t dispid, const std::string& name, std::vector<std::wstring> args) {
    auto h = weak_handler.lock();
    if (!h) return;
    // The page names the command by dispid; the name must agree, so a stale table calls nothing.
    std::vector<std::int32_t> ids;
    h->get_external()->get_ids_of_names({platform::gui::to_wide(name)}, &ids);
    if (ids.empty() || ids[0] != dispid) return;
    // A null result is passed, so no answer is written.
    h->get_external()->invoke(dispid, dispatch_method, &args, nullptr);
  };
  state_->binding = binding;
  auto& list = state_->link->bindings;
  // Bindings whose companions are gone are removed before this one is added.
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
  list.push_back(binding);
  std::weak_ptr<state> weak_state = state_;
  // While an install is waiting, a change only sets resend. The reply then sends the install
  // again, so only one install is outstanding at a time.
  changed_ = handler_->get_external()->changed.connect([weak_state] {
    auto st = weak_state.lock();
    if (!st || st->refused) return;
    if (st->waiting)
      st->resend = true;
    else
      st->send_install();
  });
  install();
}

void html_doc_cooperate::install() { state_->send_install(); }

// This throws synchronously only for an absent, refused or torn-down bridge. Every other failure
// arrives later through the error handler.
void html_doc_cooperate::invoid_js(const std::wstring& function_name, const std::vector<std::wstring>* texts) {
  if (!state_->link || !state_->link->view || state_->refused || !state_->binding) {
    wdra::run_err err(L"cant't load java script");
    wdra::throw_tagged(err, k_script_expr, k_invoid_js_fn, __LINE__);
  }
  pending_call c;
  c.function = to_utf8(function_name);
  if (texts)
    for (const auto& t : *texts) c.texts.push_back(to_utf8(t));
  if (state_->binding->doc == 0)
    state_->queued.push_back(std::move(c));  // sent once the web process confirmed the document
  else
    state_->send_call(c);
}

void html_doc_cooperate::set_error_handler(std::function<void(const wdra::wdra_err&)> handler) {
  state_->on_error = std::move(handler);
}

// The document id becomes nonzero only in on_install_reply after the web process confirmed it.
bool html_doc_cooperate::installed() const { return state_->binding && state_->binding->doc != 0; }

}  // namespace wui
