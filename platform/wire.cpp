/*
 * Lays out each frame as a 32-bit length, a fixed 44-byte header and the payload, with every field
 * copied in the host's own byte order, so both ends must share that order. encode builds one
 * frame. take_frame peels whole frames off the front of a receive buffer that the caller keeps
 * appending to, and leaves a partial frame in place. write_all and connect_unix bound their socket
 * waits by a steady-clock deadline through remaining_ms, and peer_of reports the pid and uid of
 * the process at the other end of a connected Unix socket.
 */
#include "platform/wire.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace wire {

namespace {

// Appends the raw bytes of a value, so T must be trivially copyable; memcpy puts no alignment
// demand on the vector's storage.
template <class T>
void put(std::vector<std::uint8_t>& out, T value) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.insert(out.end(), raw, raw + sizeof(T));
}

// Reads a value at the cursor and moves the cursor past it; the caller must already know the bytes
// are there, which take_frame learns from the length before it reads the header.
template <class T>
T get(const std::uint8_t*& in) {
    T value;
    std::memcpy(&value, in, sizeof(T));
    in += sizeof(T);
    return value;
}

// Turns the deadline into a poll timeout: 0 once it has passed, and capped at 2^30 ms so a far
// deadline cannot overflow the int.
int remaining_ms(deadline_t deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    return int(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

frame message_frame(frame_type type, std::uint64_t window, std::uint32_t message, std::uint64_t wparam,
                    std::int64_t lparam) {
    frame f;
    f.type = type;
    f.window = window;
    f.message = message;
    f.wparam = wparam;
    f.lparam = lparam;
    return f;
}

// The leading length counts the header and payload but not itself: a 4-byte payload gives a length
// of 48 and 52 bytes on the wire. The zero 16-bit field pads the two single bytes up to the 8-byte
// id, and the field order must match the reads in take_frame.
std::vector<std::uint8_t> encode(const frame& f) {
    std::vector<std::uint8_t> out;
    out.reserve(4 + header_size + f.bytes.size());
    put<std::uint32_t>(out, std::uint32_t(header_size + f.bytes.size()));
    put<std::uint8_t>(out, f.type);
    put<std::uint8_t>(out, f.flag ? 1 : 0);
    put<std::uint16_t>(out, 0);
    put(out, f.id);
    put(out, f.window);
    put(out, f.message);
    put(out, f.kind);
    put(out, f.wparam);
    put(out, f.lparam);
    out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    return out;
}

parse_result take_frame(std::vector<std::uint8_t>& buffer, std::size_t max_payload, frame& out) {
    if (buffer.size() < 4)
        return parse_result::need_more;
    const std::uint8_t* in = buffer.data();
    std::uint32_t length = get<std::uint32_t>(in);
    // The length is judged before the frame is complete, so a too short or oversized frame is
    // refused as soon as its first 4 bytes arrive. A bad result leaves both the buffer and out
    // untouched.
    if (length < header_size || length - header_size > max_payload)
        return parse_result::bad;
    if (buffer.size() < 4 + std::size_t(length))
        return parse_result::need_more;
    std::uint8_t type = get<std::uint8_t>(in);
    // Only types 1 to 3 are known, and this check runs only once the whole frame is buffered.
    if (type < frame_post || type > frame_reply)
        return parse_result::bad;
    out.type = frame_type(type);
    out.flag = get<std::uint8_t>(in) != 0;
    // Skips the padding field.
    get<std::uint16_t>(in);
    out.id = get<std::uint64_t>(in);
    out.window = get<std::uint64_t>(in);
    out.message = get<std::uint32_t>(in);
    out.kind = get<std::uint32_t>(in);
    out.wparam = get<std::uint64_t>(in);
    out.lparam = get<std::int64_t>(in);
    const std::uint8_t* end = buffer.data() + 4 + length;
    out.bytes.assign(in, end);
    // Removes exactly this frame, so the next call starts at the one after it; any bytes that
    // follow stay buffered.
    buffer.erase(buffer.begin(), buffer.begin() + 4 + length);
    return parse_result::ok;
}

bool write_all(int fd, const void* data, std::size_t size, deadline_t deadline) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE failure rather than SIGPIPE. MSG_DONTWAIT
        // keeps each send from blocking even on a blocking descriptor, so only poll ever waits and
        // the deadline always applies.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket buffer is full, so wait for room until the deadline. A poll that times
            // out loops back to send, and the next EAGAIN then finds zero time left and fails.
            int left = remaining_ms(deadline);
            if (left == 0)
                return false;
            pollfd pfd{fd, POLLOUT, 0};
            int r = ::poll(&pfd, 1, left);
            if (r < 0 && errno != EINTR)
                return false;
            continue;
        }
        // Any other error, or a send of 0 bytes, ends the write; bytes already sent stay sent, so
        // the stream may then hold part of a frame.
        return false;
    }
    return true;
}

int connect_unix(const std::string& path, deadline_t deadline) {
    sockaddr_un addr{};
    // The path and its terminating zero must both fit in sun_path, hence >= rather than >.
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A listener whose backlog is full makes connect wait; the send timeout bounds it.
    int left = std::max(remaining_ms(deadline), 1);
    // At least 1 ms, because a zero timeval means no timeout at all; 2500 ms left gives {2 s,
    // 500000 us}. The option stays set on the returned socket.
    timeval tv{left / 1000, (left % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // close may change errno, so the connect error is restored for the caller.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

std::optional<peer_credentials> peer_of(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    // SO_PEERCRED reports the credentials the peer had when the connection was made; any
    // getsockopt failure gives nullopt.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return std::nullopt;
    return peer_credentials{cred.pid, cred.uid};
}

}  // namespace wire
}  // namespace platform
