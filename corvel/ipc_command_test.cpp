/*
 * Tests command_text and parse_command on payloads built as the senders build them. kind0 wraps
 * wide text with kind0_payload, which gives UTF-16LE plus a two-byte NUL, and kind1 copies raw
 * UTF-8 bytes with no terminator. The cases cover splitting at the first "@" only, text ending at
 * the first NUL or at the last byte, no command for empty text or an unknown kind, and the
 * 259-byte cut of clock text that keeps whole characters.
 */
#include "corvel/ipc_command.h"

#include <gtest/gtest.h>

namespace {

using wdra::ipc_copydata;

// Carries the same terminating NUL a real sender writes, so tests that strip or extend bytes start
// from a realistic buffer.
ipc_copydata kind0(const std::wstring& text) {
    ipc_copydata c;
    c.kind = 0;
    c.data = wdra::kind0_payload(text);
    return c;
}

// Adds no terminator: the kind-1 reader stops at the first NUL byte or at the end of the data.
ipc_copydata kind1(const std::string& bytes) {
    ipc_copydata c;
    c.kind = 1;
    c.data.assign(bytes.begin(), bytes.end());
    return c;
}

// "OPEN_NEW_ITEM@" has an empty payload but has_payload true, unlike a bare "USER_LOGOUT". "@x"
// gives an empty word.
TEST(ParseCommand, SplitsAtTheFirstAtOnly) {
    struct Case {
        ipc_copydata copy;
        const char* word;
        const char* payload;
        bool has_payload;
    } cases[] = {
        {kind0(L"OPEN_NEW_ITEM@{ \"isp\" : \"a@b\" }"), "OPEN_NEW_ITEM", "{ \"isp\" : \"a@b\" }", true},
        {kind0(L"USER_LOGIN@{\"email\":\"me@example.org\"}"), "USER_LOGIN", "{\"email\":\"me@example.org\"}", true},
        {kind0(L"USER_LOGOUT@logout"), "USER_LOGOUT", "logout", true},
        {kind0(L"USER_LOGOUT"), "USER_LOGOUT", "", false},
        {kind0(L"OPEN_NEW_ITEM@"), "OPEN_NEW_ITEM", "", true},
        {kind0(L"@x"), "", "x", true},
        {kind0(L"USER_LOGIN@名字"), "USER_LOGIN", "名字", true},
        {kind1("WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_12345"), "WORK_ACTIVE_TAB",
         "Tencent_qqfarm_qzone_12345_about:blank", true},
    };
    for (const Case& c : cases) {
        const auto cmd = wdra::parse_command(c.copy);
        // ASSERT ends the test here, because cmd-> on a missing command would be invalid.
        ASSERT_TRUE(cmd) << c.word;
        EXPECT_EQ(cmd->word, c.word);
        EXPECT_EQ(cmd->payload, c.payload);
        EXPECT_EQ(cmd->has_payload, c.has_payload) << c.word;
    }
}

TEST(ParseCommand, TextEndsAtNulOrAtTheEndOfTheBytes) {
    ipc_copydata c = kind0(L"USER_LOGOUT@logout");
    c.data.pop_back();
    c.data.pop_back();  // no terminator: the text runs to the end
    EXPECT_EQ(wdra::command_text(c), L"USER_LOGOUT@logout");
    c.data.push_back('z');  // an odd byte is no character
    EXPECT_EQ(wdra::command_text(c), L"USER_LOGOUT@logout");
    ipc_copydata early = kind0(std::wstring(L"USER_LOGIN@a") + L'\0' + L"hidden");
    EXPECT_EQ(wdra::command_text(early), L"USER_LOGIN@a");
    // The length 22 keeps the embedded NUL in the std::string: "WORK_ACTIVE_TAB@k" is 17 bytes,
    // then the NUL, then "rest". Only the 17 bytes plus the suffix survive.
    EXPECT_EQ(wdra::command_text(kind1(std::string("WORK_ACTIVE_TAB@k\0rest", 22))), L"WORK_ACTIVE_TAB@k_about:blank");
}

TEST(ParseCommand, NothingForEmptyTextsAndOtherKinds) {
    ipc_copydata other = kind0(L"USER_LOGOUT@logout");
    other.kind = 2;
    EXPECT_FALSE(wdra::parse_command(other));
    EXPECT_FALSE(wdra::parse_command(kind0(L"")));
    // A default copy has kind 0 and no bytes, so its text is empty.
    ipc_copydata none;
    EXPECT_FALSE(wdra::parse_command(none));
    // A clock text always gains the start address, so even an empty one names something.
    EXPECT_EQ(wdra::command_text(kind1("")), L"_about:blank");
}

TEST(ParseCommand, ClockTextKeepsAtMost259BytesAndWholeCharacters) {
    const std::string prefix = "WORK_ACTIVE_TAB@";
    // fits is exactly 259 bytes. The extra "bbbb" is dropped, and 259 ASCII characters plus the 12
    // of "_about:blank" give 271.
    const std::string fits = prefix + std::string(259 - prefix.size(), 'a');
    EXPECT_EQ(wdra::command_text(kind1(fits + "bbbb")).size(), 259u + 12u);
    // "农" is three bytes; one that would straddle byte 259 is left out whole.
    const std::string straddles = prefix + std::string(258 - prefix.size(), 'a') + "农";
    const std::wstring text = wdra::command_text(kind1(straddles));
    // 258 bytes plus the 3-byte character would end at 261, past 259. The cut lands at 258, so the
    // whole character goes.
    EXPECT_EQ(text, std::wstring(prefix.begin(), prefix.end()) + std::wstring(258 - prefix.size(), L'a') +
                        L"_about:blank");
}

}  // namespace
