#include "text/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "text/text_utls.h"

namespace wdra {

namespace {

// So many damaged files of one store mean something is badly wrong; past
// them the store is left as it is.
constexpr int max_bad_names = 1000;

// Renames without replacing what is under `to`; false with errno set.
bool rename_free(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that flag: look first (a race with another setter-aside is
    // not worth more here than the rename itself).
    struct stat there {};
    if (::lstat(to.c_str(), &there) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

set_aside_result set_aside_from(const std::string& from, const std::string& file, const std::string& what) {
    set_aside_result r;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        r.what = set_aside_result::missing;
        r.note = file + " is gone; there is nothing to set aside";
        return r;
    }
    for (int k = 0; k < max_bad_names; ++k) {
        const std::string bad = file + ".bad" + (k ? "." + std::to_string(k) : std::string());
        if (rename_free(from, bad)) {
            r.what = set_aside_result::moved;
            r.name = bad;
            // The move is kept only once the folder is on disk; the new file's
            // write syncs it again, but a store that writes nothing after it
            // (a refused write) must not lose it either.
            sync_folder_of(bad);
            r.note = what + "; it is kept as " + bad + " and a new file takes its place";
            return r;
        }
        if (errno == ENOENT) {
            r.what = set_aside_result::missing;
            r.note = file + " is gone; there is nothing to set aside";
            return r;
        }
        if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR && errno != ENOTDIR) {
            r.note = what + " and cannot be set aside as " + bad + " (" + std::strerror(errno) +
                     "); nothing is written over it";
            return r;
        }
    }
    r.note = what + " and cannot be set aside: " + file + ".bad to .bad." +
             std::to_string(max_bad_names - 1) + " are all taken; nothing is written over it";
    return r;
}

set_aside_result set_aside(const std::string& file, const std::string& what) {
    return set_aside_from(file, file, what.empty() ? file + " could not be read" : what);
}

}  // namespace wdra
