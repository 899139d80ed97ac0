// A failure that repeats is told once: a store read or saved again and again
// (a timer's retry, a command that builds its store anew) writes one log line
// for it until it changes or clears, not one at every try.
#pragma once

#include <string>

namespace wdra {

// True when `line` is not the line last told for `place` in this process;
// it is then the one remembered. Safe from any thread.
bool first_telling(const std::string& place, const std::string& line);

// `place` works again: its next failure is told, even the same one.
void failure_cleared(const std::string& place);

}  // namespace wdra
