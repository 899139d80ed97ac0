// The commands that game windows and the alarm clock send the main window by
// WM_COPYDATA: an owned copy of each received payload, and the reading of its
// text into a command word and a payload.
//
//   kind 0: UTF-16LE text up to its first NUL (game windows, the main program)
//   kind 1: 8-bit UTF-8 text of at most 259 bytes, with "_about:blank" added
//           (the alarm clock names a farm tab this way)
//
// The text is split at its first "@" only, so a payload may itself hold "@"
// (an e-mail address in a profile, an "@" in a nickname).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

namespace wdra {

// One received WM_COPYDATA, copied before the sender is answered.
struct ipc_copydata {
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> data;

    std::uint32_t size() const { return static_cast<std::uint32_t>(data.size()); }
};
typedef boost::shared_ptr<ipc_copydata> ipc_copydata_ptr;

constexpr std::size_t clock_text_max_bytes = 259;

struct ipc_command {
    std::string word;     // before the first "@" (the whole text when it has none)
    std::string payload;  // UTF-8, after the first "@"
    bool has_payload = false;
};

// The command's text as wide text; empty for any kind but 0 and 1.
std::wstring command_text(const ipc_copydata& copy);

// The command of a received payload; none when its text is empty.
boost::optional<ipc_command> parse_command(const ipc_copydata& copy);

// The payload of a kind-0 command as the senders write it: UTF-16LE with its
// terminating NUL (cbData = 2 * (characters + 1)).
std::vector<std::uint8_t> kind0_payload(const std::wstring& text);

}  // namespace wdra
