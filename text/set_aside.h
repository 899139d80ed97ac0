// The one rule for the stores and settings files the programs write: a file
// in a store's place that could not be read (damaged text, no permission, too
// large, not a regular file) is never written over, truncated or removed. It
// is set aside by renaming it to the first free name of "<file>.bad",
// "<file>.bad.1", "<file>.bad.2", ... and only then is the new file written.
// A rename needs no free space and happens whole, so no half copy can exist,
// and every damaged file keeps a name of its own. When it cannot be set aside
// (a read-only folder, no free name) nothing is written in its place: the
// store works from memory and says so.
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

// Before `file` is written anew. `unread` tells that the store found text in
// it that it could not read; apart from that, a file in its place that cannot
// be read at all (opened, a regular file, within max_store_bytes) counts as
// unread too. An unread file is set aside. True when the file may now be
// written (nothing unread is left in its place); false when it must be left as
// it is, also when a passing error (out of descriptors, ...) hides what it is. `note` (when given) receives a log line whenever something was done or refused.
// `aside` (when given) receives the name it was set aside under.
bool make_way(const std::string& file, bool unread, std::string* note = nullptr, std::string* aside = nullptr);

}  // namespace wdra
