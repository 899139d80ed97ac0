// The store's files beside its file: what a save that did not finish left
// under a kept name, recovered before a read hands its records to anyone
// (load, take_kept), and the hold that keeps what a save could not write.
#include "text/store_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "text/store_file_parts.h"

namespace wdra {

using namespace store_parts;

namespace {

bool alnum6(const std::string& name, std::size_t at) {
    return name.size() == at + 6 && std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at), name.end(),
                                                [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Whether `name` is a kept name of the store; `expected` and `has_expected`
// the hash it carries.
bool is_kept_name(const std::string& name, const std::string& prefix, std::uint64_t& expected, bool& has_expected) {
    has_expected = false;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::size_t at = prefix.size();
    if (alnum6(name, at))
        return true;
    if (name.size() != at + 16 + 1 + 6 || name[at + 16] != '.' || !alnum6(name, at + 17))
        return false;
    const std::string hex = name.substr(at, 16);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        return false;
    expected = std::strtoull(hex.c_str(), nullptr, 16);
    has_expected = true;
    return true;
}

struct kept_name {
    std::string at;
    std::uint64_t expected = 0;
    bool has_expected = false;
};

// The kept files of the store at `path`, in name order (regular files only).
std::vector<kept_name> kept_files_of(const std::string& path) {
    const std::string folder = folder_of(path);
    const std::string prefix = kept_prefix(path);
    std::vector<kept_name> all;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            kept_name k;
            if (!is_kept_name(e->d_name, prefix, k.expected, k.has_expected))
                continue;
            k.at = in_folder(folder, e->d_name);
            struct stat st {};
            if (::lstat(k.at.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                all.push_back(k);
        }
        ::closedir(dir);
    }
    std::sort(all.begin(), all.end(), [](const kept_name& a, const kept_name& b) { return a.at < b.at; });
    return all;
}

}  // namespace

store_file::loaded store_file::load(const std::function<found(const std::string&)>& place,
                                    const std::function<std::string()>& text, const take_in& take,
                                    bool owner_only) {
    loaded l;
    const auto read_place = [&] {
        l.file = read();
        if (l.file.what == file_text::ok || l.file.what == file_text::missing) {
            const found f = place(l.file.what == file_text::ok ? l.file.text : std::string());
            if (f == found::damaged || f == found::partly)
                damaged();
        }
    };
    const bool in_change = _lock.turns > 0;
    if (!in_change && kept_files_of(_path).empty()) {
        read_place();  // nothing left over: a save puts a whole new file in place, so a read needs no turn
        l.recovery.ok = true;
        return l;
    }
    // Kept files are leftovers only while no save holds the turn.
    turn held(*this);
    if (!held.held()) {
        read_place();
        l.recovery.ok = true;
        _leftovers_waiting = true;
        add_line(l.recovery.log, held.why() + "; what a save left beside " + _path + " waits for the next change");
        return l;
    }
    _leftovers_waiting = false;
    read_place();
    if (_read_failed)
        return l;
    l.recovered = true;
    const std::size_t before = _taken_kept.size();
    const bool went = take_kept(_taken_kept, old_by_read(), false, text, take, l.recovery);
    // Records read in (also from a list set aside in part) are written at once.
    const bool write = _taken_kept.size() > before || l.recovery.aside_read_in;
    if (in_change || !write) {
        // The change's save writes what was joined; a removal alone is made
        // to last by the folder's sync.
        l.recovery.ok = !went || sync_folder_of(_path);
        if (!l.recovery.ok)
            add_line(l.recovery.log, folder_of(_path) + " cannot be synced after a save's leftovers went: " +
                                         std::strerror(errno));
        return l;
    }
    saved s = save(text, take, owner_only);
    s.log.insert(s.log.begin(), l.recovery.log.begin(), l.recovery.log.end());
    if (s.aside.empty()) {
        s.aside = l.recovery.aside;
        s.aside_read_in = l.recovery.aside_read_in;
    }
    l.recovery = std::move(s);
    return l;
}

store_file::old_bytes store_file::old_by_read() const {
    if (!_read_in_turn)
        return old_bytes::unseen;
    return _known.present && !_set_aside_next ? old_bytes::in_place : old_bytes::newest;
}

bool store_file::take_kept(std::vector<kept_file>& kept, old_bytes old, bool only_old,
                           const std::function<std::string()>& text_of, const take_in& take, saved& s) {
    bool went = false;
    for (const kept_name& k : kept_files_of(_path)) {
        const file_text f = read_whole_file(k.at, _max_bytes);
        const bytes_id id = id_of(f.text);
        if (f.what == file_text::ok && std::any_of(kept.begin(), kept.end(), [&](const kept_file& t) {
                return t.at == k.at && t.id == id;
            }))
            continue;  // read in by an earlier save that could not write it: the store holds it
        // Beside a place cut or gone, the old bytes are the last whole copy of
        // the records: they go only once the place was read as the store's text.
        const bool old_file = f.what == file_text::ok && k.has_expected && id.hash == k.expected;
        if (old_file ? old == old_bytes::unseen : only_old)
            continue;
        if (f.what == file_text::ok && k.at == _held.at && id == _held.id)
            continue;  // the store's own hold: what it holds, and a record removed since must not come back
        const std::uint64_t* expected = old == old_bytes::in_place && k.has_expected ? &k.expected : nullptr;
        switch (take_found(k.at, whence::left_over, f, expected, text_of, take, s)) {
        case taken::read_in:
            kept.push_back({k.at, id});
            break;
        case taken::own:
        case taken::given_way:
        case taken::set_aside:
        case taken::partly:
            went = went || f.what != file_text::missing;
            break;
        case taken::refused:
            break;
        }
    }
    return went;
}

bool store_file::hold(const std::string& text, bool owner_only, std::string* why) {
    const bytes_id id = id_of(text);
    if (!_held.at.empty() && id == _held.id)
        return true;  // held already (or read into the place by another process's load)
    // A full disk is not written to again at every try only to fail at the end.
    if (no_room_for(text.size())) {
        if (why)
            *why = folder_of(_path) + " has no room for the " + std::to_string(text.size()) + " bytes " + _path +
                   " lacks; nothing is kept beside it";
        return false;
    }
    // Named after the bytes last read in place: a load never takes these
    // bytes for the store's old file, whose records the place holds.
    const std::string prefix =
        in_folder(folder_of(_path), kept_prefix(_path) + (_known.present ? hex16(_known.hash) + "." : ""));
    std::string at;
    int error = 0;
    // Each hold under a name of its own, never renamed over: a load that read
    // the last one removes that one only, not a newer one under its name.
    const bool ok = write_file_at(prefix + "hold", text, owner_only, nullptr, &error, [&](const std::string& temp) {
        static const char letters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        std::random_device dice;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix;
            for (int i = 0; i < 6; ++i)
                name += letters[dice() % (sizeof letters - 1)];
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
                at = name;
                return 0;
            }
            if (errno == EEXIST)
                continue;
            if (errno != EINVAL && errno != ENOSYS)
                return errno;
            // A file system that cannot rename without replacing: a link fails on a name taken.
            if (::link(temp.c_str(), name.c_str()) == 0) {
                ::unlink(temp.c_str());
                at = name;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    });
    if (!ok) {
        note_write_error(error);
        if (why)
            *why = _path + ": what could not be saved cannot be kept beside it either: " + std::strerror(error);
        return false;
    }
    // The hold before goes; the folder is synced so that a power cut brings no removed record back.
    if (!_held.at.empty() && ::unlink(_held.at.c_str()) == 0)
        sync_folder_of(_path);
    _held = {at, id};
    return true;
}

}  // namespace wdra
