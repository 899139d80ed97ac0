/*
 * Builds the heads of replies the proxy makes itself. A status table maps each code to a full
 * HTTP/1.0 status line, and an extension table maps file extensions to content types. local_file
 * and not_found fill in a reply's status and headers. to_buffers then lays out the head as buffers
 * that point into the reply and into these tables, and head_text joins those buffers into one
 * string. Both tables are function-local statics, so the references and buffers taken from them
 * stay valid for the rest of the program.
 */
#include "navi/http/reply.h"

#include <map>

#include <boost/filesystem/operations.hpp>

#include "text/text_utls.h"
#include "navi/http/walle_base.h"

namespace http {

namespace {

// Static arrays, so buffers in to_buffers can point at them; the buffer size of 2 leaves out the
// terminating NUL.
const char* const NAME_SEP = ": ";
const char* const LINE_END = "\r\n";

// Returned by reference so a status line buffer points into the map itself, not into a copy.
const std::map<int, std::string>& status_lines() {
    static const std::map<int, std::string> lines = {
        {200, "HTTP/1.0 200 OK\r\n"},
        {201, "HTTP/1.0 201 Created\r\n"},
        {202, "HTTP/1.0 202 Accepted\r\n"},
        {204, "HTTP/1.0 204 No Content\r\n"},
        {300, "HTTP/1.0 300 Multiple Choices\r\n"},
        {301, "HTTP/1.0 301 Moved Permanently\r\n"},
        {302, "HTTP/1.0 302 Moved Temporarily\r\n"},
        {304, "HTTP/1.0 304 Not Modified\r\n"},
        {400, "HTTP/1.0 400 Bad Request\r\n"},
        {401, "HTTP/1.0 401 Unauthorized\r\n"},
        {403, "HTTP/1.0 403 Forbidden\r\n"},
        {404, "HTTP/1.0 404 Not Found\r\n"},
        {500, "HTTP/1.0 500 Internal Server Error\r\n"},
        {501, "HTTP/1.0 501 Not Implemented\r\n"},
        {502, "HTTP/1.0 502 Bad Gateway\r\n"},
        {503, "HTTP/1.0 503 Service Unavailable\r\n"},
    };
    return lines;
}

// Built before main runs, as the constant tables are.
[[maybe_unused]] const std::map<int, std::string>& status_lines_ready = status_lines();

// Keys are compared exactly and case-sensitively, so ".PNG" or an extension without its dot finds
// nothing.
const std::map<std::string, std::string>& content_types() {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"}, {".htm", "text/html"},   {".txt", "text/plain"},
        {".css", "text/css"},   {".gif", "image/gif"},   {".png", "image/x-png"},
        {".jpeg", "image/jpeg"}, {".jpg", "image/jpeg"}, {".js", "text/javascript"},
    };
    return types;
}

}  // namespace

const std::string& status_line(int status) {
    const std::map<int, std::string>& lines = status_lines();
    auto it = lines.find(status);
    // Any code not in the table, such as 418 or 0, gets the 500 line; at(500) cannot throw because
    // 500 is listed.
    return it == lines.end() ? lines.at(500) : it->second;
}

std::string content_type_of(const std::wstring& extension) {
    auto it = content_types().find(wide_to_mb(extension, 65001));
    return it == content_types().end() ? std::string() : it->second;
}

reply reply::local_file(const std::wstring& path) {
    reply r;
    r.status = 200;
    // Only the last path segment is searched for a dot: for "v.1/noext" the segment is "noext", so
    // the extension is empty and the dot in the directory name is ignored.
    const std::wstring::size_type slash = path.find_last_of(L'/');
    const std::wstring last = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::wstring::size_type dot = last.rfind(L'.');
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : last.substr(dot);
    // The throwing overload: a missing or unreadable file raises filesystem_error before any
    // header is added.
    const boost::uintmax_t size = boost::filesystem::file_size(boost::filesystem::path(path));
    HTTP_DBG(log_def::asp_data, "http::reply::local_file") << " local file size: " << size;
    r.headers.push_back(reply_header{"Content-Length", std::to_string(size)});
    // Added even when the type is empty, which gives the line "Content-Type: \r\n".
    r.headers.push_back(reply_header{"Content-Type", content_type_of(extension)});
    return r;
}

reply reply::not_found() {
    reply r;
    r.status = 404;
    r.headers.push_back(reply_header{"Content-Length", "0"});
    return r;
}

std::vector<boost::asio::const_buffer> reply::to_buffers() const {
    std::vector<boost::asio::const_buffer> out;
    // status_line returns a reference into the static map, so this buffer outlives the call.
    out.push_back(boost::asio::buffer(status_line(status)));
    for (const reply_header& h : headers) {
        // The name and value buffers point into this reply's headers, so the reply must outlive
        // the returned vector.
        out.push_back(boost::asio::buffer(h.name));
        out.push_back(boost::asio::buffer(NAME_SEP, 2));
        out.push_back(boost::asio::buffer(h.value));
        out.push_back(boost::asio::buffer(LINE_END, 2));
    }
    // The blank line that ends the head; `content` is never appended.
    out.push_back(boost::asio::buffer(LINE_END, 2));
    return out;
}

std::string reply::head_text() const {
    std::string text;
    // Copies each buffer in order, e.g. "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n" for
    // not_found.
    for (const boost::asio::const_buffer& b : to_buffers())
        text.append(static_cast<const char*>(b.data()), b.size());
    return text;
}

}  // namespace http
