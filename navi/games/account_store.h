// The saved game accounts of a signed-in user: "myqq.json".
//
// A JSON array, one object per account with "qq", "uid", "pwd" (enciphered by the
// account cipher, never clear text), "name", "headpic" and "lasttime"; a store
// without accounts is an empty file.  Game windows of the same user (separate
// processes) change the file, and the main program reads it.  Every change takes
// the store's turn (store_file.h), re-reads the file, applies itself and writes
// the file back (0600), so no window's change is lost to another's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "base/record_def.h"
#include "text/store_file.h"

namespace wdra {

// A record that can store itself.
struct data_def_base {
    std::wstring key;  // unused by the account record
    virtual bool save() = 0;
    virtual ~data_def_base() = default;
};

struct account_info : smart_def<account_info>,
                      vector_def<account_info>,
                      sptr_vector<account_info>,
                      sptr_map<account_info>,
                      data_def_base {
    int uid = 0;
    std::wstring qq;
    std::wstring pwd;  // enciphered
    std::wstring name;
    std::wstring headpic;
    int lasttime = 0;

    // Upserts a copy of this record into the user's "myqq.json"; false when the
    // file could not be written.
    bool save() override;
    // Fills the record from one account's JSON text; an unreadable text changes nothing.
    void from_json(const std::wstring& text);
    // The styled JSON object of the record.
    std::wstring to_json() const;
};

class account_store {
public:
    typedef boost::shared_ptr<account_info> info_ptr;

    // The store of "myqq.json" in the signed-in user's configuration folder
    // (installed_farm_env); empty, and unable to save, without an environment.
    account_store();
    // `max_bytes`: the read limit (a test may give a small one).
    explicit account_store(const std::wstring& path, std::size_t max_bytes = max_store_bytes);

    // Appends the file's records; a missing, empty or unreadable file adds none
    // (an unreadable one is set aside as "<file>.bad" at the next write). A
    // read that failed for a passing reason (out of descriptors...) adds none
    // either, and no save writes over the file until a read succeeds. What a
    // killed save left beside the file is recovered before (store_file::load).
    void load();
    // A new record: a copy of the (last) record with that QQ number, or an empty one.
    info_ptr find(const std::wstring& qq) const;
    // The first record with the same QQ number takes the new values, else the record
    // is appended; then saved.  False when the file could not be written.
    bool upsert(const info_ptr& info);
    // Erases the first record with that QQ number, then saves.
    bool remove(const std::wstring& qq);
    // The file text of the store ("" when it has no records).
    std::wstring to_string() const;

    const std::vector<info_ptr>& records() const { return _records; }
    const std::wstring& path() const { return _path; }

private:
    found join(const std::string& text, std::size_t room);
    std::string text() const;  // UTF-8
    bool save_unlocked();

    std::wstring _path;
    std::vector<info_ptr> _records;
    // The file as the store last read or wrote it: what it could not read is
    // set aside as "myqq.json.bad" before a new file is written; while it
    // cannot be, saves fail and leave it as it is.
    store_file _file;
};

}  // namespace wdra
