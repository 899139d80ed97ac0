/*
 * Finds and prepares the per-user runtime folder once: under XDG_RUNTIME_DIR when that is an
 * absolute path, else under /tmp named by the effective uid. runtime_folder keeps the first result
 * in a function-local static, so a throw leaves it unset and the next call tries again;
 * runtime_folder_problem turns that throw into its message.
 */
#include "platform/runtime_folder.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

// Makes the folder when missing and accepts it only when it is a real folder
// of ours that nobody else may enter.
void ensure_private_folder(const std::string& path) {
    // EEXIST is accepted so that an entry already there goes on to the checks below.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    struct stat st;
    // lstat rather than stat, so a symlink at the path fails the folder check instead of being
    // followed.
    if (::lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot inspect " + path + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        throw std::runtime_error(path + " is not a folder");
    if (st.st_uid != ::geteuid())
        throw std::runtime_error(path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    // Only group and other bits count: mode 0755 has 0055 set and is narrowed to 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        throw std::runtime_error("cannot narrow the rights of " + path);
}

std::string find_runtime_folder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        std::string base(xdg);
        // Trailing slashes go but a lone "/" stays, so "/run/user/1000/" gives
        // "/run/user/1000/wendra".
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + base + ": " + std::strerror(errno));
        std::string folder = base + "/wendra";
        ensure_private_folder(folder);
        return folder;
    }
    std::string folder = "/tmp/wendra-" + std::to_string(::geteuid());
    ensure_private_folder(folder);
    return folder;
}

}  // namespace

const std::string& runtime_folder() {
    static const std::string folder = find_runtime_folder();
    return folder;
}

std::string runtime_folder_problem() {
    try {
        runtime_folder();
        return std::string();
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace platform
