#include "platform/gui/navi_browser_impl.h"

#include "platform/gui/bridge_protocol.h"
#include "platform/gui/browser_env_impl.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/web_view_keys.h"
#include "platform/gui/window_impl.h"

#include <cstring>

using platform::gui::to_utf8;
using platform::gui::to_wide;
using platform::gui::view_link;

namespace platform::gui {
std::wstring web_document_impl::address() const { return to_wide(uri_); }
}  // namespace platform::gui

struct navi_browser::impl {
  wdra::browser_signals* signals = nullptr;
  std::shared_ptr<view_link> link = std::make_shared<view_link>();
  std::shared_ptr<platform::gui::browser_profile> profile;
  platform::gui::window* parent = nullptr;
  std::shared_ptr<wdra::web_browser> control;
  std::function<void(const std::wstring&)> open_external;
  std::function<std::wstring(const std::wstring&)> failed_page;
  std::weak_ptr<impl> self;
  // The address a navigation was last let go to, until the main frame commits or fails; with every about:
  // address let go to since then (a blank page asked for on purpose).
  std::string asked;
  bool asked_blank = false;
  // The main frame's answer the engine will not show (its type): its address, until the load fails.
  std::string unshown;
  // The blank page the engine committed in place of an address it refused: not a document of the page.
  bool hiding_blank = false;
  // Our page last put in place of a failed load, and the address that failed.
  std::string failed_page_shown, failed_address;
  // The address the main frame's document was loaded from, as the engine committed it. The page may give itself
  // another address afterwards (history.replaceState); the controls judge the document by this one.
  std::string committed;
  // One click, one new window. The engine calls every window a click's handler asks for the click's own (a page
  // may ask for fifty in one click), so the player's own presses on the view are counted here: a press of a
  // button, a key or a finger, delivered by the X server to this view, lets one new window through, the first one
  // asked for after it; the rest wait for the next press and are refused. A page cannot make such a press. (A
  // press that comes while an earlier click's handler still asks may give its window to that handler: one a
  // press all the same.)
  bool press_unused = false;
  // The key last pressed on the view and not yet released (its hardware code): its auto-repeats are no new press.
  guint16 held_key = 0;
  bool key_held = false;
};

namespace {

std::string without_fragment(const std::string& uri) { return uri.substr(0, uri.find('#')); }

bool is_about(const std::string& uri) { return g_str_has_prefix(uri.c_str(), "about:"); }

// A "Content-Disposition: attachment" answer: the engine downloads it instead of showing it.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* value = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!value) return false;
  std::string kind(value, std::strcspn(value, ";"));
  kind.erase(0, kind.find_first_not_of(" \t"));
  kind.erase(kind.find_last_not_of(" \t") + 1);
  return g_ascii_strcasecmp(kind.c_str(), "attachment") == 0;
}

// The main frame's answer that the engine refuses to show on its own (a type it cannot show); it then ends the
// load as "interrupted", as it does for a download or a refused redirect, which are no failures.
void note_unshown_answer(navi_browser::impl* b, WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const guint status = webkit_uri_response_get_status_code(response);
  if (webkit_response_policy_decision_is_mime_type_supported(decision) || is_attachment(response) ||
      status == 204 || status == 205)
    return;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  b->unshown = uri ? uri : "";
}

// An address the engine can be asked to load: a scheme, then ":".
bool has_scheme(const std::string& uri) { return g_uri_peek_scheme(uri.c_str()) != nullptr; }

// Puts our own page in place of a failed load; false when there is none (the engine's text stays). The page
// loads once the engine has ended the failed load: a load started inside its failure signal would race it.
bool show_failed_page(navi_browser::impl* b, const std::string& failed) {
  if (!b->failed_page) return false;
  const std::string page = to_utf8(b->failed_page(to_wide(failed)));
  // Our own page failing in turn keeps the engine's text: never a loop.
  if (page.empty() || without_fragment(page) == without_fragment(failed)) return false;
  b->failed_page_shown = page;
  b->failed_address = failed;
  struct pending {
    std::weak_ptr<navi_browser::impl> browser;
    std::string page;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<pending> p(static_cast<pending*>(data));
        if (auto b = p->browser.lock())
          if (b->link->view) webkit_web_view_load_uri(b->link->view, p->page.c_str());
        return G_SOURCE_REMOVE;
      },
      new pending{b->self, page});
  return true;
}

