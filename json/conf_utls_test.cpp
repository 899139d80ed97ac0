/*
 * Tests conf_utls through one sample record whose reader takes an integer and two texts. The tests
 * cover a successful load, the exact message of each kind of conf_err, the blanking of password
 * values in those messages, block-wise reading in load_conf, and a round trip through
 * write_json_pair. They also check any_to_int and any_to_string on their own. from_json_error
 * turns a thrown conf_err into its message, so table cases compare text directly.
 */
#include "json/conf_utls.h"
#include "json/jsoncpp_write.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// A record shaped like the system's accounts: an integer and two texts.
struct sample_rec : conf_utls<sample_rec> {
    // id goes through any_to_int, so the JSON may hold either a number or its decimal text.
    int id = 0;
    std::string name;
    std::string password;
};

}  // namespace

// Members are read as id, name, then password; a failure on a later one leaves the earlier ones
// filled, which the partial-record test relies on.
template <>
void conf_utls<sample_rec>::read_json(sample_rec& rec, const json::value& root) {
    const json::object& obj = boost::any_cast<const json::object&>(*root);
    any_to_int(json::member(obj, "id"), rec.id);
    any_to_string(json::member(obj, "name"), rec.name);
    any_to_string(json::member(obj, "password"), rec.password);
}

namespace {

// The expected messages are from_json's fixed prefixes followed by the what() texts of the two
// Boost cast exceptions.
const std::wstring load_failed = L"load conf failed! content : ";
const std::wstring cast_failed =
    L"解析json内容失败! boost::bad_any_cast: failed conversion using boost::any_cast";
const std::wstring lexical_failed =
    L"解析json内容失败! bad lexical cast: source type value could not be interpreted as target";

// The message of the conf_err that from_json throws, or "no error".
std::wstring from_json_error(const std::string& text) {
    sample_rec rec;
    try {
        conf_utls<sample_rec>::from_json(rec, text);
    } catch (const wdra::conf_err& e) {
        return e.message();
    }
    // Success gives a distinct text, so a case that expects an error fails with a readable value.
    return L"no error";
}

TEST(ConfUtls, FromJsonFillsTheRecord) {
    sample_rec rec;
    conf_utls<sample_rec>::from_json(
        rec, "{\"password\":\"p\\\"w\\\\d\",\"extra\":[1],\"name\":\"\\u00e9x\",\"id\":\"42\"}");
    EXPECT_EQ(42, rec.id);
    EXPECT_EQ("\xC3\xA9x", rec.name);
    EXPECT_EQ("p\"w\\d", rec.password);
}

TEST(ConfUtls, ErrorTexts) {
    struct error_case {
        const char* name;
        std::string text;
        std::wstring expected;
    };
    // Unreadable text (empty, a root array, a trailing line break, an unclosed object) gives the
    // load prefix plus the text; readable text of the wrong shape gives the cast message alone.
    // 12.5 and true fail as casts because any_to_int takes only int or string, while "2147483648"
    // lies past the int range and fails the lexical cast. Password values are blanked even with
    // blanks before the colon, escaped quotes inside, no closing quote, or a bare word; "password"
    // as a value or inside another string is left alone.
    const error_case cases[] = {
        {"empty text", "", load_failed},
        {"root array", "[1]", load_failed + L"[1]"},
        {"line break after the root", "{\"id\":1}\n", load_failed + L"{\"id\":1}\n"},
        {"non-ASCII content", "{\"name\":\"名\"", load_failed + L"{\"name\":\"名\""},
        {"missing member", "{\"id\":1,\"name\":\"n\"}", cast_failed},
        {"null member", "{\"id\":1,\"name\":null,\"password\":\"\"}", cast_failed},
        {"number where a text is read", "{\"id\":1,\"name\":5,\"password\":\"\"}", cast_failed},
        {"double integer", "{\"id\":12.5,\"name\":\"n\",\"password\":\"\"}", cast_failed},
        {"boolean integer", "{\"id\":true,\"name\":\"n\",\"password\":\"\"}", cast_failed},
        {"integer text that is not one", "{\"id\":\"abc\",\"name\":\"n\",\"password\":\"\"}",
         lexical_failed},
        {"integer text with a tail", "{\"id\":\"5x\",\"name\":\"n\",\"password\":\"\"}", lexical_failed},
        {"integer text out of range", "{\"id\":\"2147483648\",\"name\":\"n\",\"password\":\"\"}",
         lexical_failed},
        // Passwords never reach the message.
        {"password text blanked", "{\"name\":\"a\",\"password\":\"s3cret\"",
         load_failed + L"{\"name\":\"a\",\"password\":\"\""},
        {"escaped quote inside the password", "{\"password\" :\t\"s\\\"3\", }",
         load_failed + L"{\"password\" :\t\"\", }"},
        {"unclosed password", "{\"pwd\":\"s3cr", load_failed + L"{\"pwd\":\"\""},
        {"password as a bare word", "{\"pwd\": 12345 ,", load_failed + L"{\"pwd\": \"\" ,"},
        {"password-like value is not a member name", "{\"a\":\"password\",\"b\":\"x\"",
         load_failed + L"{\"a\":\"password\",\"b\":\"x\""},
        {"member name inside a string is not a member", "{\"a\":\"\\\"pwd\\\":\\\"x\\\"\"",
         load_failed + L"{\"a\":\"\\\"pwd\\\":\\\"x\\\"\""},
    };
    for (const error_case& c : cases)
        EXPECT_EQ(c.expected, from_json_error(c.text)) << c.name;
}

TEST(ConfUtls, ErrorIsConfErrAndKeepsMembersReadBeforeTheFailure) {
    sample_rec rec;
    try {
        // The text lacks password, so reading fails after id and name are set.
        conf_utls<sample_rec>::from_json(rec, "{\"id\":7,\"name\":\"n\"}");
        FAIL() << "no error";
    } catch (const wdra::remote_err&) {
        // conf_err is caught as a remote_err as well
    }
    EXPECT_EQ(7, rec.id);
    EXPECT_EQ("n", rec.name);
}

TEST(ConfUtls, LoadConfReadsBlocksUpToTheirFirstNul) {
    // Block one ends its text at the NUL; block two carries on the same string.
    std::string block1 = "{\"id\":1,\"name\":\"ab";
    block1 += '\0';
    // block1 is exactly one 1024-byte read; strlen stops at the NUL, so the z padding is dropped.
    block1.resize(1024, 'z');
    std::string tail = "cd";
    // The 3018-byte tail is read as blocks of 1024, 1024 and 970 with no NUL, so all of it joins
    // the name's string.
    tail += std::string(3000, 'e') + "\",\"password\":\"\"}";
    std::istringstream in(block1 + tail);
    sample_rec rec;
    load_conf(rec, in);
    EXPECT_EQ("abcd" + std::string(3000, 'e'), rec.name);
}

TEST(ConfUtls, LoadConfErrorsMatchFromJson) {
    // Text after the object makes it unreadable, and the message shows the pwd value blanked.
    std::istringstream bad("{\"pwd\":\"x\"} trailing");
    sample_rec rec;
    try {
        load_conf(rec, bad);
        FAIL() << "no error";
    } catch (const wdra::conf_err& e) {
        EXPECT_EQ(load_failed + L"{\"pwd\":\"\"} trailing", e.message());
    }
    std::istringstream lexical("{\"id\":\"x\",\"name\":\"\",\"password\":\"\"}");
    try {
        load_conf(rec, lexical);
        FAIL() << "no error";
    } catch (const wdra::conf_err& e) {
        EXPECT_EQ(lexical_failed, e.message());
    }
}

TEST(ConfUtls, RecordsTextFormReadsBack) {
    // name needs escapes for a quote, a backslash, a tab and 0x01, plus UTF-8 encoding for its
    // non-ASCII character.
    const std::wstring name = L"a\"b\\c 名\t\x01";
    const std::wstring password = L"\\\"";
    std::ostringstream out;
    out << "{  \"id\" : 12,";
    write_json_pair(out, "name", name) << ",";
    write_json_pair(out, "password", password) << " }";
    // Our reader lets a raw control character pass, other readers of the files do not: none is written.
    for (const char c : out.str())
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << out.str();
    sample_rec rec;
    conf_utls<sample_rec>::from_json(rec, out.str());
    EXPECT_EQ(12, rec.id);
    // The record holds UTF-8 bytes, so values are compared after converting back to wide text.
    EXPECT_EQ(name, mb_to_wide(rec.name, cp_utf8));
    EXPECT_EQ(password, mb_to_wide(rec.password, cp_utf8));
}

TEST(AnyTo, IntTable) {
    struct int_case {
        const char* name;
        boost::any in;
        int expected;  // when no error
        const char* error;
    };
    // An empty any is neither a string nor an int, so it fails the int cast; empty text reaches
    // lexical_cast and fails there.
    const int_case cases[] = {
        {"number", boost::any(5), 5, nullptr},
        {"text", boost::any(std::string("5")), 5, nullptr},
        {"negative text", boost::any(std::string("-5")), -5, nullptr},
        {"double", boost::any(5.0), 0, "any"},
        {"bool", boost::any(true), 0, "any"},
        {"empty", boost::any(), 0, "any"},
        {"text with a tail", boost::any(std::string("5x")), 0, "lexical"},
        {"empty text", boost::any(std::string()), 0, "lexical"},
    };
    for (const int_case& c : cases) {
        // out starts at -1, so a successful case that never writes it cannot match its expected
        // value.
        int out = -1;
        std::string error;
        try {
            any_to_int(c.in, out);
        } catch (const boost::bad_any_cast&) {
            error = "any";
        } catch (const boost::bad_lexical_cast&) {
            error = "lexical";
        }
        EXPECT_EQ(c.error ? c.error : "", error) << c.name;
        if (!c.error) {
            EXPECT_EQ(c.expected, out) << c.name;
        }
    }
}

TEST(AnyTo, StringTable) {
    std::string out;
    any_to_string(boost::any(std::string("x")), out);
    EXPECT_EQ("x", out);
    EXPECT_THROW(any_to_string(boost::any(5), out), boost::bad_any_cast);
    EXPECT_THROW(any_to_string(boost::any(), out), boost::bad_any_cast);
    // A JSON object is held as json::object, not a string, so it is refused like a number.
    EXPECT_THROW(any_to_string(boost::any(json::object()), out), boost::bad_any_cast);
}

}  // namespace
