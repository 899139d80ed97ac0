// One clock per reminders file. The one-instance mutex and the shared window
// handle belong to the session's runtime folder, so two desktop sessions of
// one user could each run a clock on the same Clock.db, and each would save
// its own list over the other's. A clock holds an exclusive lock on
// ".<file>.clock.lock" beside its Clock.db for its life: a regular file
// opened for writing, as a lock on a network disk (NFS, where it becomes a
// POSIX lock) needs; not the store's own ".<file>.lock", which each save
// takes and which a second descriptor of this process would shut out. Where
// the folder takes no new file (read-only) the folder itself is locked. The
// kernel lets go of the lock when the clock ends, however it ends.
#pragma once

#include <string>

namespace wclk {

class TDataLock {
public:
    // Tries to take the lock of the data file, without waiting.
    explicit TDataLock(const std::string& data_file);
    ~TDataLock();
    TDataLock(const TDataLock&) = delete;
    TDataLock& operator=(const TDataLock&) = delete;

    // This clock holds the lock.
    bool Held() const { return _fd >= 0; }
    // Another clock (in any session, this process included) holds it.
    bool Taken() const { return _taken; }
    // Why it is neither held nor taken (its file could not be opened or
    // locked), for a log line; empty otherwise.
    const std::string& Why() const { return _why; }

private:
    int _fd = -1;
    bool _taken = false;
    std::string _why;
};

// "另一个小闹钟正在使用提醒文件 <file>，……": what a second clock tells the player before it ends.
std::string DataTakenNotice(const std::string& data_file);

}  // namespace wclk
