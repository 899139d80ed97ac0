/*
 * Exercises the text helpers through gtest: Base64 against fixed vectors and malformed input, the
 * hex scramble and the payload form built on it, slash folding of paths, code-page conversion both
 * ways, percent-encoding, UTF-8-safe truncation, dotted version comparison and reading a version
 * marker out of a file. Each test stands alone, and the file tests work inside a temp_dir, writing
 * their inputs with put_bytes. The last test reads the marker that WENDRA_FILE_VERSION_MARKER puts
 * into this very program, found through /proc/self/exe.
 */
#include "text/text_utls.h"
#include "text/odd_files_test_util.h"
#include "text/temp_dir_test_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using namespace text_test;

}  // namespace

TEST(Base64, StandardVectorsBothWays) {
    // The vectors cover the empty string, each amount of padding (two '=', one '=' or none) and a
    // three-byte input with a NUL. That input is built with an explicit length so its leading NUL
    // is kept.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(encoded, base64_encode_text(plain));
        // The encoded text is streamed into a failure message, so a failure names its vector.
        EXPECT_EQ(plain, base64_decode_text(encoded)) << encoded;
    }
}

TEST(Base64, MalformedTextDecodesToEmpty) {
    // Each input is bad in its own way: a length that is not a multiple of four, a character
    // outside the alphabet, or a trailing newline. Every case must give "" rather than a partial
    // decode.
    for (const char* text : {"Zm9vY", "Zm9", "Zm9v!mFy", "Zg=\n"})
        EXPECT_EQ("", base64_decode_text(text)) << text;
}

TEST(DbForm, EveryBase64CharacterScramblesToTwoDigits) {
    // All 64 Base64 characters plus '=' make 65 inputs, so the scramble must be exactly 130
    // lower-case hex digits and must reverse exactly.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    const std::string scrambled = db_scramble(alphabet);
    ASSERT_EQ(alphabet.size() * 2, scrambled.size());
    EXPECT_EQ(std::string::npos, scrambled.find_first_not_of("0123456789abcdef"));
    EXPECT_EQ(alphabet, db_unscramble(scrambled));
}

TEST(DbForm, PayloadRoundTripsByteForByte) {
    // The payloads are the empty string, JSON with multi-byte UTF-8, every byte value 0..255 once,
    // and a 5000-byte run.
    std::string all_bytes;
    for (int b = 0; b < 256; ++b)
        all_bytes += static_cast<char>(b);
    for (const std::string& payload :
         {std::string(), std::string("{ \"title\" : \"Wendra之窗\" }"), all_bytes, std::string(5000, 'x')})
        EXPECT_EQ(payload, db_decode(db_encode(payload)));
}

TEST(DbForm, UnscrambleReadsPairsIgnoringAnOddLastCharacter) {
    // "QUJD" scrambles to 8 hex digits. db_unscramble reads them in pairs, so an added ninth '7'
    // is dropped. Upper-case digits decode the same as the lower-case ones db_scramble writes.
    const std::string hex = db_scramble("QUJD");
    EXPECT_EQ("QUJD", db_unscramble(hex + "7"));
    std::string upper = hex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ("QUJD", db_unscramble(upper));
    // A text not made with our mask does not give the payload back.
    EXPECT_NE("abc", db_decode("414243"));
}

TEST(NormalizePath, FoldsSlashesAndKeepsCase) {
    // As the expected outputs show, each pair of backslashes becomes one '/', any lone backslash
    // becomes '/', and then each non-overlapping "//" becomes '/' in a single pass. So three real
    // slashes leave two, while three backslashes end as one. Letter case is never changed.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\Dir\\\\Sub\\File.TXT", L"C:/Dir/Sub/File.TXT"},
        {L"a///b", L"a//b"},
        {L"a\\\\\\b", L"a/b"},  // "\\" -> "/", "\" -> "/", then "//" -> "/"
        {L"/home/User//Games/", L"/home/User/Games/"},
        {L"", L""},
        {L"\\\\\\\\", L"/"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(out, normalize_path(in)) << std::string(in.begin(), in.end());
}

TEST(CodePages, Utf8AndGbkBothWays) {
    struct row {
        unsigned cp;
        std::string narrow;
        std::wstring wide;
    };
    // The cp_acp row expects the same UTF-8 bytes as a cp_utf8 row would, so this test assumes the
    // active code page converts as UTF-8.
    const row rows[] = {
        {cp_utf8, "plain", L"plain"},
        {cp_utf8, "\xe4\xb8\xad\xe6\x96\x87", L"中文"},
        {cp_utf8, "\xf0\x9f\x98\x80", L"\U0001F600"},
        {cp_acp, "Wendra\xe4\xb9\x8b\xe7\xaa\x97", L"Wendra之窗"},
        {cp_gbk, "\xd6\xd0\xce\xc4", L"中文"},
        {cp_gbk, "\xc7\xeb\xc6\xf4\xb6\xaf abc", L"请启动 abc"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.wide, mb_to_wide(r.narrow, r.cp)) << r.cp;
        EXPECT_EQ(r.narrow, wide_to_mb(r.wide, r.cp)) << r.cp;
    }
}

TEST(CodePages, UnconvertibleTextIsReplacedAndNulEndsTheText) {
    // An invalid UTF-8 byte and a cut-off GBK lead byte both become U+FFFD. A character GBK lacks
    // becomes '?'. An embedded NUL ends the conversion in either direction, and an unsupported
    // code page number gives an empty result.
    EXPECT_EQ(L"a\uFFFDb", mb_to_wide("a\xff" "b", cp_utf8));
    EXPECT_EQ("a?b", wide_to_mb(L"a\U0001F600b", cp_gbk));
    EXPECT_EQ(L"\u4e2d\uFFFD", mb_to_wide("\xd6\xd0\xff", cp_gbk));
    EXPECT_EQ(L"ab", mb_to_wide(std::string("ab\0cd", 5), cp_utf8));
    EXPECT_EQ("ab", wide_to_mb(std::wstring(L"ab\0cd", 5), cp_gbk));
    EXPECT_EQ(L"", mb_to_wide("abc", 4242424));
}

TEST(PercentEncode, KeepsUnreservedAndAskedCharactersAndEscapesEveryOtherByte) {
    // Only the RFC 3986 unreserved characters, plus those named in the second argument, pass
    // through unchanged.
    EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percent_encode("/tmp/a b#?&%"), "%2Ftmp%2Fa%20b%23%3F%26%25");
    EXPECT_EQ(percent_encode("/tmp/a b", "/"), "/tmp/a%20b");
    EXPECT_EQ(percent_encode("\xE4\xB8\xAD"), "%E4%B8%AD");  // UTF-8 bytes, upper-case digits
    EXPECT_EQ(percent_encode(std::string("a\0b", 3), "/"), "a%00b");  // a NUL byte is never kept
}

