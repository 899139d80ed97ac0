// Reading and writing whole files: the one way every program reads a store or
// settings file and puts a new one in place, so a reader sees the old file or
// the new one, never a part, and a power cut after success keeps the new one.
// No function here throws.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct stat;

// Stores and settings are read whole into memory; none of ours comes near this
// size, so a larger file is not one of them (a sparse or endless file would
// otherwise take all memory).
constexpr std::size_t max_store_bytes = std::size_t(64) << 20;

// A whole file as read by read_whole_file.
struct file_text {
    // unreadable: the file itself cannot be read (not a regular file, too
    // large, no permission); failed: a passing error of this process or the
    // moment (out of descriptors or memory, interrupted, an I/O error), which
    // says nothing of the file.
    enum state { ok, missing, unreadable, failed } what = missing;
    std::string text;  // the bytes as they are, when ok
    std::string why;   // when unreadable or failed: what went wrong, for a log line
};

// Reads the file (UTF-8 path) only when it is a regular file of at most
// `max_bytes` bytes; a link is followed to such a file.  Opening never waits:
// a FIFO, a device, a folder or a larger file in its place is unreadable and
// none of its content is read.  `missing` when no file of that name exists.
// `seen` (when given) receives the status of the file read, taken before it
// was read.
file_text read_whole_file(const std::string& path, std::size_t max_bytes = max_store_bytes,
                          struct stat* seen = nullptr);

// Whether an errno of opening or reading a file says something of the file
// itself (no permission, a link loop, no such device) rather than of this
// process or the moment.
bool error_of_the_file(int error);

// Whether a store's text holds more than blanks (spaces, tabs, line ends): a
// file of blanks holds nothing that a save over it could lose.
inline bool holds_text(const std::string& text) { return text.find_first_not_of(" \t\r\n") != std::string::npos; }

// The whole file (CR LF read as LF; each 1024-byte block taken up to its first
// NUL); the empty text when the file is missing or unreadable (read_whole_file).
std::string read_file(const std::wstring& path);

// Writes the whole text to the descriptor (retrying when interrupted); false on
// an error.
bool write_all(int fd, const std::string& text);

// Writes the whole text to a temporary file in the same folder, flushes it to
// disk, renames it over `path` and flushes the folder, so readers see the old
// or the new content, never a part, and a power cut after success keeps the
// new one.  An existing regular file keeps its permissions; a new one is created
// with the usual umask, or 0600 when `owner_only` (files with personal data).
// Returns false, leaving the old content in place, when any step fails.
bool write_file(const std::wstring& path, const std::string& text, bool owner_only = false);
// Puts the finished temporary file (its name given) where it belongs: 0, or
// the errno of the step that failed (the temporary file is then removed, if
// it is still there).
using put_file = std::function<int(const std::string& temp)>;
// The same for a UTF-8 path; `written` (when given) receives the status of the
// new file as it stands in place, `error` the errno of a failed step. `place`
// (when given) puts the temporary file in place instead of a plain rename
// over `path` (a store exchanges it with the file there: store_file.h).
bool write_file_at(const std::string& path, const std::string& text, bool owner_only, struct stat* written,
                   int* error, const put_file& place = nullptr);
// Flushes the folder that holds `path` (its entries: a rename in it) to disk;
// false with errno set when it cannot be.
bool sync_folder_of(const std::string& path);
// Removes from `folder` (not below it) the temporary files of write_file that
// a killed writer left (".~<name>.XXXXXX", regular files no writer holds);
// answers how many went.  Called by the owners of the folders at their start.
int remove_stale_temp_files(const std::wstring& folder);
// The same for the temporary files made for the files whose names `owns`
// accepts (it is called with the name a temporary file was made for, e.g.
// "Clock.db"): an owner removes its own leftovers, not another program's.
int remove_stale_temp_files(const std::wstring& folder, const std::function<bool(const std::string&)>& owns);
// Those of one file, in its folder.
int remove_stale_temp_files_of(const std::wstring& file);
// The leftovers of a store's writes are removed only while nobody holds its
// turn (they pass over a busy store's); a store that holds its own turn
// removes its own leftovers with this one (also those of its kept names).
int remove_own_stale_temp_files(const std::string& file);
// The lock a store's writers take turns on (store_file.h), beside the file
// and hidden as the temporary files are: ".<name>.lock".
std::string turn_lock_of(const std::string& file);
