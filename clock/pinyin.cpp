/*
 * Turns UTF-8 text into toneless pinyin, either each reading followed by a blank or just each
 * reading's first letter. It walks the text one character at a time and looks each code point up
 * in the tables included below. A character with no reading is copied through as its own bytes.
 */
#include "clock/pinyin.h"

#include <algorithm>
#include <cstdint>

namespace wclk {

namespace {

#include "clock/pinyin_table.inc"

// The reading of one code point, or null.
const char* reading_of(char32_t c) {
    if (c < pinyin_first || c > pinyin_last)
        return nullptr;
    // An index of 0 means the code point has no reading; any other index picks an entry in
    // pinyin_syllables.
    const unsigned short i = pinyin_of[c - pinyin_first];
    return i == 0 ? nullptr : pinyin_syllables[i];
}

// Walks the UTF-8 text; each character comes with its bytes. Broken bytes
// are taken one by one as characters of their own.
template <class F>
void each_char(const std::string& s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A stray continuation byte or 0xF8 and above gives 0.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = n != 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const unsigned char cb = static_cast<unsigned char>(s[i + k]);
            ok = (cb & 0xC0) == 0x80;
            c = (c << 6) | (cb & 0x3F);
        }
        // A bad or cut-off sequence takes up exactly one byte, so the walk moves on and that byte
        // goes to f unchanged.
        if (!ok) {
            n = 1;
            c = 0xFFFD;
        }
        f(c, s.substr(i, n));
        i += n;
    }
}

}  // namespace

std::string PinyinOf(const std::string& utf8) {
    std::string out;
    each_char(utf8, [&](char32_t c, const std::string& bytes) {
        if (const char* r = reading_of(c)) {
            out += r;
            out += ' ';
        } else {
            out += bytes;
        }
    });
    return out;
}

std::string PinyinInitialsOf(const std::string& utf8) {
    std::string out;
    each_char(utf8, [&](char32_t c, const std::string& bytes) {
        // Only the reading's first byte is kept, so "wang" becomes 'w'.
        if (const char* r = reading_of(c))
            out += r[0];
        else
            out += bytes;
    });
    return out;
}

std::string RemoveSpaces(const std::string& text) {
    std::string out = text;
    out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
    return out;
}

}  // namespace wclk
