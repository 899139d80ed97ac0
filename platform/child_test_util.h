#pragma once
// Test helpers: the children a process left uncollected, read from /proc; a
// shared memory object made by another user.

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Makes the shared memory object (its system name) as uid 65534 would,
// world-writable, holding `bytes`: in a child that drops root's rights. False
// when it could not (not root, or the name exists).
inline bool make_shm_as_other_user(const std::string& object, const std::string& bytes) {
    const std::string path = "/" + object;  // the child of a threaded process allocates nothing
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::umask(0);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        ::_exit(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testing
}  // namespace platform
