/*
 * Tests the two JsonCpp readers of jsoncpp_read.h in four configurations. Text nested past
 * JsonCpp's depth limit, truncated text and ordinary text must each give a plain true or false
 * without an exception, and a failure must come with a reason. Readable text must still follow the
 * builder's or the classic reader's own settings for comments and root values.
 */
#include "json/jsoncpp_read.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Builds `levels` copies of `open`, the value 1, then `levels` copies of `close`. nested(2, "[",
// "]") gives "[[1]]", so the value adds one level to the count.
std::string nested(int levels, const std::string& open, const std::string& close) {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += open;
    s += "1";
    for (int i = 0; i < levels; ++i)
        s += close;
    return s;
}

// Both flavours, with the settings their callers use.
bool parse(int flavour, const std::string& text, Json::Value& root, std::string* errors) {
    // Flavours 0 and 1 go through a CharReaderBuilder, the default one and one that does not
    // collect comments. Flavours 2 and 3 use the classic reader with and without comment
    // collection, and any other number falls to flavour 3.
    switch (flavour) {
    case 0: return json::jsoncpp_parse(Json::CharReaderBuilder(), text, root, errors);
    case 1: {
        Json::CharReaderBuilder b;
        b["collectComments"] = false;
        return json::jsoncpp_parse(b, text, root, errors);
    }
    case 2: return json::jsoncpp_parse_classic(text, root, true, errors);
    default: return json::jsoncpp_parse_classic(text, root, false, errors);
    }
}

TEST(JsoncppRead, TooDeepTextIsUnreadableNotAnException) {
    struct row {
        std::string text;
        bool readable;
    };
    const row rows[] = {
        {nested(999, "[", "]"), true},  // 1,000 levels with the value: JsonCpp's own limit
        {nested(1001, "[", "]"), false},
        {nested(1001, "{\"a\":", "}"), false},
        {"{\"a\":" + nested(1001, "[", "]") + "}", false},
        {nested(100000, "[", "]"), false},
        {"[1,2", false},
        {"{\"a\":[1,{\"b\":null}]}", true},
    };
    for (int flavour = 0; flavour < 4; ++flavour) {
        for (const row& r : rows) {
            Json::Value root(Json::objectValue);
            root["left"] = 1;
            std::string errors;
            bool ok = false;
            // The whole call sits inside the assertion, so an escaping exception becomes a test
            // failure tagged with the flavour and text length instead of ending the run.
            ASSERT_NO_THROW(ok = parse(flavour, r.text, root, &errors)) << flavour << " " << r.text.size();
            EXPECT_EQ(ok, r.readable) << flavour << " " << r.text.size();
            if (!r.readable) {
                // Every unreadable row must give a reason, whether it came from the parser's
                // messages or from a caught exception's what().
                EXPECT_FALSE(errors.empty()) << flavour << " " << r.text.size();
            }
        }
    }
}

TEST(JsoncppRead, ReadableTextKeepsTheReadersSettings) {
    // Comments collected by the classic reader, kept out by a builder that says so.
    Json::Value classic, built, strict_root;
    ASSERT_TRUE(json::jsoncpp_parse_classic("// note\n{\"a\":1}", classic, true));
    EXPECT_TRUE(classic.hasComment(Json::commentBefore));
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    ASSERT_TRUE(json::jsoncpp_parse(b, "// note\n{\"a\":1}", built));
    EXPECT_FALSE(built.hasComment(Json::commentBefore));
    EXPECT_EQ(built["a"].asInt(), 1);
    // A strict builder stays strict: a bare number is no root.
    Json::CharReaderBuilder strict;
    // strictMode rewrites the builder's settings so that, among other things, a bare scalar is
    // refused as root; the next two lines read the same text "1" with a default builder and with
    // the strict one.
    Json::CharReaderBuilder::strictMode(&strict.settings_);
    EXPECT_TRUE(json::jsoncpp_parse(Json::CharReaderBuilder(), "1", strict_root));
    EXPECT_FALSE(json::jsoncpp_parse(strict, "1", strict_root));
}

}  // namespace
