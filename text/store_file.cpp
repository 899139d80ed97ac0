#include "text/store_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "text/repeat_note.h"
#include "text/set_aside.h"
#include "text/store_file_parts.h"

namespace wdra {

using namespace store_parts;

namespace {

// FNV-1a: the same in every process and every build, so a kept name's hash
// made by one process is understood by the next start.
std::uint64_t hash_bytes(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

// The folders where a write of this process last failed for want of room,
// and when: shared by all its stores, which run on several threads.
std::mutex full_folders_lock;
std::map<std::string, std::chrono::steady_clock::time_point> full_folders;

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

}  // namespace

namespace store_parts {

std::string hex16(std::uint64_t v) {
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
    return out;
}

void add_line(std::vector<std::string>& log, const std::string& line) {
    if (!line.empty())
        log.push_back(line);
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string in_folder(const std::string& folder, const std::string& name) {
    return (folder == "." ? std::string() : folder) + name;
}

std::string kept_prefix(const std::string& path) { return "." + name_of(path) + ".kept."; }

bool room_for(const std::string& folder, std::size_t bytes) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0 || fs.f_blocks == 0)
        return true;
    const unsigned long long unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    const unsigned long long free_bytes = static_cast<unsigned long long>(fs.f_bavail) * unit;
    // The new file's blocks, and a block of the folder for its name.
    return free_bytes >= ((bytes + unit - 1) / unit + 1) * unit;
}

}  // namespace store_parts

bytes_id id_of(const std::string& bytes) {
    bytes_id id;
    id.present = true;
    id.size = bytes.size();
    id.hash = hash_bytes(bytes);
    return id;
}

bool mark_of(const std::string& path, file_mark& mark, std::string* why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mark = mark_from(st);
        return true;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        mark = file_mark();
        return true;
    }
    if (why)
        *why = path + " cannot be examined: " + std::strerror(errno);
    return false;
}

store_file::store_file(std::string path, std::size_t max_bytes) : _path(std::move(path)), _max_bytes(max_bytes) {}

file_text store_file::read() {
    file_text f = read_whole_file(_path, _max_bytes);
    if (f.what == file_text::failed) {
        _read_failed = true;
        _failed_why = f.why;
        _read_in_turn = false;
        return f;
    }
    _read_failed = false;
    _read_in_turn = _lock.turns > 0;
    // The store's memory is the file now: what it read in from kept files
    // before is not in it any more.
    _taken_kept.clear();
    _tried = bytes_id();
    _known = f.what == file_text::ok ? id_of(f.text) : bytes_id();
    // Whatever unreadable thing stands there goes aside before anything is written.
    _set_aside_next = f.what == file_text::unreadable;
    if (f.what != file_text::unreadable)
        failure_cleared(_path);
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
    // A store without a file name has no folder of its own: its lock would
    // land in whatever folder the process runs in.
    if (_path.empty() || _path.back() == '/') {
        errno = ENOENT;
        why = "the store has no file name (\"" + _path + "\"); nothing is written";
        return false;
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
    // Short tries up to the bound, as a busy handler does: a writer that
    // holds the turn most of the time still lets it go often enough, and a
    // stopped one costs this save the bound and nothing more.
    using clock = std::chrono::steady_clock;
    const clock::time_point until = clock::now() + _turn_wait;
    int e = 0;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            e = 0;
            break;
        }
        e = errno;
        if (e == EINTR)
            continue;
        const clock::time_point now = clock::now();
        if (e != EWOULDBLOCK || now >= until)
            break;
        std::this_thread::sleep_for(std::min<clock::duration>(std::chrono::milliseconds(1), until - now));
    }
    if (e != 0) {
        ::close(fd);
        if (e == EWOULDBLOCK) {
            busy = true;
            why = name + " is held by another program past " + std::to_string(_turn_wait.count()) +
                  " ms; nothing is written";
        } else {
            why = name + " cannot be locked: " + std::strerror(e) + "; nothing is written";
        }
        errno = e;
        return false;
    }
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
    if (_lock.turns > 0 && --_lock.turns == 0) {
        _lock.release();
        _read_in_turn = false;  // another process may change the file now
    }
}

