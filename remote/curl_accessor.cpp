/*
 * Implements remote_accessor over one libcurl easy handle per object. Every operation resets the
 * handle, applies the stored optional texts and the options from set_common, and sets its own body
 * source and sink. It then hands over to perform, which turns the libcurl code or the HTTP status
 * into an access_result. Failed option calls throw through ACS_CHECK instead of returning, so only
 * the transfer's outcome lands in the result. get can report progress into a caller-owned
 * transfer_observer through its write and header callbacks.
 */
#include "remote/curl_accessor.h"

#include <sys/socket.h>

#include <cinttypes>
#include <cstdio>
#include <istream>
#include <mutex>
#include <ostream>
#include <utility>

#include <curl/curl.h>

#include "unilog/err_def.h"

namespace wdra {

namespace {

// Every option and information call goes through here: a result other than
// CURLE_OK raises sys_err tagged with the call's own text.
#define ACS_CHECK(call, func)                                                  \
    do {                                                                       \
        sys_err acs_err_;                                                      \
        check_equal(static_cast<int>(call), 0, acs_err_, #call, func, __LINE__); \
    } while (0)

// Function names attached to raised errors; both multipart posts report under post_fn.
constexpr const char* get_fn = "wdra::curl_accessor::get";
constexpr const char* post_fn = "wdra::curl_accessor::post";
constexpr const char* fields_fn = "wdra::curl_accessor::post_fields";

// Only web addresses, on the first request and on every redirect.
constexpr const char* web_protocols = "http,https";

// Write target for get: the caller's stream and the optional observer, packed together so one
// callback pointer carries both.
struct get_target {
    transfer_observer* ob;
    std::ostream* out;
};

// A stream that refuses bytes ends the transfer (write error), so a download
// into a full disk never counts as done.
size_t ob_curl_writer(char* data, size_t size, size_t count, void* p) {
    get_target* t = static_cast<get_target*>(p);
    const size_t n = size * count;
    t->out->write(data, static_cast<std::streamsize>(n));
    // Returning fewer bytes than offered makes libcurl stop with CURLE_WRITE_ERROR, and received
    // grows only by bytes the stream accepted.
    if (!*t->out)
        return 0;
    if (t->ob)
        t->ob->received += static_cast<std::int64_t>(n);
    return n;
}

// Sink for the form posts: the same stream check, with no progress counting.
size_t curl_writer(char* data, size_t size, size_t count, void* p) {
    std::ostream* out = static_cast<std::ostream*>(p);
    const size_t n = size * count;
    out->write(data, static_cast<std::streamsize>(n));
    return *out ? n : 0;
}

// Header lines are not zero-terminated: copy before scanning.  The name is
// matched as spelled, capitals included.
size_t get_total_size(char* line, size_t size, size_t count, void* p) {
    const size_t n = size * count;
    const std::string text(line, n);
    std::int64_t value = 0;
    // The value is stored only when the line parses. With redirects followed, each reply's headers
    // pass through here, so the last announced length is the one kept. Returning n keeps the
    // transfer going.
    if (std::sscanf(text.c_str(), "Content-Length: %" SCNd64, &value) == 1)
        *static_cast<std::atomic<std::int64_t>*>(p) = value;
    return n;
}

// line_end puts a newline between the address and the outcome text; the file post and post_fields
// use it, while get and the stream post do not.
access_result new_result(const std::string& url, bool line_end) {
    access_result r;
    r.message = std::make_shared<std::stringstream>();
    *r.message << "url:" << url;
    if (line_end)
        *r.message << "\n";
    return r;
}

// Steps shared by every operation once the options are set.
void perform(void* handle, access_result& r, unilog_logger* logger, const char* func) {
    const CURLcode rc = curl_easy_perform(handle);
    if (rc != CURLE_OK) {
        *r.message << "curl code : " << static_cast<int>(rc);
        r.code = static_cast<int>(rc);
        r.ok = false;
        return;
    }
    // A transfer error has already returned by this point, so code holds either the libcurl code
    // or the status, never both.
    long retcode = 0;
    ACS_CHECK(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &retcode), func);
    if (logger) {
        BOOST_LOG_SEV(*logger, log_def::debug)
            << "[dbg: " << func << "] : " << "return code : " << retcode;
    }
    // Only exactly 200 counts as success; any other finished status, including 204 or a redirect
    // that was not followed, comes back as the code with ok false.
    if (retcode == 200) {
        r.ok = true;
        r.code = 0;
    } else {
        *r.message << "net code : " << retcode;
        r.code = static_cast<int>(retcode);
        r.ok = false;
    }
}

// Frees a MIME form after the transfer and unhooks it from the handle.
struct mime_guard {
    void* handle;
    curl_mime* mime;
    // Unhooks the form before freeing it, so the handle never points at freed parts. Because the
    // guard is a local built before any option call, it also frees the form when a check throws.
    ~mime_guard() {
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
        curl_mime_free(mime);
    }
};

}  // namespace

void curl_global_setup() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    // The init result is kept, so a failed set-up raises on this call and on every later call, not
    // only the first.
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_ALL); });
    sys_err err(L"Failed to set up libcurl\n");
    check_equal(static_cast<int>(result), 0, err, "curl_global_init(CURL_GLOBAL_ALL)",
                "wdra::curl_global_setup", __LINE__);
}

