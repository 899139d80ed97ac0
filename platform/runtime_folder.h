#pragma once
// The per-user runtime folder of the product: $XDG_RUNTIME_DIR/wendra, or
// /tmp/wendra-<uid> without XDG_RUNTIME_DIR. Window listings, sockets and
// named-mutex lock files live there.

#include <string>

namespace platform {

// The folder without a trailing "/", made on first use with mode 0700.
// Throws std::runtime_error when it is not a plain folder owned by us (a
// folder of ours with wider rights is narrowed to 0700). The answer is kept
// for the life of the process.
const std::string& runtime_folder();

// Why runtime_folder() cannot give the folder (what it would throw), or ""
// when it can. The programs ask first, so that they say so and end instead of
// failing at their first window or lock.
std::string runtime_folder_problem();

}  // namespace platform
