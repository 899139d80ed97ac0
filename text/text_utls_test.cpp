#include "text/text_utls.h"
#include "text/odd_files_test_util.h"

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

class temp_dir {
public:
    temp_dir() {
        std::string pattern = (fs::temp_directory_path() / "text_utls_XXXXXX").string();
        _path = ::mkdtemp(pattern.data());
    }
    ~temp_dir() { fs::remove_all(_path); }
    fs::path operator/(const std::string& name) const { return _path / name; }
    const fs::path& path() const { return _path; }

private:
    fs::path _path;
};

std::wstring wpath(const fs::path& p) { return mb_to_wide(p.string(), cp_utf8); }

void put_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string get_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Base64, StandardVectorsBothWays) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(encoded, base64_encode_text(plain));
        EXPECT_EQ(plain, base64_decode_text(encoded)) << encoded;
    }
}

TEST(Base64, MalformedTextDecodesToEmpty) {
    for (const char* text : {"Zm9vY", "Zm9", "Zm9v!mFy", "Zg=\n"})
        EXPECT_EQ("", base64_decode_text(text)) << text;
}

TEST(DbForm, EveryBase64CharacterScramblesToTwoDigits) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    const std::string scrambled = db_scramble(alphabet);
    ASSERT_EQ(alphabet.size() * 2, scrambled.size());
    EXPECT_EQ(std::string::npos, scrambled.find_first_not_of("0123456789abcdef"));
    EXPECT_EQ(alphabet, db_unscramble(scrambled));
}

TEST(DbForm, PayloadRoundTripsByteForByte) {
    std::string all_bytes;
    for (int b = 0; b < 256; ++b)
        all_bytes += static_cast<char>(b);
    for (const std::string& payload :
         {std::string(), std::string("{ \"title\" : \"Wendra之窗\" }"), all_bytes, std::string(5000, 'x')})
        EXPECT_EQ(payload, db_decode(db_encode(payload)));
}

TEST(DbForm, UnscrambleReadsPairsIgnoringAnOddLastCharacter) {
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
    EXPECT_EQ(L"a\uFFFDb", mb_to_wide("a\xff" "b", cp_utf8));
    EXPECT_EQ("a?b", wide_to_mb(L"a\U0001F600b", cp_gbk));
    EXPECT_EQ(L"\u4e2d\uFFFD", mb_to_wide("\xd6\xd0\xff", cp_gbk));
    EXPECT_EQ(L"ab", mb_to_wide(std::string("ab\0cd", 5), cp_utf8));
    EXPECT_EQ("ab", wide_to_mb(std::wstring(L"ab\0cd", 5), cp_gbk));
    EXPECT_EQ(L"", mb_to_wide("abc", 4242424));
}

TEST(PercentEncode, KeepsUnreservedAndAskedCharactersAndEscapesEveryOtherByte) {
    EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percent_encode("/tmp/a b#?&%"), "%2Ftmp%2Fa%20b%23%3F%26%25");
    EXPECT_EQ(percent_encode("/tmp/a b", "/"), "/tmp/a%20b");
    EXPECT_EQ(percent_encode("\xE4\xB8\xAD"), "%E4%B8%AD");  // UTF-8 bytes, upper-case digits
    EXPECT_EQ(percent_encode(std::string("a\0b", 3), "/"), "a%00b");  // a NUL byte is never kept
}

