#pragma once
// The folders the cleaner empties, named as the game windows use them.

#include <string>

#include "base/user_folders.h"
#include "sweep/cleaner.h"

namespace sweep {

// Temporary data: the game windows' per-account browser data and the user
// data's temporary folder (the per-account cookie stores and the running
// programs' logs stay); browser cache: the folder the game windows' browser
// caches pages in when it has no per-account one (browser_cache_folder, an
// absolute path); game cache: the local proxy's resource caches.
clean_targets product_targets(const wdra::user_folders& folders, const std::string& browser_cache_folder);

}  // namespace sweep
