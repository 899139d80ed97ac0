/*
 * Carries window messages between processes of the same user over Unix sockets in a runtime
 * folder. Each process listens on one socket, named with its pid and a random salt. For each
 * window it writes a listing file holding the socket name and the window title. Senders find a
 * window's listing, connect, and write encoded frames. A detached router thread polls the listener
 * and all connections, reads whole frames, queues posts and sends on local windows, and completes
 * reply slots. One mutex in the shared state guards the window table, connection maps and pending
 * replies.
 */
#include "platform/message_router.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime_folder.h"
#include "platform/wire.h"

namespace platform {

namespace {

typedef std::chrono::steady_clock steady;

// Bound on writing one frame, and on connecting before a post.
constexpr std::chrono::seconds write_bound{5};
// Bound on connecting when only probing whether a program is alive or finding a window.
constexpr std::chrono::seconds probe_bound{2};

std::string hex16(std::uint64_t value) {
    char text[17];
    // Zero-padded to 16 digits: 0x2a becomes "000000000000002a".
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Listings are named "w-" and the handle in 16 hexadecimal digits.
bool parse_listing_name(const char* name, window_handle& handle) {
    // "w-" plus exactly 16 hexadecimal digits makes 18 characters; strtoull must consume all 16,
    // and a zero handle is refused.
    if (std::strncmp(name, "w-", 2) != 0 || std::strlen(name) != 18)
        return false;
    char* end = nullptr;
    unsigned long long value = std::strtoull(name + 2, &end, 16);
    if (end != name + 18 || value == 0)
        return false;
    handle = value;
    return true;
}

bool hung_up(int fd) {
    pollfd pfd{fd, POLLRDHUP, 0};
    // Zero timeout: only asks whether the peer already closed or errored, without waiting.
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Handles made by new_handle carry the process id in the upper 32 bits.
bool is_own_handle(window_handle handle) { return (handle >> 32) == std::uint64_t(::getpid()); }

struct listing {
    std::string socket_name;
    std::string title;
};

std::optional<listing> read_listing(const std::string& path) {
    // O_NOFOLLOW refuses a listing that is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
        // Reading stops a little past the longest title allowed, so an oversized file cannot grow
        // the string without bound.
        if (text.size() > max_title_size + 256)
            break;
    }
    ::close(fd);
    std::size_t newline = text.find('\n');
    // The first line must be a non-empty socket name starting "p-"; everything after the newline
    // is the title.
    if (newline == std::string::npos || newline == 0 || text.compare(0, 2, "p-") != 0)
        return std::nullopt;
    return listing{text.substr(0, newline), text.substr(newline + 1)};
}

}  // namespace

// One stream to or from another process. Outgoing connections carry our requests and their
// replies; incoming ones carry the peer's posts and sends.
struct connection {
    int fd = -1;
    bool outgoing = false;
    std::string socket_name;  // outgoing: the target's socket file
    pid_t peer_pid = 0;
    std::mutex write_mutex;
    // Read by the router thread; held here between reads while a frame is incomplete.
    std::vector<std::uint8_t> input;  // router thread only: at most one unfinished frame
    steady::time_point frame_started;  // router thread only: when the unfinished frame began
    // Once set, writes fail at once, and the router drops the connection on its next pass.
    std::atomic<bool> broken{false};
    std::map<std::uint64_t, std::shared_ptr<reply_slot>> pending;  // guarded by the state's mutex

    ~connection() {
        if (fd >= 0)
            ::close(fd);
    }

