// Text and codec functions shared by every program, so that a ".db" file or
// a normalised path made by one program reads the same in every other.
//
// Wide text is std::wstring (UTF-32 here).  Narrow text is bytes: UTF-8, or GBK
// where code page 936 is asked for.  No function here throws.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "text/file_io.h"  // the file functions, for the callers that include this header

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