curl_accessor::curl_accessor(transfer_observer* ob) : _ob(ob), _handle(nullptr) {
    curl_global_setup();
    _handle = curl_easy_init();
    // If this throws, the destructor never runs; the handle is null in that case anyway.
    sys_err err(L"Failed to create CURL connection\n");
    check_not_equal(_handle, static_cast<void*>(nullptr), err, "curl_easy_init()",
                    "wdra::curl_accessor::curl_accessor", __LINE__);
}

curl_accessor::~curl_accessor() {
    curl_easy_cleanup(_handle);
}

// Each operation starts from a clean handle (the connection cache stays), so
// no option of an earlier call, nor a pointer into its finished form or
// stream, reaches the next one.
void curl_accessor::set_optional_texts(const char* func) {
    // One file both supplies the cookies that are sent and receives those the replies set.
    if (!_cookie_file.empty()) {
        ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_COOKIEFILE, _cookie_file.c_str()), func);
        ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_COOKIEJAR, _cookie_file.c_str()), func);
    }
    if (!_user_agent.empty())
        ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_USERAGENT, _user_agent.c_str()), func);
    if (!_referer.empty())
        ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_REFERER, _referer.c_str()), func);
    if (!_cookie_str.empty())
        ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_COOKIE, _cookie_str.c_str()), func);
}

namespace {

// Our connections are never inherited by a program started meanwhile (the
// browser engine starts its own children from the game window's process).
curl_socket_t open_close_on_exec(void*, curlsocktype, curl_sockaddr* address) {
    // Returning CURL_SOCKET_BAD makes libcurl fail the connect attempt.
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

void set_common(void* h, const std::string& url, long timeout, const char* func) {
    // NOSIGNAL keeps libcurl from using signals, which matters on worker threads. The two protocol
    // lists make a file or ftp target, first or redirected, end with CURLE_UNSUPPORTED_PROTOCOL.
    // TIMEOUT is in seconds for the whole transfer.
    ACS_CHECK(curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_close_on_exec), func);
    ACS_CHECK(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), func);
    ACS_CHECK(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, web_protocols), func);
    ACS_CHECK(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, web_protocols), func);
    ACS_CHECK(curl_easy_setopt(h, CURLOPT_MAXREDIRS, curl_accessor::max_redirects), func);
    ACS_CHECK(curl_easy_setopt(h, CURLOPT_URL, url.c_str()), func);
    ACS_CHECK(curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout), func);
}

}  // namespace

access_result curl_accessor::get(const std::string& url, std::ostream& out, unilog_logger* logger,
                                 long timeout) {
    access_result r = new_result(url, false);
    // Reset first, or options of the previous operation, such as the post fields and FAILONERROR
    // from post_fields, would carry over into this one.
    curl_easy_reset(_handle);
    set_optional_texts(get_fn);
    set_common(_handle, url, timeout, get_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_FOLLOWLOCATION, 1L), get_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_POST, 0L), get_fn);
    // params lives on this frame until perform returns, which covers every use libcurl makes of
    // WRITEDATA.
    get_target params{_ob, &out};
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_WRITEFUNCTION, ob_curl_writer), get_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_WRITEDATA, &params), get_fn);
    // Headers are scanned only when there is an observer, because without one there is no
    // _total_size to fill.
    if (_ob) {
        ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_HEADERFUNCTION, get_total_size), get_fn);
        ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_HEADERDATA, &_ob->_total_size), get_fn);
    }
    perform(_handle, r, logger, get_fn);
    return r;
}

