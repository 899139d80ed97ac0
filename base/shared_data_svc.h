// One text value per key, each in a file of its own below the user-data folder
// ("<appdata>/_userdata/shared_<key>.db", plain text), so every process of the
// installation can read what another wrote.  The main program writes the
// signed-in user's profile under "user"; each game window reads it at start.
//
// Keys are letters, digits, "_" and "-", folded to lower case ("User" and
// "user" are one entry); values are replaced atomically, so a reader sees the
// old or the new value, never a part.  The first write of a process removes
// the temporary files a killed writer left of the entries.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "base/conf_def.h"

class shared_data_svc {
public:
    // The process's store, over sys_env::ins()'s folders.
    static shared_data_svc* ins();

    shared_data_svc();
    // A store over given folders (tests).
    explicit shared_data_svc(boost::shared_ptr<wdra::meridia_conf> conf);

    // The stored value; "" when the key was never set or is not a valid key.
    std::wstring get(std::wstring key);
    // Replaces the key's value; false when the key is not valid or the file
    // could not be written (the old value then stays).
    bool set(std::wstring key, std::wstring value);

    boost::mutex data_mutex;

private:
    // The key's file, or "" for a key that may not name a file.
    std::wstring file_of(const std::wstring& key);
    const std::wstring& ensure_dir_exist(const std::wstring& path);

    boost::shared_ptr<wdra::meridia_conf> conf_;
    bool swept_ = false;  // stale temporary files removed (at the first write)
};
