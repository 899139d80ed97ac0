// Messages between the UI process and our web-process extension (WebKit user messages).
#pragma once

namespace wendra_bridge {

// UI -> page: give the bridge to a document. (t doc or 0, s address, a(si) commands) -> reply (t doc, 0 = refused)
inline constexpr char msg_install[] = "wendra.install";
inline constexpr char install_type[] = "(tsa(si))";
// UI -> page: call a global function with text arguments. (t doc, s function, as texts) -> reply (i status, s message)
inline constexpr char msg_call[] = "wendra.call";
inline constexpr char call_type[] = "(tsas)";
// page -> UI: a command of window.external was called. (t doc, i dispid, s name, as arguments)
inline constexpr char msg_external[] = "wendra.external";
inline constexpr char external_type[] = "(tisas)";

enum call_status { call_ok = 0, call_no_document = 1, call_no_function = 2, call_script_error = 3 };

}  // namespace wendra_bridge
