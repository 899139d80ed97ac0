#include "corvel/ipc_command.h"

#include <algorithm>

#include "base/layout_record.h"
#include "text/text_utls.h"

namespace wdra {

std::wstring command_text(const ipc_copydata& copy) {
    switch (copy.kind) {
    case 0:
        return from_utf16le(copy.data.data(), copy.data.size());
    case 1: {
        // The clock names a farm tab by its key without the start address.
        // At most 259 bytes are taken, never cutting a character in two.
        const auto nul = std::find(copy.data.begin(), copy.data.end(), 0);
        const std::string bytes = utf8_truncate(std::string(copy.data.begin(), nul), clock_text_max_bytes);
        return mb_to_wide(bytes, cp_utf8) + L"_about:blank";
    }
    default:
        return std::wstring();
    }
}

boost::optional<ipc_command> parse_command(const ipc_copydata& copy) {
    const std::string text = wide_to_mb(command_text(copy), cp_utf8);
    if (text.empty())
        return boost::none;
    ipc_command cmd;
    const std::size_t at = text.find('@');
    if (at == std::string::npos) {
        cmd.word = text;
    } else {
        cmd.word = text.substr(0, at);
        cmd.payload = text.substr(at + 1);
        cmd.has_payload = true;
    }
    return cmd;
}

std::vector<std::uint8_t> kind0_payload(const std::wstring& text) {
    std::string bytes = to_utf16le(text);
    bytes.push_back('\0');
    bytes.push_back('\0');
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace wdra
