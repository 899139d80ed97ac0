#include "text/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "text/text_utls.h"

namespace {

// Paths are UTF-8 on disk.
std::string narrow_path(const std::wstring& path) { return wide_to_mb(path, cp_utf8); }

}  // namespace


bool error_of_the_file(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENXIO:
    case ENODEV:
    case EOVERFLOW:
    case EFBIG:
    case EISDIR:
        return true;
    default:
        return false;
    }
}

file_text read_whole_file(const std::string& path, std::size_t max_bytes, struct stat* seen) {
    file_text f;
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.  O_NOCTTY: a
    // terminal in the file's place must not become ours.
    int fd;
    while ((fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return f;
        f.what = error_of_the_file(errno) ? file_text::unreadable : file_text::failed;
        f.why = path + " cannot be opened: " + std::strerror(errno);
        return f;
    }
    f.what = file_text::unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        f.what = file_text::failed;
        f.why = path + " cannot be examined: " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        f.why = path + " is not a regular file; it is not read";
    } else if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        f.why = path + " is larger than " + std::to_string(max_bytes) + " bytes; it is not read";
    } else {
        // The size may change while it is read: the bound holds for what is read too.
        std::string text;
        try {
            text.reserve(static_cast<std::size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            f.what = file_text::failed;
            f.why = path + " cannot be read: out of memory";
            ::close(fd);
            return f;
        }
        char block[65536];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                f.what = error_of_the_file(errno) ? file_text::unreadable : file_text::failed;
                f.why = path + " cannot be read: " + std::strerror(errno);
                break;
            }
            if (n == 0) {
                f.what = file_text::ok;
                f.text = std::move(text);
                if (seen)
                    *seen = st;
                break;
            }
            if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
                f.why = path + " is larger than " + std::to_string(max_bytes) + " bytes; it is not read";
                break;
            }
            try {
                text.append(block, static_cast<std::size_t>(n));
            } catch (const std::bad_alloc&) {
                f.what = file_text::failed;
                f.why = path + " cannot be read: out of memory";
                break;
            }
        }
    }
    ::close(fd);
    return f;
}

