/*
 * Checks the fixed 4116-byte record that encode_layout_record writes and decode_layout_record
 * reads back. It holds x, y, width and height as little-endian 32-bit integers at offsets 0 to 12,
 * then at 16 the text length in UTF-16 units counting its NUL, then the UTF-16LE text zero-padded
 * to the end. The 4096 bytes after the header hold 2048 units, so at most 2047 text units fit. It
 * also checks decoding of short or lying buffers and the to_utf16le and from_utf16le helpers.
 */
#include "base/layout_record.h"

#include <gtest/gtest.h>

namespace {

using wdra::layout_record;

// Assembles four bytes low byte first; the top byte is widened to unsigned before its 24-bit
// shift, and the final cast turns 0xFFFFFFFB back into -5.
std::int32_t i32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

TEST(LayoutRecord, TabAreaRecordHasTheFixedLayout) {
    layout_record r;
    r.x = -5;
    r.y = 50;
    r.width = 1100;
    r.height = 650;
    const std::vector<std::uint8_t> b = wdra::encode_layout_record(r);
    ASSERT_EQ(b.size(), 4116u);
    EXPECT_EQ(i32_at(b, 0), -5);
    EXPECT_EQ(i32_at(b, 4), 50);
    EXPECT_EQ(i32_at(b, 8), 1100);
    EXPECT_EQ(i32_at(b, 12), 650);
    EXPECT_EQ(i32_at(b, 16), 1);  // an empty text still counts its NUL
    for (std::size_t i = 20; i < b.size(); ++i)
        ASSERT_EQ(b[i], 0) << "byte " << i;
    EXPECT_EQ(b[0], 0xFB);  // little-endian
}

TEST(LayoutRecord, TextRoundTripsThroughUtf16) {
    layout_record r;
    r.text = L"game.qq.com/农场 \U0001F600";
    const std::vector<std::uint8_t> b = wdra::encode_layout_record(r);
    // A wide string holds the emoji as one character while UTF-16 needs two units, so the count is
    // the string's size, one extra unit, and the NUL.
    EXPECT_EQ(i32_at(b, 16), static_cast<std::int32_t>(r.text.size() + 1 + 1));  // the emoji is a pair
    const auto back = wdra::decode_layout_record(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, r.text);
}

TEST(LayoutRecord, OverlongTextIsCutSoItsNulFitsAndNoPairIsSplit) {
    layout_record r;
    r.text = std::wstring(2046, L'a') + L"\U0001F600" + L"tail";
    const std::vector<std::uint8_t> b = wdra::encode_layout_record(r);
    EXPECT_EQ(b.size(), 4116u);
    // The 2046 units plus the two-unit pair would need 2048 units and the NUL, one more than fits;
    // cutting at 2047 would split the pair, so both halves are left out.
    EXPECT_EQ(i32_at(b, 16), 2047);  // 2046 units and the NUL: the pair did not fit
    const auto back = wdra::decode_layout_record(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, std::wstring(2046, L'a'));
}

TEST(LayoutRecord, DecodeReadsOnlyWhatArrived) {
    std::vector<std::uint8_t> b = wdra::encode_layout_record(layout_record{1, 2, 800, 600, L"abc"});
    struct Case {
        std::size_t size;
        bool ok;
        std::wstring text;
    } cases[] = {
        {15, false, L""}, {16, true, L""}, {20, true, L""}, {22, true, L"a"}, {25, true, L"ab"}, {4116, true, L"abc"},
    };
    // Fewer than 16 bytes lack the four integers and fail; 16 and 20 bytes give the integers with
    // no text; 22 bytes hold one unit, and 25 bytes hold two whole units and a stray byte that is
    // dropped.
    for (const Case& c : cases) {
        const auto r = wdra::decode_layout_record(b.data(), c.size);
        ASSERT_EQ(bool(r), c.ok) << c.size;
        if (!r)
            continue;
        EXPECT_EQ(r->width, 800);
        EXPECT_EQ(r->height, 600);
        EXPECT_EQ(r->text, c.text) << c.size;
    }
    // A hostile text length never reads past the field or the bytes.
    for (std::int32_t len : {-1, 0, 5000}) {
        std::vector<std::uint8_t> bad = b;
        for (int i = 0; i < 4; ++i)
            bad[16 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(len) >> (8 * i));
        const auto r = wdra::decode_layout_record(bad.data(), bad.size());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text, len > 0 ? L"abc" : L"") << len;
    }
}

TEST(Utf16le, StopsAtNulAndRepairsBrokenSurrogates) {
    const std::string bytes = wdra::to_utf16le(L"A\U0001F600");
    EXPECT_EQ(bytes, std::string("A\0\x3D\xD8\x00\xDE", 6));
    const std::uint8_t lone[] = {0x3D, 0xD8, 'x', 0, 0, 0, 'y', 0};
    // The unpaired unit comes back as U+FFFD, and decoding stops at the zero unit, so y is never
    // read.
    EXPECT_EQ(wdra::from_utf16le(lone, sizeof lone), L"\uFFFDx");
    // The trailing odd byte is no whole unit and is dropped.
    const std::uint8_t odd[] = {'o', 0, 'k', 0, 'z'};
    EXPECT_EQ(wdra::from_utf16le(odd, sizeof odd), L"ok");
}

}  // namespace