// The two uploads differ only in their one form part.
access_result curl_accessor::send_form(const std::string& url, access_result r,
                                       const std::function<void(void*)>& fill_part, std::ostream& out,
                                       long timeout) {
    // The handle is reset before curl_mime_init, so the new form is tied to a clean handle.
    // fill_part may throw, in which case form frees the form.
    curl_easy_reset(_handle);
    mime_guard form{_handle, curl_mime_init(_handle)};
    sys_err form_err;
    check_not_equal(form.mime, static_cast<curl_mime*>(nullptr), form_err, "curl_mime_init(_handle)",
                    post_fn, __LINE__);
    curl_mimepart* part = curl_mime_addpart(form.mime);
    check_not_equal(part, static_cast<curl_mimepart*>(nullptr), form_err,
                    "curl_mime_addpart(form)", post_fn, __LINE__);
    fill_part(part);

    // FOLLOWLOCATION is not set after the reset, so the form posts do not follow redirects and a
    // redirect status comes back as a net code.
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_HEADER, 0L), post_fn);
    set_optional_texts(post_fn);
    set_common(_handle, url, timeout, post_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_MIMEPOST, form.mime), post_fn);
    // Peer and host checking are set explicitly only here.
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_SSL_VERIFYPEER, 1L), post_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_SSL_VERIFYHOST, 2L), post_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_WRITEFUNCTION, curl_writer), post_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_WRITEDATA, &out), post_fn);
    perform(_handle, r, nullptr, post_fn);
    return r;
}

access_result curl_accessor::post(const std::string& url, const std::string& field,
                                  const std::string& file_name, std::ostream& out, long timeout) {
    // curl_mime_filedata fails on a missing file, which raises sys_err before anything is sent.
    return send_form(url, new_result(url, true), [&](void* p) {
        curl_mimepart* part = static_cast<curl_mimepart*>(p);
        ACS_CHECK(curl_mime_name(part, field.c_str()), post_fn);
        ACS_CHECK(curl_mime_filedata(part, file_name.c_str()), post_fn);
    }, out, timeout);
}

access_result curl_accessor::post(const std::string& url, const std::string& field,
                                  std::istream& in, std::ostream& out, long timeout) {
    access_result r = new_result(url, false);
    std::string buffer;
    char piece[1024];
    // The whole stream is read before connecting. The size is checked for each piece of up to 1024
    // bytes, so exactly 3145728 bytes pass, while one more throws remote_err and nothing is sent.
    while (in) {
        in.read(piece, sizeof piece);
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        if (buffer.size() + got > max_stream_post)
            throw remote_err(L"stream length is too large");
        buffer.append(piece, got);
    }
    return send_form(url, r, [&](void* p) {
        curl_mimepart* part = static_cast<curl_mimepart*>(p);
        ACS_CHECK(curl_mime_name(part, field.c_str()), post_fn);
        ACS_CHECK(curl_mime_data(part, buffer.data(), buffer.size()), post_fn);
        ACS_CHECK(curl_mime_type(part, "byte"), post_fn);
    }, out, timeout);
}

access_result curl_accessor::post_fields(const std::string& url, const std::string& fields,
                                         std::ostream& out, long timeout) {
    access_result r = new_result(url, true);
    curl_easy_reset(_handle);
    set_common(_handle, url, timeout, fields_fn);
    set_optional_texts(fields_fn);
    // FAILONERROR turns a status of 400 or above into CURLE_HTTP_RETURNED_ERROR, so such a result
    // carries that libcurl code rather than the status.
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_FAILONERROR, 1L), fields_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_FOLLOWLOCATION, 1L), fields_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_POST, 1L), fields_fn);
    // The size is set before COPYPOSTFIELDS so that libcurl copies exactly that many bytes;
    // because the text is copied, fields need not outlive this call.
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(fields.size())),
              fields_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_COPYPOSTFIELDS, fields.c_str()), fields_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_WRITEFUNCTION, curl_writer), fields_fn);
    ACS_CHECK(curl_easy_setopt(_handle, CURLOPT_WRITEDATA, &out), fields_fn);
    perform(_handle, r, nullptr, fields_fn);
    return r;
}

}  // namespace wdra