std::string read_file(const std::wstring& path) {
    const file_text f = read_whole_file(narrow_path(path));
    const std::string& raw = f.text;
    std::string kept;
    kept.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size(); at += 1024) {
        const auto begin = raw.begin() + static_cast<std::ptrdiff_t>(at);
        const auto end = raw.begin() + static_cast<std::ptrdiff_t>(std::min(raw.size(), at + 1024));
        kept.append(begin, std::find(begin, end, '\0'));
    }
    std::string out;
    out.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (!(kept[i] == '\r' && i + 1 < kept.size() && kept[i + 1] == '\n'))
            out += kept[i];
    return out;
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sync_folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    int fd;
    while ((fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

bool write_file_at(const std::string& target, const std::string& text, bool owner_only, struct stat* written,
                   int* error, const put_file& place) {
    const auto fail = [error](int e) {
        if (error)
            *error = e;
        return false;
    };
    if (target.empty())
        return fail(ENOENT);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string pattern = (slash == std::string::npos ? std::string() : folder) + ".~" +
                                target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    // The folder is held from the start: a process out of descriptors must
    // fail before anything changes, not after the rename when it syncs it.
    int folder_fd;
    while ((folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (folder_fd < 0)
        return fail(errno);
    const auto fail_held = [&](int e) {
        ::close(folder_fd);
        return fail(e);
    };
    std::string temp;
    int fd = -1;
    // Held while the file is written: a temporary file nobody holds was left
    // by a writer that died (remove_stale_temp_files).  Another process's
    // clean-up may take a new file for such a one before it is held: one
    // that was removed meanwhile is given up for a new one.
    for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = ::mkostemp(name.data(), O_CLOEXEC);  // never inherited by a program started meanwhile
        if (fd < 0)
            return fail_held(errno);
        temp = name.data();
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held {};
        if (locked != 0 || ::fstat(fd, &held) != 0) {
            const int e = errno;
            ::unlink(temp.c_str());
            ::close(fd);
            return fail_held(e);
        }
        if (held.st_nlink == 0) {
            ::close(fd);  // removed by a clean-up: its name may be another's now
            fd = -1;
        }
    }
    if (fd < 0)
        return fail_held(EAGAIN);

    struct stat old {};
    mode_t mode;
    // Only a regular file's mode is kept: a device or FIFO in the file's place
    // (often 0666) must not make the new file writable by everyone.
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        if (owner_only)
            mode &= 0700;
    } else if (owner_only) {
        mode = 0600;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    struct stat done {};
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    int e = errno;
    // Put in place while still held: closing first would let a clean-up take
    // the finished file for a stale one.
    if (ok) {
        e = place ? place(temp) : (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno);
        ok = e == 0;
    }
    if (!ok)
        ::unlink(temp.c_str());
    // Taken after the rename, which changes the file's change time.
    if (ok && ::fstat(fd, &done) != 0) {
        ok = false;
        e = errno;
    }
    // The new name is on disk only once the folder is: until then a power cut
    // could bring back the old file after success was reported.
    if (ok && ::fsync(folder_fd) != 0) {
        ok = false;
        e = errno;
    }
    ::close(folder_fd);
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok)
        return fail(e);
    if (written)
        *written = done;
    return true;
}

bool write_file(const std::wstring& path, const std::string& text, bool owner_only) {
    return write_file_at(narrow_path(path), text, owner_only, nullptr, nullptr, nullptr);
}

namespace {

// ".~<name>.XXXXXX": the form of write_file's temporary files (mkstemp fills
// the six places with letters and digits).
bool is_temp_name(const char* name) {
    const std::size_t len = std::strlen(name);
    if (len < 2 + 1 + 1 + 6 || name[0] != '.' || name[1] != '~' || name[len - 7] != '.')
        return false;
    for (std::size_t i = len - 6; i < len; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

}  // namespace

std::string turn_lock_of(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    return file.substr(0, at) + "." + file.substr(at) + ".lock";
}

namespace {

// Whether the store whose file `name` is in `dir_fd` is at work: its turn is
// held by a writer (store_file.h). A file without a turn is never busy.
bool store_busy(int dir_fd, const std::string& name) {
    const std::string lock = turn_lock_of(name);
    const int fd = ::openat(dir_fd, lock.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);  // lets go of it again
    return busy;
}

// `turn_held`: the caller holds the turn of every file it owns.
int remove_stale_temps(const std::string& path, const std::function<bool(const std::string&)>* owns,
                       bool turn_held) {
    if (path.empty())
        return 0;
    const int dir_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return 0;
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (!is_temp_name(e->d_name))
            continue;
        const std::size_t len = std::strlen(e->d_name);
        const std::string made_for(e->d_name + 2, len - 2 - 7);
        if (owns && !(*owns)(made_for))
            continue;
        // A store's leftovers go only under its turn: its writer may be at work.
        if (!turn_held && store_busy(dir_fd, made_for))
            continue;
        struct stat st {};
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const int fd = ::openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A writer still at work holds its lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dir_fd, e->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

// The folder and the name of a file.
std::pair<std::string, std::string> split_file(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos)
        return {".", target};
    return {target.substr(0, slash + 1), target.substr(slash + 1)};
}

}  // namespace

int remove_stale_temp_files(const std::wstring& folder) { return remove_stale_temps(narrow_path(folder), nullptr, false); }

int remove_stale_temp_files(const std::wstring& folder, const std::function<bool(const std::string&)>& owns) {
    return remove_stale_temps(narrow_path(folder), &owns, false);
}

int remove_stale_temp_files_of(const std::wstring& file) {
    const auto [folder, name] = split_file(narrow_path(file));
    if (name.empty())
        return 0;
    const std::function<bool(const std::string&)> owns = [&name = name](const std::string& made_for) {
        return made_for == name;
    };
    return remove_stale_temps(folder, &owns, false);
}

int remove_own_stale_temp_files(const std::string& file) {
    const auto [folder, name] = split_file(file);
    if (name.empty())
        return 0;
    // A store's kept names are its own too (what it holds beside the file is written under one).
    const std::string kept = "." + name + ".kept.";
    const std::function<bool(const std::string&)> owns = [&name = name, &kept](const std::string& made_for) {
        return made_for == name || made_for.compare(0, kept.size(), kept) == 0;
    };
    return remove_stale_temps(folder, &owns, true);
}