store_file::turn::turn(store_file& file) : _file(file) { _held = _file.lock(_why, _busy); }

store_file::turn::~turn() {
    if (_held)
        _file.unlock();
}

// ---------------------------------------------------------------- saves

store_file::taken store_file::take_found(const std::string& at, whence from, const file_text& f,
                                         const std::uint64_t* expected,
                                         const std::function<std::string()>& text_of, const take_in& take,
                                         saved& s) {
    if (f.what == file_text::missing)
        return taken::own;
    if (f.what == file_text::failed) {
        // Nothing is known of it: it stays where it is and is looked at again.
        add_line(s.log, f.why + "; it is left as it is");
        return taken::refused;
    }
    const bool in_place = from == whence::place;
    const std::string put = in_place                   ? _path + " was put in place by another program"
                            : from == whence::displaced ? _path + ": " + at + " came out of its place during a save"
                                                        : _path + ": " + at + " holds records of a save that did not finish";
    std::string why = f.why;
    bool read_in = false;
    if (f.what == file_text::ok) {
        const bytes_id id = id_of(f.text);
        if ((expected && id.hash == *expected) || own(id)) {
            if (!in_place)
                ::unlink(at.c_str());  // the store's own bytes: nothing of them is missing
            return taken::own;
        }
        const std::string now = text_of();
        const std::size_t room = now.size() < _max_bytes ? _max_bytes - now.size() : 0;
        switch (take(f.text, room)) {
        case found::joined:
            add_line(s.log, put + (from == whence::left_over ? "; they are read back in" : "; its records are read in"));
            return taken::read_in;
        case found::superseded:
            if (!in_place)
                ::unlink(at.c_str());  // the store's newer record takes its place
            return taken::given_way;
        case found::partly:
            why = put + "; the records that could be read are read in, the rest cannot be read";
            read_in = true;
            break;
        case found::too_large:
            why = put + "; its records and the store's together are more than the " + std::to_string(_max_bytes) +
                  " bytes a start reads, so it is not read in";
            break;
        case found::damaged:
            why = put + " and cannot be read as this store's";
            break;
        }
    }
    const set_aside_result r = set_aside_from(at, _path, why);
    add_line(s.log, r.note);
    if (r.what == set_aside_result::refused)
        return taken::refused;
    if (r.what == set_aside_result::moved) {
        s.aside = r.name;
        s.aside_read_in = read_in;
    }
    return read_in ? taken::partly : taken::set_aside;
}

bool store_file::look_at_place(bytes_id& expected, const std::function<std::string()>& text_of,
                               const take_in& take, saved& s, std::string& refused) {
    expected = bytes_id();
    const file_text f = read_whole_file(_path, _max_bytes);
    if (f.what == file_text::missing) {
        _set_aside_next = false;
        return true;
    }
    if (f.what == file_text::failed) {
        refused = f.why + "; it is left as it is";
        return false;
    }
    const bytes_id id = f.what == file_text::ok ? id_of(f.text) : bytes_id();
    if (f.what == file_text::ok && _set_aside_next && id == _known)
        return set_aside_read(expected, s, refused);  // the store's own verdict on the bytes it read: they go aside
    saved looked;
    switch (take_found(_path, whence::place, f, nullptr, text_of, take, looked)) {
    case taken::own:
    case taken::read_in:
    case taken::given_way:
        // The store has read them: they are its own now.
        _known = expected = id;
        break;
    case taken::set_aside:
    case taken::partly:
        _known = bytes_id();
        break;
    case taken::refused:
        refused = looked.log.empty() ? _path + " cannot be set aside" : looked.log.back();
        return false;
    }
    _set_aside_next = false;
    s.log.insert(s.log.end(), looked.log.begin(), looked.log.end());
    if (!looked.aside.empty()) {
        s.aside = looked.aside;
        s.aside_read_in = looked.aside_read_in;
    }
    return true;
}