    // Encodes outside the lock; the lock only keeps frames from different threads from
    // interleaving on the stream.
    bool write_frame(const wire::frame& f) {
        std::vector<std::uint8_t> bytes = wire::encode(f);
        std::lock_guard<std::mutex> lock(write_mutex);
        if (broken)
            return false;
        if (wire::write_all(fd, bytes.data(), bytes.size(), steady::now() + write_bound))
            return true;
        // A half-written frame spoils the stream: the router drops it.
        broken = true;
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
};

// Shared between the public router and its thread; fields noted router-thread-only are touched
// without the mutex.
struct message_router::state {
    std::mutex mutex;
    std::map<window_handle, std::shared_ptr<endpoint::impl>> windows;
    std::string folder;
    std::string socket_name;  // empty until we listen
    int listen_fd = -1;
    int wake_fd = -1;
    bool thread_started = false;
    std::vector<std::shared_ptr<connection>> incoming;
    std::map<std::string, std::shared_ptr<connection>> outgoing;
    std::uint64_t next_request = 1;
    std::uint32_t next_window = 0;
    std::chrono::milliseconds frame_time_limit = default_frame_time_limit;
    // Set by accept_all when descriptors run out; until then run leaves the listener out of poll.
    steady::time_point accept_resumes;  // router thread only: accept waits until then

    // Connection names containing a slash are refused before they reach here, so a path always
    // stays inside the folder.
    std::string path_of(const std::string& name) const { return folder + "/" + name; }

    void wake() {
        std::uint64_t one = 1;
        // The eventfd only wakes poll; a failed write is ignored.
        ssize_t n = ::write(wake_fd, &one, sizeof(one));
        (void)n;
    }

    // Both under mutex.
    void ensure_thread();
    void ensure_listening();

    bool ensure_folder();
    void write_listing(const endpoint::impl& window);
    void forget_socket(const std::string& name);
    std::optional<listing> listing_of(window_handle handle);
    std::shared_ptr<connection> connect_to(const std::string& name, steady::time_point deadline);
    // The connection to the program that owns a window of another program.
    std::shared_ptr<connection> connect_to_window(window_handle window, steady::time_point deadline);
    void drop(const std::shared_ptr<connection>& conn);
    void on_frame(const std::shared_ptr<connection>& conn, wire::frame& f);
    void accept_all(int listener);
    // Reads what arrived and handles each whole frame; false when the
    // connection is to be dropped.
    bool read_frames(const std::shared_ptr<connection>& conn);
    void run();
};

void message_router::state::ensure_thread() {
    if (thread_started)
        return;
    if (folder.empty())
        folder = runtime_folder();
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    // The thread captures this raw pointer, so it relies on the state living until the process
    // ends.
    std::thread([this] { run(); }).detach();
    thread_started = true;
}

void message_router::state::ensure_listening() {
    ensure_thread();
    if (listen_fd >= 0)
        return;
    // The salt keeps a new socket name apart from one left by an earlier process that had the same
    // pid.
    std::uint32_t salt = 0;
    if (::getrandom(&salt, sizeof(salt), 0) != sizeof(salt))
        salt = std::uint32_t(steady::now().time_since_epoch().count());
    // The salt has only 32 bits, so of its 16 hex digits the upper 8 are zero and dropped: a salt
    // of 0x1a2b3c4d in process 1234 gives "p-1234-1a2b3c4d.sock".
    std::string name = "p-" + std::to_string(::getpid()) + "-" + hex16(salt).substr(8) + ".sock";
    std::string path = path_of(name);
    sockaddr_un addr{};
    // sun_path must hold the path and its terminating zero.
    if (path.size() >= sizeof(addr.sun_path))
        throw std::runtime_error("runtime folder path too long for a socket: " + folder);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    ::unlink(path.c_str());
    // chmod to 0600 runs right after bind and before listen starts accepting; peers of other users
    // are also refused in accept_all.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 128) != 0) {
        int saved = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(saved));
    }
    // Set only after all three calls succeed; on failure the next add tries again with a new name.
    listen_fd = fd;
    socket_name = name;
    // Registered once: later calls return early because listen_fd is set.
    std::atexit([] { message_router::ins().withdraw(); });
    // Lets the router thread's next pass add the new listener to poll.
    wake();
}

void message_router::state::write_listing(const endpoint::impl& window) {
    // Called with the state mutex held; add and retitle also hold the window's mutex, so the title
    // cannot change mid-write.
    std::string path = path_of("w-" + hex16(window.handle));
    std::string temp = path + ".tmp";
    std::string text = socket_name + "\n" + window.title;
    // Written to a temporary file first and renamed, so a reader sees either the old listing or
    // the new one, never half of one.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0;
    if (ok) {
        ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ok = (::close(fd) == 0) && ok;
    }
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot list window in " + folder + ": " + std::strerror(saved));
    }
}

