/*
 * Empties or removes one folder, named by a base path and a relative path, without following
 * symbolic links below the base. sweep_folder resolves the base with realpath, then opens each
 * relative part with openat and O_NOFOLLOW while keeping the parent's descriptor, so a link on the
 * way fails the open instead of leading elsewhere. empty_folder then walks the folder by
 * descriptor: it unlinks files and links, recurses into subfolders and counts in a sweep_tally
 * what stayed. Every delete is made relative to an open descriptor.
 */
#include "sweep/folder_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace sweep {
namespace {

// Every level holds one descriptor; a deeper tree is left where it is.
constexpr int max_depth = 128;

// O_NOFOLLOW makes opening a link fail with ELOOP, and O_DIRECTORY makes opening a file fail with
// ENOTDIR; empty_folder relies on those two errors.
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct fd_guard {
    int fd = -1;
    explicit fd_guard(int f) : fd(f) {}
    ~fd_guard() {
        if (fd >= 0)
            ::close(fd);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
};

std::vector<std::string> entry_names(int fd) {
    std::vector<std::string> names;
    // Reads from a duplicate because closedir closes the descriptor fdopendir took, and the caller
    // still needs fd. A failed duplicate or fdopendir gives an empty list.
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return names;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return names;
    }
    ::rewinddir(dir);  // the duplicate shares the position of earlier readings
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

// keep applies only at the top level; deeper calls pass nullptr. Each entry that stays adds one to
// files_left, while entries that vanished meanwhile (ENOENT) count as gone.
void empty_folder(int fd, const std::set<std::string>* keep, int depth, sweep_tally& tally) {
    for (const std::string& name : entry_names(fd)) {
        if (keep != nullptr && keep->count(name) != 0)
            continue;
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                ++tally.files_left;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // Links go as links: unlinkat never follows them.
            if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
                ++tally.files_left;
                // Only regular files add their size; any other non-folder that stays adds to the
                // count only.
                if (S_ISREG(st.st_mode))
                    tally.bytes_left += std::uint64_t(st.st_size);
            }
            continue;
        }
        // At depth 128 a subfolder is counted as left and not opened, which bounds both the
        // recursion and the number of open descriptors.
        if (depth >= max_depth) {
            ++tally.files_left;
            continue;
        }
        fd_guard sub(::openat(fd, name.c_str(), dir_flags));
        if (sub.fd < 0) {
            if (errno == ELOOP || errno == ENOTDIR) {
                // Swapped for a link or a file since we looked: it goes as such.
                if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT)
                    ++tally.files_left;
            } else if (errno != ENOENT) {
                ++tally.files_left;
            }
            continue;
        }
        // A folder that fails to go is counted only if nothing inside it was, since its contents
        // already account for it. For example, a folder holding 2 stuck files adds 2, not 3.
        const std::uint64_t left_before = tally.files_left;
        empty_folder(sub.fd, nullptr, depth + 1, tally);
        if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && tally.files_left == left_before)
            ++tally.files_left;  // empty, yet it stays
    }
}

// Splits on '/' and drops empty parts, so "a//b/" gives "a" and "b". Any "." or ".." part refuses
// the whole path.
bool plain_relative(const std::string& relative, std::vector<std::string>& parts) {
    std::string part;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
        if (i == relative.size() || relative[i] == '/') {
            if (part == "." || part == "..")
                return false;
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += relative[i];
        }
    }
    return relative.empty() || relative[0] != '/';  // an absolute "relative" part would be a second base
}

}  // namespace

sweep_tally& sweep_tally::operator+=(const sweep_tally& other) {
    files_left += other.files_left;
    bytes_left += other.bytes_left;
    refused += other.refused;
    return *this;
}

sweep_tally sweep_folder(const sweep_target& target) {
    sweep_tally tally;
    std::vector<std::string> parts;
    // An empty relative path is refused too, since no folder below the base would be named.
    if (target.base.empty() || target.base[0] != '/' || !plain_relative(target.relative, parts) || parts.empty()) {
        tally.refused = 1;
        return tally;
    }
    std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(target.base.c_str(), nullptr), &std::free);
    // A missing base is not a refusal; the tally stays all zero.
    if (!canonical) {
        if (errno != ENOENT)
            tally.refused = 1;
        return tally;
    }
    auto folder = std::make_unique<fd_guard>(::open(canonical.get(), dir_flags));
    if (folder->fd < 0) {
        if (errno != ENOENT)
            tally.refused = 1;
        return tally;
    }
    // After the loop, parent is the folder holding the last part, which is the base itself for a
    // one-part path.
    std::unique_ptr<fd_guard> parent;
    for (const std::string& part : parts) {
        auto next = std::make_unique<fd_guard>(::openat(folder->fd, part.c_str(), dir_flags));
        if (next->fd < 0) {
            if (errno != ENOENT)
                tally.refused = 1;  // a link or a file where a folder should be
            return tally;
        }
        parent = std::move(folder);
        folder = std::move(next);
    }
    empty_folder(folder->fd, &target.keep, 0, tally);
    // The folder is removed only when the sweep left it empty, so kept entries or stuck files
    // leave it in place without an extra count.
    if (target.remove_folder && parent && entry_names(folder->fd).empty()) {
        if (::unlinkat(parent->fd, parts.back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            ++tally.files_left;
    }
    return tally;
}

}  // namespace sweep