bool store_file::set_aside_read(bytes_id& expected, saved& s, std::string& refused) {
    expected = _known;
    // What the store could not read goes aside before anything is written.
    if (!_set_aside_next)
        return true;
    const set_aside_result r = set_aside(_path, _path + " could not be read");
    if (r.what == set_aside_result::refused) {
        refused = r.note;
        return false;
    }
    add_line(s.log, r.note);
    if (r.what == set_aside_result::moved) {
        s.aside = r.name;
        s.aside_read_in = false;
    }
    expected = _known = bytes_id();
    _set_aside_next = false;
    return true;
}

int store_file::put_in_place(const std::string& temp, const bytes_id& expected, std::string& displaced,
                             file_text& f, bool& placed, saved& s) {
    displaced.clear();
    placed = false;
    // The new file goes in under a kept name that carries the hash of the
    // bytes it should bring out: what the exchange brings out then stands
    // under it, where no clean-up of temporary files takes it, and whoever
    // finds it tells the store's old bytes from another program's.
    const std::string folder = folder_of(_path);
    std::string kept = in_folder(folder, kept_prefix(_path) + (expected.present ? hex16(expected.hash) + "." : "") +
                                             "XXXXXX");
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
            placed = true;
            f = read_whole_file(kept, _max_bytes);
            if (f.what == file_text::missing)
                return 0;
            if (f.what == file_text::ok) {
                const bytes_id out = id_of(f.text);
                if (out == expected || own(out)) {
                    ::unlink(kept.c_str());  // the store's old file: its records are in the new one
                    return 0;
                }
            }
            displaced = kept;
            return 0;
        }
        if (errno == ENOENT) {
            if (::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, _path.c_str(), RENAME_NOREPLACE) == 0) {
                placed = true;
                return 0;
            }
            if (errno == EEXIST)
                continue;  // one appeared meanwhile: exchanged with it next time round
        }
        if (errno != EINVAL && errno != ENOSYS)
            return give_up(errno);
        // A file system that cannot exchange: the place is read again right
        // before a plain rename; anything new there is read in first.
        if (first_telling(folder + " exchange", "refused"))
            add_line(s.log, folder + " cannot exchange files; a store's new file replaces the one in place "
                                     "after a look at it");
        const file_text now = read_whole_file(_path, _max_bytes);
        const bool as_left = now.what == file_text::missing ? !expected.present
                                                            : now.what == file_text::ok && id_of(now.text) == expected;
        if (!as_left)
            return give_up(ECANCELED);
        if (::rename(kept.c_str(), _path.c_str()) != 0)
            return give_up(errno);
        placed = true;
        return 0;
    }
    return give_up(EAGAIN);
}

bool store_file::no_room_for(std::size_t bytes) const {
    const std::string folder = folder_of(_path);
    {
        std::lock_guard<std::mutex> hold(full_folders_lock);
        const auto at = full_folders.find(folder);
        if (at == full_folders.end() || std::chrono::steady_clock::now() - at->second >= _no_room_pause)
            return false;
    }
    return !room_for(folder, bytes);
}

void store_file::note_write_error(int error) {
    if (trouble_of(error) != trouble::no_space)
        return;
    std::lock_guard<std::mutex> hold(full_folders_lock);
    full_folders[folder_of(_path)] = std::chrono::steady_clock::now();
}

store_file::saved store_file::save(const std::string& text, bool owner_only,
                                   const std::function<bool(const std::string&)>& ours) {
    return save([&text] { return text; },
                [&ours](const std::string& old, std::size_t) {
                    return !ours || ours(old) ? found::superseded : found::damaged;
                },
                owner_only);
}

