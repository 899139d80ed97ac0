/*
 * Tests the JSON reader of json.h. A table of texts is parsed and each tree rendered by show into
 * a compact string, or "<empty>" for an unreadable text. Further tests bound the nesting depth,
 * show that sibling containers add no depth, and check encode_utf8 at its byte-length boundaries.
 * show walks the boost::any tree by trying each node type parse builds, and show_bytes escapes
 * bytes so expected strings stay readable.
 */
#include "json/json.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// A compact picture of a tree: i:int, d:double, s:"bytes" (non-printable bytes
// as \xHH), b:true/false, null, {key=...,...}, [...]; "<empty>" for a root
// that holds nothing (the unreadable result).
std::string show(const json::value& v);

// Printable ASCII other than backslash and quote is copied. Any other byte becomes \xHH in
// upper-case hex, so '"' gives \x22 and 0xC3 gives \xC3. An unsigned char keeps bytes above 0x7F
// positive for the range test and for %02X.
std::string show_bytes(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            // "\xHH" plus its terminating NUL needs five bytes.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

// Each any_cast matches only its exact type, so the order of tries does not change the result. An
// empty any, a JSON null, prints as null.
std::string show(const json::value& v) {
    const boost::any& a = *v;
    if (a.empty()) return "null";
    if (const int* i = boost::any_cast<int>(&a)) return "i:" + std::to_string(*i);
    if (const double* d = boost::any_cast<double>(&a)) {
        char buf[32];
        // %g drops trailing zeros, so 12.0 prints as d:12 and 2.5E-2 as d:0.025.
        std::snprintf(buf, sizeof buf, "d:%g", *d);
        return buf;
    }
    if (const bool* b = boost::any_cast<bool>(&a)) return *b ? "b:true" : "b:false";
    if (const std::string* s = boost::any_cast<std::string>(&a)) return "s:" + show_bytes(*s);
    if (const json::object* o = boost::any_cast<json::object>(&a)) {
        std::string out = "{";
        for (const auto& m : *o) {
            // A size above 1 means something follows the opening brace already, so every member
            // but the first gets a comma. Members print in std::map order, sorted by bytes.
            if (out.size() > 1) out += ",";
            out += show_bytes(m.first) + "=" + show(m.second);
        }
        return out + "}";
    }
    if (const json::array* arr = boost::any_cast<json::array>(&a)) {
        std::string out = "[";
        for (const auto& e : *arr) {
            if (out.size() > 1) out += ",";
            out += show(e);
        }
        return out + "]";
    }
    // Reached only for a type parse does not build.
    return "?";
}

std::string parse_show(const std::string& text) {
    json::value v = json::parse(text.begin(), text.end());
    if (!v) return "<null pointer>";
    // An empty any at the root is how parse reports unreadable text.
    if (v->empty()) return "<empty>";
    return show(v);
}

// text is a std::string so that a row can hold an embedded NUL built from a pointer and a length.
struct grammar_case {
    const char* name;
    std::string text;
    const char* expected;
};

const char* const E = "<empty>";

TEST(JsonParse, GrammarTable) {
    const grammar_case cases[] = {
        // Roots and what may surround them.
        {"empty object", "{}", "{}"},
        {"any whitespace before, spaces after", " \t\r\n\v\f{}   ", "{}"},
        {"line feed after the root", "{}\n", E},
        {"CR LF after the root", "{}\r\n", E},
        {"tab after the root", "{} \t", E},
        {"empty text", "", E},
        {"only spaces", "   ", E},
        {"root array", "[1]", E},
        {"root string", "\"a\"", E},
        {"root number", "12", E},
        {"root true", "true", E},
        {"two roots", "{} {}", E},
        {"byte-order mark", "\xEF\xBB\xBF{}", E},
        // Broken objects and arrays.
        {"opening brace alone", "{", E},
        {"missing closing brace", "{\"a\":1", E},
        {"comma before closing brace", "{\"a\":1,}", E},
        {"member without colon", "{\"a\" 1}", E},
        {"unquoted key", "{a:1}", E},
        {"comma before closing bracket", "{\"a\":[1,]}", E},
        {"leading comma in array", "{\"a\":[,1]}", E},
        {"unterminated string", "{\"a\":\"x}", E},
        // Members.
        {"repeated key keeps the last", "{\"a\":1,\"a\":2}", "{\"a\"=i:2}"},
        {"keys in byte order", "{\"b\":1,\"a\":2,\"B\":3}", "{\"B\"=i:3,\"a\"=i:2,\"b\"=i:1}"},
        {"array keeps text order", "{ \"a\" : [ 1 , \"x\" , { } ] }", "{\"a\"=[i:1,s:\"x\",{}]}"},
        {"nested containers", "{\"a\":{\"b\":[[],{}]}}", "{\"a\"={\"b\"=[[],{}]}}"},
        {"empty key", "{\"\":1}", "{\"\"=i:1}"},
        // Numbers.
        {"integer", "{\"n\":12}", "{\"n\"=i:12}"},
        {"point makes a double", "{\"n\":12.0}", "{\"n\"=d:12}"},
        {"exponent makes a double", "{\"n\":1e2}", "{\"n\"=d:100}"},
        {"leading point", "{\"n\":.5}", "{\"n\"=d:0.5}"},
        {"trailing point", "{\"n\":5.}", "{\"n\"=d:5}"},
        {"negative real", "{\"n\":-0.25}", "{\"n\"=d:-0.25}"},
        {"negative exponent", "{\"n\":2.5E-2}", "{\"n\"=d:0.025}"},
        {"plus sign", "{\"n\":+7}", "{\"n\"=i:7}"},
        {"leading zeros", "{\"n\":007}", "{\"n\"=i:7}"},
        {"int max", "{\"n\":2147483647}", "{\"n\"=i:2147483647}"},
        {"int min", "{\"n\":-2147483648}", "{\"n\"=i:-2147483648}"},
        {"above int max", "{\"n\":2147483648}", E},
        {"below int min", "{\"n\":-2147483649}", E},
        {"exponent without digits", "{\"n\":1e}", E},
        {"sign alone", "{\"n\":-}", E},
        {"space inside a number", "{\"n\":- 1}", E},
        {"hexadecimal", "{\"n\":0x10}", E},
        // Strings and escapes.
        {"simple escapes", "{\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}",
         "{\"s\"=s:\"\\x22\\x5C/\\x08\\x0C\\x0A\\x0D\\x09\"}"},
        {"u escape, one byte", "{\"s\":\"\\u0041\"}", "{\"s\"=s:\"A\"}"},
        {"u escape, two bytes", "{\"s\":\"\\u00e9\"}", "{\"s\"=s:\"\\xC3\\xA9\"}"},
        {"u escape, three bytes, upper case", "{\"s\":\"\\u20AC\"}", "{\"s\"=s:\"\\xE2\\x82\\xAC\"}"},
        {"u escape of NUL", "{\"s\":\"a\\u0000b\"}", "{\"s\"=s:\"a\\x00b\"}"},
        {"escaped surrogate pair, six bytes", "{\"s\":\"\\ud83d\\ude00\"}",
         "{\"s\"=s:\"\\xED\\xA0\\xBD\\xED\\xB8\\x80\"}"},
        {"escape in a key", "{\"k\\u00e9\":1}", "{\"k\\xC3\\xA9\"=i:1}"},
        {"unknown escape", "{\"s\":\"\\q\"}", E},
        {"short u escape", "{\"s\":\"\\u12\"}", E},
        {"u escape with a non-hex digit", "{\"s\":\"\\u12G4\"}", E},
        {"raw tab and line feed stay", "{\"s\":\"a\tb\nc\"}", "{\"s\"=s:\"a\\x09b\\x0Ac\"}"},
        {"raw UTF-8 stays", "{\"s\":\"\xE4\xBD\xA0\"}", "{\"s\"=s:\"\\xE4\\xBD\\xA0\"}"},
        {"raw NUL byte stays", std::string("{\"s\":\"a\0b\"}", 11), "{\"s\"=s:\"a\\x00b\"}"},
        {"no whitespace skipped inside a string", "{\"s\":\" a \"}", "{\"s\"=s:\" a \"}"},
        // Words.
        {"true", "{\"b\":true}", "{\"b\"=b:true}"},
        {"false", "{\"b\":false}", "{\"b\"=b:false}"},
        {"null member is present", "{\"z\":null}", "{\"z\"=null}"},
        {"words are case-sensitive", "{\"b\":True}", E},
        {"cut word", "{\"z\":nul}", E},
        {"word with a tail", "{\"b\":truex}", E},
    };
    // The comparison is by string content, and the row name labels a failure.
    for (const grammar_case& c : cases)
        EXPECT_EQ(c.expected, parse_show(c.text)) << c.name;
}

// For example, levels 3 with "[" gives {"a":[[1]]}: the root plus two arrays is depth 3.
std::string nested(int levels, const char* open, const char* close) {
    // levels counts the root object too.
    std::string s = "{\"a\":";
    for (int i = 1; i < levels; ++i) s += open;
    s += "1";
    for (int i = 1; i < levels; ++i) s += close;
    return s + "}";
}

// room requires depth below max_depth before each opening, so max_depth levels pass and one more
// fails. A 200000-deep text is refused at the first level too many, before the recursion goes
// deeper.
TEST(JsonParse, NestingDepthIsBounded) {
    EXPECT_NE(E, parse_show(nested(json::max_depth, "[", "]")));
    EXPECT_NE(E, parse_show(nested(json::max_depth, "{\"a\":", "}")));
    EXPECT_EQ(E, parse_show(nested(json::max_depth + 1, "[", "]")));
    EXPECT_EQ(E, parse_show(nested(json::max_depth + 1, "{\"a\":", "}")));
    // Far deeper than the stack could take: refused, not a crash.
    EXPECT_EQ(E, parse_show(nested(200000, "[", "]")));
    // Unclosed brackets also fail, here at the depth limit.
    EXPECT_EQ(E, parse_show("{\"a\":" + std::string(200000, '[')));
}

// depth_ drops at every close, so each [{}] peaks at depth 4 however many siblings come before it.
TEST(JsonParse, SiblingsDoNotAddToDepth) {
    // Many containers side by side at one level are fine.
    std::string s = "{\"a\":[";
    for (int i = 0; i < 2000; ++i) s += i ? ",[{}]" : "[{}]";
    s += "]}";
    json::value v = json::parse(s.begin(), s.end());
    ASSERT_FALSE(v->empty());
    // ASSERT_FALSE above guards this cast. A wrong node type would throw bad_any_cast, and a
    // missing "a" makes at() throw.
    const json::object& root = boost::any_cast<const json::object&>(*v);
    EXPECT_EQ(2000u, boost::any_cast<const json::array&>(*root.at("a")).size());
}

// 0x7F and 0x80 bracket one and two bytes, and 0x7FF and 0x800 bracket two and three bytes. For
// example, 0x80 gives 0xC0|(0x80>>6)=0xC2, then 0x80|0=0x80.
TEST(JsonEncodeUtf8, Boundaries) {
    EXPECT_EQ("\x7F", json::encode_utf8(0x7F));
    EXPECT_EQ("\xC2\x80", json::encode_utf8(0x80));
    EXPECT_EQ("\xDF\xBF", json::encode_utf8(0x7FF));
    EXPECT_EQ("\xE0\xA0\x80", json::encode_utf8(0x800));
    EXPECT_EQ("\xEF\xBF\xBF", json::encode_utf8(0xFFFF));
}

}  // namespace
