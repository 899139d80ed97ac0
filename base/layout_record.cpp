/*
 * Packs and unpacks the fixed-size layout record and converts wide text to and from UTF-16LE.
 * Integers are stored as four little-endian bytes whatever the host's byte order. The encoder
 * writes x, y, width, height and the text length at offsets 0 to 16 and the text from
 * layout_head_size on. The decoder reads the same offsets without reading past the given size.
 */
#include "base/layout_record.h"

#include <algorithm>
#include <cstring>

namespace wdra {
namespace {

void put_i32(std::vector<std::uint8_t>& out, std::size_t at, std::int32_t v) {
    // The unsigned cast keeps the two's-complement bits, so -1 becomes FF FF FF FF, and get_i32
    // reassembles them in the same order.
    const std::uint32_t u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int32_t get_i32(const std::uint8_t* p) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

void put_unit(std::string& out, std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

}  // namespace

std::string to_utf16le(const std::wstring& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (wchar_t wc : text) {
        std::uint32_t c = static_cast<std::uint32_t>(wc);
        // Surrogate code points and values above U+10FFFF cannot be encoded and become U+FFFD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        // For example, U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, give the high unit
        // D83D and its low ten bits, 0x200, give the low unit DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            put_unit(out, 0xD800 | (c >> 10));
            put_unit(out, 0xDC00 | (c & 0x3FF));
        } else {
            put_unit(out, c);
        }
    }
    return out;
}

std::wstring from_utf16le(const std::uint8_t* data, std::size_t size) {
    std::wstring out;
    const std::size_t units = size / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = data[2 * i] | (static_cast<std::uint32_t>(data[2 * i + 1]) << 8);
        // A zero unit ends the text, so the field's NUL and the zero padding after it are not
        // read.
        if (u == 0)
            break;
        // i + 1 < units keeps the low half within the given bytes. A high surrogate with no low
        // partner falls through and becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t lo = data[2 * i + 2] | (static_cast<std::uint32_t>(data[2 * i + 3]) << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            u = 0xFFFD;
        out.push_back(static_cast<wchar_t>(u));
    }
    return out;
}

std::vector<std::uint8_t> encode_layout_record(const layout_record& record) {
    // The buffer starts zero-filled, so the text's NUL and the padding come from these zeros.
    std::vector<std::uint8_t> out(layout_record_size, 0);
    put_i32(out, 0, record.x);
    put_i32(out, 4, record.y);
    put_i32(out, 8, record.width);
    put_i32(out, 12, record.height);
    std::string text = to_utf16le(record.text);
    // 2047 units, or 4094 bytes, which leaves the last of the field's 2048 units for the NUL.
    const std::size_t max_bytes = (layout_text_units - 1) * 2;
    if (text.size() > max_bytes) {
        std::size_t cut = max_bytes;
        // Keep a surrogate pair whole: drop a high surrogate left without its partner.
        const std::uint32_t last = static_cast<std::uint8_t>(text[cut - 2]) |
                                   (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[cut - 1])) << 8);
        if (last >= 0xD800 && last <= 0xDBFF)
            cut -= 2;
        text.resize(cut);
    }
    // The length counts the NUL, so "abc" gives 4.
    put_i32(out, 16, static_cast<std::int32_t>(text.size() / 2 + 1));
    // At most 4094 text bytes from offset 20 end by byte 4114, so the record's last two bytes stay
    // zero as the NUL.
    std::memcpy(out.data() + layout_head_size, text.data(), text.size());
    return out;
}

boost::optional<layout_record> decode_layout_record(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 16)
        return boost::none;
    layout_record r;
    r.x = get_i32(data);
    r.y = get_i32(data + 4);
    r.width = get_i32(data + 8);
    r.height = get_i32(data + 12);
    // A record of 16 to 19 bytes yields the geometry with empty text.
    if (size >= layout_head_size) {
        const std::int32_t len = get_i32(data + 16);
        if (len > 0) {
            // The length is clamped to 2048 and to the units actually present after the header.
            // from_utf16le then stops at the NUL, so the counted NUL is not added to the text.
            std::size_t units = std::min<std::size_t>(static_cast<std::size_t>(len), layout_text_units);
            units = std::min(units, (size - layout_head_size) / 2);
            r.text = from_utf16le(data + layout_head_size, units * 2);
        }
    }
    return r;
}

}  // namespace wdra