class web_control : public wdra::web_browser {
 public:
  web_control(std::shared_ptr<view_link> link, navi_browser::impl* browser)
      : link_(std::move(link)), browser_(browser) {}
  void navigate(const std::wstring& address) override {
    if (!link_->view) return;
    const std::string uri = to_utf8(address);
    // The engine says nothing about an empty or scheme-less address: it is a failed load of its own.
    if (!has_scheme(uri)) {
      show_failed_page(browser_, uri);
      return;
    }
    webkit_web_view_load_uri(link_->view, uri.c_str());
  }
  void put_silent(bool silent) override { link_->silent = silent; }
  void put_register_as_drop_target(bool on) override {
    // WebKit's own drop handling navigates to dropped links and files; without a destination it cannot.
    if (link_->view && !on) gtk_drag_dest_unset(GTK_WIDGET(link_->view));
  }
  std::wstring location_url() const override {
    const char* uri = link_->view ? webkit_web_view_get_uri(link_->view) : nullptr;
    return uri ? to_wide(uri) : std::wstring();
  }

 private:
  std::shared_ptr<view_link> link_;
  navi_browser::impl* browser_;  // the host's inside, alive while link_->view is
};

std::shared_ptr<wdra::web_document> document_of(navi_browser::impl* b) {
  return std::make_shared<platform::gui::web_document_impl>(b->link, b->committed);
}

bool is_web_address(const std::string& uri) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());  // lower case
  return scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https"));
}

// The log names the scheme only: the rest of a refused address may carry what the page meant to pass on.
void note_refused_window(const std::string& uri, const char* why) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  g_log("wendra", G_LOG_LEVEL_MESSAGE, "refused a new window (%s address): %s", scheme ? scheme : "no", why);
}

void open_elsewhere(navi_browser::impl* b, const std::string& uri) {
  if (uri.empty()) return;
  if (b->open_external) {
    b->open_external(to_wide(uri));
    return;
  }
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(b->link->view));
  gtk_show_uri_on_window(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, uri.c_str(), GDK_CURRENT_TIME, nullptr);
}

// A new window the page asked for: refused or not, no second view of ours opens. Only the player's click asks for
// one, one for each click, and only a web address leaves for the desktop, which starts whatever program it has for
// an address: a page (or a frame of another site inside it) must not start programs by itself, nor the desktop's
// browser fifty times in one click. The slots decide about the rest.
void ask_new_window(navi_browser::impl* b, WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* asked = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = asked ? asked : "";
  if (!webkit_navigation_action_is_user_gesture(action)) {
    note_refused_window(uri, "no click asked for it");
    return;
  }
  if (!is_web_address(uri)) {
    note_refused_window(uri, "not a web address");
    return;
  }
  if (!b->press_unused) {
    note_refused_window(uri, "its click or key press has opened one already");
    return;
  }
  // Given to the slots, the window is the click's one, whatever they decide (they may show it in place).
  b->press_unused = false;
  bool cancel = false;
  b->signals->new_window(&cancel, to_wide(uri));
  if (!cancel) open_elsewhere(b, uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* b = static_cast<navi_browser::impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    note_unshown_answer(b, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    return FALSE;  // the engine's own choice: show, download or refuse
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    ask_new_window(b, action);
    return TRUE;
  }
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  bool cancel = false;
  b->signals->before_navigate(&cancel, to_wide(uri));
  if (cancel) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  b->asked = uri;
  if (is_about(uri)) b->asked_blank = true;
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  ask_new_window(static_cast<navi_browser::impl*>(data), action);
  return nullptr;
}

void forget_asked(navi_browser::impl* b) {
  b->asked.clear();
  b->asked_blank = false;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* b = static_cast<navi_browser::impl*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    b->hiding_blank = false;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // An address the engine refuses itself (a port it blocks) ends in no failure: the engine commits a blank
    // page in its place. Nobody asked for that blank page; it is a failed load of the address.
    const char* now = webkit_web_view_get_uri(view);
    b->committed = now ? now : "";
    const std::string failed = b->asked;
    const bool refused = now && g_strcmp0(now, "about:blank") == 0 && !b->asked_blank && !failed.empty();
    forget_asked(b);
    if (refused && show_failed_page(b, failed)) {
      b->hiding_blank = true;
      return;
    }
    auto doc = document_of(b);
    b->signals->navigate_complete(doc, doc->address());
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (b->hiding_blank) {
      b->hiding_blank = false;
      return;
    }
    auto doc = document_of(b);
    b->signals->document_complete(doc, doc->address());
  }
}

