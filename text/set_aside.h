// The one rule for the stores and settings files the programs write: a file
// in a store's place that could not be read (damaged text, no permission, too
// large, not a regular file) is never written over, truncated or removed. It
// is set aside by renaming it to the first free name of "<file>.bad",
// "<file>.bad.1", "<file>.bad.2", ... and only then is the new file written.
// A rename needs no free space and happens whole, so no half copy can exist,
// and every damaged file keeps a name of its own. When it cannot be set aside
// (a read-only folder, no free name) nothing is written in its place: the
// store works from memory and says so (store_file.h decides what is set aside).
#pragma once

#include <string>

namespace wdra {

struct set_aside_result {
    enum outcome { moved, missing, refused } what = refused;
    std::string note;  // a log line that names the file and says what happened
    std::string name;  // when moved: the name it is kept under
};

// Renames `file` (UTF-8 path; a link in its place is moved, not followed) to
// the first free "<file>.bad" name, and syncs the folder so that the move
// outlasts a power cut. Nothing under a taken name is replaced. `what` says
// why, for the note ("<file> could not be read" when empty).
set_aside_result set_aside(const std::string& file, const std::string& what = std::string());

// The same for the file that stands at `from` (a store's earlier file that
// came out of its place when a new one went in): it is kept under the first
// free ".bad" name of `file`.
set_aside_result set_aside_from(const std::string& from, const std::string& file, const std::string& what);

}  // namespace wdra
