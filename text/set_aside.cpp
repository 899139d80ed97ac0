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

// Whether a reader could open the file in place and read it whole: false (why
// says) when it is there and could not be; `passing` when that was for a
// passing reason of this process, which says nothing of the file.
bool readable_or_missing(const std::string& file, std::string& why, bool& passing) {
    passing = false;
    int fd;
    while ((fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        passing = !error_of_the_file(errno);
        why = file + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        passing = true;
        why = file + " cannot be examined: " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = file + " is not a regular file";
    } else if (static_cast<std::uintmax_t>(st.st_size) > max_store_bytes) {
        why = file + " is larger than " + std::to_string(max_store_bytes) + " bytes";
    } else {
        ok = true;
    }
    ::close(fd);
    return ok;
}

// `what` says why the file is set aside, for the note.
set_aside_result set_aside_as(const std::string& file, const std::string& what) {
    set_aside_result r;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        r.what = set_aside_result::missing;
        r.note = file + " is gone; there is nothing to set aside";
        return r;
    }
    for (int k = 0; k < max_bad_names; ++k) {
        const std::string bad = file + ".bad" + (k ? "." + std::to_string(k) : std::string());
        if (rename_free(file, bad)) {
            r.what = set_aside_result::moved;
            r.name = bad;
            // The move is kept only once the folder is on disk; the new file's
            // write syncs it again, but a store that writes nothing after it
            // (a refused write) must not lose it either.
            sync_folder_of(file);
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

}  // namespace

set_aside_result set_aside(const std::string& file, const std::string& what) {
    return set_aside_as(file, what.empty() ? file + " could not be read" : what);
}

bool make_way(const std::string& file, bool unread, std::string* note, std::string* aside) {
    std::string why;
    bool passing = false;
    if (!readable_or_missing(file, why, passing)) {
        if (passing) {
            // Nothing is known of the file: it is neither set aside nor written over.
            if (note)
                *note = why + "; it is left as it is";
            return false;
        }
        unread = true;
    }
    if (!unread)
        return true;
    const set_aside_result r = set_aside_as(file, why.empty() ? file + " could not be read" : why);
    if (note)
        *note = r.note;
    if (aside)
        *aside = r.name;
    return r.what != set_aside_result::refused;
}

}  // namespace wdra
