/*
 * Tests the reply-decoding helpers with gtest: inflating captured bodies and its failure cases,
 * repairing and rebuilding broken JSON arrays, the innermost-object scanner, request field lookup,
 * the lenient JSON readers and the help-due checks. make_response from the farm fixture builds a
 * response from text, gzipping it when its flag is set and naming the given Content-Encoding,
 * while load_exchange loads a captured .http exchange by name. Each test builds its own inputs, so
 * the tests can run in any order.
 */
#include "navi/games/reply_decode.h"

#include <gtest/gtest.h>

#include "navi/games/farm_fixture.h"
#include "unilog/err_def.h"

namespace wdra {
namespace {

using farm_test::make_response;

TEST(DecodeReplyBody, PlainGzipAndEncodingNameCase) {
    EXPECT_EQ(decode_reply_body(make_response("abc", false)), "abc");
    EXPECT_EQ(decode_reply_body(make_response("abc", true, "gzip")), "abc");
    // "x-gzip, identity" still inflates because the header check only looks for "gzip" inside the
    // text, not for an exact token.
    EXPECT_EQ(decode_reply_body(make_response("abc", true, "x-gzip, identity")), "abc");
    // "GZIP" is not "gzip": the compressed bytes come back (as far as the text
    // conversion keeps them), not "abc".
    EXPECT_NE(decode_reply_body(make_response("abc", true, "GZIP")), "abc");
    // A default-constructed response with no body decodes to the empty string; it does not throw.
    EXPECT_EQ(decode_reply_body(boost::shared_ptr<http::response>(new http::response)), "");
}

TEST(DecodeReplyBody, KeepsUtf8NamesAndCutsAtNul) {
    EXPECT_EQ(decode_reply_body(make_response("{\"n\":\"小明\"}", true)), "{\"n\":\"小明\"}");
    // The 5-byte input "ab\0cd" comes back as "ab" because the wide-text round trip stops at the
    // NUL.
    EXPECT_EQ(decode_reply_body(make_response(std::string("ab\0cd", 5), false)), "ab");
}

TEST(DecodeReplyBody, CorruptTruncatedAndOversizedGzipFail) {
    auto corrupt = make_response("abc", true);
    // Offset 12 lies past the 10-byte gzip header, inside the deflate data, so flipping it breaks
    // the stream.
    corrupt->body->data[12] ^= 0x55;
    EXPECT_THROW(decode_reply_body(corrupt), wdra_err);

    const std::string whole = farm_test::gzip_text(std::string(5000, 'x'));
    auto truncated = make_response("", true);
    truncated->body.reset(new http::fix_buf_t);
    // Cutting the last 6 bytes removes most of the 8-byte gzip trailer (CRC and size), so the
    // stream ends early and must fail.
    truncated->body->append(whole.data(), whole.size() - 6);
    EXPECT_THROW(decode_reply_body(truncated), wdra_err);

    // 33 gzip members of 1 MiB of zeros each (~1 KiB packed): past the 32 MiB cap.
    auto bomb = make_response(std::string(), true);
    bomb->body.reset(new http::fix_buf_t);
    const std::string packed = farm_test::gzip_text(std::string(1u << 20, '\0'));
    for (int i = 0; i < 33; ++i)
        ASSERT_TRUE(bomb->body->append(packed.data(), packed.size()));
    EXPECT_THROW(decode_reply_body(bomb), wdra_err);
    // Up to the cap, members are inflated one after the other.
    auto members = make_response(std::string(), true);
    members->body.reset(new http::fix_buf_t);
    const std::string ab = farm_test::gzip_text("ab");
    members->body->append(ab.data(), ab.size());
    members->body->append(ab.data(), ab.size());
    // Two concatenated "ab" members inflate to "abab", which shows that decoding does not stop
    // after the first member.
    EXPECT_EQ(decode_reply_body(members), "abab");
}

TEST(RepairJsonText, DropsLineBreaksOfValidJson) {
    // After CR and LF are dropped this text parses, so no rebuild happens.
    std::string text = "[{\"a\":1},\r\n{\"b\":2}]\r\n";
    repair_json_text(text);
    EXPECT_EQ(text, "[{\"a\":1},{\"b\":2}]");
}

TEST(RepairJsonText, RebuildsWrappedArraysAndLeavesOtherTextAlone) {
    // The "cb(...);" wrapper stops the text parsing as JSON, so it is rebuilt from the objects
    // after "[{".
    std::string wrapped = "cb([{\"a\":1},\n{\"b\":2}]);";
    repair_json_text(wrapped);
    EXPECT_EQ(wrapped, "[{\"a\":1},{\"b\":2}]");

    // There is no "[{" in this text, so the rebuild leaves it exactly as it was.
    std::string plain = "not json at all";
    repair_json_text(plain);
    EXPECT_EQ(plain, "not json at all");
}

// Objects that fail to parse ({"b":}) are dropped, only the innermost object of a nested one is
// kept, text without "[{" is unchanged and a bare "[{" becomes "[]".
TEST(RebuildJsonArray, Cases) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"load([{\"a\":1},{\"b\":2}])", "[{\"a\":1},{\"b\":2}]"},
        {"[{\"a\":1},{\"b\":},{\"c\":3}]", "[{\"a\":1},{\"c\":3}]"},
        {"[{\"a\":{\"b\":1}}]", "[{\"b\":1}]"},
        {"{\"a\":1}", "{\"a\":1}"},
        {"x[{\"a\":1}{\"b\":2}]", "[{\"a\":1},{\"b\":2}]"},  // "}{" is not lost
        {"[{", "[]"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        rebuild_json_array(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(NextJsonObject, InnermostObjectAndSkippedCloser) {
    // The leading "}" is skipped. The scan settles on the innermost object, which starts at index
    // 7 and whose closing brace sits at index 13. After pos moves to 14, only "} tail" remains,
    // which holds no object, so the call fails and clears out.
    const std::string text = "} {\"a\":{\"b\":1}} tail";
    std::size_t pos = 0, start = 0;
    std::string out;
    ASSERT_TRUE(next_json_object(text, pos, start, out));
    EXPECT_EQ(out, "{\"b\":1}");
    EXPECT_EQ(start, 7u);
    EXPECT_EQ(pos, 13u);
    ++pos;
    EXPECT_FALSE(next_json_object(text, pos, start, out));
    EXPECT_EQ(out, "");
}

TEST(PostField, QueryBodyAndMissing) {
    auto farmland = farm_test::load_exchange("farmland_owner.http");
    EXPECT_EQ(post_field(farmland.request, "ownerId"), "1001");
    EXPECT_EQ(post_field(farmland.request, "uinX"), "10001");
    // farmKey is absent from the target address and is found only in the POST body.
    EXPECT_EQ(post_field(farmland.request, "farmKey"), "abc");  // from the POST body

    auto in_body = farm_test::load_exchange("farmland_null.http");
    EXPECT_EQ(post_field(in_body.request, "uinX"), "10002");

    // This is a GET request, so its body is never searched and the missing field yields "".
    auto get = farm_test::load_exchange("farmland_visit.http");
    EXPECT_EQ(post_field(get.request, "ownerId"), "");
    // Not anchored: "Id" also matches the end of "ownerId".
    EXPECT_EQ(post_field(farmland.request, "Id"), "1001");
}

TEST(JsonToInt, Conversions) {
    struct {
        Json::Value in;
        int out;
    } cases[] = {
        {Json::Value(), 0},       {Json::Value(12.9), 12},      {Json::Value(true), 1},
        {Json::Value("42abc"), 42}, {Json::Value("abc"), 0},    {Json::Value(" -7"), -7},
        {Json::Value(Json::arrayValue), 0}, {Json::Value(Json::objectValue), 0},
    };
    for (const auto& c : cases) {
        int out = -1;
        json_to_int(c.in, &out);
        EXPECT_EQ(out, c.out) << c.in.toStyledString();
    }
    int out = 0;
    // 3000000000 is past INT_MAX, so JsonCpp's asInt conversion throws instead of wrapping.
    EXPECT_ANY_THROW(json_to_int(Json::Value(Json::UInt64(3000000000u)), &out));
}

TEST(JsonToWstring, Conversions) {
    std::wstring out = L"x";
    json_to_wstring(Json::Value(), &out, 65001);
    EXPECT_EQ(out, L"");
    json_to_wstring(Json::Value(7.8), &out, 65001);
    EXPECT_EQ(out, L"7");
    // 2500000000 is written in full because integers are not narrowed to int, unlike the real 7.8,
    // which becomes "7".
    json_to_wstring(Json::Value(Json::Int64(2500000000LL)), &out, 65001);
    EXPECT_EQ(out, L"2500000000");
    // Code page 0 is UTF-8 here, so the Chinese name survives the conversion.
    json_to_wstring(Json::Value("小明"), &out, 0);
    EXPECT_EQ(out, L"小明");
    json_to_wstring(Json::Value(Json::objectValue), &out, 65001);
    EXPECT_EQ(out, L"");
}

TEST(HelpDue, FarmAndPasture) {
    Json::Value past;
    // A harvest 60 seconds in the past is due. The call also zeroes weed and creates pest as 0.
    past["harvest"] = static_cast<Json::Int>(unix_now() - 60);
    past["weed"] = 3;
    EXPECT_TRUE(farm_help_due(past));
    EXPECT_EQ(past["weed"].asInt(), 0);
    EXPECT_EQ(past["pest"].asInt(), 0);

    Json::Value future;
    future["harvest"] = static_cast<Json::Int>(unix_now() + 600);
    EXPECT_FALSE(farm_help_due(future));
    // An empty object is due because its missing harvest reads as 0, which is always before now.
    Json::Value none(Json::objectValue);
    EXPECT_TRUE(farm_help_due(none));

    Json::Value calm;
    calm["bianbian"] = 2;
    calm["paipai"] = 1;
    // The reset clears bianbian and paipai. With no touqie member the record reads 0, so no help
    // is due.
    EXPECT_FALSE(pasture_help_due(calm));
    EXPECT_EQ(calm["bianbian"].asInt(), 0);
    EXPECT_EQ(calm["paipai"].asInt(), 0);
    Json::Value thief;
    thief["touqie"] = 1;
    EXPECT_TRUE(pasture_help_due(thief));
}

}  // namespace
}  // namespace wdra
