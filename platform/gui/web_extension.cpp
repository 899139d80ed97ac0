// Web-process side of the page-script bridge. WebKit loads this module into every web process of our
// browser contexts. It keeps, per page, the identity of the current main-frame document and the address it was
// loaded from and, once the UI process installs the bridge for that document, defines window.external with one
// function per command.
// Nothing of the page reaches the UI process except {document, dispid, name, arguments as text}; nothing
// of the UI process reaches the page except function arguments passed as values.
#include "platform/gui/bridge_protocol.h"

#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <string>

namespace {

struct page_state {
  guint64 doc = 0;                 // current main-frame document; 0 before the first one
  JSCContext* context = nullptr;   // its script context (main world), owned reference
  // The address the document was loaded from, taken before any of its script ran: the page may give itself
  // another one later (history.replaceState), which must not bring it a bridge meant for that address.
  std::string loaded_from;
  bool installed = false;          // window.external is ours in this document
};

guint64 g_doc_counter = 0;
std::map<guint64, page_state> g_pages;   // by page id; the web process is single-threaded here

page_state& state_of(WebKitWebPage* page) { return g_pages[webkit_web_page_get_id(page)]; }

// What the page passed, as text: strings unchanged, null and undefined empty, anything else by the
// script's own conversion (5 -> "5").
std::string arg_text(JSCValue* v) {
  if (jsc_value_is_undefined(v) || jsc_value_is_null(v)) return std::string();
  gchar* s = jsc_value_to_string(v);
  if (!s) return std::string();
  std::string out(s);
  g_free(s);
  return out;
}

struct command_binding {
  WebKitWebPage* page;   // weak: the page outlives its documents' functions being called
  guint64 page_id;
  guint64 doc;
  gint32 dispid;
  std::string name;
};

void free_binding(gpointer p) { delete static_cast<command_binding*>(p); }

// The command function: answers "OK" at once and forwards the call to the UI process.
char* call_command(GPtrArray* args, gpointer user_data) {
  auto* b = static_cast<command_binding*>(user_data);
  auto it = g_pages.find(b->page_id);
  if (it == g_pages.end() || it->second.doc != b->doc || !it->second.installed) return g_strdup("OK");
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
  for (guint i = 0; args && i < args->len; ++i) {
    std::string t = arg_text(static_cast<JSCValue*>(g_ptr_array_index(args, i)));
    if (!g_utf8_validate(t.data(), t.size(), nullptr)) t.clear();
    g_variant_builder_add(&list, "s", t.c_str());
  }
  GVariant* params = g_variant_new("(tis@as)", b->doc, b->dispid, b->name.c_str(), g_variant_builder_end(&list));
  webkit_web_page_send_message_to_view(b->page, webkit_user_message_new(wendra_bridge::msg_external, params),
                                       nullptr, nullptr, nullptr);
  return g_strdup("OK");
}

gboolean read_as_property(gpointer) { return TRUE; }
char* text_of_property(gpointer) { return g_strdup("true"); }

// Builds window.external for the current document from the command table (name, dispid).
void install_external(WebKitWebPage* page, page_state& st, GVariant* commands) {
  JSCContext* ctx = st.context;
  JSCValue* external = jsc_value_new_object(ctx, nullptr, nullptr);
  GVariantIter it;
  const gchar* name = nullptr;
  gint32 dispid = 0;
  g_variant_iter_init(&it, commands);
  while (g_variant_iter_next(&it, "(&si)", &name, &dispid)) {
    auto* b = new command_binding{page, webkit_web_page_get_id(page), st.doc, dispid, name};
    JSCValue* fn = jsc_value_new_function_variadic(ctx, name, G_CALLBACK(call_command), b, free_binding, G_TYPE_STRING);
    // Reading a command without calling it answers true and runs nothing.
    JSCValue* value_of = jsc_value_new_function(ctx, nullptr, G_CALLBACK(read_as_property), nullptr, nullptr,
                                                G_TYPE_BOOLEAN, 0);
    JSCValue* to_string = jsc_value_new_function(ctx, nullptr, G_CALLBACK(text_of_property), nullptr, nullptr,
                                                 G_TYPE_STRING, 0);
    jsc_value_object_set_property(fn, "valueOf", value_of);
    jsc_value_object_set_property(fn, "toString", to_string);
    jsc_value_object_set_property(external, name, fn);
    g_object_unref(value_of);
    g_object_unref(to_string);
    g_object_unref(fn);
  }
  JSCValue* global = jsc_context_get_global_object(ctx);
  jsc_value_object_set_property(global, "external", external);
  g_object_unref(global);
  g_object_unref(external);
  st.installed = true;
}

void reply(WebKitUserMessage* msg, GVariant* params) {
  webkit_user_message_send_reply(msg, webkit_user_message_new(webkit_user_message_get_name(msg), params));
}

// Calls a global function of the bound document with text arguments, as values.
void call_page_function(page_state& st, WebKitUserMessage* msg, GVariant* params) {
  guint64 doc = 0;
  const gchar* fn_name = nullptr;
  GVariant* texts = nullptr;
  g_variant_get(params, "(t&s@as)", &doc, &fn_name, &texts);
  if (!st.context || st.doc != doc) {
    reply(msg, g_variant_new("(is)", wendra_bridge::call_no_document, ""));
    g_variant_unref(texts);
    return;
  }
  JSCContext* ctx = st.context;
  JSCValue* global = jsc_context_get_global_object(ctx);
  JSCValue* fn = jsc_value_object_get_property(global, fn_name);
  if (!fn || !jsc_value_is_function(fn)) {
    reply(msg, g_variant_new("(is)", wendra_bridge::call_no_function, ""));
  } else {
    gsize n = g_variant_n_children(texts);
    GPtrArray* values = g_ptr_array_new_with_free_func(g_object_unref);
    for (gsize i = 0; i < n; ++i) {
      const gchar* t = nullptr;
      g_variant_get_child(texts, i, "&s", &t);
      g_ptr_array_add(values, jsc_value_new_string(ctx, t));
    }
    jsc_context_clear_exception(ctx);
    JSCValue* result = jsc_value_function_callv(fn, values->len, reinterpret_cast<JSCValue**>(values->pdata));
    JSCException* ex = jsc_context_get_exception(ctx);
    if (ex) {
      reply(msg, g_variant_new("(is)", wendra_bridge::call_script_error, jsc_exception_get_message(ex)));
      jsc_context_clear_exception(ctx);
    } else {
      reply(msg, g_variant_new("(is)", wendra_bridge::call_ok, ""));
    }
    if (result) g_object_unref(result);
    g_ptr_array_unref(values);
  }
  if (fn) g_object_unref(fn);
  g_object_unref(global);
  g_variant_unref(texts);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* msg, gpointer) {
  const char* name = webkit_user_message_get_name(msg);
  GVariant* params = webkit_user_message_get_parameters(msg);
  page_state& st = state_of(page);
  if (g_strcmp0(name, wendra_bridge::msg_install) == 0 && params &&
      g_variant_is_of_type(params, G_VARIANT_TYPE(wendra_bridge::install_type))) {
    const gchar* uri = nullptr;
    guint64 doc = 0;
    GVariant* commands = nullptr;
    g_variant_get(params, "(t&s@a(si))", &doc, &uri, &commands);
    // The bridge goes only to the document the UI process accepted: the same document it saw
    // complete (doc given), or the current document loaded from exactly that address.
    bool same = st.context && (doc != 0 ? doc == st.doc : st.loaded_from == uri);
    if (same) install_external(page, st, commands);
    reply(msg, g_variant_new("(t)", same ? st.doc : guint64(0)));
    g_variant_unref(commands);
    return TRUE;
  }
  if (g_strcmp0(name, wendra_bridge::msg_call) == 0 && params &&
      g_variant_is_of_type(params, G_VARIANT_TYPE(wendra_bridge::call_type))) {
    call_page_function(st, msg, params);
    return TRUE;
  }
  return FALSE;
}

// A new main-frame document (ctx: owned reference). Its address is the one it was loaded from: nothing of it
// ran in the main world before its window object was made.
void adopt_document(WebKitWebPage* page, page_state& st, JSCContext* ctx) {
  if (st.context) g_object_unref(st.context);
  st.context = ctx;
  st.doc = ++g_doc_counter;
  const char* uri = webkit_web_page_get_uri(page);
  st.loaded_from = uri ? uri : "";
  st.installed = false;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  adopt_document(page, state_of(page), webkit_frame_get_js_context_for_script_world(frame, world));
}

// A document that never ran script has no window object yet; asking for its context creates it, so
// the bridge can still be given to it and a stale context of the previous document is never used.
void on_document_loaded(WebKitWebPage* page, gpointer) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame) return;
  JSCContext* ctx = webkit_frame_get_js_context(frame);
  page_state& st = state_of(page);
  if (ctx != st.context) {
    adopt_document(page, st, ctx);
  } else {
    g_object_unref(ctx);
  }
}

void forget_page(gpointer page_id, GObject*) {
  auto it = g_pages.find(GPOINTER_TO_SIZE(page_id));
  if (it == g_pages.end()) return;
  if (it->second.context) g_object_unref(it->second.context);
  g_pages.erase(it);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
  g_object_weak_ref(G_OBJECT(page), forget_page, GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