// A program that died left its socket and listings: remove them.
void message_router::state::forget_socket(const std::string& name) {
    ::unlink(path_of(name).c_str());
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (dirent* entry = ::readdir(dir)) {
        window_handle handle;
        if (!parse_listing_name(entry->d_name, handle))
            continue;
        std::string path = path_of(entry->d_name);
        std::optional<listing> l = read_listing(path);
        if (l && l->socket_name == name)
            ::unlink(path.c_str());
    }
    ::closedir(dir);
}

// Takes the state mutex itself, so callers must not hold it.
bool message_router::state::ensure_folder() {
    std::lock_guard<std::mutex> lock(mutex);
    if (folder.empty()) {
        try {
            folder = runtime_folder();
        } catch (const std::exception&) {
            // A lookup without a folder answers as if no window exists.
            return false;  // nobody can be reached without it
        }
    }
    return true;
}

std::optional<listing> message_router::state::listing_of(window_handle handle) {
    if (!ensure_folder())
        return std::nullopt;
    return read_listing(path_of("w-" + hex16(handle)));
}

std::shared_ptr<connection> message_router::state::connect_to(const std::string& name, steady::time_point deadline) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        try {
            ensure_thread();
        } catch (const std::exception&) {
            return nullptr;
        }
        // A slash would escape the folder, and connecting to our own socket would loop back into
        // this process.
        if (name.find('/') != std::string::npos || name == socket_name)
            return nullptr;
        auto it = outgoing.find(name);
        if (it != outgoing.end() && !it->second->broken) {
            // A peer that hung up is marked broken and replaced below.
            if (!hung_up(it->second->fd))
                return it->second;
            // The program ended; its router side may not have noticed yet.
            it->second->broken = true;
        }
    }
    int fd = wire::connect_unix(path_of(name), deadline);
    // Refused or missing means no program serves this socket any more, so its files are cleaned
    // up; a timeout leaves them.
    if (fd < 0) {
        if (errno == ECONNREFUSED || errno == ENOENT)
            forget_socket(name);
        return nullptr;
    }
    // Only a program of our own user may receive what we send.
    std::optional<wire::peer_credentials> peer = wire::peer_of(fd);
    if (!peer || peer->uid != ::geteuid()) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto conn = std::make_shared<connection>();
    conn->fd = fd;
    conn->outgoing = true;
    conn->socket_name = name;
    conn->peer_pid = peer->pid;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = outgoing.find(name);
    if (it != outgoing.end() && !it->second->broken)
        return it->second;  // another thread connected first; ours closes
    outgoing[name] = conn;
    // The router thread must add the new descriptor to poll in order to read its replies.
    wake();
    return conn;
}

std::shared_ptr<connection> message_router::state::connect_to_window(window_handle window,
                                                                   steady::time_point deadline) {
    // A window of this process is never reached through a socket.
    if (is_own_handle(window))
        return nullptr;
    std::optional<listing> l = listing_of(window);
    return l ? connect_to(l->socket_name, deadline) : nullptr;
}

