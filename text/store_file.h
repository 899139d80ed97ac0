// The one way a store keeps its records in a file: it reads the file whole and
// writes it whole, takes turns with the other processes that write it, and
// never loses a file it finds in its place.
//
// A change is one turn, as git's lock files and SQLite's busy handler have
// it: take the store's turn (an exclusive lock on the hidden ".<file>.lock",
// tried every millisecond up to a bound), read the file once, apply this one
// change, write a temporary file, sync it, put it in place, sync the folder,
// answer. Every file a change finds is judged by its bytes: the store's own
// bytes (what it read or wrote last, or tried to write) go without a word;
// anything else is another program's and is handed to the store (a store of
// records joins its records, a store of one whole record lets its newer one
// take the place), or set aside under the first free ".bad" name when it
// cannot be read as the store's (set_aside.h), or would take the store past
// what a start reads.
//
// The new file goes in by an exchange, so that a file another program put in
// place meanwhile comes out whole. It comes out under a kept name,
// ".<file>.kept.<hash>.XXXXXX", that carries the hash of the bytes the save
// expected to find there (what it read in place: their records are in the
// new file). A kept file that stands there while no save holds the turn was
// left by a save that did not finish (killed, or a power cut): the store
// alone recovers it, as SQLite rolls a hot journal back, under the turn and
// before its records reach anyone (load()). The bytes its name expected are
// the store's old file: they go once the place was read as the store's text,
// and beside a place that is missing or cannot be read they are the newest
// records there are, read in as others are and written at once. A
// kept file read in goes only once a write holds its records, and the folder
// is synced after it went before that write counts. Where the file system
// cannot exchange, the place is read again right before a plain rename.
//
// A failed save changes nothing the store knows: the next change reads what
// is in place. A passing error of this process (out of descriptors or memory,
// interrupted, an I/O error) changes nothing on disk. A save reports success
// only when the new file and its name are on disk.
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

// What a store makes of a file it finds in its place or kept beside it (the
// text as it is; `room`: how many bytes the store's text may still grow by
// before a start could not read it).
enum class found {
    joined,      // its records are the store's now: the next text holds them
    partly,      // the records that could be read joined; the rest cannot be: set aside whole
    superseded,  // a whole record of the store's kind; the store's newer one takes its place
    damaged,     // not the store's text: it is set aside, not written over
    too_large,   // its records would take the store past `room`: nothing joined, set aside whole
};
using take_in = std::function<found(const std::string& text, std::size_t room)>;

// Which bytes: their size and hash, the same in every process.
struct bytes_id {
    bool present = false;
    std::uint64_t size = 0, hash = 0;
    bool operator==(const bytes_id& o) const {
        return present == o.present && (!present || (size == o.size && hash == o.hash));
    }
    bool operator!=(const bytes_id& o) const { return !(*this == o); }
};
bytes_id id_of(const std::string& bytes);

class store_file {
public:
    // `path` is UTF-8; `max_bytes` the read limit (a test may give a small one).
    explicit store_file(std::string path, std::size_t max_bytes = max_store_bytes);
    // A copy knows what the original knows; a turn stays with the original.

    const std::string& path() const { return _path; }
    std::size_t max_bytes() const { return _max_bytes; }
    // The file its writers take turns on.
    std::string lock_path() const { return turn_lock_of(_path); }

    // How long a save tries for another writer's turn to end (a writer that
    // is stopped or hangs on a network disk must not stop this process).
    static constexpr std::chrono::milliseconds default_turn_wait{2000};
    // After a write failed for want of room, how long saves that the folder
    // reports no room for fail without writing. The full disk is the
    // folder's: every store of this process in it heeds it, also one made
    // afresh for each write (a file rewritten at every reply, a store each
    // page query loads).
    static constexpr std::chrono::seconds no_room_pause{30};
    void set_turn_wait(std::chrono::milliseconds wait) { _turn_wait = wait; }
    // How long that pause lasts (a test shortens it).
    void set_no_room_pause(std::chrono::milliseconds pause) { _no_room_pause = pause; }
    // Whether a save or hold of `bytes` would now fail without writing:
    // within that pause, the folder reports no room for them. A look at the
    // folder, nothing more: a caller asks before it makes a large text.
    bool no_room_for(std::size_t bytes) const;

