// The layout record the main program sends a game window (WM_COPYDATA kind 1):
// 4116 bytes, little-endian: x, y, width, height and the text length (in
// UTF-16 units, its terminating NUL included) as signed 32-bit integers, then a
// text field of 2048 UTF-16LE units.  Both programs read and write it here, as
// well as the UTF-16LE texts of WM_COPYDATA kind 0 commands.
//
//   wdra::layout_record r;  r.width = 800;  r.height = 600;
//   std::vector<std::uint8_t> bytes = wdra::encode_layout_record(r);
//   boost::optional<wdra::layout_record> back = wdra::decode_layout_record(bytes.data(), bytes.size());
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/optional.hpp>

namespace wdra {

constexpr std::uint32_t layout_record_kind = 1;
constexpr std::size_t layout_record_size = 4116;
constexpr std::size_t layout_text_units = 2048;
constexpr std::size_t layout_head_size = 20;

struct layout_record {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::wstring text;  // at most 2047 UTF-16 units are carried
};

// Always layout_record_size bytes.  A text longer than the field holds is cut
// before a whole character so that its NUL still fits; text_len counts the NUL.
std::vector<std::uint8_t> encode_layout_record(const layout_record& record);

// Empty when fewer than the 16 bytes of x, y, width and height arrive.  The text
// is read only as far as the bytes reach: text_len units (never more than 2048),
// up to the first NUL; a negative or missing text_len gives no text.
boost::optional<layout_record> decode_layout_record(const std::uint8_t* data, std::size_t size);

// UTF-16LE bytes of a wide text, without a terminator (code points above
// U+FFFF become surrogate pairs; invalid code points U+FFFD).
std::string to_utf16le(const std::wstring& text);
// The wide text of UTF-16LE bytes up to the first NUL unit or the end; an odd
// last byte is ignored, an unpaired surrogate becomes U+FFFD.
std::wstring from_utf16le(const std::uint8_t* data, std::size_t size);

}  // namespace wdra
