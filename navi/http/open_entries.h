// Complete file-cache entries kept open between hits: for each, a descriptor
// of its lock file and one of its data file, so a hit on an entry served a
// moment ago costs a flock and two stats instead of opening both files again.
//
// The locking rules stay those of entry_lock: while at least one exchange of
// this process reads the entry, the kept lock descriptor holds the shared lock
// (taken when the first reader comes, dropped when the last one goes); between
// readers it holds nothing, so a writer or a cleaner elsewhere meets exactly
// the locks it met before.  A kept entry is served again only when, under its
// shared lock, the lock path still names the kept lock file and the data path
// still names the kept data file unchanged (device, inode, size, change and
// modification times); otherwise the entry is opened afresh, as for a first hit.
// The data descriptor keeps its file alive, so its inode cannot be reused by a
// replacement while it is compared.
//
// Shared by every proxy thread of the process, under one mutex; at most
// `capacity` entries are kept, the least recently served leave first (closed
// once their last reader is done).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/system/error_code.hpp>

namespace http {

class open_entries;

// One complete entry, open for reading.
class open_entry {
public:
    struct identity {
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
        bool operator==(const identity& o) const;
    };

    open_entry(int lock_fd, int data_fd, const identity& lock_id, const identity& data_id)
        : _lock_fd(lock_fd), _data_fd(data_fd), _lock_id(lock_id), _data_id(data_id) {}
    ~open_entry();
    open_entry(const open_entry&) = delete;
    open_entry& operator=(const open_entry&) = delete;

    std::uint64_t size() const { return _data_id.size; }
    // Up to `size` bytes from `offset` into `buffer`; fewer only at the end.
    // Answers the count, or sets `ec`.
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size, boost::system::error_code& ec) const;

private:
    friend class open_entries;

    int _lock_fd;
    int _data_fd;
    identity _lock_id;
    identity _data_id;
    int _readers = 0;  // exchanges reading it; the shared lock is held while > 0
};
typedef std::shared_ptr<open_entry> open_entry_ptr;

class open_entries {
public:
    enum { default_capacity = 32 };

    // The table of this process.
    static open_entries& ins();

    explicit open_entries(std::size_t capacity = default_capacity) : _capacity(capacity) {}
    open_entries(const open_entries&) = delete;
    open_entries& operator=(const open_entries&) = delete;

    // The complete entry at `data_path`, share-locked through `lock_path` for
    // one more reader; empty when it may not be served (no regular data file,
    // no lock file, a writer holds the lock, a file does not open).  Every
    // non-empty answer is given back once through done().
    open_entry_ptr acquire(const std::string& data_path, const std::string& lock_path);
    // One reader is done: the last one drops the shared lock.
    void done(const open_entry_ptr& entry);

    std::size_t size() const;

private:
    typedef std::list<std::pair<std::string, open_entry_ptr>> entry_list;

    // The kept entry still names the entry's files; takes the lock for the
    // first reader.  False leaves the lock as it was.
    bool still_current(open_entry& e, const std::string& data_path, const std::string& lock_path);
    static open_entry_ptr open_fresh(const std::string& data_path, const std::string& lock_path);
    void keep(const std::string& data_path, const open_entry_ptr& entry);
    void forget(const std::string& data_path);

    mutable std::mutex _mutex;
    std::size_t _capacity;
    entry_list _list;  // most recently served first
    std::unordered_map<std::string, entry_list::iterator> _index;
};

}  // namespace http