// Can run on any thread and more than once for a connection; the later runs find nothing left to
// erase or complete.
void message_router::state::drop(const std::shared_ptr<connection>& conn) {
    std::map<std::uint64_t, std::shared_ptr<reply_slot>> pending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        conn->broken = true;
        // The pending replies are taken out under the lock and completed after it, so a waiting
        // sender never runs while the mutex is held.
        pending.swap(conn->pending);
        if (conn->outgoing) {
            auto it = outgoing.find(conn->socket_name);
            // A newer connection may already have replaced this one under the same name; it is
            // left in place.
            if (it != outgoing.end() && it->second == conn)
                outgoing.erase(it);
        } else {
            for (auto it = incoming.begin(); it != incoming.end(); ++it)
                if (*it == conn) {
                    incoming.erase(it);
                    break;
                }
        }
    }
    ::shutdown(conn->fd, SHUT_RDWR);
    // Each sender still waiting is told there is no answer.
    for (auto& p : pending)
        p.second->complete(std::nullopt);
}

void message_router::state::on_frame(const std::shared_ptr<connection>& conn, wire::frame& f) {
    // Outgoing connections carry only replies to our sends; anything else from that peer is
    // ignored.
    if (conn->outgoing) {
        if (f.type != wire::frame_reply)
            return;
        std::shared_ptr<reply_slot> slot;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = conn->pending.find(f.id);
            // send_remote erased the slot after its wait ended.
            if (it == conn->pending.end())
                return;  // its sender gave up waiting
            slot = it->second;
            conn->pending.erase(it);
        }
        slot->complete(f.flag ? std::optional<std::int64_t>(f.lparam) : std::nullopt);
        return;
    }
    std::shared_ptr<endpoint::impl> window;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = windows.find(f.window);
        // A closed or unknown window gets no posts and a failed reply to sends.
        if (it != windows.end() && !it->second->closed)
            window = it->second;
    }
    message msg;
    msg.window = f.window;
    msg.id = f.message;
    msg.wparam = f.wparam;
    msg.lparam = f.lparam;
    msg.sender_pid = conn->peer_pid;
    // A post to a missing window is dropped without a word to its sender.
    if (f.type == wire::frame_post) {
        if (window)
            window->queue->push_posted(std::move(msg));
        return;
    }
    if (f.type != wire::frame_send)
        return;
    // The reply holds only a weak reference, so a queued send does not keep a dropped connection
    // open; once it is gone the reply is discarded.
    std::weak_ptr<connection> weak = conn;
    std::uint64_t id = f.id;
    auto reply = [weak, id](std::optional<std::int64_t> result) {
        std::shared_ptr<connection> c = weak.lock();
        if (!c)
            return;
        wire::frame answer;
        answer.type = wire::frame_reply;
        answer.id = id;
        // The flag tells whether lparam carries a result; a failed send arrives as flag false and
        // 0.
        answer.flag = result.has_value();
        answer.lparam = result.value_or(0);
        c->write_frame(answer);
    };
    if (!window) {
        reply(std::nullopt);
        return;
    }
    sent_item item;
    // On a send frame the flag marks a copy_data payload, whose bytes are moved into shared data
    // that the message points at.
    if (f.flag) {
        item.data = std::make_shared<copy_data>();
        item.data->kind = f.kind;
        item.data->bytes = std::move(f.bytes);
        msg.copydata = item.data.get();
    }
    item.msg = std::move(msg);
    item.reply = reply;
    window->queue->push_sent(std::move(item));
}

namespace {

// A frame as the wire carries it: its length, its header and the largest payload.
constexpr std::size_t frame_limit = 4 + wire::header_size + max_copydata_size;
// How long accept rests when the process has no descriptor left: the waiting
// connections keep the listener readable, and polling it again at once spins.
constexpr std::chrono::milliseconds accept_rest{200};

}  // namespace

void message_router::state::accept_all(int listener) {
    for (;;) {
        // Accepts until the backlog is empty; the listener is non-blocking, so EAGAIN ends the
        // loop.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                accept_resumes = steady::now() + accept_rest;
            return;
        }
        // Programs of other users are turned away before reading a byte.
        std::optional<wire::peer_credentials> peer = wire::peer_of(fd);
        // Peer credentials come from the socket, not from anything the peer sends.
        if (!peer || peer->uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        auto conn = std::make_shared<connection>();
        conn->fd = fd;
        conn->peer_pid = peer->pid;
        // Taken for each connection; the router thread polls it from its next pass.
        std::lock_guard<std::mutex> lock(mutex);
        incoming.push_back(conn);
    }
}

