// The programs' runtime folder made first by another user: each program that
// keeps locks or windows there says so on its error output and ends by itself,
// before any lock or window fails (an exception that escapes would abort it).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder with the user folders of one run; removed at the end.
struct run_folders {
    run_folders() {
        std::string pattern = (fs::temp_directory_path() / "taken-run-XXXXXX").string();
        top = ::mkdtemp(&pattern[0]) ? fs::path(pattern) : fs::path();
    }
    ~run_folders() {
        std::error_code ignored;
        if (!top.empty())
            fs::remove_all(top, ignored);
    }
    fs::path top;
};

// Sets a variable (or removes it with nullptr) until the scope ends.
class env_scope {
public:
    env_scope(const char* name, const char* value) : _name(name) {
        if (const char* old = std::getenv(name))
            _old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~env_scope() { _old ? ::setenv(_name, _old->c_str(), 1) : ::unsetenv(_name); }
    env_scope(const env_scope&) = delete;
    env_scope& operator=(const env_scope&) = delete;

private:
    const char* _name;
    std::optional<std::string> _old;
};

TEST(RuntimeFolderTaken, EveryProgramSaysSoAndEnds) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make the folder as uid 65534";
    run_folders dir;
    ASSERT_FALSE(dir.top.empty());
    const fs::path run = dir.top / "run", taken = run / "wendra";
    fs::create_directories(taken);
    fs::create_directories(dir.top / "home");
    fs::create_directories(dir.top / "tmp");
    fs::permissions(run, fs::perms::owner_all);
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    // The programs' own runtime folder, their user folders, and no desktop: what they say goes to the output file.
    // A temporary folder of their own, so that a build below the system's one is not taken for an unpacked download.
    const env_scope runtime("XDG_RUNTIME_DIR", run.c_str()), home("HOME", (dir.top / "home").c_str()),
        data("XDG_DATA_HOME", (dir.top / "data").c_str()), config("XDG_CONFIG_HOME", (dir.top / "config").c_str()),
        cache("XDG_CACHE_HOME", (dir.top / "cache").c_str()), tmp("TMPDIR", (dir.top / "tmp").c_str()),
        display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr), space("WENDRA_SPACE", nullptr);

    const std::string said = taken.string() + " belongs to another user (uid 65534)";
    const char* const build = std::getenv("WENDRA_BINARY_DIR");
    ASSERT_NE(build, nullptr) << "run through ctest, which tells where the programs are";
    const std::string bin = std::string(build) + "/Bin/";
    for (const char* program : {"wen_clock", "wen_sweep", "wendra", "wen_view"}) {
        SCOPED_TRACE(program);
        const fs::path out = dir.top / (std::string(program) + ".out");
        platform::start_options o;
        o.stdout_path = out.string();
        platform::process p = platform::process::start(bin + program, {}, o);
        ASSERT_TRUE(p) << "did not start";
        const std::optional<int> code = p.wait_for(std::chrono::seconds(30));
        if (!code)
            p.terminate(std::chrono::seconds(5));
        ASSERT_TRUE(code) << "still runs";
        EXPECT_LT(*code, 128) << "ended by a signal";
        EXPECT_NE(read_text(out).find(said), std::string::npos) << "it said: " << read_text(out);
    }
    EXPECT_TRUE(fs::is_empty(taken)) << "something went into the other user's folder";
}

}  // namespace
