#include "text/store_file.h"

#include <sys/stat.h>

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

bool store_file::replaced() const {
    if (_state != state::known)
        return false;
    file_mark now;
    return mark_at(_path, now) == 0 && now.present && now != _known;
}

store_file::saved store_file::save(const std::string& text, bool owner_only) {
    saved s;
    if (_state == state::failed) {
        s.error = _failed_why + "; the file has not been read, so it is not written over";
        return s;
    }
    file_mark now;
    const int e = mark_at(_path, now);
    if (e != 0 && !::error_of_the_file(e)) {
        s.error = _path + " cannot be examined: " + std::strerror(e) + "; it is left as it is";
        return s;
    }
    if (_state == state::unknown) {
        // Never read: the store does not care what the file holds, only that
        // nothing unreadable is written over.
        if (!make_way(_path, _set_aside_next, &s.note, &s.aside)) {
            s.error = s.note;
            return s;
        }
    } else if (e != 0 || (now.present && (_set_aside_next || now != _known))) {
        const std::string why = e != 0                ? _path + " cannot be examined: " + std::strerror(e)
                                : _set_aside_next     ? _path + " could not be read"
                                                      : _path + " was put in place since it was last read or written";
        const set_aside_result r = set_aside(_path, why);
        s.note = r.note;
        s.aside = r.name;
        if (r.what == set_aside_result::refused) {
            s.error = r.note;
            return s;
        }
    }
    // Whatever was there is read, gone or set aside.
    _state = state::known;
    _known = file_mark();
    _set_aside_next = false;
    struct stat written {};
    int error = 0;
    if (!write_file_at(_path, text, owner_only, &written, &error)) {
        s.error = _path + " cannot be written: " + std::strerror(error);
        // What is in place now is not known to be nothing (a failed folder
        // sync leaves the new file there): it is examined again next time.
        file_mark after;
        if (mark_at(_path, after) == 0)
            _known = after;
        return s;
    }
    _known = mark_from(written);
    s.ok = true;
    return s;
}

}  // namespace wdra