bool message_router::state::read_frames(const std::shared_ptr<connection>& conn) {
    std::vector<std::uint8_t>& input = conn->input;
    std::uint8_t buffer[65536];
    // One frame's worth a turn, so one busy peer does not starve the others.
    for (std::size_t taken = 0; taken < frame_limit;) {
        // What is held is never more than one unfinished frame, which a read
        // may complete but not exceed: a header that announces too much is
        // refused before its body is read.
        const std::size_t room = std::min(sizeof(buffer), frame_limit - input.size());
        ssize_t n = ::recv(conn->fd, buffer, room, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing more to read for now; a partial frame stays in input.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // Zero bytes means the peer closed; any other error also ends the connection.
        if (n <= 0)
            return false;
        taken += std::size_t(n);
        // The lateness clock starts with the first byte of a frame.
        if (input.empty())
            conn->frame_started = steady::now();
        input.insert(input.end(), buffer, buffer + n);
        wire::frame f;
        wire::parse_result parsed;
        bool took = false;
        while ((parsed = wire::take_frame(input, max_copydata_size, f)) == wire::parse_result::ok) {
            on_frame(conn, f);
            took = true;
        }
        // A malformed or oversized header ends the connection, since the stream cannot be
        // realigned.
        if (parsed == wire::parse_result::bad)
            return false;
        if (took && !input.empty())
            conn->frame_started = steady::now();  // the next frame began in this read
        if (input.empty() && input.capacity() > sizeof(buffer))
            std::vector<std::uint8_t>().swap(input);  // a large frame's room is not kept
        // A short read means the socket is drained for now, so no second recv is needed to find
        // EAGAIN.
        if (std::size_t(n) < room)
            return true;
    }
    return true;
}

void message_router::state::run() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<connection>> conns;
    for (;;) {
        fds.clear();
        conns.clear();
        fds.push_back(pollfd{wake_fd, POLLIN, 0});
        // Stays -1 until ensure_listening has run; a process that only sends has no listener.
        int listener = -1;
        std::chrono::milliseconds limit;
        {
            std::lock_guard<std::mutex> lock(mutex);
            listener = listen_fd;
            limit = frame_time_limit;
            for (auto& c : incoming)
                conns.push_back(c);
            for (auto& c : outgoing)
                conns.push_back(c.second);
        }
        // A connection whose frame is late is dropped; the earliest of those
        // deadlines and the end of accept's rest bound the wait.
        const steady::time_point now = steady::now();
        steady::time_point wake_at = steady::time_point::max();
        std::vector<std::shared_ptr<connection>> late;
        for (auto it = conns.begin(); it != conns.end();) {
            // Only connections holding part of a frame have a deadline; idle ones may stay open
            // indefinitely.
            if (!(*it)->input.empty()) {
                const steady::time_point due = (*it)->frame_started + limit;
                // A frame that has not completed within the limit gets its connection dropped: the
                // limit is measured from the frame's first byte.
                if (due <= now) {
                    late.push_back(*it);
                    it = conns.erase(it);
                    continue;
                }
                wake_at = std::min(wake_at, due);
            }
            ++it;
        }
        for (auto& c : late)
            drop(c);
        const bool resting = listener >= 0 && now < accept_resumes;
        if (resting)
            wake_at = std::min(wake_at, accept_resumes);
        // Index 0 is always the wake descriptor, so a zero index here means the listener is not
        // polled.
        std::size_t listener_index = 0;
        if (listener >= 0 && !resting) {
            listener_index = fds.size();
            fds.push_back(pollfd{listener, POLLIN, 0});
        }
        std::size_t first_conn = fds.size();
        for (auto& c : conns)
            fds.push_back(pollfd{c->fd, POLLIN, 0});
        int timeout = -1;
        if (wake_at != steady::time_point::max()) {
            // Truncating to milliseconds could wake a moment early and spin, so one is added: 2.4
            // ms left gives 3. The result is clamped to 0 .. 2^30.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now).count() + 1;
            timeout = int(std::min<long long>(std::max<long long>(left, 0), 1 << 30));
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        // A timeout or an interrupted poll just rebuilds the set; late frames are checked at the
        // top of the loop.
        if (r <= 0)
            continue;
        if (fds[0].revents != 0) {
            std::uint64_t count;
            // The eventfd is non-blocking, so this drains its counter and stops.
            while (::read(wake_fd, &count, sizeof(count)) > 0) {
            }
        }
        if (listener_index != 0 && fds[listener_index].revents != 0)
            accept_all(listener);
        for (std::size_t i = 0; i < conns.size(); ++i) {
            if (fds[first_conn + i].revents == 0)
                continue;
            if (!read_frames(conns[i]))
                drop(conns[i]);
        }
    }
}

message_router::message_router() : _state(std::make_shared<state>()) {}

// Leaked on purpose so the router thread's state outlives static destruction.
message_router& message_router::ins() {
    // Never destroyed: its thread runs until the process ends.
    static message_router* router = new message_router();
    return *router;
}

window_handle message_router::new_handle() {
    std::lock_guard<std::mutex> lock(_state->mutex);
    // Zero means no handle was made yet; the first call seeds the counter from a random value.
    if (_state->next_window == 0) {
        std::uint32_t start = 0;
        if (::getrandom(&start, sizeof(start), 0) != sizeof(start))
            start = std::uint32_t(steady::now().time_since_epoch().count());
        _state->next_window = start;
    }
    std::uint32_t low = ++_state->next_window;
    // Zero is skipped on wraparound: a counter at 0xffffffff yields 1, so no handle has a zero low
    // half.
    if (low == 0)
        low = ++_state->next_window;
    // The process id in the upper half keeps handles of living programs apart.
    return (std::uint64_t(::getpid()) << 32) | low;
}

// Listening starts before the first listing is written, because the listing names the socket.
void message_router::add(const std::shared_ptr<endpoint::impl>& window) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->ensure_listening();
    {
        std::lock_guard<std::mutex> title_lock(window->mutex);
        // Lock order is state, then window, matching retitle and find.
        _state->write_listing(*window);
    }
    _state->windows[window->handle] = window;
}

