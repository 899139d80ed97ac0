// The one way a store keeps its records in a file: it reads the file whole and
// writes it whole, and never loses a file it has not read.
//
// Only what the file itself shows costs it its place: damaged text (the
// store's verdict), a kind that is not a regular file, a size past the read
// limit, no permission. Such a file is set aside under the first free ".bad"
// name (set_aside.h) before the new one is written. A file put in the store's
// place since the store read or wrote it last (another program, a restore, a
// second copy of the program) is set aside the same way: the store never read
// it, so writing over it would lose it. A passing error of this process (out
// of descriptors or memory, interrupted, an I/O error) changes nothing on disk:
// the read or save fails with its reason and may be tried again.
//
// A save reports success only when the new file and its name are on disk: the
// file is synced, renamed over the old one, and the folder synced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/text_utls.h"

namespace wdra {

// Which file stands in a place: what a store read or wrote there last.
struct file_mark {
    bool present = false;  // false: there was no file
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const file_mark& o) const {
        return present == o.present &&
               (!present || (device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns));
    }
    bool operator!=(const file_mark& o) const { return !(*this == o); }
};

class store_file {
public:
    // `path` is UTF-8; `max_bytes` the read limit (a test may give a small one).
    explicit store_file(std::string path, std::size_t max_bytes = max_store_bytes);

    const std::string& path() const { return _path; }
    std::size_t max_bytes() const { return _max_bytes; }

    // Reads the file whole. ok: the bytes are in `text`; missing: there is no
    // file. Both make it the file this store knows. unreadable: the file
    // itself cannot be read (it is set aside at the next save). failed: a
    // passing error; nothing is known, and saves are refused until a read
    // succeeds. `why` says what went wrong, for a log line.
    file_text read();

    // The store could not make sense of the text read() gave: the file is set
    // aside at the next save.
    void damaged() { _set_aside_next = true; }

    // Whether the last read failed for a passing reason, so that a save
    // would write over records the store has not read.
    bool read_failed() const { return _state == state::failed; }

    // Whether a file stands in the store's place that is not the one it read
    // or wrote last. False also when that cannot be told (a passing error).
    bool replaced() const;

    struct saved {
        bool ok = false;
        std::string note;   // a log line when a file was set aside or could not be
        std::string aside;  // the name a file in the place was set aside under, when one was
        std::string error;  // why it was not saved
    };
    // Writes `text` as the whole file (0600 for a new file when `owner_only`;
    // an existing regular file keeps its mode, narrowed to the owner when
    // `owner_only`). What is in the place and was not read (above) is set aside
    // first; when it cannot be, nothing is written.
    saved save(const std::string& text, bool owner_only = false);

private:
    enum class state { unknown, known, failed };
    std::string _path;
    std::size_t _max_bytes;
    state _state = state::unknown;  // unknown: never read; a save takes a readable file as read
    file_mark _known;                // the file last read or written, when `known`
    bool _set_aside_next = false;    // unreadable or damaged
    std::string _failed_why;
};

// The mark of the file at `path` (a link is followed, as readers do). False
// with `why` on a passing error; a missing file gives a mark that is not
// present.
bool mark_of(const std::string& path, file_mark& mark, std::string* why = nullptr);

}  // namespace wdra
