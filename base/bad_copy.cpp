#include "base/bad_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "text/text_utls.h"

namespace wdra {

namespace {

// At most `max` bytes; false on an error or a longer file.
bool read_all(int fd, std::string& text, std::size_t max) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (text.size() + static_cast<std::size_t>(n) > max) {
            errno = EFBIG;
            return false;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// Names tried for the copy when ".bad" is taken by something that is no copy of ours.
constexpr int max_bad_names = 16;

}  // namespace

bad_copy_result keep_bad_copy(const std::string& file) {
    bad_copy_result r;
    std::string text;
    // A link in the file's place is not followed: its target is not ours to copy.
    errno = 0;
    const int in = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    const bool fits = in >= 0 && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) &&
                      static_cast<std::uintmax_t>(st.st_size) <= max_store_bytes;
    if (!fits || !read_all(in, text, max_store_bytes)) {
        std::string why = std::strerror(errno ? errno : EIO);
        if (in < 0 && errno == ELOOP)
            why = "it is a link, which is not followed";
        else if (in >= 0 && !S_ISREG(st.st_mode))
            why = "it is not a regular file";
        else if (in >= 0 && (static_cast<std::uintmax_t>(st.st_size) > max_store_bytes || errno == EFBIG))
            why = "it is larger than " + std::to_string(max_store_bytes) + " bytes";
        if (in >= 0)
            ::close(in);
        r.note = file + " could not be read and could not be kept: " + why;
        return r;
    }
    ::close(in);
    // The first of ".bad", ".bad.1", ... that is free; one that is a regular file
    // is an earlier copy of ours, and that first copy stays.  Anything else under
    // a name (a link, a folder) is passed over, never written through.
    std::string bad;
    int fd = -1;
    for (int k = 0; k < max_bad_names && fd < 0; ++k) {
        bad = file + ".bad" + (k ? "." + std::to_string(k) : std::string());
        // O_EXCL: two processes never both write one copy.
        fd = ::open(bad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            break;
        if (errno != EEXIST) {
            r.note = file + " could not be read and could not be kept in " + bad + ": " + std::strerror(errno);
            return r;
        }
        struct stat there {};
        if (::lstat(bad.c_str(), &there) == 0 && S_ISREG(there.st_mode)) {
            r.what = bad_copy_result::earlier_kept;
            r.note = file + " could not be read; " + bad + " already keeps an earlier copy, this one is not kept";
            return r;
        }
    }
    if (fd < 0) {
        r.note = file + " could not be read and could not be kept: no free name from " + file + ".bad to " + bad;
        return r;
    }
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!written) {
        ::unlink(bad.c_str());  // half a copy would pass for the whole one at the next damage
        r.note = file + " could not be read and could not be kept in " + bad + ": " + std::strerror(saved ? saved : EIO);
        return r;
    }
    r.what = bad_copy_result::kept;
    r.note = file + " could not be read; its text is kept in " + bad + " before the file is written anew";
    return r;
}

}  // namespace wdra
