// The reminder record and the clock's store of reminders: adding without
// duplicates, the accounts offered as a filter, the due-time rules, and the
// JSON text form shared by "Clock.db", the "*.wdx" files and the reminders
// the game windows send.
//
// Texts are UTF-8 (the system's 8-bit code page here). Everything runs on
// the clock's window thread; the store has no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "clock/remind_time.h"
#include "clock/users_admin.h"
#include "text/store_file.h"
#include "text/text_utls.h"

namespace wclk {

class TConfigSvc;

struct TRemindInfo {
    std::uint32_t id = 0;   // given by the store; never stored in a file
    bool reminded = false;  // the advance reminder has been given
    std::string game;
    std::string act;        // account: nickname and QQ number in parentheses
    std::string event;      // the message
    std::string time;       // local time, "yyyy-mm-dd hh:nn:ss"
    std::string tag;
    bool rungAtTime = false;  // the at-time ring was given (memory only)

    // The five texts that make two reminders the same.
    bool SameTexts(const TRemindInfo& o) const;
    // The same for records with the same texts, different for any others.
    std::string TextsKey() const;
};

typedef std::vector<TRemindInfo> TRmdDataList;
typedef std::vector<std::uint32_t> TDataIndexList;

// Base64 of the bytes of a text (standard alphabet, "=" padding). Decoding
// gives the empty text for a length that is not a multiple of four.
std::string Base64Encode(const std::string& text);
std::string Base64Decode(const std::string& text);

// A whole file as lines joined with CR LF after each; empty when missing or
// unreadable (read_whole_file: only a regular file of sane size is read).
std::string ReadTextFile(const std::string& path);
// Each line of the text followed by CR LF, replacing the file as a whole
// (a temporary file renamed into place); the file is private to the user.
// False, with the reason in error, when it could not be written.
bool WriteTextFile(const std::string& text, const std::string& path, std::string* error = nullptr);

// The JSON text of the records, compact, "/" written as "\/".
std::string RemindersToText(const TRmdDataList& records);
// The records of a reminder JSON text. A text that does not parse (nested
// past JsonCpp's limit included), or whose root is not an array, gives none
// (and calls on_parse_error for the first); an element that is not an object
// with the five members is skipped. `whole` tells whether every part was read.
TRmdDataList RemindersFromText(const std::string& text,
                               const std::function<void(const std::string&)>& on_parse_error = {},
                               bool* whole = nullptr);

class TDataAdmin {
public:
    // The settings (AdvanceTime, OutTime, RingAtTime) and the clock are read
    // at each call; both outlive the store. `max_bytes` is the size of data
    // file that a start reads (a test may give a small one).
    TDataAdmin(const TConfigSvc& config, const TClock& clock, std::string data_file,
               std::size_t max_bytes = max_store_bytes);

    void Init();
    std::uint32_t AddRecord(const TRemindInfo& record);
    bool IsDuplicate(const TRemindInfo& record) const;
    TDataIndexList AddIfNew(const TRemindInfo& record);
    TDataIndexList AddRecords(const TRmdDataList& list);
    // Removes the first record with the same texts; the last one takes its slot.
    void Remove(const TRemindInfo& record);
    // Removes the records of the ids (an id without a record is passed over),
    // in their order and each as Remove does it (the last record takes its
    // slot), with one pass over the store whatever their number.
    void RemoveIds(const TDataIndexList& ids);
    void UpdateById(const TRemindInfo& record, std::uint32_t id);
    const TRemindInfo* FindById(std::uint32_t id) const;
    const TRmdDataList& GetAll() const { return records; }
    TDataIndexList GetIdsOfAccount(const std::string& act) const;

    bool IsExpired(const TRemindInfo& record) const;
    bool InAdvanceWindow(const TRemindInfo& record) const;
    bool MarkReminded(TRemindInfo& record);
    TDataIndexList GetExpiredIds() const;
    // Marks what it answers: each record is due once when it enters the
    // advance window, and with RingAtTime once more within its second.
    TDataIndexList GetDueIds();
    const TRemindInfo* NextUpcoming() const;

    // Writes the store (wdra::store_file) under its turn: a data file that
    // LoadDataFile could not read in whole, or damaged text put in its place,
    // is first set aside as "<file>.bad" (told to on_note; `aside` receives
    // the name); a reminders list another program put in its place (a
    // restore) is read in first (JoinFile). While what is there cannot be set
    // aside, or while the last read failed for a passing reason, nothing is
    // written over it and Save fails (error tells why). `turn_wait`: how long
    // it waits for another writer's turn to end (0: one try).
    bool Save(std::string* error = nullptr, std::string* aside = nullptr,
              std::chrono::milliseconds turn_wait = wdra::store_file::default_turn_wait);
    // The last save as the store file told it: why it failed and where, and
    // whether the records of a file it set aside were read in.
    const wdra::store_file::saved& LastSave() const { return _last_save; }
    // What the data file lacks is kept beside it (wdra::store_file::hold) as
    // it is now, where the folder takes a file: a failed Save does it, and
    // the check calls it while a save waits for its next try, so that a
    // record added, marked or removed since is held as it is. The next start
    // reads it in; the next save that writes removes it. A hold that failed
    // is tried again at the save's next try or after a change, and on a full
    // disk costs a look at the folder until it has room (store_file::hold).
    void KeepUnsaved();
    // Everything the data file lacks is kept beside it: a quit loses nothing.
    // (Held lists a start left for want of the turn are beside it still.)
    bool UnsavedKept() const { return _changed ? _held_version == _version : _file.leftovers_waiting(); }
    // Reads the data file into the store: the store then holds what the file
    // holds besides what it held before, and the lists that a save which did
    // not finish left beside it, read in and written at once. Answers the new
    // ids. A file that is there but unreadable, or whose text could not be
    // read in whole, is told to on_note and counts as damaged: Save sets it
    // aside, then writes a new file. A file whose reminders, as Save writes
    // them, would take the store past what a start reads (another program's
    // form may be shorter) is judged as a save judges it: none of its
    // reminders is taken, and the next save sets it aside whole
    // (FileTooLarge). A read that failed for a passing reason (out of
    // descriptors or memory, an I/O error) marks nothing: ReadFailed()
    // tells, and the file must be read again.
    TDataIndexList LoadDataFile();
    bool ReadFailed() const { return _file.read_failed(); }
    bool ExportTo(const TDataIndexList& ids, const std::string& path, std::string* error = nullptr) const;
    // `whole` (when given) tells whether every element of the text was read.
    TRmdDataList ReadText(const std::string& text, bool* whole = nullptr) const;

