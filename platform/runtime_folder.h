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

}  // namespace platform