TEST(Utf8Truncate, NeverCutsASequence) {
    const std::string text = "ab\xe4\xb8\xad\xf0\x9f\x98\x80";  // a b 中 😀
    const std::pair<std::size_t, std::string> cases[] = {
        {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab"}, {5, "ab\xe4\xb8\xad"},
        {8, "ab\xe4\xb8\xad"}, {9, text}, {100, text},
    };
    for (const auto& [max, out] : cases)
        EXPECT_EQ(out, utf8_truncate(text, max)) << max;
}

TEST(ReadFile, WholeTextWithLineEndsFoldedAndNulCutPerBlock) {
    temp_dir dir;
    EXPECT_EQ("", read_file(wpath(dir / "missing.txt")));
    put_bytes(dir / "crlf.txt", "a\r\nb\rc\n");
    EXPECT_EQ("a\nb\rc\n", read_file(wpath(dir / "crlf.txt")));
    // A NUL cuts the rest of its 1024-byte block only.
    std::string bytes(1024, 'x');
    bytes[10] = '\0';
    bytes += "tail";
    put_bytes(dir / "nul.txt", bytes);
    EXPECT_EQ(std::string(10, 'x') + "tail", read_file(wpath(dir / "nul.txt")));
}

TEST(ReadWholeFile, OnlyRegularFilesWithinTheBoundAreRead) {
    temp_dir dir;
    put_bytes(dir / "store", "0123456789");
    ASSERT_EQ(::symlink((dir / "store").c_str(), (dir / "link").c_str()), 0);
    struct row {
        const char* name;
        std::size_t max;
        file_text::state what;
        const char* text;
    } const rows[] = {
        {"store", 10, file_text::ok, "0123456789"},  // at the bound
        {"link", 10, file_text::ok, "0123456789"},   // a link to a regular file is followed
        {"store", 9, file_text::unreadable, ""},
        {"missing", 10, file_text::missing, ""},
        {"missing/below", 10, file_text::missing, ""},
    };
    for (const row& r : rows) {
        const file_text f = read_whole_file((dir / r.name).string(), r.max);
        EXPECT_EQ(f.what, r.what) << r.name << " " << r.max;
        EXPECT_EQ(f.text, r.text) << r.name << " " << r.max;
        EXPECT_EQ(f.why.empty(), r.what != file_text::unreadable) << r.name << " " << r.max;
    }
}

// The tests' bounded child: a function that throws ends the child there with
// a failure that says so, instead of the child running the rest of the suite.
TEST(RunBounded, AChildWhoseFunctionThrowsFailsAndEndsThere) {
    const odd_files::child_run run = odd_files::run_bounded(
        []() -> std::string { throw std::runtime_error("no store here"); }, std::chrono::seconds(10));
    EXPECT_FALSE(run.finished);
    EXPECT_NE(run.failure.find("threw: no store here"), std::string::npos) << run.failure;
    EXPECT_EQ(odd_files::shown(std::string(1000, 'x'), 4), "1000 bytes, beginning \"xxxx\"...");
}

TEST(ReadWholeFile, WhatIsNoStoreIsUnreadableAtOnce) {
    temp_dir dir;
    for (const odd_files::kind k : odd_files::all_kinds) {
        const std::string path = (dir / "odd").string();
        fs::remove_all(path);
        ASSERT_TRUE(odd_files::make(k, path)) << odd_files::name_of(k);
        const odd_files::child_run run = odd_files::run_bounded(
            [&] {
                const file_text f = read_whole_file(path);
                return std::to_string(f.what) + "|" + f.text + "|" + f.why + "|" + read_file(wpath(path));
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(run.finished) << odd_files::name_of(k) << ": " << run.failure;
        EXPECT_EQ(run.answer.substr(0, 3), std::to_string(file_text::unreadable) + "||") << odd_files::name_of(k);
        EXPECT_NE(run.answer.find(path + " is "), std::string::npos) << odd_files::name_of(k) << ": " << odd_files::shown(run.answer);
        EXPECT_EQ(run.answer.back(), '|') << odd_files::name_of(k);  // read_file: the empty text
    }
}

TEST(WriteFile, ReplacesContentAtomicallyAndKeepsMode) {
    temp_dir dir;
    const fs::path file = dir / "settings.db";
    ASSERT_TRUE(write_file(wpath(file), "first\n"));
    EXPECT_EQ("first\n", get_bytes(file));
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(write_file(wpath(file), "second"));
    EXPECT_EQ("second", get_bytes(file));
    EXPECT_EQ(fs::perms(0640), fs::status(file).permissions());
    ASSERT_TRUE(write_file(wpath(dir / "private.json"), "{}", true));
    EXPECT_EQ(fs::perms(0600), fs::status(dir / "private.json").permissions());
    // Only the two files remain: no temporary file is left behind.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

TEST(WriteFile, FailureIsReportedAndOldContentStays) {
    temp_dir dir;
    EXPECT_FALSE(write_file(wpath(dir / "no_such_folder" / "a.txt"), "x"));
    // The target is a folder: the rename fails, the folder and its content stay.
    fs::create_directory(dir / "taken");
    put_bytes(dir / "taken" / "inner", "keep");
    EXPECT_FALSE(write_file(wpath(dir / "taken"), "x"));
    EXPECT_EQ("keep", get_bytes(dir / "taken" / "inner"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    EXPECT_FALSE(write_file(L"", "x"));
}

TEST(WriteFile, OnlyTemporaryFilesNoWriterHoldsAreRemovedAsStale) {
    temp_dir dir;
    const char* stale[] = {".~settings.db.Ab12Cd", ".~myqq.json.000000"};
    const char* kept[] = {"settings.db", ".~short", ".~settings.db.Ab12C!", "x.~settings.db.Ab12Cd",
                          ".~busy.db.Q1w2E3"};
    for (const char* name : stale)
        put_bytes(dir / name, "left by a killed writer");
    for (const char* name : kept)
        put_bytes(dir / name, "keep");
    fs::create_directory(dir / ".~folder.db.AAAAAA");
    put_bytes(dir / "outside", "keep");
    fs::create_symlink(dir / "outside", dir / ".~link.db.BBBBBB");
    fs::create_directory(dir / "sub");
    put_bytes(dir / "sub" / ".~inner.db.CCCCCC", "another folder's");
    // A writer at work holds its file.
    const int busy = ::open((dir / ".~busy.db.Q1w2E3").c_str(), O_RDONLY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(0, ::flock(busy, LOCK_EX));

    EXPECT_EQ(2, remove_stale_temp_files(wpath(dir.path())));
    for (const char* name : stale)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : kept)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / ".~folder.db.AAAAAA"));
    EXPECT_TRUE(fs::is_symlink(dir / ".~link.db.BBBBBB"));
    EXPECT_TRUE(fs::exists(dir / "outside"));
    EXPECT_TRUE(fs::exists(dir / "sub" / ".~inner.db.CCCCCC"));
    ::close(busy);
    EXPECT_EQ(0, remove_stale_temp_files(wpath(dir / "no_such_folder")));
}

// An owner clears only what was left of its own files: a folder shared with
// other programs keeps theirs.
TEST(WriteFile, AnOwnerRemovesOnlyTheLeftoversOfItsOwnFiles) {
    temp_dir dir;
    const char* own[] = {".~Clock.db.Ab12Cd", ".~Clock.db.000000"};
    const char* others[] = {".~ClockCfg.ini.Ab12Cd", ".~shared_user.db.Zz9Yy8", ".~Clock.db.x.Ab12Cd",
                            ".~lock.db.Ab12Cd", "Clock.db", ".~Clock.db.Q1w2E3"};
    for (const char* name : own)
        put_bytes(dir / name, "left by a killed writer");
    for (const char* name : others)
        put_bytes(dir / name, "keep");
    const int busy = ::open((dir / ".~Clock.db.Q1w2E3").c_str(), O_RDONLY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(0, ::flock(busy, LOCK_EX));

    EXPECT_EQ(2, remove_stale_temp_files_of(wpath(dir / "Clock.db")));
    for (const char* name : own)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : others)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    ::close(busy);

    // A family of files by a rule on their names.
    put_bytes(dir / ".~corps_17.aaaaaa", "left");
    EXPECT_EQ(1, remove_stale_temp_files(wpath(dir.path()), [](const std::string& name) {
                  return name.rfind("corps_", 0) == 0;
              }));
    EXPECT_FALSE(fs::exists(dir / ".~corps_17.aaaaaa"));
    EXPECT_TRUE(fs::exists(dir / ".~ClockCfg.ini.Ab12Cd"));
}

// A writer whose fresh temporary file another process takes for a stale one
// (before the writer holds it) still writes its file.
TEST(WriteFile, AWriterNeverLosesItsFileToAConcurrentCleanup) {
    temp_dir dir;
    const std::wstring target = wpath(dir / "accounts.json");
    const pid_t cleaner = ::fork();
    ASSERT_GE(cleaner, 0);
    if (cleaner == 0) {
        // Cleans until the writer leaves its mark.
        while (!fs::exists(dir / "done"))
            remove_stale_temp_files(wpath(dir.path()));
        ::_exit(0);
    }
    int failed = 0;
    for (int i = 0; i < 3000; ++i)
        failed += write_file(target, "round " + std::to_string(i)) ? 0 : 1;
    put_bytes(dir / "done", "");
    int status = 0;
    ASSERT_EQ(cleaner, ::waitpid(cleaner, &status, 0));
    EXPECT_EQ(0, failed);
    EXPECT_EQ("round 2999", read_file(target));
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
    const std::string marker = std::string("@(#)WENDRA_") + "FILE_VERSION=";
    put_bytes(dir / "plain", "no version here");
    file_version_info plain(wpath(dir / "plain"));
    EXPECT_FALSE(plain.load());
    EXPECT_EQ(L"none", plain.file_version());
    EXPECT_EQ(L"none", file_version_info(wpath(dir / "missing")).file_version());

    // A marker without text is skipped; one that straddles the 1 MiB read block is found.
    std::string program(1 << 20, '\x7f');
    program.replace(100, marker.size() + 1, marker + '\0');
    program.replace(program.size() - 10, marker.size() + 8, marker + "1.0.2.33");
    program += std::string("\0more", 5);
    put_bytes(dir / "wendra", program);
    file_version_info info(wpath(dir / "wendra"));
    EXPECT_TRUE(info.load());
    EXPECT_EQ(L"1.0.2.33", info.file_version());
}

}  // namespace

// The embedding macro itself, as a program uses it.
WENDRA_FILE_VERSION_MARKER("7.8.9.10");

TEST(FileVersionInfo, ReadsTheMarkerEmbeddedInThisProgram) {
    EXPECT_EQ(L"7.8.9.10", file_version_info(wpath(fs::read_symlink("/proc/self/exe"))).file_version());
}
