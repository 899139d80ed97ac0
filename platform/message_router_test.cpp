#include "platform/message_router.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/messages.h"
#include "platform/runtime_folder.h"
#include "platform/test_support.h"
#include "platform/wire.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::closed_by_peer;
using testing::pump_until;
using testing::socket_of;
typedef std::chrono::steady_clock steady;

constexpr std::uint32_t MSG_ADD = WM_USER + 20;

// A connection that speaks the wire protocol by hand, as a hostile program would.
struct raw_connection {
    int fd = -1;
    explicit raw_connection(const std::string& path) { fd = wire::connect_unix(path, steady::now() + 5s); }
    ~raw_connection() {
        if (fd >= 0)
            ::close(fd);
    }
    bool write(const std::vector<std::uint8_t>& bytes) {
        return wire::write_all(fd, bytes.data(), bytes.size(), steady::now() + 5s);
    }
};

wire::frame add_frame(window_handle window, std::uint64_t a, std::int64_t b) {
    wire::frame f = wire::message_frame(wire::frame_send, window, MSG_ADD, a, b);
    f.id = 1;
    return f;
}

class router_limits : public ::testing::Test {
protected:
    endpoint window{"router limits", [](const message& m) -> std::int64_t {
                        return m.id == MSG_ADD ? std::int64_t(m.wparam) + m.lparam : 0;
                    }};
    void TearDown() override { message_router::ins().set_frame_time_limit(default_frame_time_limit); }

    // The reply to a send, read while this thread answers it.
    std::optional<std::int64_t> reply_on(raw_connection& c) {
        std::vector<std::uint8_t> input;
        wire::frame f;
        bool taken = false;
        pump_until([&] {
            std::uint8_t buffer[256];
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                input.insert(input.end(), buffer, buffer + n);
            taken = taken || wire::take_frame(input, 0, f) == wire::parse_result::ok;
            return taken;
        }, 5s);
        if (!taken || f.type != wire::frame_reply || !f.flag)
            return std::nullopt;
        return f.lparam;
    }
};

// A frame that stops half-way holds a connection for no longer than the
// limit; a connection that is quiet between frames (a program keeps its
// connection to us) stays and still carries whole frames.
TEST_F(router_limits, a_frame_that_does_not_complete_in_time_is_dropped_and_a_quiet_connection_stays) {
    message_router::ins().set_frame_time_limit(300ms);
    raw_connection quiet(socket_of(window.handle()));
    raw_connection half(socket_of(window.handle()));
    ASSERT_GE(quiet.fd, 0);
    ASSERT_GE(half.fd, 0);
    std::vector<std::uint8_t> bytes = wire::encode(add_frame(window.handle(), 2, 3));
    const auto started = steady::now();
    ASSERT_TRUE(half.write(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 10)));
    EXPECT_TRUE(closed_by_peer(half.fd, 10s)) << "the half frame is held for ever";
    EXPECT_GE(steady::now() - started, 300ms);

    EXPECT_FALSE(closed_by_peer(quiet.fd, 0ms));
    ASSERT_TRUE(quiet.write(bytes));
    EXPECT_EQ(reply_on(quiet), 5);
}

}  // namespace
}  // namespace platform
