// Text, file and codec functions shared by every program, so that a ".db" file or
// a normalised path made by one program reads the same in every other.
//
// Wide text is std::wstring (UTF-32 here).  Narrow text is bytes: UTF-8, or GBK
// where code page 936 is asked for.  No function here throws.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

struct stat;

// Code pages of mb_to_wide / wide_to_mb.  The "ANSI code page" of the system is
// UTF-8 on Linux; 936 is GBK (through iconv).  Other numbers are tried as the
// iconv code page "CP<n>"; an unknown code page converts to the empty text.
constexpr unsigned int cp_acp = 0;
constexpr unsigned int cp_gbk = 936;
constexpr unsigned int cp_utf8 = 65001;

// Base64, standard alphabet, "=" padding, no line breaks.  Decoding a text whose
// length is not a multiple of four, or that holds a character outside the
// alphabet, gives the empty text.
std::string base64_encode(const unsigned char* bytes, std::size_t count);
std::string base64_encode_text(const std::string& text);
std::string base64_decode_text(const std::string& text);

// The scrambled form of ".db" files: each character of the Base64 text xor-ed
// with one fixed mask, written as lower-case hexadecimal ("%x", no leading zero).
std::string db_scramble(const std::string& base64_text);
std::string db_unscramble(const std::string& hex_text);
// A whole ".db" payload: db_scramble(base64_encode_text(payload)) and back.
std::string db_encode(const std::string& payload);
std::string db_decode(const std::string& file_text);

// Folds "\\" and "\" to "/", then "//" to "/" in one pass.  Case is kept: Linux
// names are case-sensitive.
std::wstring normalize_path(const std::wstring& path);

// Conversions with an explicit code page; each text is taken up to its first NUL.
// Characters the target cannot hold become U+FFFD (to wide) or "?" (to narrow).
std::wstring mb_to_wide(const std::string& text, unsigned int code_page);
std::string wide_to_mb(const std::wstring& text, unsigned int code_page);

// The percent form of the bytes for an address: letters, digits, "-._~" and the characters of `keep` stay as
// they are, every other byte becomes "%XX" (upper-case hexadecimal).
std::string percent_encode(const std::string& bytes, const char* keep = "");

// The longest prefix of `text` of at most `max_bytes` bytes that does not cut a
// UTF-8 sequence.
std::string utf8_truncate(const std::string& text, std::size_t max_bytes);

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
// The same for a UTF-8 path; `written` (when given) receives the status of the
// new file, `error` the errno of a failed step.
bool write_file_at(const std::string& path, const std::string& text, bool owner_only, struct stat* written,
                   int* error);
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

// a < b for dotted version texts "%d.%d.%d.%d".  Empty texts are never less and
// nothing is less than them.  Missing numbers (fewer than four, or a text that
// does not begin with a number, e.g. "none") count as 0.
bool version_less(const std::wstring& a, const std::wstring& b);

// Program versions.  A program carries its version as a marker in its file: the
// bytes "@(#)WENDRA_FILE_VERSION=" followed by the version text (digits and dots,
// at most 259 characters) and a NUL.  A program embeds it with one line at
// namespace scope of one of its sources:
//
//   WENDRA_FILE_VERSION_MARKER("1.0.0.1");
//
// file_version_info finds the first such marker in the file without running it.
#define WENDRA_FILE_VERSION_MARKER(version_text)                                 \
    extern "C" __attribute__((used)) const char wendra_file_version_marker[] =   \
        "@(#)WENDRA_FILE_VERSION=" version_text

class file_version_info {
public:
    explicit file_version_info(const std::wstring& path) : _path(path) {}

    // True when the file carries a version marker with a non-empty version text.
    bool load();
    // The version text, or "none" when the file carries none.
    std::wstring file_version();

private:
    std::wstring _path;
    std::string _version;  // the marker's text once load() succeeded
    bool _loaded = false;
};
