// The one way a store keeps its records in a file: it reads the file whole and
// writes it whole, takes turns with the other processes that write it, and
// never loses a file it finds in its place.
//
// A save takes the store's turn (an exclusive lock on the hidden
// ".<file>.lock", waited for a bounded time), looks at the file in place and,
// when it is not the one the store read or wrote last, makes it the store's
// own first: the same bytes are the same file; a file the store can read is
// handed to the store, which joins its records to its own (a restore) or lets
// its newer whole record supersede it; only a file that cannot be read as the
// store's (damaged text, the store's verdict; a kind that is not a regular
// file, a size past the read limit, no permission, or records too many to
// join with the store's) is set aside under the first free ".bad" name
// (set_aside.h). The new file is then written beside it, synced and put in
// place by an exchange, so a file another program put in place meanwhile
// comes out whole under a kept name (".<file>.kept.XXXXXX") and is treated
// the same way; a list read in from it stays under that name until a write
// holds its records, and a start reads in what a killed save left there
// (read_kept). Where the file system cannot exchange, the place is looked at
// again right before a plain rename.
//
// A passing error of this process (out of descriptors or memory,
// interrupted, an I/O error) changes nothing on disk: the read or save fails
// with its reason and may be tried again. So does a turn that cannot be
// taken in time, a folder without room for the text, and a text larger than
// the read limit (a start could not read it). A save reports success only
// when the new file and its name are on disk.
//
// Not safe for two threads at once: the store's own mutex guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "text/file_io.h"

namespace wdra {

// Which file stands in a place: what a store read or wrote there last.
struct file_mark {
    bool present = false;  // false: there was no file
    std::uint64_t device = 0, inode = 0, size = 0;
    // The change time too: a rewrite in place can put the modification time
    // back (rsync --inplace -t), never the change time.
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const file_mark& o) const {
        return present == o.present && (!present || (device == o.device && inode == o.inode && size == o.size &&
                                                     mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns));
    }
    bool operator!=(const file_mark& o) const { return !(*this == o); }
};

// What a store makes of a file it finds in its place (the text as it is).
enum class found {
    joined,      // its records are the store's now: the next text holds them
    partly,      // the records that could be read joined; the rest cannot be: set aside whole
    superseded,  // a whole record of the store's kind; the store's newer one takes its place
    damaged,     // not the store's text: it is set aside, not written over
};
using take_in = std::function<found(const std::string& text)>;

class store_file {
public:
    // `path` is UTF-8; `max_bytes` the read limit (a test may give a small one).
    explicit store_file(std::string path, std::size_t max_bytes = max_store_bytes);
    // A copy knows what the original knows; a turn stays with the original.

    const std::string& path() const { return _path; }
    std::size_t max_bytes() const { return _max_bytes; }
    // The file its writers take turns on.
    std::string lock_path() const { return turn_lock_of(_path); }

    // How long a save waits for another writer's turn to end (a writer that
    // is stopped or hangs on a network disk must not stop this process).
    // After a wait that ran out, saves do not wait until a turn is taken.
    static constexpr std::chrono::milliseconds default_turn_wait{2000};
    void set_turn_wait(std::chrono::milliseconds wait) { _turn_wait = wait; }

    // Reads the file whole. ok: the bytes are in `text`; missing: there is no
    // file. Both make it the file this store knows. unreadable: the file
    // itself cannot be read (it is set aside at the next save). failed: a
    // passing error; nothing is known, and saves are refused until a read
    // succeeds. `why` says what went wrong, for a log line.
    file_text read();

    // The store could not make sense of the text read() gave: the file is set
    // aside at the next save.
    void damaged() { _set_aside_next = true; }

    // Reads in the lists that earlier saves kept because another program put
    // them in place while they wrote (a save killed before it wrote them
    // leaves them too): each is handed to `take`; one read in is removed once
    // a save has written its records, one that cannot be read is set aside.
    // Takes the turn (when it cannot, the next save reads them). True when
    // records were read in: the store should save. `log` gets the lines to log.
    bool read_kept(const take_in& take, std::vector<std::string>& log);

    // Whether the last read failed for a passing reason, so that a save
    // would write over records the store has not read.
    bool read_failed() const { return _state == state::failed; }
    // Whether the file in place could not be read (unreadable or damaged) and
    // waits to be set aside by a save.
    bool set_aside_pending() const { return _set_aside_next; }

