/*
 * Implements the codecs declared in text_utls.h: Base64 and the ".db" scramble built on it, UTF-8
 * and wide conversion, code page conversion through iconv, percent encoding, UTF-8-aware
 * truncation, dotted version comparison and the scan of a program file for its version marker.
 * UTF-8 is the hub for wide text: mb_to_wide has iconv turn other pages into UTF-8 and then
 * decodes it, while wide_to_mb hands UTF-32LE units to iconv. The helpers in the unnamed namespace
 * keep no state. file_version_info stores the version text once load succeeds, and file_version
 * calls load only until then.
 */
#include "text/text_utls.h"
#include "text/int_text.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <vector>

namespace {

// ---------------------------------------------------------------- Base64

const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' maps to 0 so that a padded quartet decodes like a full one; base64_decode_text cuts the
// padding bytes afterwards. The -1 for any other character makes the whole decode give the empty
// text.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 0;
    return -1;
}

// ---------------------------------------------------------------- .db form

// Every Base64 character has a high nibble of 2..7; a mask with the high nibble
// 0xA keeps every masked value at 0x80 or above, so each one prints as two digits.
constexpr unsigned char db_mask = 0xA7;

// ---------------------------------------------------------------- UTF-8

constexpr char32_t replacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
    // Values above U+10FFFF and surrogates cannot be written as UTF-8, so they are written as
    // U+FFFD (EF BF BD) and the output stays well-formed.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = replacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Four-byte form for U+10000..U+10FFFF: U+1F600 gives F0 9F 98 80.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at text[i] (1..4) and its value, or 0
// when the bytes there do not form one.
std::size_t utf8_sequence(const std::string& text, std::size_t i, char32_t& value) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t len;
    char32_t min;
    if (lead < 0x80) { value = lead; return 1; }
    // Leads C0 and C1 are rejected because they could only begin overlong two-byte forms, and
    // F5..FF are rejected because they would go past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) { len = 2; value = lead & 0x1F; min = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { len = 3; value = lead & 0x0F; min = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { len = 4; value = lead & 0x07; min = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the text counts as malformed.
    if (i + len > text.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // `min` rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return len;
}

std::wstring utf8_to_wide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t len = utf8_sequence(text, i, c);
        // A malformed byte gives one U+FFFD and the scan resumes at the very next byte, so a lone
        // "\xC3" becomes one replacement and the loop always advances.
        if (len == 0) {
            out += static_cast<wchar_t>(replacement);
            ++i;
        } else {
            out += static_cast<wchar_t>(c);
            i += len;
        }
    }
    return out;
}

std::string wide_to_utf8(const std::wstring& text) {
    std::string out;
    // The reserve is only a lower bound, because characters above 0x7F take 2 to 4 bytes.
    out.reserve(text.size());
    for (wchar_t c : text)
        append_utf8(out, static_cast<char32_t>(c));
    return out;
}

// ---------------------------------------------------------------- iconv

std::string iconv_name(unsigned int code_page) {
    // Only 936 has a name of its own. Any other number is passed as "CP<n>" (1252 becomes
    // "CP1252"), and iconv may or may not know that name.
    if (code_page == cp_gbk)
        return "GBK";
    return "CP" + std::to_string(code_page);
}

class iconv_handle {
public:
    // iconv_open gives (iconv_t)-1 on failure. ok() tests for that value and the destructor closes
    // only a handle that opened. Copying is deleted so that the descriptor is closed once.
    iconv_handle(const std::string& to, const std::string& from)
        : _cd(iconv_open(to.c_str(), from.c_str())) {}
    ~iconv_handle() {
        if (ok())
            iconv_close(_cd);
    }
    iconv_handle(const iconv_handle&) = delete;
    iconv_handle& operator=(const iconv_handle&) = delete;
    bool ok() const { return _cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return _cd; }

private:
    iconv_t _cd;
};

// Converts `in` with `cd`; on a unit that cannot be converted, skips `unit` input
// bytes and appends `substitute`.  Output bytes are appended to `out`.
void run_iconv(iconv_t cd, const char* in, std::size_t in_len, std::size_t unit,
               const std::string& substitute, std::string& out) {
    char buffer[4096];
    char* src = const_cast<char*>(in);
    std::size_t left = in_len;
    // Output goes through a 4096-byte buffer. On E2BIG the part already converted has been
    // appended, and the loop goes on with the input that is left.
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, dst - buffer);
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (a cut sequence at the end): replace one unit.
            out += substitute;
            // The min keeps the skip inside the input when the cut sequence at the end is shorter
            // than one unit.
            const std::size_t skip = std::min(unit, left);
            src += skip;
            left -= skip;
            // Resets the conversion state after a skipped unit, so that no shift state carries
            // across it.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    // This last call with no input flushes any closing shift sequence the target needs.
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buffer, dst - buffer);
}

// Without a NUL, find gives npos and the whole text is kept.
std::string until_nul(const std::string& text) { return text.substr(0, text.find('\0')); }
std::wstring until_nul(const std::wstring& text) { return text.substr(0, text.find(L'\0')); }

