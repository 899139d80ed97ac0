#pragma once
// Test helper: the children a process left uncollected, read from /proc.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace testing {

// The children of `parent` that ended and were never collected (zombies).
inline std::vector<pid_t> zombie_children(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');  // the program name may hold blanks and brackets
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (state == 'Z' && ppid == parent)
            out.push_back(std::stoi(name));
    }
    return out;
}

}  // namespace testing
}  // namespace platform
