/*
 * Checks md5 on the RFC 1321 test suite through both the object path and the static hex_of, and
 * checks that split updates give the same digest as one update. It also checks that hex_digest can
 * be repeated and leaves the running state open, that a copy goes on independently, and that init
 * returns to the empty message.
 */
#include "navi/md5.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Md5Test, Rfc1321Vectors) {
    const struct {
        std::string text;
        std::string digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    for (const auto& c : cases) {
        // Both paths are checked on each vector, since hex_of does not use the object's context.
        EXPECT_EQ(c.digest, md5(c.text).hex_digest()) << "text of " << c.text.size() << " bytes";
        EXPECT_EQ(c.digest, md5::hex_of(c.text)) << "text of " << c.text.size() << " bytes";
    }
}

TEST(Md5Test, PiecewiseUpdatesEqualOneUpdate) {
    // Pieces that straddle the 64-byte block and the 56-byte padding bounds.
    const std::string text(200, 'x');
    // 55 and 56 sit on either side of the last length that still fits into the final block with
    // its padding, and 63, 64 and 65 on either side of the 64-byte block.
    for (std::size_t cut : {1u, 55u, 56u, 63u, 64u, 65u, 128u}) {
        md5 pieces;
        pieces.update(text.substr(0, cut));
        pieces.update(text.substr(cut));
        EXPECT_EQ(md5(text).hex_digest(), pieces.hex_digest()) << "cut at " << cut;
    }
}

TEST(Md5Test, DigestRepeatsAndLaterBytesExtendTheMessage) {
    md5 digest("ab");
    const std::string first = digest.hex_digest();
    EXPECT_EQ(first, digest.hex_digest());

    md5 copy(digest);
    digest.update("c");
    // Adding "c" to "ab" gives the digest of "abc", so the earlier digest did not close the
    // message.
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", digest.hex_digest());
    EXPECT_EQ(first, copy.hex_digest());  // a copy goes on by itself

    digest.init();
    // After init the digest is that of the empty message.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", digest.hex_digest());
}

}  // namespace
