// Test support: our own local pages as a player uses them, in the real game
// window. A small driver script is added to the page under test; it types and
// clicks as a player would, looks at what the page shows and reports each
// check through window.external as the title of a blank tab, which the test
// (the main program's main window) reads.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "navi/test_main_window.h"
#include "navi/test_space.h"
#include "platform/process.h"

namespace local_pages_test {

using navi_test::put;
using navi_test::read_text;

// An installation of the test's own with the product's own local pages and
// failed-load page.
struct installation : navi_test::space {
    installation();
    boost::filesystem::path page_dir() const;
    // The page with the test's driver script run after the page's own.
    void drive(const boost::filesystem::path& page, const std::string& driver) const;
};

// The main program's main window: what the page reported, and the commands.
struct main_window : navi_test::main_window {
    using navi_test::main_window::main_window;
    // The page's reports: the titles of the blank tabs it asked for.
    std::vector<std::string> reports() const { return blank_titles(); }
    bool reported(const std::string& text) const;
    // check name -> "ok" or what failed.
    std::map<std::string, std::string> checks() const;
};

// What every driver starts with: reporting (report, check), waiting on what
// the page shows (wait, steps) and the answers the page got (seen_count; its
// js_callback is watched, not replaced).
extern const char* const driver_base;

struct local_pages : ::testing::Test {
    static void SetUpTestSuite();
    installation inst;
    platform::process view;

    void start_view(const std::string& program, const std::string& account_json, const std::string& password);
    // The test's game window for a blank tab, told to start at `start_page`.
    void start_peer(const std::string& start_page);
    void TearDown() override;
    static void expect_all_ok(const main_window& main, const std::vector<std::string>& names);
};

}  // namespace local_pages_test
