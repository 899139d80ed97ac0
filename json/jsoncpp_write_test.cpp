#include "json/jsoncpp_write.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "json/jsoncpp_read.h"

namespace {

std::string pair_text(const std::wstring& value) {
    std::ostringstream out;
    write_json_pair(out, "v", value);
    return out.str();
}

// Every value gives a member that reads back as the value's UTF-8 text. JSON allows no raw control
// character in a string (JsonCpp's reader lets one pass, so that is checked byte by byte).
TEST(WriteJsonPair, AnyValueGivesValidJsonThatReadsBack) {
    struct row {
        std::wstring value;
        std::string written;
    };
    const row rows[] = {
        {L"plain", " \"v\" : \"plain\" "},
        {L"C:\\a \"b\" 中", " \"v\" : \"C:\\\\a \\\"b\\\" \xe4\xb8\xad\" "},  // non-ASCII stays UTF-8
        {L"a\tb\nc\x01\x1f", " \"v\" : \"a\\tb\\nc\\u0001\\u001f\" "},      // control characters escaped
        {L"a/b\x7f", " \"v\" : \"a/b\x7f\" "},
        {L"", " \"v\" : \"\" "},
        {std::wstring(L"cut\0here", 8), " \"v\" : \"cut\" "},  // up to the first NUL, as every conversion
    };
    Json::CharReaderBuilder strict;
    Json::CharReaderBuilder::strictMode(&strict.settings_);
    for (const row& r : rows) {
        const std::string written = pair_text(r.value);
        EXPECT_EQ(r.written, written);
        for (const char c : written)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << written;
        Json::Value root;
        std::string errors;
        ASSERT_TRUE(json::jsoncpp_parse(strict, "{" + written + "}", root, &errors)) << written << ": " << errors;
        EXPECT_EQ(wide_to_mb(r.value, cp_utf8), root["v"].asString()) << written;
    }
}

}  // namespace