// cp_acp means UTF-8 here, so both numbers take the direct path without iconv.
bool is_utf8_page(unsigned int code_page) { return code_page == cp_acp || code_page == cp_utf8; }

// ---------------------------------------------------------------- versions

// Reads up to four "%d" numbers separated by "."; missing numbers stay 0.
void read_version(const std::string& text, long (&parts)[4]) {
    // Reading stops at the first part that is missing or is not a number, and the parts not
    // reached stay 0. "1.2x" gives {1,2,0,0}, and "none" gives all zeros.
    std::fill(std::begin(parts), std::end(parts), 0);
    std::size_t i = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (i >= text.size() || text[i] != '.')
                return;
            ++i;
        }
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negative = text[i++] == '-';
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
            return;
        long value = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            value = std::min<long>(value * 10 + (text[i] - '0'), static_cast<long>(INT_MAX) + 1);
        parts[k] = negative ? -value : std::min<long>(value, INT_MAX);
    }
}

}  // namespace

// ====================================================================== Base64

std::string base64_encode(const unsigned char* bytes, std::size_t count) {
    std::string out;
    // Every 3 bytes become 4 characters, rounded up, so 5 bytes reserve 8.
    out.reserve((count + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += base64_alphabet[(v >> 18) & 63];
        out += base64_alphabet[(v >> 12) & 63];
        out += base64_alphabet[(v >> 6) & 63];
        out += base64_alphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", and two leftover bytes give three
    // characters and "=". "M" (0x4D) encodes as "TQ==".
    if (count - i == 1) {
        const unsigned v = bytes[i] << 16;
        out += base64_alphabet[(v >> 18) & 63];
        out += base64_alphabet[(v >> 12) & 63];
        out += "==";
    } else if (count - i == 2) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += base64_alphabet[(v >> 18) & 63];
        out += base64_alphabet[(v >> 12) & 63];
        out += base64_alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64_encode_text(const std::string& text) {
    return base64_encode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string base64_decode_text(const std::string& text) {
    // A length that is not a multiple of four gives the empty text, and so does the empty text
    // itself.
    if (text.empty() || text.size() % 4 != 0)
        return {};
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int d = base64_value(text[i + k]);
            if (d < 0)
                return {};
            v = (v << 6) | static_cast<unsigned>(d);
        }
        out += static_cast<char>((v >> 16) & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
        out += static_cast<char>(v & 0xFF);
    }
    std::size_t pads = 0;
    // Each trailing '=' (at most two) removes one decoded byte. "TQ==" decodes to three bytes, two
    // are cut, and "M" is left.
    while (pads < 2 && text[text.size() - 1 - pads] == '=')
        ++pads;
    out.resize(out.size() - pads);
    return out;
}

// ====================================================================== .db form

std::string db_scramble(const std::string& base64_text) {
    std::string out;
    out.reserve(base64_text.size() * 2);
    char digits[3];
    for (char c : base64_text) {
        // For Base64 input each masked value is at least 0x80, so "%x" writes exactly two digits,
        // and digits[3] holds them with the NUL.
        std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned char>(c) ^ db_mask);
        out += digits;
    }
    return out;
}

std::string db_unscramble(const std::string& hex_text) {
    std::string out;
    out.reserve(hex_text.size() / 2);
    // Reads pairs of hex digits, so an odd digit at the end is ignored.
    for (std::size_t i = 0; i + 1 < hex_text.size(); i += 2) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const int d = hex_digit(hex_text[i + k]);
            if (d < 0)
                break;
            value = value * 16 + static_cast<unsigned>(d);
        }
        // Xor-ing with the same mask undoes db_scramble.
        out += static_cast<char>(value ^ db_mask);
    }
    return out;
}

std::string db_encode(const std::string& payload) { return db_scramble(base64_encode_text(payload)); }
// Gives the empty text when the unscrambled text is not valid Base64.
std::string db_decode(const std::string& file_text) { return base64_decode_text(db_unscramble(file_text)); }

// ====================================================================== paths

std::wstring normalize_path(const std::wstring& path) {
    std::wstring single;
    single.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // First pass: every backslash becomes '/', and a pair of backslashes folds into one '/'. A
        // run of three backslashes therefore gives two slashes.
        if (path[i] == L'\\') {
            if (i + 1 < path.size() && path[i + 1] == L'\\')
                ++i;
            single += L'/';
        } else {
            single += path[i];
        }
    }
    std::wstring out;
    out.reserve(single.size());
    // Second pass: each "//" folds once, because the skip passes over one slash only. "///"
    // becomes "//".
    for (std::size_t i = 0; i < single.size(); ++i) {
        out += single[i];
        if (single[i] == L'/' && i + 1 < single.size() && single[i + 1] == L'/')
            ++i;
    }
    return out;
}

// ====================================================================== code pages