void message_router::retitle(endpoint::impl& window) {
    // Lock order everywhere: the router's table, then the window.
    std::lock_guard<std::mutex> lock(_state->mutex);
    std::lock_guard<std::mutex> title_lock(window.mutex);
    // A window that was removed or never added is not re-listed.
    if (_state->windows.count(window.handle) != 0)
        _state->write_listing(window);
}

void message_router::remove(window_handle window) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    // The listing is unlinked only when this process had the window.
    if (_state->windows.erase(window) != 0)
        ::unlink(_state->path_of("w-" + hex16(window)).c_str());
}

std::shared_ptr<endpoint::impl> message_router::local(window_handle window) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    auto it = _state->windows.find(window);
    return it == _state->windows.end() ? nullptr : it->second;
}

// Windows of this process are searched first, then listings of other processes in the folder.
window_handle message_router::find(const std::string& title) {
    std::string own_socket;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        for (auto& w : _state->windows) {
            std::lock_guard<std::mutex> title_lock(w.second->mutex);
            // A closed window never matches, even when its title does.
            if (!w.second->closed && w.second->title == title)
                return w.first;
        }
        own_socket = _state->socket_name;
    }
    if (!_state->ensure_folder())
        return 0;
    std::vector<std::pair<window_handle, listing>> candidates;
    DIR* dir = ::opendir(_state->folder.c_str());
    if (dir == nullptr)
        return 0;
    while (dirent* entry = ::readdir(dir)) {
        window_handle handle;
        if (!parse_listing_name(entry->d_name, handle) || is_own_handle(handle))
            continue;
        std::optional<listing> l = _state->listing_of(handle);
        if (l && l->title == title)
            candidates.emplace_back(handle, *l);
    }
    ::closedir(dir);
    // A candidate counts only if its socket accepts a connection now; a failed connect also clears
    // stale files for it.
    for (auto& c : candidates)
        if (c.second.socket_name != own_socket && _state->connect_to(c.second.socket_name, steady::now() + probe_bound))
            return c.first;
    return 0;
}

