#pragma once
// Internal: the frames that carry messages between programs over a Unix
// stream socket, and the socket helpers around them.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace wire {

enum frame_type : std::uint8_t { frame_post = 1, frame_send = 2, frame_reply = 3 };

struct frame {
    frame_type type = frame_post;
    bool flag = false;            // send: carries copy data; reply: answered
    std::uint64_t id = 0;         // send and reply: the sender's request number
    std::uint64_t window = 0;
    std::uint32_t message = 0;
    std::uint32_t kind = 0;       // copy data kind
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;      // reply: the result
    std::vector<std::uint8_t> bytes;
};

// Bytes after the leading 32-bit length.
constexpr std::size_t header_size = 44;

// A frame carrying one message (no request number, no copy data).
frame message_frame(frame_type type, std::uint64_t window, std::uint32_t message, std::uint64_t wparam,
                    std::int64_t lparam);

std::vector<std::uint8_t> encode(const frame& f);

enum class parse_result { ok, need_more, bad };
// Takes one frame from the front of the buffer (removing its bytes) when a
// whole one is there. Frames with an unknown type or a payload above
// max_payload are bad.
parse_result take_frame(std::vector<std::uint8_t>& buffer, std::size_t max_payload, frame& out);

typedef std::chrono::steady_clock::time_point deadline_t;

// Writes everything before the deadline; the descriptor may be non-blocking.
bool write_all(int fd, const void* data, std::size_t size, deadline_t deadline);

// Connects a stream socket (close-on-exec, left blocking) to the path; -1
// with errno set on failure.
int connect_unix(const std::string& path, deadline_t deadline);

struct peer_credentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<peer_credentials> peer_of(int fd);

}  // namespace wire
}  // namespace platform
