#include "text/store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "text/set_aside.h"

namespace wdra {

namespace {

file_mark mark_from(const struct stat& st) {
    file_mark m;
    m.present = true;
    m.device = static_cast<std::uint64_t>(st.st_dev);
    m.inode = static_cast<std::uint64_t>(st.st_ino);
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return m;
}

// 0 with the mark of what is at `path` (nothing there: not present), or the errno.
int mark_at(const std::string& path, file_mark& mark) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mark = mark_from(st);
        return 0;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        // Nothing there, or a link to nothing: no text to lose.
        mark = file_mark();
        return 0;
    }
    return errno;
}

// Tells the bytes the store last read or wrote from others: a file copied
// back, touched or synced by another program holds them again.
std::size_t hash_of(const std::string& text) { return std::hash<std::string>()(text); }

void add_line(std::vector<std::string>& log, const std::string& line) {
    if (!line.empty())
        log.push_back(line);
}

}  // namespace

bool mark_of(const std::string& path, file_mark& mark, std::string* why) {
    const int e = mark_at(path, mark);
    if (e != 0 && why)
        *why = path + " cannot be examined: " + std::strerror(e);
    return e == 0;
}

store_file::store_file(std::string path, std::size_t max_bytes) : _path(std::move(path)), _max_bytes(max_bytes) {}

file_text store_file::read() {
    struct stat st {};
    file_text f = read_whole_file(_path, _max_bytes, &st);
    switch (f.what) {
    case file_text::ok:
        _state = state::known;
        _known = mark_from(st);
        _known_hash = hash_of(f.text);
        _set_aside_next = false;
        break;
    case file_text::missing:
        _state = state::known;
        _known = file_mark();
        _set_aside_next = false;
        break;
    case file_text::unreadable:
        // Whatever stands there now goes aside before anything is written.
        _state = state::known;
        _known = file_mark();
        _set_aside_next = true;
        break;
    case file_text::failed:
        _state = state::failed;
        _failed_why = f.why;
        break;
    }
    return f;
}

// ---------------------------------------------------------------- turns

void store_file::turn_lock::release() {
    if (fd >= 0)
        ::close(fd);  // releases the lock
    fd = -1;
    turns = 0;
}

bool store_file::lock(std::string& why) {
    if (_lock.turns > 0) {
        ++_lock.turns;
        return true;
    }
    const std::string name = _path + ".lock";
    // A planted link is not followed: the save then fails, never goes on unlocked.
    int fd;
    while ((fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600)) < 0 &&
           errno == EINTR) {
    }
    if (fd < 0) {
        why = name + " cannot be opened to take the store's turn: " + std::strerror(errno) +
              "; nothing is written";
        return false;
    }
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        why = name + " cannot be locked: " + std::strerror(errno) + "; nothing is written";
        ::close(fd);
        return false;
    }
    _lock.fd = fd;
    _lock.turns = 1;
    return true;
}

void store_file::unlock() {
    if (_lock.turns > 0 && --_lock.turns == 0)
        _lock.release();
}

store_file::turn::turn(store_file& file) : _file(file) { _held = _file.lock(_why); }

store_file::turn::~turn() {
    if (_held)
        _file.unlock();
}

// ---------------------------------------------------------------- saves

bool store_file::holds_known_bytes(const std::string& text) const {
    return _known.present && text.size() == _known.size && hash_of(text) == _known_hash;
}

void store_file::forget_file() {
    _known = file_mark();
    _set_aside_next = false;
}

std::string store_file::make_known(const take_in& take, saved& s) {
    file_mark now;
    const int e = mark_at(_path, now);
    if (e != 0 && !error_of_the_file(e))
        return _path + " cannot be examined: " + std::strerror(e) + "; it is left as it is";
    if (e == 0 && !now.present) {
        forget_file();
        return std::string();
    }
    if (e == 0 && _state == state::known && now == _known && !_set_aside_next)
        return std::string();
    std::string why;
    if (e != 0) {
        why = _path + " cannot be examined: " + std::strerror(e);
    } else if (_state == state::known && now == _known) {
        why = _path + " could not be read";  // the store's own verdict on what it read
    } else {
        struct stat st {};
        const file_text f = read_whole_file(_path, _max_bytes, &st);
        if (f.what == file_text::failed)
            return f.why + "; it is left as it is";
        if (f.what == file_text::missing) {
            forget_file();
            return std::string();
        }
        if (f.what == file_text::ok) {
            const bool same = _state == state::known && !_set_aside_next && holds_known_bytes(f.text);
            const found what = same ? found::superseded : take(f.text);
            if (what != found::damaged) {
                if (what == found::joined)
                    add_line(s.log, _path + " was put in place since it was last read or written; its records are read in");
                _state = state::known;
                _known = mark_from(st);
                _known_hash = hash_of(f.text);
                _set_aside_next = false;
                return std::string();
            }
            why = _path + " was put in place since it was last read or written and cannot be read as this store's";
        } else {
            why = f.why;
        }
    }
    const set_aside_result r = set_aside(_path, why);
    if (r.what == set_aside_result::refused)
        return r.note;
    add_line(s.log, r.note);
    if (r.what == set_aside_result::moved)
        s.aside = r.name;
    forget_file();
    return std::string();
}