std::wstring mb_to_wide(const std::string& text, unsigned int code_page) {
    // Text after the first NUL is ignored. An empty result, or a code page iconv cannot open,
    // gives the empty wide text.
    const std::string in = until_nul(text);
    if (in.empty())
        return {};
    if (is_utf8_page(code_page))
        return utf8_to_wide(in);
    iconv_handle cd("UTF-8", iconv_name(code_page));
    if (!cd.ok())
        return {};
    std::string utf8;
    // A byte iconv cannot convert becomes the UTF-8 bytes of U+FFFD, and conversion goes on at the
    // next byte.
    run_iconv(cd.get(), in.data(), in.size(), 1, "\xEF\xBF\xBD", utf8);
    return utf8_to_wide(utf8);
}

std::string wide_to_mb(const std::wstring& text, unsigned int code_page) {
    const std::wstring in = until_nul(text);
    if (in.empty())
        return {};
    if (is_utf8_page(code_page))
        return wide_to_utf8(in);
    iconv_handle cd(iconv_name(code_page), "UTF-32LE");
    if (!cd.ok())
        return {};
    // Widens to UTF-32 units. Values outside Unicode become '?' before iconv sees them.
    std::u32string units(in.begin(), in.end());
    for (char32_t& c : units)
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = U'?';
    std::string out;
    // char32_t is stored little-endian on the platforms we build for.
    run_iconv(cd.get(), reinterpret_cast<const char*>(units.data()), units.size() * 4, 4, "?", out);
    return out;
}

std::string percent_encode(const std::string& bytes, const char* keep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // strchr finds a NUL byte as the end of its text: it is never kept.
        if (c && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  std::strchr("-._~", c) || std::strchr(keep, c))) {
            // The unreserved characters are always kept, and `keep` adds more: with keep "/", "a/b
            // c" becomes "a/b%20c".
            out += ch;
        } else {
            out += '%';
            // High nibble first, then low nibble: byte 0xE4 becomes "%E4".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string utf8_truncate(const std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
    // text[end] is the first byte left out; when it continues a sequence, the
    // sequence started inside the kept part: leave it out whole.
    std::size_t end = max_bytes;
    // Steps back over at most three continuation bytes, the most any sequence has after its lead.
    // For "aé" (61 C3 A9) with max 2, text[2] is A9, so end moves to 1 and the result is "a".
    for (int step = 0; step < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++step)
        --end;
    // If the byte at end is still a continuation after three steps, the text is not UTF-8 there,
    // and the plain cut at max_bytes is kept.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        end = max_bytes;  // not UTF-8 here: a plain byte cut
    return text.substr(0, end);
}

// ====================================================================== versions

bool version_less(const std::wstring& a, const std::wstring& b) {
    // An empty text is never less and nothing is less than it, so neither order holds.
    if (a.empty() || b.empty())
        return false;
    long va[4], vb[4];
    read_version(wide_to_utf8(a), va);
    read_version(wide_to_utf8(b), vb);
    for (int k = 0; k < 4; ++k)
        if (va[k] != vb[k])
            return va[k] < vb[k];
    return false;
}

// ====================================================================== program versions

bool file_version_info::load() {
    _loaded = false;
    _version.clear();
    // An unopenable file leaves _loaded false and _version empty.
    std::ifstream in(wide_to_utf8(_path), std::ios::binary);
    if (!in)
        return false;
    // Built in two pieces so that this library's own file does not carry the marker.
    const std::string marker = std::string("@(#)WENDRA_") + "FILE_VERSION=";
    constexpr std::size_t max_version = 259;
    // `window` keeps the last marker-plus-259 bytes of each block, so a marker split across two 1
    // MiB blocks is still found.
    const std::size_t keep = marker.size() + max_version;
    std::string window;
    std::vector<char> block(1 << 20);
    bool at_end = false;
    while (!at_end) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        // A short read means the end of the file has been reached.
        at_end = got < block.size();
        window.append(block.data(), got);
        for (std::size_t at = window.find(marker); at != std::string::npos;
             at = window.find(marker, at + 1)) {
            const std::size_t begin = at + marker.size();
            const std::size_t nul = window.find('\0', begin);
            // With no NUL yet, more blocks to come and at most 259 bytes of text so far, the
            // search waits for the next block. Such a marker lies within the last `keep` bytes, so
            // the trim below keeps it.
            if (nul == std::string::npos && !at_end && window.size() - begin <= max_version)
                break;  // the text may go on in the next block
            // The text ends at the NUL, or at the end of the window, and never exceeds 259 bytes.
            const std::size_t end = std::min(nul == std::string::npos ? window.size() : nul,
                                             begin + max_version);
            _version = window.substr(begin, end - begin);
            // A marker with empty text is passed over and the search moves to the next marker.
            _loaded = !_version.empty();
            if (_loaded)
                return true;
        }
        if (window.size() > keep)
            window.erase(0, window.size() - keep);
    }
    return false;
}

std::wstring file_version_info::file_version() {
    // Nothing is stored for a file without a marker, so each call scans the file again and returns
    // "none".
    if (!_loaded && !load())
        return L"none";
    return utf8_to_wide(_version);
}
