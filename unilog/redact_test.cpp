/*
 * Unit tests for the two redaction helpers: one masks a single header value by its name, the other
 * scans free text and masks secret values in place.
 */
#include <gtest/gtest.h>

#include "unilog/log_def.h"

namespace {

// Header names match in any case; the four secret names give "***", and any other header keeps its
// value.
TEST(Redact, SecretHeaderValuesAreMasked) {
    EXPECT_EQ("***", log_def::redact_header("Cookie", "uin=o123; skey=@abc"));
    EXPECT_EQ("***", log_def::redact_header("set-cookie", "a=b"));
    EXPECT_EQ("***", log_def::redact_header("AUTHORIZATION", "Basic dXNlcjpwYXNz"));
    EXPECT_EQ("***", log_def::redact_header("Proxy-Authorization", "Basic x"));
    EXPECT_EQ("www.qq.com", log_def::redact_header("Host", "www.qq.com"));
}

TEST(Redact, SecretsInsideTextAreMasked) {
    // Each pair is input and expected output. Values end at an ampersand, blank or line end; JSON
    // values end at an unescaped quote, with a missing closing quote added. A name alone, a longer
    // name containing "pwd", or "Cookies" stays as written.
    const std::pair<std::string, std::string> cases[] = {
        {"GET / HTTP/1.1\r\nHost: qq.com\r\nCookie: skey=abc\r\nset-cookie:x=y\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: qq.com\r\nCookie: ***\r\nset-cookie: ***\r\n\r\n"},
        {"{ \"qq\" : \"123\", \"password\" : \"p\\\"w\", \"pwd\":\"x\" }",
         "{ \"qq\" : \"123\", \"password\" : \"***\", \"pwd\":\"***\" }"},
        {"uin=1&pwd=secret&x=2", "uin=1&pwd=***&x=2"},
        {"/login?password=abc def", "/login?password=*** def"},
        {"keep \"password\" as a word", "keep \"password\" as a word"},
        {"{\"password\":\"unclosed", "{\"password\":\"***\""},
        {"\"", "\""},
        // Names in any case and with blanks around them.
        {"PWD=x&Password=y", "PWD=***&Password=***"},
        {" Cookie\t: v\r\n", " Cookie\t: ***\r\n"},
        {"{\"PWD\" : \"x\"}", "{\"PWD\" : \"***\"}"},
        // Nothing to mask: the text comes back as it is.
        {"http://qq.com/a?b=1&xpwd=2&c=\"pwd\" Cookies: y", "http://qq.com/a?b=1&xpwd=2&c=\"pwd\" Cookies: y"},
        {"", ""},
    };
    // Streaming the input names the failing case.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(out, log_def::redact_text(in)) << in;
}

}  // namespace
