// Small helpers of the game window shared by its parts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "unilog/log_def.h"

namespace wdra {
namespace err_hander {

// Runs `proc` and answers true when it returns normally.  Whatever it throws
// stays here: with a logger, one error record "[err: wdra::err_hander::call_proc]
// : " + the error's text is written (the diagnostic text of our errors, what()
// of other std::exceptions, "UNKONW ERR" for anything else), and the answer is
// false.
bool call_proc(const std::function<void()>& proc, unilog_logger* logger);

}  // namespace err_hander
}  // namespace wdra

// Gives the freed heap back to the system.  Linux keeps no per-process working
// set bounds, so `megabytes` (the upper bound asked for, or negative to empty
// the working set) sets none; the answer is whether the call was made.
bool trim_memory(int megabytes);

// Appends every piece of `text` between occurrences of `separator`, left to
// right, empty pieces included: "a|b|" gives a, b and "".  An empty text gives
// one empty piece; an empty separator gives the whole text as one piece.
void split_string(const std::string& text, const std::string& separator,
                  std::vector<std::string>& pieces);

// The local time as "%04d-%02d-%02d %d:%d:%d", e.g. "2010-08-05 9:5:7"; "" for
// a time the system cannot convert.
std::string local_time_text(std::int64_t time);

// The backslash form of a path text: each pair of backslashes becomes one (one
// pass, left to right), then every "/" becomes a backslash, then the whole text
// is lower-cased: C:/Data//Game gives c:\data\\game.  A text function
// only: our own paths keep "/" and their case.
std::wstring to_backslash_path(const std::wstring& path);

// The developer's trace window: the top-level window with this title.
extern const char* const debug_window_title;

// Hands `text` (its bytes, no terminator) to the trace window as WM_COPYDATA
// of kind 0; nothing happens without such a window, and its answer is not
// looked at.
void debug_window_log(const std::string& text);