    // The store's turn: while one is held no other process of ours changes
    // the file. A store whose change depends on the file's records (remove
    // one) holds it across read, change and save; save() takes one itself
    // when none is held. Turns nest.
    class turn {
    public:
        explicit turn(store_file& file);
        ~turn();
        turn(const turn&) = delete;
        turn& operator=(const turn&) = delete;
        bool held() const { return _held; }
        const std::string& why() const { return _why; }  // when not held
        bool busy() const { return _busy; }               // another writer held it past the wait

    private:
        store_file& _file;
        bool _held = false;
        bool _busy = false;
        std::string _why;
    };

    // What kept a save from the disk, for words a player understands.
    enum class trouble {
        none,
        no_permission,  // the folder or the file may not be written (also a read-only file system)
        no_space,       // the disk is full
        no_folder,      // the folder is not there
        busy,           // another program holds the store's turn
        too_large,      // the records are more than a start reads
        not_read,       // the file could not be read; it is not written over
        other,
    };
    struct saved {
        bool ok = false;
        std::vector<std::string> log;  // the lines to log, each once: what was set aside, read in or refused
        std::string aside;             // the name a file in the place was last set aside under, when one was
        bool aside_read_in = false;    // what could be read of that file was read in
        std::string error;             // why it was not saved (also in `log`)
        trouble why = trouble::none;   // when not saved
        std::string where;             // when not saved: the file or folder that could not be written
    };
    // Writes `text()` as the whole file (0600 for a new file when
    // `owner_only`; an existing regular file keeps its mode, narrowed to the
    // owner when `owner_only`). A file in the place that is not the one last
    // read or written is handed to `take` first (above); `text` is asked
    // for after that, and again when a file put in place during the write
    // was joined.
    saved save(const std::function<std::string()>& text, const take_in& take, bool owner_only = false);
    // A store of one whole record: its newer record takes the place of a
    // file in place that `ours` accepts (when not given, every readable
    // one); a file `ours` refuses is damaged.
    saved save(const std::string& text, bool owner_only = false,
               const std::function<bool(const std::string&)>& ours = nullptr);

private:
    enum class state { unknown, known, failed };
    // Makes the file in place one the store knows, or sets it aside; the
    // reason when nothing may be written (else empty).
    std::string make_known(const std::function<std::string()>& text_of, const take_in& take, saved& s);
    // What a file that stands at `at` (`f` as it was read) but is not known to
    // the store becomes: its own bytes again, read in, given way to and
    // removed, or set aside; false when it could be neither read nor set
    // aside. `read_in`: records of it joined the store's (also when the rest
    // of it was set aside); `kept`: it was read in whole and stays at `at`.
    bool take_file(const std::string& at, const file_text& f, const std::function<std::string()>& text_of,
                   const take_in& take, saved& s, bool& read_in, bool& kept);
    // Reads in the kept files not yet read in (the turn is held).
    bool take_kept(const std::function<std::string()>& text_of, const take_in& take, saved& s);
    // Puts the written temporary file in place (write_file_at's `place`).
    int put_in_place(const std::string& temp, std::string& displaced, bool& look_again, saved& s);
    // Whether `text` is the bytes the store read or wrote last.
    bool holds_known_bytes(const std::string& text) const;
    void know(const file_mark& mark, const std::string& text);
    // Nothing the store knows stands in its place any more.
    void forget_file();
    bool lock(std::string& why, bool& busy);
    void unlock();

    // The descriptor of the held turn: a copy of the store holds none.
    struct turn_lock {
        int fd = -1;
        int turns = 0;
        turn_lock() = default;
        turn_lock(const turn_lock&) {}
        turn_lock& operator=(const turn_lock&) {
            release();
            return *this;
        }
        ~turn_lock() { release(); }
        void release();
    };

    std::string _path;
    std::size_t _max_bytes;
    state _state = state::unknown;  // unknown: never read; what is in place is examined at a save
    file_mark _known;                // the file last read or written, when `known`
    std::size_t _known_hash = 0;     // of its bytes, when present
    bool _set_aside_next = false;    // unreadable or damaged
    std::string _failed_why;
    std::chrono::milliseconds _turn_wait = default_turn_wait;
    bool _busy = false;          // the last wait for the turn ran out
    bool _kept_looked = false;   // the kept files in the folder were looked at
    std::vector<std::string> _kept_in;  // kept files read in, removed once a write holds them
    turn_lock _lock;
};

// The mark of the file at `path` (a link is followed, as readers do). False
// with `why` on a passing error; a missing file gives a mark that is not
// present.
bool mark_of(const std::string& path, file_mark& mark, std::string* why = nullptr);

}  // namespace wdra
