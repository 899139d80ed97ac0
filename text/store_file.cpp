#include "text/store_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "text/repeat_note.h"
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
    m.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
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

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<name>.kept.": the names a save keeps a file under that came out of the
// place while it wrote; six letters or digits follow.
std::string kept_prefix(const std::string& path) { return "." + name_of(path) + ".kept."; }

bool is_kept_name(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

store_file::trouble trouble_of(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return store_file::trouble::no_permission;
    case ENOSPC:
    case EDQUOT:
        return store_file::trouble::no_space;
    case EFBIG:
        return store_file::trouble::too_large;
    case ENOENT:
    case ENOTDIR:
        return store_file::trouble::no_folder;
    default:
        return store_file::trouble::other;
    }
}

// Whether the folder has room for `bytes` more: a full disk is not written
// to again and again only to fail at its end. False with ENOSPC in `error`.
bool room_for(const std::string& folder, std::size_t bytes, int& error) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0 || fs.f_blocks == 0)
        return true;  // nothing known of its room: the write finds out
    const unsigned long long unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    const unsigned long long free_bytes = static_cast<unsigned long long>(fs.f_bavail) * unit;
    // The new file's blocks, and a block of the folder for its name.
    const unsigned long long needed = ((bytes + unit - 1) / unit + 1) * unit;
    if (free_bytes >= needed)
        return true;
    error = ENOSPC;
    return false;
}

// Waits up to `wait` for the lock on `fd`: 0 when it is held, ETIMEDOUT when
// the wait ran out (the descriptor is then the waiter's, closed once it gets
// the lock), or the errno. A blocking lock in a thread of its own keeps the
// kernel's order of waiters, so a writer that saves often cannot starve it.
int wait_for_turn(int fd, std::chrono::milliseconds wait) {
    struct waiter {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false, given_up = false;
        int error = 0;
    };
    auto w = std::make_shared<waiter>();
    try {
        std::thread([w, fd] {
            int e = 0;
            while (::flock(fd, LOCK_EX) != 0 && (e = errno) == EINTR)
                e = 0;
            std::lock_guard<std::mutex> hold(w->mutex);
            w->done = true;
            w->error = e;
            if (w->given_up)
                ::close(fd);  // nobody waits for this turn any more
            w->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error& err) {
        return err.code().value() ? err.code().value() : EAGAIN;
    }
    std::unique_lock<std::mutex> hold(w->mutex);
    if (w->done_cv.wait_for(hold, wait, [&] { return w->done; }))
        return w->error;
    w->given_up = true;
    return ETIMEDOUT;
}

// The same file as it stood: a rename (the exchange) changes only its change time.
bool same_file(const file_mark& a, const file_mark& b) {
    return a.present && b.present && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.mtime_ns == b.mtime_ns;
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
        know(mark_from(st), f.text);
        failure_cleared(_path);
        break;
    case file_text::missing:
        _state = state::known;
        forget_file();
        failure_cleared(_path);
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

bool store_file::lock(std::string& why, bool& busy) {
    busy = false;
    if (_lock.turns > 0) {
        ++_lock.turns;
        return true;
    }
    const std::string name = lock_path();
    // A planted link is not followed: the save then fails, never goes on unlocked.
    int fd;
    while ((fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600)) < 0 &&
           errno == EINTR) {
    }
    if (fd < 0) {
        why = _path + ": " + name + " cannot be opened to take the store's turn: " + std::strerror(errno) +
              "; nothing is written";
        return false;
    }
    // Waited for a bounded time: a writer that is stopped, or hangs on a
    // network disk, must not stop this process's window with it. Once a wait
    // ran out, the next saves only try until a turn is taken again.
    int e = 0;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (e = errno) == EINTR) {
    }
    if (e == EWOULDBLOCK && !_busy && _turn_wait.count() > 0) {
        e = wait_for_turn(fd, _turn_wait);
        if (e == ETIMEDOUT) {
            // The descriptor stays with the waiter, which lets go of the
            // turn as soon as it gets it.
            _busy = busy = true;
            why = name + " is held by another program past " + std::to_string(_turn_wait.count()) +
                  " ms; nothing is written";
            errno = EWOULDBLOCK;
            return false;
        }
    }
    if (e != 0) {
        if (e == EWOULDBLOCK) {
            _busy = busy = true;
            why = name + " is held by another program; nothing is written";
        } else {
            why = name + " cannot be locked: " + std::strerror(e) + "; nothing is written";
        }
        ::close(fd);
        errno = e;
        return false;
    }
    _busy = false;
    _lock.fd = fd;
    _lock.turns = 1;
    // The visible lock file of an earlier version: empty, nobody's now.
    struct stat old {};
    const std::string visible = _path + ".lock";
    if (::lstat(visible.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_size == 0)
        ::unlink(visible.c_str());
    return true;
}

void store_file::unlock() {
    if (_lock.turns > 0 && --_lock.turns == 0)
        _lock.release();
}

store_file::turn::turn(store_file& file) : _file(file) { _held = _file.lock(_why, _busy); }

store_file::turn::~turn() {
    if (_held)
        _file.unlock();
}

// ---------------------------------------------------------------- saves

bool store_file::holds_known_bytes(const std::string& text) const {
    return _known.present && text.size() == _known.size && hash_of(text) == _known_hash;
}

void store_file::know(const file_mark& mark, const std::string& text) {
    _known = mark;
    _known_hash = hash_of(text);
    _set_aside_next = false;
}

void store_file::forget_file() {
    _known = file_mark();
    _set_aside_next = false;
}

bool store_file::take_file(const std::string& at, const file_text& f, const std::function<std::string()>& text_of,
                           const take_in& take, saved& s, bool& read_in, bool& kept) {
    read_in = kept = false;
    const std::string put = at == _path ? _path + " was put in place since it was last read or written"
                                        : _path + ": " + at + " came out of its place during a save";
    std::string why;
    if (f.what == file_text::missing)
        return true;
    if (f.what == file_text::failed) {
        // Nothing is known of it: it stays where it is and is looked at again.
        add_line(s.log, f.why + "; it is left as it is");
        return false;
    }
    if (f.what == file_text::ok) {
        if (!_set_aside_next && holds_known_bytes(f.text)) {
            if (at != _path)
                ::unlink(at.c_str());  // the same bytes again: nothing of it is missing
            return true;
        }
        // Records that would take the store past what a start reads are not
        // joined: the store could save nothing any more.
        if (holds_text(f.text) && text_of().size() + f.text.size() > _max_bytes) {
            why = put + "; its records and the store's together are more than the " + std::to_string(_max_bytes) +
                  " bytes a start reads, so it is not read in";
        } else {
            const found what = take(f.text);
            if (what == found::joined) {
                add_line(s.log, put + "; its records are read in");
                read_in = kept = true;
                return true;
            }
            if (what == found::superseded) {
                if (at != _path)
                    ::unlink(at.c_str());  // the store's newer record takes its place
                return true;
            }
            if (what == found::partly) {
                why = put + "; the records that could be read are read in, the rest cannot be read";
                read_in = true;
            } else {
                why = put + " and cannot be read as this store's";
            }
        }
    } else {
        why = f.why;
    }
    const set_aside_result r = set_aside_from(at, _path, why);
    if (r.what == set_aside_result::refused) {
        add_line(s.log, r.note);
        return false;
    }
    add_line(s.log, r.note);
    if (r.what == set_aside_result::moved) {
        s.aside = r.name;
        s.aside_read_in = read_in;
    }
    return true;
}

std::string store_file::make_known(const std::function<std::string()>& text_of, const take_in& take, saved& s) {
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
            // Its own bytes again, a list read in, or a whole record given way to: it is the store's now.
            bool read_in = false, kept = false;
            saved looked;
            if (!take_file(_path, f, text_of, take, looked, read_in, kept))
                return looked.log.empty() ? _path + " cannot be set aside" : looked.log.back();
            s.log.insert(s.log.end(), looked.log.begin(), looked.log.end());
            if (!looked.aside.empty()) {
                s.aside = looked.aside;
                s.aside_read_in = looked.aside_read_in;
                forget_file();
            } else {
                _state = state::known;
                know(mark_from(st), f.text);
            }
            return std::string();
        }
        why = f.why;
    }
    const set_aside_result r = set_aside(_path, why);
    if (r.what == set_aside_result::refused)
        return r.note;
    add_line(s.log, r.note);
    if (r.what == set_aside_result::moved) {
        s.aside = r.name;
        s.aside_read_in = false;
    }
    forget_file();
    return std::string();
}

