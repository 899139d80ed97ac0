#include "base/bad_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/text_utls.h"

namespace wdra {

namespace {

bool read_all(int fd, std::string& text) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

bad_copy_result keep_bad_copy(const std::string& file) {
    bad_copy_result r;
    const std::string bad = file + ".bad";
    std::string text;
    // A link in the file's place is not followed: its target is not ours to copy.
    const int in = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || !read_all(in, text)) {
        const int saved = in < 0 ? errno : (S_ISREG(st.st_mode) ? errno : EINVAL);
        if (in >= 0)
            ::close(in);
        r.note = file + " could not be read and could not be kept: " + std::strerror(saved ? saved : EIO);
        return r;
    }
    ::close(in);
    // O_EXCL: the first copy stays, and two processes never both write it.
    const int fd = ::open(bad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            r.what = bad_copy_result::earlier_kept;
            r.note = file + " could not be read; " + bad + " already keeps an earlier copy, this one is not kept";
        } else {
            r.note = file + " could not be read and could not be kept in " + bad + ": " + std::strerror(errno);
        }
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