// A cancelled navigation (a newer one, a slot's refusal, a download) is no failure; an answer the engine
// would not show is.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* b = static_cast<navi_browser::impl*>(data);
  const std::string failed = uri ? uri : "";
  const bool unshown = !b->unshown.empty() && b->unshown == failed;
  b->unshown.clear();
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
       !unshown) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
    return FALSE;
  return show_failed_page(b, failed) ? TRUE : FALSE;
}

// The player's presses on the view (see press_unused); the engine gets each of them after this.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS) static_cast<navi_browser::impl*>(data)->press_unused = true;
  return FALSE;
}

gboolean on_touch(GtkWidget*, GdkEventTouch* event, gpointer data) {
  if (event->type == GDK_TOUCH_BEGIN) static_cast<navi_browser::impl*>(data)->press_unused = true;
  return FALSE;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* b = static_cast<navi_browser::impl*>(data);
  if (b->key_held && event->hardware_keycode == b->held_key) b->key_held = false;
  return FALSE;
}

// A key released while the view had no focus never comes back to it.
gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<navi_browser::impl*>(data)->key_held = false;
  return FALSE;
}

// F5 on our failed-load page tries the address that failed again. The page cannot do it itself: the engine
// drops, without a word, a page's own way to an address it refuses (a port it blocks).
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* b = static_cast<navi_browser::impl*>(data);
  // A key held down repeats its press: one press still.
  if (!b->key_held || event->hardware_keycode != b->held_key) {
    b->press_unused = true;
    b->held_key = event->hardware_keycode;
    b->key_held = true;
  }
  if (event->keyval != GDK_KEY_F5 || !b->link->view || b->failed_page_shown.empty()) return FALSE;
  const char* now = webkit_web_view_get_uri(b->link->view);
  if (!now || b->failed_page_shown != now || !has_scheme(b->failed_address)) return FALSE;
  webkit_web_view_load_uri(b->link->view, b->failed_address.c_str());
  return TRUE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* b = static_cast<navi_browser::impl*>(data);
  if (!b->link->silent) return FALSE;
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
      webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, webkit_script_dialog_get_dialog_type(dialog) ==
                                                           WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM);
  return TRUE;  // answered without showing anything
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* b = static_cast<navi_browser::impl*>(data);
  for (auto& w : b->link->bindings)
    if (auto bind = w.lock())
      if (bind->no_context_menu && bind->doc) return TRUE;
  return FALSE;
}

