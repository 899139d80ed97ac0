/*
 * Turns account texts into stored text and back. encode converts the wide text to UTF-16LE, runs
 * RC4 with a key made from the MD5 digest of a pass phrase, and writes the result as Base64 in
 * lines of 64; decode reverses these steps. The phrase is process-wide: set_account_pass_phrase
 * stores it and account_pass_phrase reads it under a mutex. encypt wraps an encypt_win and uses
 * only the configured phrase, which configured_phrase checks for emptiness through check_not_equal
 * on construction and on every call.
 */
#include "navi/encypt.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "text/text_utls.h"
#include "navi/md5.h"
#include "unilog/err_def.h"

namespace wdra {

namespace {

// Guards g_phrase. Readers take a copy, so the lock is held only while copying.
std::mutex g_phrase_mutex;
std::string g_phrase;  // set from the installation's settings

typedef std::vector<unsigned char> bytes_t;

// The RC4 key: the 16 raw bytes of the pass phrase's MD5 digest.
bytes_t derive_key(const std::string& pass_phrase) {
    const std::string hex = md5(pass_phrase).hex_digest();
    // This mapping needs a lower-case hex digest: 'a' to 'f' map to 10 to 15, so "3f" gives 0x3f.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    bytes_t key(16);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return key;
}

// RC4 in place; the same call enciphers and deciphers.
void rc4(const bytes_t& key, bytes_t& data) {
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    // Key scheduling: with the 16-byte key, key[i % 16] repeats the key across the 256 steps.
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % key.size()]) & 0xff;
        std::swap(s[i], s[j]);
    }
    // Each data byte is XORed with a byte of the permuted table; because XOR undoes itself,
    // running rc4 again with the same key restores the data.
    for (std::size_t n = 0, i = 0, j = 0; n < data.size(); ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xff];
    }
}

// std::wstring holds UTF-32 here; the stored format is built on UTF-16LE.
bytes_t to_utf16le(const std::wstring& text) {
    bytes_t out;
    out.reserve(text.size() * 2);
    auto put = [&out](std::uint32_t unit) {
        out.push_back(static_cast<unsigned char>(unit & 0xff));
        out.push_back(static_cast<unsigned char>(unit >> 8));
    };
    for (wchar_t wc : text) {
        std::uint32_t c = static_cast<std::uint32_t>(wc);
        // Values beyond Unicode and lone surrogate code points become U+FFFD.
        if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            c = 0xfffd;
        // Above the BMP two units are written. For U+1F600, subtracting 0x10000 gives 0xF600,
        // which yields 0xD83D and then 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xd800 | (c >> 10));
            put(0xdc00 | (c & 0x3ff));
        } else {
            put(c);
        }
    }
    return out;
}

// Whole UTF-16LE units only, up to the first zero unit.
std::wstring from_utf16le(const bytes_t& bytes) {
    std::vector<std::uint32_t> units;
    // A trailing odd byte is ignored, and a zero unit ends the text, so anything after an embedded
    // NUL is lost.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const std::uint32_t unit = bytes[i] | (static_cast<std::uint32_t>(bytes[i + 1]) << 8);
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    std::wstring text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        // A high surrogate followed by a low one joins into one code point; for example D83D DE00
        // gives 0x1F600.
        if (u >= 0xd800 && u <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] <= 0xdfff) {
            text.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xd800) << 10) + (units[i + 1] - 0xdc00)));
            ++i;
        } else if (u >= 0xd800 && u <= 0xdfff) {
            text.push_back(static_cast<wchar_t>(0xfffd));
        } else {
            text.push_back(static_cast<wchar_t>(u));
        }
    }
    return text;
}

// Base64 broken into lines of 64 characters by CR LF, without a final CR LF.
std::wstring to_base64_lines(const bytes_t& bytes) {
    const std::string flat = base64_encode(bytes.data(), bytes.size());
    std::wstring text;
    // For example, 100 Base64 characters become a 64-character line, then CR LF, then a
    // 36-character line.
    for (std::size_t pos = 0; pos < flat.size(); pos += 64) {
        if (pos != 0)
            text += L"\r\n";
        const std::string line = flat.substr(pos, 64);
        text.append(line.begin(), line.end());
    }
    return text;
}

// Line breaks and blanks are skipped; anything else outside ASCII makes the
// text unreadable.
bool from_base64_lines(const std::wstring& text, bytes_t& bytes) {
    std::string flat;
    for (wchar_t c : text) {
        if (c == L'\r' || c == L'\n' || c == L' ' || c == L'\t')
            continue;
        // A NUL or any non-ASCII character makes the whole text unreadable.
        if (c <= 0 || c > 0x7f)
            return false;
        flat.push_back(static_cast<char>(c));
    }
    const std::string decoded = base64_decode_text(flat);
    bytes.assign(decoded.begin(), decoded.end());
    // An empty result counts as unreadable, so decode returns "" for empty or undecodable input.
    return !bytes.empty();
}

}  // namespace

std::string account_pass_phrase() {
    std::lock_guard<std::mutex> lock(g_phrase_mutex);
    return g_phrase;
}

void set_account_pass_phrase(const std::string& phrase) {
    std::lock_guard<std::mutex> lock(g_phrase_mutex);
    g_phrase = phrase;
}

namespace {

// The configured phrase; without one no account text is stored or read (an
// empty phrase would be a key anyone can derive).
std::string configured_phrase(const char* func) {
    const std::string phrase = account_pass_phrase();
    sys_err err(L"init encypt_win error: no account pass phrase is configured");
    check_not_equal(phrase.empty(), true, err, "!account_pass_phrase().empty()", func, __LINE__);
    return phrase;
}

}  // namespace

std::wstring encypt_win::encode(const std::wstring& text, const std::string& pass_phrase) const {
    bytes_t data = to_utf16le(text);
    // Empty text gives empty output without deriving a key.
    if (data.empty())
        return std::wstring();
    rc4(derive_key(pass_phrase), data);
    return to_base64_lines(data);
}

std::wstring encypt_win::decode(const std::wstring& cipher_text,
                                const std::string& pass_phrase) const {
    bytes_t data;
    if (!from_base64_lines(cipher_text, data))
        return std::wstring();
    rc4(derive_key(pass_phrase), data);
    // A wrong phrase does not fail; it yields whatever text the deciphered bytes form up to the
    // first zero unit.
    return from_utf16le(data);
}

std::wstring encypt_win::encode_with_configured_key(const std::wstring& text) const {
    return encode(text, configured_phrase("encypt_win::encode_with_configured_key"));
}

std::wstring encypt_win::decode_with_configured_key(const std::wstring& cipher_text) const {
    return decode(cipher_text, configured_phrase("encypt_win::decode_with_configured_key"));
}

// The phrase check runs at construction, so a missing phrase is reported when the object is made,
// not only at first use.
encypt::encypt() : _impl(new encypt_win) { configured_phrase("encypt::encypt"); }

encypt::~encypt() = default;

std::wstring encypt::encode(const std::wstring& text) { return _impl->encode_with_configured_key(text); }

std::wstring encypt::decode(const std::wstring& cipher_text) {
    return _impl->decode_with_configured_key(cipher_text);
}

}  // namespace wdra
