#include "navi/md5.h"

#include <cstring>

namespace {

inline std::uint32_t rotate_left(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// Shift amounts and sine-derived constants of the 64 steps.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

void encode_le(unsigned char* out, const std::uint32_t* in, std::size_t words) {
    for (std::size_t i = 0; i < words; ++i) {
        out[4 * i] = static_cast<unsigned char>(in[i]);
        out[4 * i + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[4 * i + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[4 * i + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}

}  // namespace

md5::md5() { init(); }

md5::md5(const std::string& text) {
    init();
    update(text);
}

void md5::init() {
    _state[0] = 0x67452301;
    _state[1] = 0xefcdab89;
    _state[2] = 0x98badcfe;
    _state[3] = 0x10325476;
    _count[0] = _count[1] = 0;
    std::memset(_buffer, 0, sizeof _buffer);
    std::memset(_digest, 0, sizeof _digest);
    _finalized = false;
}

void md5::update(const unsigned char* bytes, std::size_t length) {
    _finalized = false;
    std::size_t index = (_count[0] >> 3) & 0x3f;

    const std::uint64_t bits = static_cast<std::uint64_t>(length) << 3;
    const std::uint32_t low = _count[0];
    _count[0] += static_cast<std::uint32_t>(bits);
    if (_count[0] < low)
        ++_count[1];
    _count[1] += static_cast<std::uint32_t>(bits >> 32);

    std::size_t i = 0;
    const std::size_t room = 64 - index;
    if (length >= room) {
        std::memcpy(_buffer + index, bytes, room);
        transform(_buffer);
        for (i = room; i + 63 < length; i += 64)
            transform(bytes + i);
        index = 0;
    }
    std::memcpy(_buffer + index, bytes + i, length - i);
}

void md5::update(const std::string& text) {
    update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string md5::hex_digest() {
    if (!_finalized)
        finalize();
    return to_hex();
}

// Pads a copy of the running state, so that more bytes may still be added.
void md5::finalize() {
    md5 tail(*this);
    unsigned char bit_count[8];
    encode_le(bit_count, _count, 2);

    const std::size_t index = (_count[0] >> 3) & 0x3f;
    const std::size_t pad_length = index < 56 ? 56 - index : 120 - index;
    unsigned char padding[64] = {0x80};
    tail.update(padding, pad_length);
    tail.update(bit_count, 8);

    encode_le(_digest, tail._state, 4);
    _finalized = true;
}

void md5::transform(const unsigned char block[64]) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<std::uint32_t>(block[4 * i]) |
               (static_cast<std::uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(block[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);

    std::uint32_t a = _state[0], b = _state[1], c = _state[2], d = _state[3];
    auto step = [&](std::uint32_t f, int n, int word) {
        const std::uint32_t next = b + rotate_left(a + f + kSine[n] + x[word], kShift[n]);
        a = d;
        d = c;
        c = b;
        b = next;
    };
    // One loop a round, each unrolled: every step's constants become
    // immediates and the four words stay in registers.
#pragma GCC unroll 16
    for (int n = 0; n < 16; ++n)
        step(F(b, c, d), n, n);
#pragma GCC unroll 16
    for (int n = 16; n < 32; ++n)
        step(G(b, c, d), n, (5 * n + 1) % 16);
#pragma GCC unroll 16
    for (int n = 32; n < 48; ++n)
        step(H(b, c, d), n, (3 * n + 5) % 16);
#pragma GCC unroll 16
    for (int n = 48; n < 64; ++n)
        step(I(b, c, d), n, (7 * n) % 16);
    _state[0] += a;
    _state[1] += b;
    _state[2] += c;
    _state[3] += d;
}

std::string md5::to_hex() const {
    static const char digits[] = "0123456789abcdef";
    std::string hex(32, '0');
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = digits[_digest[i] >> 4];
        hex[2 * i + 1] = digits[_digest[i] & 0x0f];
    }
    return hex;
}
