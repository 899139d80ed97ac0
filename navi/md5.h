// MD5 (RFC 1321) digests as lower-case hexadecimal text.  The proxy's file
// cache keys and the farm data's duplicate checks are built with it.
//
//   md5("abc").hex_digest() == "900150983cd24fb0d6963f7d28e17f72"
//
// Bytes may be added after a digest was taken: the digest then covers every
// byte given so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class md5 {
public:
    md5();
    explicit md5(const std::string& text);

    // Back to the initial state: no bytes, no digest.
    void init();
    void update(const unsigned char* bytes, std::size_t length);
    void update(const std::string& text);

    // 32 lower-case hexadecimal digits of the digest of all bytes given so far.
    std::string hex_digest();

private:
    void finalize();
    void transform(const unsigned char block[64]);
    std::string to_hex() const;

    std::uint32_t _state[4];
    std::uint32_t _count[2];  // message length in bits, low word first
    unsigned char _buffer[64];
    unsigned char _digest[16];
    bool _finalized;
};