    // Reads the file whole: the store's memory is now the file. ok: the
    // bytes are in `text`; missing: there is no file. Both make them the
    // store's own. unreadable: the file itself cannot be read (it is set
    // aside at the next save). failed: a passing error; nothing is known,
    // and saves are refused until a read succeeds. `why` says what went
    // wrong, for a log line. Read while the turn is held, it is the change's
    // one read: the save that follows in that turn does not look again. It
    // leaves what a killed save left beside the file alone (load() does not).
    file_text read();

    // What a save did (below), and what a load found and recovered.
    struct saved;
    struct loaded;
    // Reads the store: `place` makes the store's records those of the text in
    // place (called for an ok or missing file, with an empty text for a
    // missing one; a `damaged` or `partly` answer sets the file aside at the
    // next save). What a killed save left beside the file is recovered first
    // (above): when kept files stand there, the read takes the turn, so that
    // none of them is a save's at work; the store's own old bytes go and the
    // folder is synced (unless the place is missing or not the store's text:
    // then they are read in); other programs' lists are joined by `take` after
    // the place, and written at once (`text`) unless the caller holds the turn
    // for a change of its own, whose save then writes and removes them; what
    // cannot be read is set aside. A read that gets no turn within the wait
    // reads the place alone and leaves them to the holder of the turn.
    loaded load(const std::function<found(const std::string&)>& place, const std::function<std::string()>& text,
                const take_in& take, bool owner_only = false);

    // The store could not make sense of the text read() gave: those bytes
    // are set aside at the next save.
    void damaged() { _set_aside_next = true; }

    // Whether the last read failed for a passing reason, so that a save
    // would write over records the store has not read.
    bool read_failed() const { return _read_failed; }
    // Whether the file in place could not be read (unreadable or damaged) and
    // waits to be set aside by a save.
    bool set_aside_pending() const { return _set_aside_next; }
    // Whether a load found kept files beside the file and got no turn to
    // recover them: the next save, under its turn, reads them in.
    bool leftovers_waiting() const { return _leftovers_waiting; }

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
    // owner when `owner_only`). A file found in the place or kept beside it
    // that is not the store's own is handed to `take` first (above); `text`
    // is asked for after that, and again when a file that came out of the
    // place during the write was joined.
    saved save(const std::function<std::string()>& text, const take_in& take, bool owner_only = false);
    // A store of one whole record: its newer record takes the place of a
    // file in place that `ours` accepts (when not given, every readable
    // one); a file `ours` refuses is damaged.
    saved save(const std::string& text, bool owner_only = false,
               const std::function<bool(const std::string&)>& ours = nullptr);
    // Keeps `text` (the store's whole text, with what a save could not write:
    // its turn busy, its place not writable) beside the file under a kept
    // name of its own, so that it outlives this process, a kill included:
    // the next load of the file, in any process, reads it in as another
    // program's list (the name carries the hash of the bytes last read in
    // place, never of these). It takes no turn, as it only adds a kept
    // file. Each hold replaces the one before; this store's own saves pass
    // over it, and the one that puts a text in place removes it. False, with
    // `why`, when it cannot be written (the last hold stays). Room is
    // judged as a save judges it: after a write failed for want of room, a
    // folder that reports none costs a look, not a write (no_room_for).
    bool hold(const std::string& text, bool owner_only = false, std::string* why = nullptr);
    struct loaded {
        file_text file;  // the file in place, as read
        saved recovery;  // the recovery's lines to log; not ok when its write failed (the next change writes it)
        bool recovered = false;  // kept files were there and the turn was had: they are dealt with
    };

private:
    struct kept_file {
        std::string at;
        bytes_id id;
    };
    // What became of a file a save found that is not in its new file yet.
    enum class taken {
        own,        // the store's own bytes (or nothing): removed where it was kept
        read_in,    // its records are the store's: it goes once a write holds them
        given_way,  // a whole record the store's newer one replaces: removed where it was kept
        set_aside,  // kept as ".bad"
        partly,     // kept as ".bad", and what could be read of it read in
        refused,    // it could not be read, nor set aside: it stays where it is
    };
    // Where a save found a file it judges.
    enum class whence { place, left_over, displaced };
    // Judges the file that stands at `at` (the place, or a kept name; `f` as
    // read) by its bytes. `expected`: the hash a kept name carries.
    taken take_found(const std::string& at, whence from, const file_text& f, const std::uint64_t* expected,
                     const std::function<std::string()>& text_of, const take_in& take, saved& s);
    // What the store's old bytes under a kept name (the bytes the name
    // expected) are: their records are in the place only when the place was
    // read as the store's text.
    enum class old_bytes {
        in_place,  // the place was read as the store's text: they go
        newest,    // the place is missing or could not be read: they are read in
        unseen,    // the place is not read in this turn yet: they wait for the look
    };
    // What the read in this turn makes of them.
    old_bytes old_by_read() const;
    // Recovers the kept files beside the file that `kept` does not hold yet
    // (the turn is held): the store's own old bytes are dealt with as `old`
    // says, others are judged (not again when `only_old`). True when any
    // went, so that the folder wants a sync.
    bool take_kept(std::vector<kept_file>& kept, old_bytes old, bool only_old,
                   const std::function<std::string()>& text_of, const take_in& take, saved& s);
    // Reads what is in place and makes it the store's, or sets it aside;
    // `expected` the bytes left there. False with the reason when nothing
    // may be written.
    bool look_at_place(bytes_id& expected, const std::function<std::string()>& text_of, const take_in& take,
                       saved& s, std::string& refused);
    // After a read in this turn: what it could not read goes aside before
    // the write; `expected` the bytes it read.
    bool set_aside_read(bytes_id& expected, saved& s, std::string& refused);
    // Puts the written temporary file in place (write_file_at's `place`);
    // another program's file that came out stays at `displaced` (`f` as read).
    int put_in_place(const std::string& temp, const bytes_id& expected, std::string& displaced, file_text& f,
                     bool& placed, saved& s);