std::string store_file::look_at_displaced(const std::string& old_at, const take_in& take, saved& s) {
    struct stat st {};
    if (::lstat(old_at.c_str(), &st) != 0)
        return std::string();
    if (S_ISREG(st.st_mode) && _known.present && mark_from(st) == _known) {
        ::unlink(old_at.c_str());  // the file the store knew: its records are in the new one
        return std::string();
    }
    // Another program put it in place while the new file was written: it is
    // kept under a name of the store's own before anything else is done.
    const std::string put = _path + " was put in place while it was written";
    const set_aside_result r = set_aside_from(old_at, _path, put);
    if (r.what != set_aside_result::moved) {
        add_line(s.log, r.note);
        return std::string();
    }
    const file_text f = read_whole_file(r.name, _max_bytes);
    if (f.what == file_text::ok) {
        if (holds_known_bytes(f.text)) {
            ::unlink(r.name.c_str());  // the same bytes again: nothing of it is missing
            return std::string();
        }
        if (take(f.text) == found::joined) {
            add_line(s.log, put + "; its records are read in");
            return r.name;
        }
    }
    // Not read in: it stays where it is now.
    add_line(s.log, r.note);
    s.aside = r.name;
    return std::string();
}

store_file::saved store_file::save(const std::string& text, bool owner_only,
                                   const std::function<bool(const std::string&)>& ours) {
    return save([&text] { return text; },
                [&ours](const std::string& old) { return !ours || ours(old) ? found::superseded : found::damaged; },
                owner_only);
}

store_file::saved store_file::save(const std::function<std::string()>& text_of, const take_in& take,
                                   bool owner_only) {
    saved s;
    const auto fail = [&s](const std::string& why) {
        s.error = why;
        s.log.push_back(why);
        return s;
    };
    if (_state == state::failed)
        return fail(_failed_why + "; the file has not been read, so it is not written over");
    turn held(*this);
    if (!held.held())
        return fail(held.why());
    // A file put in place during a write whose records the store read in is
    // kept until a later write holds them and is on disk; then it goes.
    std::string pending;
    std::vector<std::string> written_in;
    for (int round = 0;; ++round) {
        const std::string refused = make_known(take, s);
        if (!refused.empty())
            return fail(refused);
        const std::string text = text_of();
        if (text.size() > _max_bytes)
            return fail(_path + ": the records take " + std::to_string(text.size()) + " bytes, more than the " +
                        std::to_string(_max_bytes) + " a start reads; nothing is written");
        struct stat written {};
        int error = 0;
        std::string displaced;
        const bool ok = write_file_at(_path, text, owner_only, &written, &error, &displaced);
        const std::string joined = displaced.empty() ? std::string() : look_at_displaced(displaced, take, s);
        if (!ok) {
            // What is in place now is not known to be nothing (a failed folder
            // sync leaves the new file there): it is examined again next time.
            file_mark after;
            if (mark_at(_path, after) == 0) {
                _known = after;
                if (after.present && after.size == text.size())
                    _known_hash = hash_of(text);
            }
            return fail(_path + " cannot be written: " + std::strerror(error));
        }
        _state = state::known;
        _known = mark_from(written);
        _known_hash = hash_of(text);
        _set_aside_next = false;
        // The one read in before this write is in it now.
        if (!pending.empty())
            written_in.push_back(pending);
        pending = joined;
        if (pending.empty())
            break;
        if (round >= 2) {
            // Another program keeps putting files in place: the last one stays
            // where it was kept, and the store's records are in place.
            s.aside = pending;
            add_line(s.log, _path + ": the file put in place last is kept as " + s.aside);
            break;
        }
    }
    for (const std::string& f : written_in)
        ::unlink(f.c_str());
    if (!written_in.empty())
        sync_folder_of(_path);
    s.ok = true;
    return s;
}

}  // namespace wdra
