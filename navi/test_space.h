// Test support: an installation of the test's own (WENDRA_SPACE) in a new
// temporary folder, with the build's programs and a system.conf whose title
// no other test uses; removed at the end.
#pragma once

#include <string>

#include <boost/filesystem.hpp>

namespace navi_test {

// Writes `text` to `p`, making its folders.
void put(const boost::filesystem::path& p, const std::string& text);
std::string read_text(const boost::filesystem::path& p);

struct space {
    boost::filesystem::path root;
    std::string title;

    // `name` goes into the folder's name and the title; `settings` are the
    // other members of system.conf ("\"version\" : \"1.0\", ...").
    space(const std::string& name, const std::string& settings);
    ~space();
    space(const space&) = delete;
    space& operator=(const space&) = delete;

    boost::filesystem::path home() const { return root / "meridia"; }
    boost::filesystem::path appdata() const { return root / "appdata"; }
    std::string program(const std::string& name) const { return (root / "Bin" / name).string(); }
    // Puts the build's test game window beside the programs as "wen_view_peer".
    void add_test_peer() const;
};

}  // namespace navi_test
