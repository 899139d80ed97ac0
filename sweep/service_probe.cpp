/*
 * Checks whether the service answers by fetching one page over HTTP with libcurl. plain_host
 * screens the host before it is put into the URL; on_body collects the reply and stops the
 * transfer once the marker appears or the body grows past its cap. probe_service turns the outcome
 * into a probe_result, and probe_text maps that to the texts defined with the machine summary.
 */
#include "sweep/service_probe.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "sweep/machine_summary.h"

namespace sweep {
namespace {

constexpr std::size_t max_body = 64 * 1024;
const char* const marker = "result:";

struct reply {
    std::string body;
    bool found = false;
};

// Each chunk is appended before searching, so a marker split across two chunks is still found.
// Returning less than n makes libcurl end the transfer with an error, which probe_service ignores
// because it judges by found alone.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    reply& r = *static_cast<reply*>(user);
    const std::size_t n = size * count;
    r.body.append(data, n);
    if (r.body.find(marker) != std::string::npos) {
        r.found = true;
        return 0;  // seen enough; ends the transfer
    }
    if (r.body.size() > max_body)
        return 0;
    return n;
}

// At most five digits keeps stol in range; the port must then lie from 1 to 65535, so "0", "99999"
// and "" are refused.
bool port_text(const std::string& s) {
    if (s.empty() || s.size() > 5)
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    const long port = std::stol(s);
    return port > 0 && port <= 65535;
}

}  // namespace

// not_run, and any value outside the three cases, give the not-run text.
const char* probe_text(probe_result result) {
    switch (result) {
    case probe_result::normal:
        return probe_normal;
    case probe_result::unreachable:
        return probe_unreachable;
    case probe_result::not_run:
        break;
    }
    return probe_not_run;
}

// A bracketed address may hold only hex digits, colons and dots, followed by nothing or ":port".
// Otherwise the host splits at its first colon, and the name may hold only letters, digits, '-'
// and '.', not start with '-' or '.', and be at most 253 bytes. So "/", "@", "?", "#" and blanks,
// which would change the URL's path or user part, are all refused.
bool plain_host(const std::string& host) {
    std::string name = host;
    std::string port;
    if (!name.empty() && name[0] == '[') {
        const std::size_t close = name.find(']');
        if (close == std::string::npos || close == 1)
            return false;
        for (std::size_t i = 1; i < close; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(name[i])) && name[i] != ':' && name[i] != '.')
                return false;
        const std::string rest = name.substr(close + 1);
        return rest.empty() || (rest[0] == ':' && port_text(rest.substr(1)));
    }
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos) {
        port = name.substr(colon + 1);
        name = name.substr(0, colon);
        if (!port_text(port))
            return false;
    }
    if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.')
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            return false;
    return true;
}

probe_result probe_service(const std::string& host, std::chrono::milliseconds timeout) {
    // An empty host is checked first, so it reports not_run rather than unreachable; a refused
    // host is answered without any network use.
    if (host.empty())
        return probe_result::not_run;
    if (!plain_host(host))
        return probe_result::unreachable;
    static std::once_flag curl_ready;
    // libcurl's global setup runs once, even when several threads probe at the same time.
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return probe_result::unreachable;
    reply r;
    const std::string url = "http://" + host + "/svc.php?do=help";
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: text/html");
    headers = curl_slist_append(headers, "Accept: text/html, */*");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never the environment's proxy
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // A status of 400 or above fails the transfer, so an error page's body is never searched for
    // the marker.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // No signals are used for time-outs, as libcurl needs when the probe runs off the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // cookies kept for this exchange only
    // The time-out bounds the whole exchange, connection included.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r);
    curl_easy_perform(curl);  // a failure leaves r.found false; an early end after the marker is fine
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return r.found ? probe_result::normal : probe_result::unreachable;
}

}  // namespace sweep
