/*
 * Checks status line lookup with its 500 fallback, content types matched by exact extension, and
 * whole local-file heads built from real temporary files, including the error thrown for a missing
 * file.
 */
#include "navi/http/reply.h"

#include <gtest/gtest.h>

#include "navi/http/cache_test_support.h"

namespace http {
namespace {

TEST(Reply, StatusLines) {
    EXPECT_EQ("HTTP/1.0 200 OK\r\n", status_line(200));
    EXPECT_EQ("HTTP/1.0 302 Moved Temporarily\r\n", status_line(302));
    EXPECT_EQ("HTTP/1.0 503 Service Unavailable\r\n", status_line(503));
    // Codes not in the table, 418 and 0, fall back to the 500 line.
    EXPECT_EQ("HTTP/1.0 500 Internal Server Error\r\n", status_line(418));
    EXPECT_EQ("HTTP/1.0 500 Internal Server Error\r\n", status_line(0));
}

TEST(Reply, ContentTypesByExactExtension) {
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L".html", "text/html"}, {L".htm", "text/html"},  {L".txt", "text/plain"}, {L".css", "text/css"},
        {L".gif", "image/gif"},  {L".png", "image/x-png"}, {L".jpeg", "image/jpeg"}, {L".jpg", "image/jpeg"},
        {L".js", "text/javascript"}, {L".PNG", ""}, {L"png", ""}, {L"", ""}, {L".swf", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, content_type_of(c.first)) << c.second;
}

TEST(Reply, LocalFileHeads) {
    test::temp_dir dir;
    struct {
        const char* name;
        std::string bytes;
        std::string head;
    } cases[] = {
        {"page.png", std::string(1234, 'x'), "HTTP/1.0 200 OK\r\nContent-Length: 1234\r\nContent-Type: image/x-png\r\n\r\n"},
        {"logo.PNG", "ab", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Type: \r\n\r\n"},
        {"README", "abc", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Type: \r\n\r\n"},
        {"v.1/empty.js", "", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent-Type: text/javascript\r\n\r\n"},
        {"v.1/noext", "", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent-Type: \r\n\r\n"},
    };
    for (const auto& c : cases) {
        test::put_file(dir.path / c.name, c.bytes);
        const reply r = reply::local_file((dir.path / c.name).wstring());
        EXPECT_EQ(c.head, r.head_text()) << c.name;
        // local_file only sizes the file; the body is never loaded into `content`.
        EXPECT_TRUE(r.content.empty());
    }
    // The size read fails for a missing file, and that error propagates out of local_file.
    EXPECT_THROW(reply::local_file((dir.path / "missing.png").wstring()), boost::filesystem::filesystem_error);
}

}  // namespace
}  // namespace http
