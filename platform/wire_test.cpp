/*
 * Checks the frame codec on a stream that holds one whole frame and a second frame short of its
 * last byte, then on three frames that take_frame must refuse.
 */
#include "platform/wire.h"

#include <gtest/gtest.h>

#include "platform/endpoint.h"

namespace platform {
namespace wire {
namespace {

TEST(wire, frames_round_trip_and_oversized_or_unknown_ones_are_refused) {
    frame f;
    f.type = frame_send;
    f.flag = true;
    f.id = 9;
    f.window = 0x0000123400000001;
    f.message = 0x4A;
    f.kind = 1;
    f.wparam = 77;
    f.lparam = -5;
    f.bytes = {0, 1, 2, 0xff};
    std::vector<std::uint8_t> stream = encode(f);
    std::vector<std::uint8_t> second = encode(f);
    stream.insert(stream.end(), second.begin(), second.end() - 1);  // the second arrives in part

    frame out;
    ASSERT_EQ(take_frame(stream, max_copydata_size, out), parse_result::ok);
    EXPECT_EQ(out.type, frame_send);
    EXPECT_TRUE(out.flag);
    EXPECT_EQ(out.id, 9u);
    EXPECT_EQ(out.window, f.window);
    EXPECT_EQ(out.message, 0x4Au);
    EXPECT_EQ(out.kind, 1u);
    EXPECT_EQ(out.wparam, 77u);
    EXPECT_EQ(out.lparam, -5);
    EXPECT_EQ(out.bytes, f.bytes);
    // Only the second frame's final byte is missing, so its length is known but the frame is not
    // yet whole.
    EXPECT_EQ(take_frame(stream, max_copydata_size, out), parse_result::need_more);
    stream.push_back(second.back());
    EXPECT_EQ(take_frame(stream, max_copydata_size, out), parse_result::ok);
    EXPECT_TRUE(stream.empty());

    std::vector<std::uint8_t> big = encode(f);
    // The 4-byte payload is above a cap of 3.
    EXPECT_EQ(take_frame(big, 3, out), parse_result::bad) << "payload above the cap";
    std::vector<std::uint8_t> unknown = encode(f);
    // Offset 4 is the type byte, just after the length, and 9 is outside 1 to 3.
    unknown[4] = 9;
    EXPECT_EQ(take_frame(unknown, max_copydata_size, out), parse_result::bad);
    // A length of 4 is below the 44-byte header, so the frame is refused even though only 8 bytes
    // are present.
    std::vector<std::uint8_t> short_length{4, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(take_frame(short_length, max_copydata_size, out), parse_result::bad);
}

}  // namespace
}  // namespace wire
}  // namespace platform