// A command of window.external, forwarded by the web process: only to the bridge of that document.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* msg, gpointer data) {
  auto* b = static_cast<navi_browser::impl*>(data);
  if (g_strcmp0(webkit_user_message_get_name(msg), wendra_bridge::msg_external) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(msg);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(wendra_bridge::external_type))) return TRUE;
  guint64 doc = 0;
  gint32 dispid = 0;
  const gchar* name = nullptr;
  GVariant* texts = nullptr;
  g_variant_get(params, "(ti&s@as)", &doc, &dispid, &name, &texts);
  std::vector<std::wstring> args;
  gsize n = g_variant_n_children(texts);
  for (gsize i = 0; i < n; ++i) {
    const gchar* t = nullptr;
    g_variant_get_child(texts, i, "&s", &t);
    args.push_back(to_wide(t));
  }
  g_variant_unref(texts);
  std::string command(name);
  // Copy first: a handler may install or drop bridges.
  std::vector<std::shared_ptr<platform::gui::bridge_binding>> live;
  for (auto& w : b->link->bindings)
    if (auto bind = w.lock()) live.push_back(bind);
  for (auto& bind : live)
    if (bind->doc != 0 && bind->doc == doc && bind->on_call) bind->on_call(dispid, command, args);
  return TRUE;
}

}  // namespace

navi_browser::navi_browser(wdra::browser_signals* signals) : impl_(std::make_shared<impl>()) {
  impl_->signals = signals;
  impl_->self = impl_;
}

navi_browser::~navi_browser() {
  if (impl_->link->view) {
    WebKitWebView* view = impl_->link->view;
    impl_->link->view = nullptr;
    g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, impl_.get());
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
  }
}

bool navi_browser::create(platform::gui::window& parent, const platform::gui::rect& place, bool vscroll,
                          std::shared_ptr<platform::gui::browser_profile> profile) {
  if (impl_->link->view || !platform::gui::has_display()) return false;
  impl_->profile = profile ? profile : platform::gui::default_browser_profile();
  impl_->parent = &parent;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!vscroll) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        "::-webkit-scrollbar { width: 0; height: 0; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  // Composited drawing is not redone where a window that covered the view inside the main window's socket
  // went away (a desktop notice left a hole of background): the view draws itself. A pop-up no click asked for
  // is blocked by the engine itself: it never reaches the host (nor its log, which a page's loop would fill). A
  // page is always loaded, never shown again from the engine's history: a document shown again keeps the address
  // it gave itself, and no one could tell where it was loaded from, which decides about its bridge.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras", FALSE, "enable-page-cache",
      FALSE, "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  // Our own reference: the parent window may be destroyed before this host.
  GtkWidget* view = GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                              impl_->profile->context(), "user-content-manager",
                                                              content, "settings", settings, nullptr)));
  g_object_unref(content);
  g_object_unref(settings);
  impl_->link->view = WEBKIT_WEB_VIEW(view);
  impl* self = impl_.get();
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(view, "create", G_CALLBACK(on_create), self);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), self);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), self);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), self);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_key_release), self);
  g_signal_connect(view, "focus-out-event", G_CALLBACK(on_focus_out), self);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), self);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_touch), self);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), self);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), self);
  platform::gui::put_in_layer(parent, view, place);
  platform::gui::follow_returned_keys(view);
  gtk_widget_show(view);
  impl_->control = std::make_shared<web_control>(impl_->link, self);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  return true;
}

bool navi_browser::created() const { return impl_->link->view != nullptr; }
std::shared_ptr<wdra::web_browser> navi_browser::control() const { return impl_->control; }

void navi_browser::move(const platform::gui::rect& place) {
  if (impl_->link->view) platform::gui::move_in_layer(*impl_->parent, GTK_WIDGET(impl_->link->view), place);
}
void navi_browser::show() {
  if (impl_->link->view) gtk_widget_show(GTK_WIDGET(impl_->link->view));
}
void navi_browser::hide() {
  if (impl_->link->view) gtk_widget_hide(GTK_WIDGET(impl_->link->view));
}

void navi_browser::set_external_opener(std::function<void(const std::wstring&)> open) {
  impl_->open_external = std::move(open);
}

void navi_browser::set_failed_load_page(std::function<std::wstring(const std::wstring&)> page_for) {
  impl_->failed_page = std::move(page_for);
}
