// Where a program's installation and its user's data lie: one rule for every
// program (main program, game window, clock, cleaner, launcher), so they all
// meet in the same folders.
//
// Normal mode: `home` is the folder above the program's folder (the programs
// lie in <root>/Bin) and the user data lie in $XDG_DATA_HOME/wendra/ (else
// $HOME/.local/share/wendra/; with neither, in `home`).  Space mode: the
// environment variable WENDRA_SPACE names a folder that holds the program
// (compared by whole path components, case kept); `home` is <space>/meridia/
// and the user data <space>/appdata/.  Every path is normalised and ends in "/".
//
//   wdra::user_folders f = wdra::find_user_folders(wdra::env_origin::of_process());
//   f.conf().logs_path();   // the same logs folder the main program writes
//
// Finding the folders creates nothing; sys_env creates them, the data folders
// with mode 0700 in every layout (the data root too, unless it is the
// installation itself).
#pragma once

#include <map>
#include <string>

#include "base/conf_def.h"

namespace wdra {

// Where a process comes from: its program file and the environment variables
// the folder rule reads (WENDRA_SPACE, XDG_DATA_HOME, HOME).
struct env_origin {
    std::wstring program_file;
    std::map<std::string, std::string> variables;

    // This process: /proc/self/exe and its own environment.
    static env_origin of_process();
};

struct user_folders {
    std::wstring home;          // the installation root
    std::wstring appdata_path;  // the user data root
    bool is_space = false;      // space mode
    bool own_folder = false;    // appdata_path is the user's own XDG folder

    // A folder record over the two roots, with the shared folder builders.
    meridia_conf conf() const;
};

user_folders find_user_folders(const env_origin& from);

// Whether absolute `folder` is `outer` or lies below it, by whole components
// ("." dropped, ".." applied, case kept).
bool path_lies_inside(const std::wstring& folder, const std::wstring& outer);

}  // namespace wdra