TEST(Utf8Truncate, NeverCutsASequence) {
    // The text is 2 + 3 + 4 = 9 bytes. A limit of 3 or 4 falls inside the 3-byte sequence, and a
    // limit of 8 falls inside the 4-byte one, so both cut back to the last whole character.
    const std::string text = "ab\xe4\xb8\xad\xf0\x9f\x98\x80";  // a b 中 😀
    const std::pair<std::size_t, std::string> cases[] = {
        {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab"}, {5, "ab\xe4\xb8\xad"},
        {8, "ab\xe4\xb8\xad"}, {9, text}, {100, text},
    };
    for (const auto& [max, out] : cases)
        EXPECT_EQ(out, utf8_truncate(text, max)) << max;
}

TEST(VersionLess, ComparesNumbersPairwise) {
    struct row {
        const wchar_t* a;
        const wchar_t* b;
        bool less;
    };
    const row rows[] = {
        {L"1.2.3.4", L"1.2.3.10", true}, {L"1.2.3.10", L"1.2.3.4", false},
        {L"2.0.0.0", L"1.9.9.9", false}, {L"1.9.9.9", L"2.0.0.0", true},
        {L"1.0.0.1", L"1.0.0.1", false}, {L"", L"1.0.0.0", false},
        {L"1.0.0.0", L"", false},        {L"0", L"1.0.0.0", true},
        {L"0", L"0.0.0.0", false},       {L"none", L"0.0.0.1", true},
        {L"1.2", L"1.2.0.1", true},      {L" 1. 3", L"1.2.9.9", false},
        {L"1.2x.5", L"1.2.0.1", true},   {L"99999999999", L"2147483647", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.less, version_less(r.a, r.b)) << r.a << L" < " << r.b;
}

TEST(FileVersionInfo, FindsTheMarkerOrAnswersNone) {
    temp_dir dir;
    // The marker is joined at run time, so the full marker text is not stored as one literal in
    // this program, which the last test scans.
    const std::string marker = std::string("@(#)WENDRA_") + "FILE_VERSION=";
    put_bytes(dir / "plain", "no version here");
    file_version_info plain(wpath(dir / "plain"));
    EXPECT_FALSE(plain.load());
    EXPECT_EQ(L"none", plain.file_version());
    EXPECT_EQ(L"none", file_version_info(wpath(dir / "missing")).file_version());

    // A marker without text is skipped; one that straddles the 1 MiB read block is found.
    std::string program(1 << 20, '\x7f');
    // This marker is followed at once by a NUL, so its value is empty and the scan must go on past
    // it.
    program.replace(100, marker.size() + 1, marker + '\0');
    // The second marker starts 10 bytes before the 1 MiB mark, so it crosses the block edge the
    // reader uses.
    program.replace(program.size() - 10, marker.size() + 8, marker + "1.0.2.33");
    // The NUL ends the version value, and "more" after it must not become part of it.
    program += std::string("\0more", 5);
    put_bytes(dir / "wendra", program);
    file_version_info info(wpath(dir / "wendra"));
    EXPECT_TRUE(info.load());
    EXPECT_EQ(L"1.0.2.33", info.file_version());
}


// The embedding macro itself, as a program uses it.
WENDRA_FILE_VERSION_MARKER("7.8.9.10");

TEST(FileVersionInfo, ReadsTheMarkerEmbeddedInThisProgram) {
    // The test reads its own executable through the /proc/self/exe symlink.
    EXPECT_EQ(L"7.8.9.10", file_version_info(wpath(fs::read_symlink("/proc/self/exe"))).file_version());
}
