// The lock of one file-cache entry, shared by every game window of a game:
// flock on one descriptor of the entry's lock file, shared for readers and
// exclusive for the writer, never waiting.  A flock belongs to the descriptor,
// so a second lock of the same file in this process conflicts like one of
// another process, closing some other descriptor of the file does not drop it,
// and the kernel drops it when the process ends however it ends.
#pragma once

#include <string>

namespace http {

class entry_lock {
public:
    entry_lock() = default;
    ~entry_lock() { unlock(); }
    entry_lock(const entry_lock&) = delete;
    entry_lock& operator=(const entry_lock&) = delete;

    // Opens the lock file (made when `create`) and tries the lock.  False when
    // the file cannot be opened or someone else holds a conflicting lock.
    bool try_lock(const std::string& path, bool exclusive, bool create);
    void unlock();
    bool held() const { return _fd >= 0; }
    // Hands the held descriptor, lock and all, to the caller (-1 when none).
    int release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

    // The lock on a descriptor already open: shared or exclusive, never waiting.
    static bool try_flock(int fd, bool exclusive);

private:
    int _fd = -1;
};

}  // namespace http
