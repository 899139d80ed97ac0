#include "navi/test_space.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace navi_test {

namespace fs = boost::filesystem;

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p.string(), std::ios::binary) << text;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// The standard library's copy, not Boost's: Boost's fails (cross-device link)
// when $TMPDIR lies on another kind of file system than the build, a tmpfs
// /tmp for one.
void copy_program(const fs::path& from, const fs::path& to) {
    std::filesystem::copy_file(from.string(), to.string());
}

}  // namespace

space::space(const std::string& name, const std::string& settings)
    : root(fs::temp_directory_path() / fs::unique_path(name + "-%%%%%%")),
      title("Wendra之窗 " + name + " " + fs::unique_path("%%%%%%%%").string()) {
    const fs::path build(std::getenv("WENDRA_BINARY_DIR"));
    fs::create_directories(root / "Bin" / "webext");
    for (const char* dir : {"Bin", "Bin/webext"})
        for (fs::directory_iterator it(build / dir), end; it != end; ++it)
            if (fs::is_regular_file(it->path()))
                copy_program(it->path(), root / dir / it->path().filename());
    put(home() / "conf" / "system.conf", "{ \"title\" : \"" + title + "\", " + settings + " }");
    ::setenv("WENDRA_SPACE", root.c_str(), 1);
}

void space::add_test_peer() const {
    copy_program(fs::path(std::getenv("WENDRA_BINARY_DIR")) / "tests" / "navi_view_test_peer", program("wen_view_peer"));
}

space::~space() {
    // A game window's browser processes may still be writing below it as they end: a second try, and what stays
    // is no failure of the test (a throw here would end the whole run).
    boost::system::error_code ignored;
    if (fs::remove_all(root, ignored) == static_cast<std::uintmax_t>(-1) || fs::exists(root, ignored))
        fs::remove_all(root, ignored);
}

}  // namespace navi_test