    // What the data file does not hold yet: a change since it was read or
    // last saved, or a file in its place that could not be read in whole.
    // Kept lists that a start could not read in for want of the turn count
    // too: the save that gets it reads them in, so that they ring.
    bool Unsaved() const { return _changed || _file.set_aside_pending() || _file.leftovers_waiting(); }
    // The data file in place could not be read in whole (the next save sets it aside).
    bool FileUnreadable() const { return _file.set_aside_pending(); }
    // What could be read of that file is in the store.
    bool FileReadInPart() const { return _read_in_part && _file.set_aside_pending(); }
    // That file was readable, but the clock could not write its reminders back.
    bool FileTooLarge() const { return _too_large && _file.set_aside_pending(); }
    // The last save set aside the file judged too large at start.
    bool AsideTooLarge() const { return _aside_too_large; }
    // The size of the data file as Save writes the records, kept as they
    // change (the store may hold tens of megabytes).
    std::size_t StoreBytes() const { return _bytes; }
    std::size_t MaxBytes() const { return _file.max_bytes(); }
    // What a record's object takes in the data file (without a comma).
    static std::size_t RecordBytes(const TRemindInfo& record);

    TUsersAdmin& Users() { return users; }
    const TUsersAdmin& Users() const { return users; }
    const std::string& DataFile() const { return _data_file; }

    // Where "this is not reminder JSON" goes (a developer's monitor window).
    std::function<void(const std::string&)> on_parse_error;
    // Where the store's log lines go (a damaged data file set aside); the
    // clock's engine sends them to its error output.
    std::function<void(const std::string&)> on_note;
    // The ids of the records a save read in from a list put in the file's
    // place (the view shows them).
    std::function<void(const TDataIndexList&)> on_joined;

private:
    TRemindInfo* find(std::uint32_t id);
    // Reads in the reminders of a list found in the file's place (the same
    // reminder once, by its texts); read in part when not all of it reads
    // but new reminders did, damaged when none did, too large when its new
    // reminders would take the store past `room` bytes (none is read in).
    wdra::found JoinFile(const std::string& text, std::size_t room);
    // KeepUnsaved; `retry`: the save's own try, which tries a failed hold again.
    void hold_unsaved(bool retry);
    // Tells on_note what a read of the data file could not do.
    void tell_read(const file_text& file);
    // Tells on_note what the last save set aside or read in, each once;
    // `read_in_part` and `too_large` what was known of the place before it.
    void told_saved(bool read_in_part, bool too_large);
    // Whether the store could write back the reminders of a data file (its
    // text `text_bytes` long) with its own; told to on_note when not.
    bool fits_when_written(const TRmdDataList& list, std::size_t text_bytes);
    // The record's time in milliseconds since 1970, or empty for a broken text.
    static std::optional<std::int64_t> time_ms(const TRemindInfo& record);
    // The due-time rules on a record's time in milliseconds.
    bool expired_at(std::int64_t time, std::int64_t now) const;
    bool in_window_at(std::int64_t time, std::int64_t now) const;
    // The numbers of the record times made again when the system's time zone
    // changed since they were made (the local texts then name other moments).
    void times_follow_zone() const;

    // The record's share of the file: its object and, beside another, a comma.
    void count_in(const TRemindInfo& record);
    void count_out(const TRemindInfo& record);

    const TConfigSvc& _config;
    const TClock& _clock;
    std::string _data_file;
    wdra::store_file _file;
    TRmdDataList records;
    // Each record's time as time_ms gives it (kNoTime for a broken text), in
    // the record's slot: the one-second check compares numbers instead of
    // converting every text.
    static constexpr std::int64_t kNoTime = INT64_MIN;
    mutable std::vector<std::int64_t> _times;
    mutable std::string _zone;  // the time zone _times were made in
    // The texts of every record (TextsKey), so that a duplicate is found
    // without a pass over the store; a multiset, as an edit may make two alike.
    std::unordered_multiset<std::string> _texts;
    std::uint32_t nextId = 1;
    TUsersAdmin users;
    std::size_t _bytes = 4;  // "[]" and CR LF
    bool _changed = false;
    // Counts the changes of the records: what a hold kept is told by the count it was made at.
    std::uint64_t _version = 0;
    std::uint64_t _held_version = UINT64_MAX;  // the count of the last hold, while no save wrote since
    std::uint64_t _hold_failed_version = UINT64_MAX;  // the count of a hold that failed
    bool _read_in_part = false;  // the data file read at start was damaged, but held reminders
    bool _too_large = false;     // the data file read at start could not be written back
    bool _aside_too_large = false;  // what the last save set aside was that file
    wdra::store_file::saved _last_save;
    std::vector<std::string> _last_told;  // what the last save told on_note
};

}  // namespace wclk
