// Helpers of the logging tests: a temporary folder per test below one root that
// lives until the test program ends (the sinks of earlier tests stay in the core),
// and the lines of a log file once everything is flushed.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/log/core.hpp>
#include <gtest/gtest.h>

#include "text/text_utls.h"

namespace unilog_test {

inline const std::filesystem::path& temp_root() {
    static const std::filesystem::path root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "unilog_test_XXXXXX").string();
        std::filesystem::path made = ::mkdtemp(pattern.data());
        static struct remover {
            std::filesystem::path path;
            ~remover() {
                std::error_code ec;
                std::filesystem::remove_all(path, ec);
            }
        } cleanup{made};
        return made;
    }();
    return root;
}

// A fresh folder named after the running test.
inline std::filesystem::path test_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = temp_root() / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::wstring wide(const std::filesystem::path& p) { return mb_to_wide(p.string(), cp_utf8); }

inline std::vector<std::string> log_lines(const std::filesystem::path& file) {
    boost::log::core::get()->flush();
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Number of lines of `file` whose message is exactly `message`.
inline int count_message(const std::filesystem::path& file, const std::string& message) {
    int n = 0;
    for (const auto& line : log_lines(file)) {
        const auto at = line.find("] - ");
        n += at != std::string::npos && line.substr(at + 4) == message;
    }
    return n;
}

}  // namespace unilog_test
