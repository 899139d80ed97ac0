// Fixed reply heads: the status line, Content-Length and Content-Type of a
// reply the proxy builds itself, for a local file or a local host's 404.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

namespace http {

struct reply_header {
    std::string name;
    std::string value;
};

struct reply {
    // Status 200, the file's size and the content type of its extension.
    // Throws the file-system error when the size cannot be read.
    static reply local_file(const std::wstring& path);
    // Status 404 and no body: a local host that has no such file.
    static reply not_found();

    // The head in sending order: status line, "name: value\r\n" per header and
    // the final "\r\n".  The ranges point into this reply and the constant
    // tables; keep the reply alive until they have been copied.  `content` is
    // not part of the head.
    std::vector<boost::asio::const_buffer> to_buffers() const;
    // The head as one text.
    std::string head_text() const;

    int status = 0;
    std::vector<reply_header> headers;
    std::string content;
};

// The status line with its CR LF; the 500 line for an unknown status.
const std::string& status_line(int status);
// The content type of an extension (dot included, letter case as given); ""
// when it is not in the table.
std::string content_type_of(const std::wstring& extension);

}  // namespace http
