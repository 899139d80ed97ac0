/*
 * Keeps recently served cache entries open in one process-wide table under a single mutex. acquire
 * looks a data path up in the index, then either revalidates the kept entry through still_current
 * or builds a new one with open_fresh, and counts one more reader. done counts that reader back
 * and drops the shared lock at zero. The list holds entries most recently served first and the
 * index maps each path to its list node, so keep and forget change both together and eviction
 * takes from the back. An entry leaving the table lives on through the pointers its readers hold;
 * its destructor closes both descriptors.
 */
#include "navi/http/open_entries.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "navi/http/entry_lock.h"

namespace http {

namespace {

// Device and inode name the file; size and both timestamps, down to nanoseconds, reveal a rewrite
// in place.
open_entry::identity identity_of(const struct stat& st) {
    open_entry::identity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.mtime_s = st.st_mtim.tv_sec;
    id.mtime_ns = st.st_mtim.tv_nsec;
    id.ctime_s = st.st_ctim.tv_sec;
    id.ctime_ns = st.st_ctim.tv_nsec;
    return id;
}

void unlock(int fd) { ::flock(fd, LOCK_UN); }

}  // namespace

bool open_entry::identity::operator==(const identity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime_s == o.mtime_s && mtime_ns == o.mtime_ns &&
           ctime_s == o.ctime_s && ctime_ns == o.ctime_ns;
}

open_entry::~open_entry() {
    ::close(_data_fd);
    ::close(_lock_fd);  // drops a lock still held with the descriptor's last reference
}

// Loops because pread may return fewer bytes than asked. On an error the bytes already read stay
// in the count, so a caller can see both a partial count and ec.
std::size_t open_entry::read_at(std::uint64_t offset, char* buffer, std::size_t size,
                                boost::system::error_code& ec) const {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(_data_fd, buffer + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ec = boost::system::error_code(errno, boost::system::system_category());
            break;
        }
        // Zero bytes means end of file: the short count is returned with ec untouched.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

open_entries& open_entries::ins() {
    static open_entries* table = new open_entries;  // never destroyed: a proxy thread may outlive static destruction
    return *table;
}

std::size_t open_entries::size() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _list.size();
}

bool open_entries::still_current(open_entry& e, const std::string& data_path, const std::string& lock_path) {
    // Only the first reader takes the lock; later readers share the one already held on the same
    // descriptor.
    const bool first = e._readers == 0;
    // Locked first, then compared: what the paths name under the lock is what
    // is served, as when both files are opened after the lock.
    if (first && !entry_lock::try_flock(e._lock_fd, false))
        return false;
    struct stat st;
    // lstat, so a lock path replaced by a link, even one to the kept file, fails the check. For
    // the lock file only device and inode are compared.
    bool same = ::lstat(lock_path.c_str(), &st) == 0 && st.st_dev == e._lock_id.dev && st.st_ino == e._lock_id.ino;
    same = same && ::stat(data_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && identity_of(st) == e._data_id;
    if (!same && first)
        unlock(e._lock_fd);
    return same;
}

open_entry_ptr open_entries::open_fresh(const std::string& data_path, const std::string& lock_path) {
    struct stat st;
    if (::stat(data_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return open_entry_ptr();
    // An entry without its lock file is never served.
    entry_lock shared;
    if (!shared.try_lock(lock_path, false, false))
        return open_entry_ptr();
    const int lock_fd = shared.release();
    const int data_fd = ::open(data_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat lock_st, data_st;
    if (data_fd < 0 || ::fstat(lock_fd, &lock_st) != 0 || ::fstat(data_fd, &data_st) != 0 ||
        !S_ISREG(data_st.st_mode)) {
        if (data_fd >= 0)
            ::close(data_fd);
        ::close(lock_fd);
        return open_entry_ptr();
    }
    open_entry_ptr e = std::make_shared<open_entry>(lock_fd, data_fd, identity_of(lock_st), identity_of(data_st));
    // The lock taken above counts as this first reader's, so the matching done() releases it.
    e->_readers = 1;
    return e;
}

open_entry_ptr open_entries::acquire(const std::string& data_path, const std::string& lock_path) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _index.find(data_path);
    if (it != _index.end()) {
        open_entry_ptr kept = it->second->second;
        if (still_current(*kept, data_path, lock_path)) {
            ++kept->_readers;
            // Moves the node to the front without copying it, and the iterator stored in the index
            // stays valid.
            _list.splice(_list.begin(), _list, it->second);
            return kept;
        }
        // Replaced, removed or locked by a writer: decided afresh, as on a first hit.
        forget(data_path);
    }
    open_entry_ptr fresh = open_fresh(data_path, lock_path);
    if (fresh)
        keep(data_path, fresh);
    return fresh;
}

void open_entries::done(const open_entry_ptr& entry) {
    if (!entry)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    // The zero check keeps a surplus done() from taking the count below zero or unlocking twice.
    if (entry->_readers > 0 && --entry->_readers == 0)
        unlock(entry->_lock_fd);
}

void open_entries::keep(const std::string& data_path, const open_entry_ptr& entry) {
    // With capacity zero nothing is kept, but acquire still answers the fresh entry it opened.
    if (_capacity == 0)
        return;
    _list.emplace_front(data_path, entry);
    _index[data_path] = _list.begin();
    while (_list.size() > _capacity) {
        // Copied, because forget erases the node this string lives in.
        const std::string oldest = _list.back().first;
        forget(oldest);
    }
}

// Readers still at it keep the entry (and its lock) until they are done.
void open_entries::forget(const std::string& data_path) {
    auto it = _index.find(data_path);
    if (it == _index.end())
        return;
    _list.erase(it->second);
    _index.erase(it);
}

}  // namespace http
