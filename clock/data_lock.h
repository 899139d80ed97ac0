// One clock per reminders file. The one-instance mutex and the shared window
// handle belong to the session's runtime folder, so two desktop sessions of
// one user could each run a clock on the same Clock.db, and each would save
// its own list over the other's. A clock holds, for its life, an exclusive
// lock on ".<file>.clock.lock" beside its Clock.db (a regular file opened for
// writing, as a lock on a network disk, NFS, where it becomes a POSIX lock,
// needs; not the store's own ".<file>.lock", which each save takes and which
// a second descriptor of this process would shut out) and one on the folder.
// Each clock takes what it can: where the folder takes no new file
// (read-only) the folder alone, where a folder cannot be locked (NFS) the
// file alone. Either one held by another clock is another clock on the file,
// so a clock that started while the folder was read-only, or one of an older
// version that locks only the folder, shuts out a clock that finds the folder
// writable again. The kernel lets go of the locks when the clock ends,
// however it ends.
#pragma once

#include <string>

namespace wclk {

class TDataLock {
public:
    // Tries to take the locks of the data file, without waiting.
    explicit TDataLock(const std::string& data_file);
    ~TDataLock();
    TDataLock(const TDataLock&) = delete;
    TDataLock& operator=(const TDataLock&) = delete;

    // This clock holds a lock (the file's, the folder's or both) and no other clock holds either.
    bool Held() const { return !_taken && (_file_fd >= 0 || _folder_fd >= 0); }
    // Another clock (in any session, this process included) holds one of them.
    bool Taken() const { return _taken; }
    // Why it is neither held nor taken (neither could be opened or locked),
    // for a log line; empty otherwise.
    const std::string& Why() const { return _why; }

private:
    int _file_fd = -1;
    int _folder_fd = -1;
    bool _taken = false;
    std::string _why;
};

// "另一个小闹钟正在使用提醒文件 <file>，……": what a second clock tells the player before it ends.
std::string DataTakenNotice(const std::string& data_file);

}  // namespace wclk
