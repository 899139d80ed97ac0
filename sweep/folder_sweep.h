#pragma once
// Empties one of the cleaner's folders without ever leaving it.
//
// A folder is named by a base (an absolute folder the environment gives) and
// a plain relative part below it ("_userdata/_temp"). The base is taken by its
// canonical path; every step below it is opened without following symbolic
// links, and everything is deleted through the descriptors of those opened
// folders, so a link (or a folder swapped for a link while we work) is removed
// as a link and its target is never touched. Files that cannot be deleted stay
// and are counted.

#include <cstdint>
#include <set>
#include <string>

namespace sweep {

struct sweep_target {
    std::string base;      // absolute folder; an empty or relative base is refused
    std::string relative;  // below it, "/"-separated, not empty; no "." or ".." parts
    std::set<std::string> keep;  // names kept at the top of the folder (the cookie stores)
    bool remove_folder = true;   // remove the folder itself once it is empty
};

struct sweep_tally {
    std::uint64_t files_left = 0;    // files, links and folders that could not be deleted
    std::uint64_t bytes_left = 0;    // the sizes of the files among them
    std::uint64_t refused = 0;       // targets not touched: unsafe or empty base, link on the way

    sweep_tally& operator+=(const sweep_tally& other);
    bool clean() const { return files_left == 0 && refused == 0; }
};

// Deletes what lies in the target (but the kept names), then the folder itself
// when asked and empty. A missing folder does nothing.
sweep_tally sweep_folder(const sweep_target& target);

}  // namespace sweep
