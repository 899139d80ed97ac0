/*
 * Takes and drops the never-waiting flock of one cache entry's lock file. try_lock first drops any
 * lock held, then keeps the descriptor only when both open and flock succeed.
 */
#include "navi/http/entry_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace http {

bool entry_lock::try_lock(const std::string& path, bool exclusive, bool create) {
    unlock();
    // Read-only is enough for flock; O_NOFOLLOW makes the open fail when the path is a symlink.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return false;
    if (!try_flock(fd, exclusive)) {
        ::close(fd);
        return false;
    }
    _fd = fd;
    return true;
}

bool entry_lock::try_flock(int fd, bool exclusive) {
    int rc;
    // Retried only when a signal interrupts; a conflicting holder ends the loop with false.
    do {
        rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void entry_lock::unlock() {
    if (_fd < 0)
        return;
    ::close(_fd);  // drops the flock with the last reference to the descriptor
    _fd = -1;
}

}  // namespace http