bool store_file::take_kept(const std::function<std::string()>& text_of, const take_in& take, saved& s) {
    _kept_looked = true;
    const std::string folder = folder_of(_path);
    const std::string prefix = kept_prefix(_path);
    std::vector<std::string> found_names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (is_kept_name(e->d_name, prefix))
                found_names.push_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(found_names.begin(), found_names.end());
    bool any = false;
    for (const std::string& name : found_names) {
        const std::string at = (folder == "." ? std::string() : folder) + name;
        if (std::find(_kept_in.begin(), _kept_in.end(), at) != _kept_in.end())
            continue;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        bool read_in = false, kept = false;
        take_file(at, read_whole_file(at, _max_bytes), text_of, take, s, read_in, kept);
        if (kept)
            _kept_in.push_back(at);
        any = any || read_in;
    }
    return any;
}

bool store_file::read_kept(const take_in& take, std::vector<std::string>& log) {
    turn held(*this);
    if (!held.held())
        return false;
    saved s;
    const bool any = take_kept([] { return std::string(); }, take, s);
    log.insert(log.end(), s.log.begin(), s.log.end());
    return any;
}

int store_file::put_in_place(const std::string& temp, std::string& displaced, bool& look_again, saved& s) {
    displaced.clear();
    look_again = false;
    // The new file goes in under a kept name: what the exchange brings out
    // then stands under it, where no clean-up of temporary files takes it and
    // a start reads it in.
    const std::string folder = folder_of(_path);
    std::string kept = (folder == "." ? std::string() : folder) + kept_prefix(_path) + "XXXXXX";
    std::vector<char> name(kept.begin(), kept.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    kept = name.data();
    if (::rename(temp.c_str(), kept.c_str()) != 0) {
        const int e = errno;
        ::unlink(kept.c_str());
        return e;
    }
    const auto give_up = [&](int e) {
        ::unlink(kept.c_str());  // the new file: nothing is in place of it
        return e;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, _path.c_str(), RENAME_EXCHANGE) == 0) {
            displaced = kept;
            return 0;
        }
        if (errno == ENOENT) {
            if (::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, _path.c_str(), RENAME_NOREPLACE) == 0)
                return 0;
            if (errno == EEXIST)
                continue;  // one appeared meanwhile: exchanged with it next time round
        }
        if (errno != EINVAL && errno != ENOSYS)
            return give_up(errno);
        // A file system that cannot exchange: the place is looked at right
        // before a plain rename, and what is new there is read in first.
        if (first_telling(folder + " exchange", "refused"))
            add_line(s.log, folder + " cannot exchange files; a store's new file replaces the one in place "
                                     "after a look at it");
        file_mark now;
        if (mark_at(_path, now) != 0 || (now.present && (_state != state::known || now != _known))) {
            look_again = true;
            return give_up(ECANCELED);
        }
        return ::rename(kept.c_str(), _path.c_str()) == 0 ? 0 : give_up(errno);
    }
    return give_up(EAGAIN);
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
    const auto fail = [&s](const std::string& why, trouble what, const std::string& where) {
        s.error = why;
        s.why = what;
        s.where = where;
        s.log.push_back(why);
        return s;
    };
    const std::string folder = folder_of(_path);
    if (_state == state::failed)
        return fail(_failed_why + "; the file has not been read, so it is not written over", trouble::not_read,
                    _path);
    turn held(*this);
    if (!held.held()) {
        const int e = errno;
        return fail(held.why(), held.busy() ? trouble::busy : trouble_of(e), held.busy() ? _path : folder);
    }
    if (!_kept_looked) {
        // What a killed writer of this store left: its temporary files go,
        // the lists an earlier save kept are read in.
        remove_own_stale_temp_files(_path);
        take_kept(text_of, take, s);
    }
    std::size_t written_in = 0;
    for (int round = 0;; ++round) {
        const std::string refused = make_known(text_of, take, s);
        if (!refused.empty()) {
            // What is in place could not be examined, or not be moved aside in its folder.
            const int e = errno;
            return fail(refused, trouble_of(e), folder);
        }
        const std::string text = text_of();
        if (text.size() > _max_bytes)
            return fail(_path + ": the records take " + std::to_string(text.size()) + " bytes, more than the " +
                            std::to_string(_max_bytes) + " a start reads; nothing is written",
                        trouble::too_large, _path);
        int error = 0;
        if (!room_for(folder, text.size(), error))
            return fail(folder + " has no room for the " + std::to_string(text.size()) + " bytes of " + _path +
                            "; nothing is written",
                        trouble::no_space, folder);
        struct stat written {};
        std::string displaced;
        bool look_again = false;
        const std::size_t before = _kept_in.size();  // the kept files this write holds
        const bool ok = write_file_at(
            _path, text, owner_only, &written, &error,
            [&](const std::string& temp) { return put_in_place(temp, displaced, look_again, s); });
        bool read_in = false, kept = false;
        if (!displaced.empty()) {
            struct stat st {};
            if (::lstat(displaced.c_str(), &st) != 0)
                displaced.clear();
            else if (S_ISREG(st.st_mode) && same_file(mark_from(st), _known))
                ::unlink(displaced.c_str());  // the file the store knew: its records are in the new one
            else if (take_file(displaced, read_whole_file(displaced, _max_bytes), text_of, take, s, read_in, kept) &&
                     kept)
                _kept_in.push_back(displaced);
        }
        if (!ok && look_again && round < 3)
            continue;  // what was put in place is read in first
        if (!ok) {
            // What is in place now is not known to be nothing (a failed folder
            // sync leaves the new file there): it is examined again next time.
            file_mark after;
            if (mark_at(_path, after) == 0) {
                _known = after;
                if (after.present && after.size == text.size())
                    _known_hash = hash_of(text);
            }
            return fail(_path + " cannot be written: " + std::strerror(error), trouble_of(error), folder);
        }
        _state = state::known;
        know(mark_from(written), text);
        written_in = before;
        if (!read_in)
            break;
        if (round >= 2) {
            // Another program keeps putting files in place: the last one stays
            // where it was kept (a start reads it in), the store's records are in place.
            add_line(s.log, _path + ": the file put in place last is kept as " + displaced);
            break;
        }
    }
    // The kept files read in before the last write are in it, on disk: they go.
    bool removed = false;
    for (std::size_t i = 0; i < written_in; ++i)
        removed = ::unlink(_kept_in[i].c_str()) == 0 || removed;
    _kept_in.erase(_kept_in.begin(), _kept_in.begin() + static_cast<std::ptrdiff_t>(written_in));
    if (removed)
        sync_folder_of(_path);
    s.ok = true;
    return s;
}

}  // namespace wdra