store_file::saved store_file::save(const std::function<std::string()>& text_of, const take_in& take,
                                   bool owner_only) {
    saved s;
    const auto fail = [this, &s](const std::string& why, trouble what, const std::string& where) {
        _read_in_turn = false;  // a change tried again in this turn looks at the place first
        s.error = why;
        s.why = what;
        s.where = where;
        s.log.push_back(why);
        return s;
    };
    const std::string folder = folder_of(_path);
    if (_read_failed)
        return fail(_failed_why + "; the file has not been read, so it is not written over", trouble::not_read,
                    _path);
    turn held(*this);
    if (!held.held()) {
        const int e = errno;
        return fail(held.why(), held.busy() ? trouble::busy : trouble_of(e), held.busy() ? _path : folder);
    }
    if (!_swept) {
        remove_own_stale_temp_files(_path);  // what a killed writer of this store left
        _swept = true;
    }
    // The kept files this save has read in, in the order read: the first
    // `on_disk` are in the file once a write went through. Those a load in
    // this turn read in are in the store's records already.
    std::vector<kept_file> kept = _taken_kept;
    const old_bytes old = old_by_read();
    take_kept(kept, old, false, text_of, take, s);
    _leftovers_waiting = false;  // what stood beside the file is judged now
    std::size_t on_disk = 0;
    for (int round = 0; round < 3; ++round) {
        bytes_id expected;
        std::string refused;
        const bool looked = round == 0 && _read_in_turn ? set_aside_read(expected, s, refused)
                                                        : look_at_place(expected, text_of, take, s, refused);
        if (!looked) {
            const int e = errno;
            _taken_kept = kept;
            return fail(refused, trouble_of(e), folder);
        }
        if (round == 0 && old == old_bytes::unseen)
            take_kept(kept, expected.present ? old_bytes::in_place : old_bytes::newest, true, text_of, take, s);
        const std::string text = text_of();
        const std::size_t in_text = kept.size();
        if (text.size() > _max_bytes) {
            _taken_kept = kept;
            return fail(_path + ": the records take " + std::to_string(text.size()) + " bytes, more than the " +
                            std::to_string(_max_bytes) + " a start reads; nothing is written",
                        trouble::too_large, _path);
        }
        if (no_room_for(text.size())) {
            _taken_kept = kept;
            return fail(folder + " has no room for the " + std::to_string(text.size()) + " bytes of " + _path +
                            "; nothing is written",
                        trouble::no_space, folder);
        }
        std::string displaced;
        file_text out;
        bool placed = false;
        int error = 0;
        const bool ok = write_file_at(_path, text, owner_only, nullptr, &error, [&](const std::string& temp) {
            return put_in_place(temp, expected, displaced, out, placed, s);
        });
        if (!ok) {
            // Nothing the store knows changes, but for the text it tried:
            // found in place later, those bytes are its own.
            if (placed)
                _tried = id_of(text);
            if (error == ECANCELED && round < 2)
                continue;  // another program put a file in place: it is read first
            note_write_error(error);
            _taken_kept = kept;
            return fail(_path + " cannot be written: " + std::strerror(error), trouble_of(error), folder);
        }
        _known = id_of(text);
        _tried = bytes_id();
        _set_aside_next = false;
        {
            std::lock_guard<std::mutex> hold(full_folders_lock);
            full_folders.erase(folder);
        }
        on_disk = in_text;
        if (displaced.empty())
            break;
        // Another program's file came out of the place: read in and written
        // once more; the one that comes out last stays kept for the next save.
        const taken t = take_found(displaced, whence::displaced, out, nullptr, text_of, take, s);
        if (t == taken::read_in)
            kept.push_back({displaced, id_of(out.text)});
        else if (t != taken::partly)
            break;
    }
    // The kept files whose records the file on disk holds go, and the folder
    // is synced before the save counts: a power cut must not bring them back.
    bool removed = false;
    for (std::size_t i = 0; i < on_disk; ++i)
        removed = ::unlink(kept[i].at.c_str()) == 0 || removed;
    // What the store held beside the file is in its text, or was removed from it since.
    if (!_held.at.empty())
        removed = ::unlink(_held.at.c_str()) == 0 || removed;
    _held = kept_file();
    _taken_kept.assign(kept.begin() + static_cast<std::ptrdiff_t>(on_disk), kept.end());
    if (removed && !sync_folder_of(_path)) {
        const int e = errno;
        return fail(folder + " cannot be synced after the kept files went: " + std::strerror(e), trouble_of(e),
                    folder);
    }
    s.ok = true;
    return s;
}

}  // namespace wdra