bool message_router::remote_alive(window_handle window) {
    // Alive here means a connection to the owning program exists or could be made; the window
    // itself is not checked.
    return _state->connect_to_window(window, steady::now() + probe_bound) != nullptr;
}

bool message_router::post_remote(window_handle window, std::uint32_t id, std::uint64_t wparam, std::int64_t lparam) {
    std::shared_ptr<connection> conn = _state->connect_to_window(window, steady::now() + write_bound);
    if (!conn)
        return false;
    wire::frame f = wire::message_frame(wire::frame_post, window, id, wparam, lparam);
    if (conn->write_frame(f))
        return true;
    // The write failed and marked the connection broken, so it is dropped and the next post
    // reconnects.
    _state->drop(conn);
    return false;
}

std::optional<std::int64_t> message_router::send_remote(window_handle window, std::uint32_t id, std::uint64_t wparam,
                                                        std::int64_t lparam, const copy_data* data,
                                                        deadline_t deadline, send_failure* failure) {
    // Stays not_taken unless the wait below records another failure.
    if (failure)
        *failure = send_failure::not_taken;
    std::shared_ptr<connection> conn = _state->connect_to_window(window, deadline);
    if (!conn)
        return std::nullopt;
    wire::frame f = wire::message_frame(wire::frame_send, window, id, wparam, lparam);
    if (data != nullptr) {
        f.flag = true;
        f.kind = data->kind;
        f.bytes = data->bytes;
    }
    // The slot is tied to the calling thread's queue when there is one.
    auto slot = std::make_shared<reply_slot>(thread_queue::this_thread_if_any());
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        // The router may have dropped the connection since it was found; nothing is sent then.
        if (conn->broken)
            return std::nullopt;
        f.id = _state->next_request++;
        // The slot is registered before the frame is written, so a quick reply always finds it.
        conn->pending[f.id] = slot;
    }
    if (!conn->write_frame(f)) {
        _state->drop(conn);
        return std::nullopt;
    }
    std::optional<std::int64_t> result = slot->wait(deadline);
    if (failure)
        *failure = slot->failure();
    // The entry is erased after any wait, including a timed-out one, so a late reply is ignored in
    // on_frame.
    std::lock_guard<std::mutex> lock(_state->mutex);
    conn->pending.erase(f.id);
    return result;
}

std::optional<pid_t> message_router::remote_process(window_handle window) {
    std::shared_ptr<connection> conn = _state->connect_to_window(window, steady::now() + probe_bound);
    if (!conn)
        return std::nullopt;
    // The pid comes from the socket credentials taken when the connection was made.
    return conn->peer_pid;
}

// Runs at exit: it removes this process's listings and socket, so other programs do not find
// windows that are gone.
void message_router::withdraw() {
    std::lock_guard<std::mutex> lock(_state->mutex);
    for (auto& w : _state->windows)
        ::unlink(_state->path_of("w-" + hex16(w.first)).c_str());
    if (!_state->socket_name.empty())
        ::unlink(_state->path_of(_state->socket_name).c_str());
}

void message_router::set_frame_time_limit(std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->frame_time_limit = limit;
    // Wakes the router so that its next wait uses the new limit.
    _state->wake();
}

}  // namespace platform
