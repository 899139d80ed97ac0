#pragma once
// Whether the product's client service answers: one GET of its help page on
// the service host. Blocks for up to the time-out, so callers run it off the
// window thread.

#include <chrono>
#include <string>

namespace sweep {

enum class probe_result { not_run, normal, unreachable };

// "正常", "无法访问", or the not-run text.
const char* probe_text(probe_result result);

// Asks "http://<host>/svc.php?do=help" (host may carry ":port") without any
// proxy and without following redirects. Normal when the reply succeeds and its
// body holds "result:"; unreachable on any failure, on a host that is not a
// plain host name or address, and when the whole exchange takes longer than the
// time-out. An empty host is not probed.
constexpr std::chrono::milliseconds probe_timeout{5000};
probe_result probe_service(const std::string& host, std::chrono::milliseconds timeout = probe_timeout);

// A host name, IPv4 address or bracketed IPv6 address, with an optional port.
bool plain_host(const std::string& host);

}  // namespace sweep
