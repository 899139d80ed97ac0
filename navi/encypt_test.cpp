#include "navi/encypt.h"

#include <string>

#include <gtest/gtest.h>

#include "unilog/err_def.h"

namespace wdra {
namespace {

const char kPhrase[] = "navipagesaccount";

TEST(EncyptTest, KnownCipherTexts) {
    // Computed once with an independent RC4/MD5/Base64 implementation over the
    // password's UTF-16LE bytes.
    const struct {
        std::wstring password;
        std::wstring cipher;
    } cases[] = {
        {L"qq123456", L"wCsuYwd8X+cw04mPJL62PQ=="},
        {L"密码Pass", L"d3BeG2Z8DOdw086P"},
        {L"\U0001F600x", L"jPNfvU58"},  // a surrogate pair in UTF-16
        {std::wstring(30, L'a'),
         L"0Cs+Y1d8DOdi09yPcL7hPcUnrsYg7sEEQf1ephQTD7m093rnvRqXfLhPSF4Px27O\r\n"
         L"TofiK/j7ocvWoE+A"},
    };
    encypt_win cipher;
    for (const auto& c : cases) {
        EXPECT_EQ(c.cipher, cipher.encode(c.password, kPhrase));
        EXPECT_EQ(c.password, cipher.decode(c.cipher, kPhrase));
    }
}

TEST(EncyptTest, LengthsAndLineBreaks) {
    encypt_win cipher;
    EXPECT_EQ(28u, cipher.encode(std::wstring(10, L'p'), kPhrase).size());
    EXPECT_EQ(L"", cipher.encode(L"", kPhrase));

    // 60 bytes -> 80 Base64 characters, one CR LF after the 64th.
    const std::wstring thirty = cipher.encode(std::wstring(30, L'p'), kPhrase);
    ASSERT_EQ(82u, thirty.size());
    EXPECT_EQ(L"\r\n", thirty.substr(64, 2));
    EXPECT_NE(L"\r\n", thirty.substr(80));
}

TEST(EncyptTest, RoundTripUnderConfiguredPhrase) {
    // No phrase configured: nothing is stored under a key anyone can derive.
    set_account_pass_phrase("");
    EXPECT_THROW(encypt(), sys_err);
    EXPECT_THROW(encypt_win().encode_with_configured_key(L"x"), sys_err);
    EXPECT_THROW(encypt_win().decode_with_configured_key(L"wCsuYwd8X+cw04mPJL62PQ=="), sys_err);

    set_account_pass_phrase(kPhrase);
    encypt shipped;
    const std::wstring stored = shipped.encode(L"秘密 secret");
    EXPECT_EQ(L"秘密 secret", shipped.decode(stored));

    set_account_pass_phrase("anotherphrasexyz");
    encypt changed;
    EXPECT_NE(L"秘密 secret", changed.decode(stored));
    EXPECT_EQ(L"x1", changed.decode(changed.encode(L"x1")));
    set_account_pass_phrase(kPhrase);
}

TEST(EncyptTest, DecodeOfUnreadableTextGivesEmptyText) {
    encypt_win cipher;
    for (const std::wstring text : {L"", L"not base64!", L"abcde", L"wCsu\x4e2dYwd8", L"===="})
        EXPECT_EQ(L"", cipher.decode(text, kPhrase)) << "text of " << text.size() << " chars";
}

TEST(EncyptTest, DecodeKeepsWholeCharactersAndStopsAtZero) {
    encypt_win cipher;
    // "wCsuYwd8" holds the six cipher bytes of "qq1"; "wCsuYwc=" only their
    // first five: the stray fifth byte is dropped.
    EXPECT_EQ(L"qq1", cipher.decode(L"wCsuYwd8", kPhrase));
    EXPECT_EQ(L"qq", cipher.decode(L"wCsuYwc=", kPhrase));

    EXPECT_EQ(L"ab", cipher.decode(cipher.encode(std::wstring(L"ab\0cd", 5), kPhrase), kPhrase));
}

}  // namespace
}  // namespace wdra