    // Whether `id` are bytes of the store's own: read or written last, or
    // tried to write.
    bool own(const bytes_id& id) const { return id.present && (id == _known || id == _tried); }
    // A write failed with `error`: a full disk starts the folder's pause of
    // no_room_for. Until the folder reports room, or a while has passed, a
    // write does not write the whole text again only to fail at its end (a
    // file system may report no room while it has some).
    void note_write_error(int error);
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
    bool _read_failed = false;
    std::string _failed_why;
    bytes_id _known;               // the bytes the store read or wrote last
    bytes_id _tried;               // the text of a save that failed: in place, they are the store's own too
    bool _set_aside_next = false;  // what stands in place could not be read: set aside before a write
    bool _leftovers_waiting = false;  // a load left kept files to the holder of the turn
    bool _swept = false;           // a killed writer's temporary files were looked for
    bool _read_in_turn = false;    // the held turn's change read the file: its save need not look again
    // Kept files read in since the last read() whose records no write holds
    // yet: the store's memory has them, the next save writes and removes them.
    std::vector<kept_file> _taken_kept;
    kept_file _held;  // the last hold(), while no save has put a text in place since
    std::chrono::milliseconds _turn_wait = default_turn_wait;
    std::chrono::milliseconds _no_room_pause = no_room_pause;
    turn_lock _lock;
};

// Which file stands in a place, for a look that needs no read (a test that
// a file was not written again).
struct file_mark {
    bool present = false;  // false: there was no file
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const file_mark& o) const {
        return present == o.present && (!present || (device == o.device && inode == o.inode && size == o.size &&
                                                     mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns));
    }
    bool operator!=(const file_mark& o) const { return !(*this == o); }
};
// The mark of the file at `path` (a link is followed, as readers do). False
// with `why` on a passing error; a missing file gives a mark that is not
// present.
bool mark_of(const std::string& path, file_mark& mark, std::string* why = nullptr);

}  // namespace wdra
