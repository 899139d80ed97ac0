// The folders the farm data code writes to.
//
// The game window's environment knows the signed-in user's and the account's
// folders; the farm data code only asks for files in them through this small
// interface, so that tests (and the main program, which reads "myqq.json") can
// hand it folders of their own.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "text/store_file.h"

namespace wdra {

class farm_env {
public:
    virtual ~farm_env() = default;
    // A file of the account's data folder; the folder exists afterwards.
    virtual std::wstring db_file_path(const std::wstring& name) const = 0;
    // A file of the account's log folder (the change markers); the folder exists afterwards.
    virtual std::wstring log_file_path(const std::wstring& name) const = 0;
    // A file of the signed-in user's configuration folder; the folder exists afterwards.
    virtual std::wstring userconf_file_path(const std::wstring& name) const = 0;
};

// Three plain folders, made (0700) on first use.
class farm_dirs : public farm_env {
public:
    farm_dirs(std::wstring db_dir, std::wstring log_dir, std::wstring userconf_dir);
    // All three below one root: root/db, root/log, root/userconf.
    explicit farm_dirs(const std::wstring& root);

    std::wstring db_file_path(const std::wstring& name) const override;
    std::wstring log_file_path(const std::wstring& name) const override;
    std::wstring userconf_file_path(const std::wstring& name) const override;

private:
    std::wstring _db_dir;
    std::wstring _log_dir;
    std::wstring _userconf_dir;
};

// The process's environment for the farm data code, installed by the game window
// at its start; empty until then.
void install_farm_env(const boost::shared_ptr<farm_env>& env);
boost::shared_ptr<farm_env> installed_farm_env();

// Makes `dir` (and its parents) when missing, 0700.  False when that failed.
bool ensure_private_dir(const std::wstring& dir);

// The farm data files: whole-file reads ("" for a missing file, and for one
// that could not be read) and writes that go through a temporary file and a
// rename, created 0600; false when the write failed (the old file is then
// unchanged). A file in the place that could not be read is first set aside
// as "<file>.bad"; while it cannot be, nothing is written over it and the
// write answers false. For a file nobody reads before writing it (a captured
// reply, a marker). After a write failed for want of room, the file's next
// writes cost a look at the folder, not a write, while it reports no room.
std::string read_farm_file(const std::wstring& path);
bool write_farm_file(const std::wstring& path, const std::string& text);
// A farm store that builds on its saved file reads and saves it through its
// own store_file under its turn (`take` applies the store's change to a file
// another program put in place meanwhile): what could not be read is logged,
// what was set aside or read in and why a save failed too. A failure that
// repeats (each query of a page reads the file again) is logged once until
// it changes or the file is read or saved again.
file_text read_farm_store(store_file& file);
bool save_farm_store(store_file& file, const std::function<std::string()>& text, const take_in& take);
// Whether the turn taken on the store's file is held; logged (once while it
// repeats) when it is not.
bool farm_turn_held(const store_file& file, const store_file::turn& turn);
bool farm_file_exists(const std::wstring& path);

}  // namespace wdra
