// Two-process tests: the test program and its peer program (peer_main.cpp).

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
extern "C" {  // this glibc's header lacks C++ linkage
#include <sys/pidfd.h>
}
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/crash_report.h"
#include "platform/endpoint.h"
#include "platform/message_loop.h"
#include "platform/named_mutex.h"
#include "platform/peer_messages.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"
#include "platform/shared_handle.h"
#include "platform/system.h"
#include "platform/test_support.h"
#include "platform/wire.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::closed_by_peer;
using testing::socket_of;

// Reads the whole file as bytes; a file that cannot be opened, such as the /proc entry of a
// process already gone, gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lists each open descriptor of the process as "N -> target", skipping "." and "..". readlink does
// not end the target with a NUL, so only its n bytes are kept. The sort is by text, so "10" comes
// before "2". A folder that cannot be opened gives an empty list.
std::vector<std::string> open_descriptors(pid_t pid) {
    std::vector<std::string> fds;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') {
                char target[512] = "";
                ssize_t n = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
                fds.push_back(std::string(entry->d_name) + (n > 0 ? " -> " + std::string(target, std::size_t(n)) : ""));
            }
        ::closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

// One message as the test's window received it. sender holds the sending process, which is 0 for
// messages the test posts to itself.
struct received {
    std::uint32_t id;
    std::uint64_t wparam;
    std::int64_t lparam;
    copy_data data;
    pid_t sender = 0;
};

// The test's own window on the main thread, and the peers it started.
class two_programs : public ::testing::Test {
protected:
    // The title carries the test's name, so each test's window is distinct. The handler records
    // every message in got, copying the copy data along, and answers peer_add the way the peer
    // does.
    void SetUp() override {
        _title = std::string("test window ") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        me = std::make_unique<endpoint>(_title, [this](const message& m) -> std::int64_t {
            received r{m.id, m.wparam, m.lparam, {}, m.sender_pid};
            // Only copy-data messages carry this pointer; for all others it stays null and data
            // stays empty.
            if (m.copydata != nullptr)
                r.data = *m.copydata;
            got.push_back(r);
            // This answer is what makes peer_ask_back work. The peer sends peer_add(wparam, 1)
            // here, we answer wparam + 1, and the peer multiplies that by 10.
            return m.id == peer_add ? std::int64_t(m.wparam) + m.lparam : 0;
        });
    }

    // Every peer a test started, including ones it already ended, must be ended within 10 s; a
    // peer still running is reported as left behind.
    void TearDown() override {
        for (process& p : peers)
            EXPECT_TRUE(p.terminate(10s)) << "peer " << p.id() << " left behind";
    }

    // Starts the peer program that sits next to this test program. A failed start is reported as a
    // failure but still joins peers. The returned reference stays valid because peers is a deque.
    process& start_peer(const std::vector<std::string>& args, const start_options& options = {}) {
        peers.push_back(process::start(own_program_path("platform_peer"), args, options));
        EXPECT_TRUE(peers.back()) << std::strerror(errno);
        return peers.back();
    }

    // Starts a peer window and waits until it says it is ready; answers its handle.
    window_handle start_peer_window(const std::string& title, const start_options& options = {}) {
        // The peer is given our window handle in decimal, so it can post peer_ready back to us.
        start_peer({"window", title, std::to_string(me->handle())}, options);
        // A peer that never reports ready yields handle 0; callers assert on it.
        const received* ready = wait_for(peer_ready);
        return ready ? ready->wparam : 0;
    }

    // Pumps our message loop until got holds at least count messages with this id, then returns
    // the latest of them. got is not cleared here, so count includes messages that arrived
    // earlier. The result is nullptr when pump_until gives up.
    const received* wait_for(std::uint32_t id, std::size_t count = 1) {
        auto matching = [&] {
            std::size_t n = 0;
            for (const received& r : got)
                n += r.id == id;
            return n;
        };
        if (!pump_until([&] { return matching() >= count; }))
            return nullptr;
        for (auto it = got.rbegin(); it != got.rend(); ++it)
            if (it->id == id)
                return &*it;
        return nullptr;
    }

    std::string _title;
    std::unique_ptr<endpoint> me;
    std::vector<received> got;
    std::deque<process> peers;  // references stay valid as peers are added
};

TEST_F(two_programs, find_post_in_order_and_send_across_programs) {
    window_handle peer = start_peer_window("Wendra之窗 e2e");
    ASSERT_NE(peer, 0u);
    EXPECT_EQ(find_window("Wendra之窗 e2e"), peer);
    EXPECT_EQ(window_process_id(peer), peers[0].id());
    EXPECT_TRUE(is_window(peer));

    // Posts 300 echoes; the peer posts each one back, so the lparams that come back show whether
    // order survives between the two programs.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(post_message(peer, peer_echo, 7, i));
    // Waits until all 300 answers have been recorded, not only the first.
    ASSERT_TRUE(wait_for(peer_echo_back, 300));
    std::vector<std::int64_t> order;
    for (const received& r : got)
        if (r.id == peer_echo_back)
            order.push_back(r.lparam);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(order[std::size_t(i)], i);

    // A sent message returns the peer's answer: 40 + 2.
    EXPECT_EQ(send_message(peer, peer_add, 40, 2), 42);
    EXPECT_FALSE(post_message(peer, WM_USER, 0, 0, std::any(1))) << "owned values stay inside one program";

    // Each message names its sending process: posted, sent and copied ones alike; ours carry 0.
    std::size_t from_peer = 0;
    for (const received& r : got)
        if (r.id == peer_ready || r.id == peer_echo_back) {
            EXPECT_EQ(r.sender, peers[0].id());
            ++from_peer;
        }
    // One peer_ready plus 300 peer_echo_back messages: 301.
    EXPECT_EQ(from_peer, 301u);
    // A message posted to our own window comes from our own process, so its sender must read 0.
    ASSERT_TRUE(post_message(me->handle(), WM_USER));
    const received* own = wait_for(WM_USER);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->sender, 0);
}

TEST_F(two_programs, copydata_arrives_byte_for_byte) {
    window_handle peer = start_peer_window("copydata peer");
    ASSERT_NE(peer, 0u);

    // A command as the game windows send it: UTF-16LE with its terminating NUL.
    std::u16string command = u"OPEN_NEW_ITEM@{ \"nickname\" : \"农场\" }";
    // Builds UTF-16LE by hand: the low byte of each code unit, then the high byte. The two zero
    // bytes at the end add the terminating NUL, so the payload is 2 × (units + 1) bytes long.
    std::vector<std::uint8_t> utf16;
    for (char16_t c : command) {
        utf16.push_back(std::uint8_t(c & 0xff));
        utf16.push_back(std::uint8_t(c >> 8));
    }
    utf16.push_back(0);
    utf16.push_back(0);
    // The clock's 8-bit text without a NUL, and a layout record full of zeros.
    std::string clock = "WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_12345";
    // A 4116-byte record that is mostly zeros, with nonzero bytes at offsets 8, 9 and the last
    // one. Any truncation or trimming of zeros would change it.
    std::vector<std::uint8_t> layout(4116, 0);
    layout[8] = 0x20;
    layout[9] = 0x03;
    layout[4115] = 0xff;

    struct payload {
        std::uint32_t kind;
        std::vector<std::uint8_t> bytes;
    };
    const payload cases[] = {
        {0, utf16}, {1, std::vector<std::uint8_t>(clock.begin(), clock.end())}, {1, layout}, {2, {}}};
    for (const payload& p : cases) {
        // Cleared each round, so wait_for finds this round's copy and not the one from the round
        // before.
        got.clear();
        // The peer answers with the byte count it received and, before answering, sends the same
        // bytes back to us.
        EXPECT_EQ(send_copydata(peer, me->handle(), p.kind, p.bytes.data(), p.bytes.size()),
                  std::int64_t(p.bytes.size()));
        // The peer sent the bytes back while we waited for its answer.
        const received* back = wait_for(WM_COPYDATA);
        ASSERT_NE(back, nullptr);
        // For copy data the wparam carries the window that sent it.
        EXPECT_EQ(back->wparam, peer) << "the sender's window";
        EXPECT_EQ(back->sender, peers[0].id()) << "the sender's process";
        EXPECT_EQ(back->data.kind, p.kind);
        EXPECT_EQ(back->data.bytes, p.bytes);
    }
}

TEST_F(two_programs, programs_sending_to_each_other_both_complete) {
    window_handle peer = start_peer_window("mutual peer");
    ASSERT_NE(peer, 0u);
    // The peer sends back to us while we wait for it: both calls complete.
    EXPECT_EQ(send_message(peer, peer_ask_back, 4, 0, 5s), 50);
    EXPECT_EQ(send_message(peer, peer_ask_back, 9, 0, 5s), 100);
}

TEST_F(two_programs, send_to_a_hung_program_returns_after_its_timeout_and_dead_ones_are_forgotten) {
    window_handle peer = start_peer_window("hung peer");
    ASSERT_NE(peer, 0u);
    auto started = std::chrono::steady_clock::now();
    // The peer's handler never returns, so the send must give up after 300 ms with no value.
    EXPECT_FALSE(send_message(peer, peer_hang, 0, 0, 300ms).has_value());
    auto waited = std::chrono::steady_clock::now() - started;
    // Lower and upper bounds: the timeout is honoured and not far exceeded.
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(is_window(peer)) << "hung, not dead";
    send_failure failure = send_failure::none;
    // The failure out-parameter tells a peer that took the message but did not answer (timed_out)
    // apart from one that could not be reached.
    EXPECT_FALSE(send_copydata(peer, 0, 0, "x", 1, 300ms, &failure).has_value());
    EXPECT_EQ(failure, send_failure::timed_out) << "a hung program is no missing one";

    // Once the peer is killed, its window can no longer be found, posted to or sent to.
    ASSERT_TRUE(peers[0].terminate(10s));
    EXPECT_EQ(find_window("hung peer"), 0u);
    EXPECT_FALSE(is_window(peer));
    EXPECT_FALSE(post_message(peer, WM_USER));
    EXPECT_FALSE(send_message(peer, peer_add, 1, 1, 1s).has_value());
    EXPECT_FALSE(send_copydata(peer, 0, 0, "x", 1, 1s, &failure).has_value());
    // A dead peer counts as not_taken, unlike the hung one above.
    EXPECT_EQ(failure, send_failure::not_taken);
    // The runtime folder holds a socket per process, named with the prefix "p-<pid>-"; none may
    // remain for the dead peer.
    for (const auto& entry : std::filesystem::directory_iterator(runtime_folder()))
        EXPECT_EQ(entry.path().filename().string().find("p-" + std::to_string(peers[0].id()) + "-"),
                  std::string::npos)
            << "the dead program's socket is removed: " << entry.path();
}

// The largest resident size the process has had, in KiB.
long peak_kib(pid_t pid) {
    // Reads the VmHWM line of /proc/<pid>/status. atol skips the spaces after the six-character
    // label and stops at " kB", so "VmHWM:    5120 kB" gives 5120. The result is -1 when no such
    // line is found.
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// A frame whose header announces 1.5 GiB is refused on its header: with 24 MiB
// of its body already waiting when the receiver wakes, the receiver neither
// reads nor keeps more than a frame's worth.
TEST_F(two_programs, a_frame_over_the_limit_is_refused_before_its_body_is_read) {
    window_handle peer = start_peer_window("flooded peer");
    ASSERT_NE(peer, 0u);
    const pid_t pid = peers[0].id();
    // Connects straight to the peer's socket, so the hand-built frame below goes out without the
    // platform's own sending code.
    int fd = wire::connect_unix(socket_of(peer), std::chrono::steady_clock::now() + 5s);
    ASSERT_GE(fd, 0);
    // A 64 MiB send buffer lets the 24 MiB body queue while the peer is stopped. Forcing the
    // buffer past the system's limit needs privilege, hence the skip.
    const int room = 64 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0) {
        ::close(fd);
        GTEST_SKIP() << "needs root to queue a large body on a socket";
    }
    ::kill(pid, SIGSTOP);
    const long before = peak_kib(pid);
    std::vector<std::uint8_t> bytes = wire::encode(wire::message_frame(wire::frame_send, peer, peer_add, 0, 0));
    // 1536 << 20 = 1,610,612,736 bytes. It is written over the first four bytes of the encoded
    // frame as the length its header announces.
    const std::uint32_t announced = 1536u << 20;
    std::memcpy(bytes.data(), &announced, sizeof announced);
    // Appends 24 MiB of filler as the start of the announced body.
    bytes.resize(bytes.size() + (24 << 20), 'x');
    const bool queued = wire::write_all(fd, bytes.data(), bytes.size(), std::chrono::steady_clock::now() + 5s);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(queued);
    // The peer must drop the connection instead of waiting for the rest of the announced body.
    EXPECT_TRUE(closed_by_peer(fd, 10s));
    ::close(fd);
    // Peak resident growth must stay under 8 MiB, a third of the body that was waiting.
    EXPECT_LT(peak_kib(pid) - before, 8 * 1024) << "the receiver kept the body";
    // The refusal ends only that connection; the peer still answers 2 + 3.
    EXPECT_EQ(send_message(peer, peer_add, 2, 3, 5s), 5) << "and still serves";
}

// With no descriptor left, waiting connections keep the listener readable:
// the receiver rests instead of spinning, and serves again once descriptors
// are free.
TEST_F(two_programs, a_program_out_of_descriptors_does_not_spin_and_serves_again) {
    // The crowded peer caps its descriptors at four above those it had open before reporting
    // ready.
    start_peer({"crowded", std::to_string(me->handle())});
    const received* ready = wait_for(peer_ready);
    ASSERT_NE(ready, nullptr);
    const window_handle peer = ready->wparam;
    // The first send makes the connection, using one of the spare descriptors.
    ASSERT_EQ(send_message(peer, peer_add, 1, 1, 5s), 2);  // our connection, made before the crowd
    const std::string socket = socket_of(peer);
    std::vector<int> crowd;
    // 30 connections are more than the peer's spare descriptors can hold. Those it cannot accept
    // stay waiting on its listening socket, which therefore stays readable.
    for (int i = 0; i < 30; ++i) {
        int fd = wire::connect_unix(socket, std::chrono::steady_clock::now() + 5s);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        crowd.push_back(fd);
    }
    // The peer's handler sleeps one second and answers the CPU milliseconds used meanwhile, so the
    // timeout must exceed that second.
    const std::optional<std::int64_t> used = send_message(peer, peer_measure, 0, 0, 10s);
    ASSERT_TRUE(used.has_value());
    // Under 250 ms is less than a quarter of the second: the peer rested instead of retrying the
    // listener in a loop.
    EXPECT_LT(*used, 250) << "CPU milliseconds in one second while out of descriptors";

    // Closing the crowd frees the descriptors the peer held for them.
    for (int fd : crowd)
        ::close(fd);
    // A new connection is taken once the crowd's descriptors are free.
    int fd = wire::connect_unix(socket, std::chrono::steady_clock::now() + 5s);
    ASSERT_GE(fd, 0);
    // A send frame with id 1 expects an answer frame; the peer should answer 20 + 22.
    wire::frame f = wire::message_frame(wire::frame_send, peer, peer_add, 20, 22);
    f.id = 1;
    std::vector<std::uint8_t> bytes = wire::encode(f);
    ASSERT_TRUE(wire::write_all(fd, bytes.data(), bytes.size(), std::chrono::steady_clock::now() + 5s));
    std::vector<std::uint8_t> input;
    wire::frame answer;
    wire::parse_result parsed = wire::parse_result::need_more;
    // Collects bytes until take_frame finds one whole frame. A 10 s poll timeout or a closed
    // connection ends the loop with need_more, which fails the assertion below.
    while (parsed == wire::parse_result::need_more) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            break;
        std::uint8_t buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        input.insert(input.end(), buffer, buffer + n);
        // Parsing always starts at offset 0 of everything received so far.
        parsed = wire::take_frame(input, 0, answer);
    }
    ::close(fd);
    ASSERT_EQ(parsed, wire::parse_result::ok) << "no answer on a new connection";
    // The answer frame carries the result in its lparam.
    EXPECT_EQ(answer.lparam, 42);
}

TEST_F(two_programs, a_secret_travels_on_an_inherited_pipe) {
    start_options options;
    // The secret is handed over on a pipe the child inherits, not as an argument.
    options.secret = "pa55wörd";
    window_handle peer = start_peer_window("secret peer", options);
    ASSERT_NE(peer, 0u);
    // The peer's command line, as /proc shows it to every user, must not contain any of the
    // secret.
    EXPECT_EQ(read_file("/proc/" + std::to_string(peers[0].id()) + "/cmdline").find("pa55"), std::string::npos);
    // The peer answers 1 when it has a secret and sends it back as copy data of kind 7.
    EXPECT_EQ(send_message(peer, peer_tell_secret), 1);
    const received* secret = wait_for(WM_COPYDATA);
    ASSERT_NE(secret, nullptr);
    // Compared byte for byte, including the non-ASCII letter.
    EXPECT_EQ(std::string(secret->data.bytes.begin(), secret->data.bytes.end()), "pa55wörd");
}

TEST_F(two_programs, a_child_reads_and_writes_the_files_it_is_given) {
    std::string folder = testing::private_runtime_base() + "/io";
    std::filesystem::create_directories(folder);
    {
        std::ofstream in(folder + "/in.txt");
        in << "压缩包 list\n";
        // The stale file is longer than the text that will be written over it, so output that is
        // not cut to its new length would show.
        std::ofstream stale(folder + "/stale.txt");
        stale << "an older and much longer output that must not survive";
    }
    start_options options;
    options.stdout_path = folder + "/out.txt";
    // With no arguments the peer prints its usage and exits 64; out.txt must receive that text.
    process& usage = start_peer({}, options);  // the peer prints its usage to stderr
    EXPECT_EQ(usage.wait_for(10s), 64);
    std::string out = read_file(folder + "/out.txt");
    EXPECT_EQ(out.rfind("usage: platform_peer", 0), 0u) << out;
    struct stat st;
    ASSERT_EQ(::stat((folder + "/out.txt").c_str(), &st), 0);
    // The output file is created readable and writable by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    options.stdin_path = folder + "/in.txt";
    options.stdout_path = folder + "/stale.txt";
    // cat copies the input file to the output file, which replaces the stale one.
    peers.push_back(process::start("/bin/cat", {}, options));
    ASSERT_TRUE(peers.back());
    EXPECT_EQ(peers.back().wait_for(10s), 0);
    // Only the new line remains, so the stale file was truncated before writing.
    EXPECT_EQ(read_file(folder + "/stale.txt"), "压缩包 list\n");
}

TEST_F(two_programs, a_named_mutex_is_free_again_after_its_holder_is_killed) {
    // The pid in the name keeps concurrent runs from sharing the mutex.
    std::string name = "wendra_meridia_" + std::to_string(::getpid());
    process& holder = start_peer({"mutex", name, std::to_string(me->handle())});
    const received* ready = wait_for(peer_ready);
    ASSERT_NE(ready, nullptr);
    // lparam is 1 when the mutex already existed in the peer, so 0 means the peer created it.
    EXPECT_EQ(ready->lparam, 0) << "the peer was first";
    // The temporary mutex is destroyed at the end of this statement, so it does not keep holding
    // the name.
    EXPECT_TRUE(named_mutex(name).already_exists());
    ASSERT_TRUE(holder.terminate(10s));
    // 128 + SIGKILL is how a killed process's exit is reported, 137.
    EXPECT_EQ(holder.wait_for(0ms), 128 + SIGKILL);
    // After the holder is killed, the name is free again.
    EXPECT_FALSE(named_mutex(name).already_exists());
}

TEST_F(two_programs, a_stale_shared_handle_is_detected) {
    std::string name = "WENDRA_CLOCK_HANDLE_" + std::to_string(::getpid());
    process& publisher = start_peer({"share", name, std::to_string(me->handle())});
    const received* ready = wait_for(peer_ready);
    ASSERT_NE(ready, nullptr);
    // lparam 1 means the peer published its handle successfully.
    ASSERT_EQ(ready->lparam, 1);
    // While the publisher's window lives, find_live returns the published handle.
    EXPECT_EQ(shared_handle::find_live(name), ready->wparam);
    ASSERT_TRUE(publisher.terminate(10s));
    // The stored value survives its publisher; find_live is what checks whether the window behind
    // it still lives.
    EXPECT_EQ(shared_handle::read(name), ready->wparam) << "the dead publisher could not withdraw it";
    EXPECT_EQ(shared_handle::find_live(name), 0u);
    // Publishing under the same name replaces the stale value.
    shared_handle replaced(name, me->handle());
    EXPECT_EQ(shared_handle::find_live(name), me->handle());
}

TEST_F(two_programs, find_and_end_by_program_name_ends_only_our_own_program) {
    // A copy of the peer program with the same file name in another folder must not count as ours.
    std::string other_folder = testing::private_runtime_base() + "/elsewhere";
    std::filesystem::create_directories(other_folder);
    std::string copy = other_folder + "/platform_peer";
    std::filesystem::copy_file(own_program_path("platform_peer"), copy,
                               std::filesystem::copy_options::overwrite_existing);
    // A descriptor without close-on-exec, as a careless library leaves one.
    int careless = ::open((other_folder + "/careless").c_str(), O_WRONLY | O_CREAT, 0600);
    // Started while the careless descriptor is open, so it would be inherited if start did not
    // close such descriptors itself.
    process& ours = start_peer({"wait", std::to_string(me->handle())});
    ::close(careless);
    // The copy gets no parent handle, so it posts no peer_ready.
    peers.push_back(process::start(copy, {"wait"}));
    process& theirs = peers.back();
    ASSERT_TRUE(ours && theirs);

    // Once it runs, it holds none of our sockets, pipes or files (anonymous
    // inodes such as event descriptors all look alike, so they are not compared).
    ASSERT_TRUE(wait_for(peer_ready));
    // Seeded with the careless file because it is closed again before our own descriptors are
    // listed.
    std::set<std::string> mine{" -> " + other_folder + "/careless"};
    // Collects the targets of our descriptors above 2, leaving out anonymous inodes.
    for (const std::string& fd : open_descriptors(::getpid()))
        if (std::stoi(fd) > 2 && fd.find("anon_inode:") == std::string::npos)
            mine.insert(fd.substr(fd.find(" -> ")));
    // std::stoi reads the leading descriptor number; above 2 the child may not hold any target we
    // hold.
    for (const std::string& fd : open_descriptors(ours.id()))
        EXPECT_TRUE(std::stoi(fd) <= 2 || mine.count(fd.substr(fd.find(" -> "))) == 0)
            << "leaked into the child: " << fd;
    // Processes are matched by the full path of their program, not by the name alone.
    std::vector<pid_t> found = find_own_processes("platform_peer");
    EXPECT_NE(std::find(found.begin(), found.end(), ours.id()), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), theirs.id()), found.end()) << "same name, other folder";

    // Exactly one process, ours, is ended.
    EXPECT_EQ(end_own_processes("platform_peer", 10s), 1u);
    EXPECT_EQ(ours.wait_for(10s), 128 + SIGKILL);
    EXPECT_FALSE(theirs.wait_for(0ms).has_value()) << "the copy in the other folder still runs";
    // The surviving copy still reports its own path before it is ended by pid.
    EXPECT_EQ(process_program_path(theirs.id()), copy);
    EXPECT_TRUE(end_process(theirs.id(), 10s));
    EXPECT_EQ(theirs.wait_for(10s), 128 + SIGKILL);
}

// A second desktop session of the same user starts the program too: ending the
// leftovers of our session leaves the other session's processes of the same
// program alone. A stand-in started with another runtime folder, another
// display, or neither of the two belongs to another session.
TEST_F(two_programs, ending_our_programs_leftovers_leaves_another_sessions_alone) {
    const char* display = std::getenv("DISPLAY");
    // Our display with "9" appended, e.g. ":0" becomes ":09", so it differs from ours.
    const std::string other_display = std::string(display ? display : "") + "9";
    struct stand_in {
        const char* what;
        std::vector<std::string> env_args;  // for /usr/bin/env, before the program
        bool ours;
    };
    const std::vector<stand_in> table = {
        {"our session", {}, true},
        {"another runtime folder", {"XDG_RUNTIME_DIR=" + testing::private_runtime_base() + "/other-session"}, false},
        {"another display", {"DISPLAY=" + other_display}, false},
        {"neither mark", {"-i"}, false},
    };
    const std::string program = own_program_path("platform_peer");
    for (const stand_in& s : table) {
        std::vector<std::string> args = s.env_args;
        args.push_back(program);
        args.push_back("wait");
        // env runs the program in its own process, so the pid started here becomes the peer's once
        // env has replaced itself.
        peers.push_back(process::start("/usr/bin/env", args));
        ASSERT_TRUE(peers.back()) << s.what << ": " << std::strerror(errno);
        const pid_t pid = peers.back().id();
        // Nothing tells when env has started the program: /proc is looked at on a short tick.
        GSource* tick = g_timeout_source_new(5);
        g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(tick, g_main_context_get_thread_default());
        // Done once /proc shows the pid running the peer program instead of env.
        const bool runs = pump_until([&] { return process_program_path(pid) == program; });
        g_source_destroy(tick);
        g_source_unref(tick);
        ASSERT_TRUE(runs) << s.what << ": the stand-in did not run the program within 10 s";
    }

    EXPECT_EQ(end_own_processes("platform_peer", 10s), 1u);
    // peers was empty when the loop began, so peers[i] belongs to table[i].
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].ours)
            EXPECT_EQ(peers[i].wait_for(10s), 128 + SIGKILL) << table[i].what << " still runs";
        else
            EXPECT_FALSE(peers[i].wait_for(0ms).has_value()) << table[i].what << " was ended";
    }
}

// An update renames a new program file over the old one while it runs: the
// running program is still ours, found and ended by its path.
TEST_F(two_programs, a_program_whose_file_was_replaced_is_still_found_by_its_path) {
    // The pid in the file name keeps runs apart and keeps other peers from matching.
    const std::string name = "platform_peer_replaced_" + std::to_string(::getpid());
    const std::string file = own_program_path(name);
    std::filesystem::copy_file(own_program_path("platform_peer"), file,
                               std::filesystem::copy_options::overwrite_existing);
    peers.push_back(process::start(file, {"wait", std::to_string(me->handle())}));
    process& running = peers.back();
    ASSERT_TRUE(running);
    ASSERT_TRUE(wait_for(peer_ready));
    // Renaming a new file over the old one leaves the running process on the replaced file.
    std::filesystem::copy_file(own_program_path("platform_peer"), file + ".new");
    std::filesystem::rename(file + ".new", file);

    // The running process still reports the path it was started from.
    EXPECT_EQ(process_program_path(running.id()), file);
    EXPECT_EQ(find_own_processes(name), std::vector<pid_t>{running.id()});
    EXPECT_EQ(end_own_processes(name, 10s), 1u);
    EXPECT_EQ(running.wait_for(10s), 128 + SIGKILL);
    // The copy is removed only after its process has ended.
    std::filesystem::remove(file);
}

// A child whose process object went while it ran is collected when it ends:
// no zombie stays behind.
TEST_F(two_programs, a_child_left_running_is_collected_when_it_ends) {
    // The state letter follows the last ')' and one space, since the command name may itself hold
    // ')' or spaces: "42 (platform_peer) S 1 …" gives 'S'. A missing or too short file gives '-',
    // meaning the process is gone and collected.
    const auto state_of = [](pid_t pid) {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close == std::string::npos || stat.size() < close + 3 ? '-' : stat[close + 2];
    };
    // Collection has no event of its own to wait on: look until it happened.
    const auto becomes = [&](pid_t pid, char state) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(5ms))
            if (state_of(pid) == state)
                return true;
        return state_of(pid) == state;
    };
    pid_t pid = 0;
    {
        // The process object ends with this block while the child still runs.
        process child = process::start(own_program_path("platform_peer"), {"wait", std::to_string(me->handle())});
        ASSERT_TRUE(child);
        pid = child.id();
        ASSERT_TRUE(wait_for(peer_ready));
    }
    // Still present, since the child keeps running after its object went.
    EXPECT_NE(state_of(pid), '-');
    EXPECT_TRUE(end_process(pid, 10s));
    // Once ended it must vanish from /proc entirely, not remain as a zombie ('Z').
    EXPECT_TRUE(becomes(pid, '-')) << "state " << state_of(pid);

    // One that ended before its object went is collected there and then.
    {
        // /bin/true ends at once; while its object lives it stays a zombie.
        process quick = process::start("/bin/true", {});
        ASSERT_TRUE(quick);
        pid = quick.id();
        ASSERT_TRUE(becomes(pid, 'Z'));
    }
    // Destroying the object collected it.
    EXPECT_EQ(state_of(pid), '-');
}

// Lets every user pass through the folders of ours above `folder` (a private TMPDIR) until it goes, as
// they were then.
class passable_path {
public:
    // Walks from the folder's parent up to, but not including, the root. It adds execute for
    // others on each folder owned by our effective uid that lacks it, and records the folder's
    // earlier mode.
    explicit passable_path(const std::filesystem::path& folder) {
        for (std::filesystem::path p = folder.parent_path(); p != p.root_path(); p = p.parent_path()) {
            struct stat st;
            // Only folders we own and that lack the bit are changed, and only a chmod that
            // succeeded is recorded, so the destructor restores exactly what was changed.
            if (::stat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IXOTH) == 0 &&
                ::chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH) == 0)
                _opened.emplace_back(p, st.st_mode & 07777);
        }
    }
    // Puts back each changed folder's earlier mode.
    ~passable_path() {
        for (const auto& [path, mode] : _opened)
            ::chmod(path.c_str(), mode);
    }
    // Not copyable, so the modes are restored only once.
    passable_path(const passable_path&) = delete;
    passable_path& operator=(const passable_path&) = delete;

private:
    std::vector<std::pair<std::filesystem::path, mode_t>> _opened;
};

// A program of another uid that reaches our socket (here: we open the
// folders to it on purpose) is turned away unanswered.
TEST_F(two_programs, a_peer_of_another_uid_is_refused) {
    // Switching to uid 65534 needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as uid 65534";
    std::string socket;
    // Our own socket is the one named with our pid as its prefix.
    std::string prefix = "p-" + std::to_string(::getpid()) + "-";
    for (const auto& entry : std::filesystem::directory_iterator(runtime_folder()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            socket = entry.path().string();
    ASSERT_FALSE(socket.empty());
    std::string peer = own_program_path("platform_peer");
    std::string target = std::to_string(me->handle());
    // Opens the folders above the private runtime base so the other uid can reach the socket.
    const passable_path above(testing::private_runtime_base());
    ::chmod(testing::private_runtime_base().c_str(), 0711);
    ::chmod(runtime_folder().c_str(), 0711);
    ::chmod(socket.c_str(), 0666);

    // In the child, supplementary groups and gid are dropped before the uid, because both of those
    // calls need the privilege that setuid gives up. 127 means the switch or the exec failed.
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)
            ::execl(peer.c_str(), "platform_peer", "foreign", socket.c_str(), target.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // A pidfd becomes readable when the child exits; the poll waits up to 10 s.
    int pidfd = ::pidfd_open(child, 0);
    pollfd pfd{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 10000), 1);
    ::close(pidfd);
    // waitpid collects the exit status and the zombie after the poll.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(socket.c_str(), 0600);
    ::chmod(runtime_folder().c_str(), 0700);
    ::chmod(testing::private_runtime_base().c_str(), 0700);

    ASSERT_TRUE(WIFEXITED(status));
    // 127 means the other uid could not run the program, so nothing was tested.
    if (WEXITSTATUS(status) == 127)
        GTEST_SKIP() << "uid 65534 cannot run " << peer;
    // 0 means the peer's connection was closed unanswered.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it got an answer, 2: it could not connect";
    // Whatever it sent never reached the window.
    ASSERT_TRUE(post_message(me->handle(), WM_USER));
    ASSERT_TRUE(wait_for(WM_USER));
    for (const received& r : got)
        EXPECT_NE(r.id, peer_add);
}

// One crash kind, the signal that must end the process, and the name and code its report must
// show.
struct crash_case {
    const char* kind;
    int signal;
    const char* name;
    const char* code;
};

TEST_F(two_programs, a_crash_leaves_two_lines_once_with_owner_only_rights) {
    const crash_case cases[] = {
        {"null", SIGSEGV, "an Access Violation", "c0000005"},
        {"abort", SIGABRT, "an Unknown exception type", "40000015"},
        {"throw", SIGABRT, "a Microsoft C++ Exception", "e06d7363"},
    };
    std::string peer = own_program_path("platform_peer");
    for (const crash_case& c : cases) {
        // A separate report per kind, in a folder the report writer must create.
        std::string report = testing::private_runtime_base() + "/data/" + c.kind + "/corvel_exception.txt";
        process& crashing = start_peer({"crash", c.kind, report});
        // Writing the report does not change how the process ends: it still dies by the fault's
        // signal.
        EXPECT_EQ(crashing.wait_for(20s), 128 + c.signal) << c.kind;
        std::string text = read_file(report);
        // The first line: program path, crash name and code in hex, ending in " \r\n".
        std::string first = peer + " caused " + c.name + " (0x" + c.code + ") \r\n";
        ASSERT_EQ(text.substr(0, first.size()), first) << c.kind;
        std::string second = text.substr(first.size());
        // The second line: an optional module path, then two hexadecimal addresses, the first of 8
        // digits and the second of 8 to 16.
        EXPECT_TRUE(std::regex_match(second, std::regex("in module (/[^\r\n]*)? at 0x[0-9a-f]{8}:0x[0-9a-f]{8,16}\r\n")))
            << c.kind << ": " << second;
        // For the null write, the faulting module is the peer program itself.
        if (c.signal == SIGSEGV) {
            EXPECT_EQ(second.substr(0, 10 + peer.size()), "in module " + peer) << "faulted in its own code";
        }
        struct stat st;
        ASSERT_EQ(::stat(report.c_str(), &st), 0);
        // The report is readable and writable by its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    std::string twice = testing::private_runtime_base() + "/data/twice.txt";
    // "twice" writes two reports itself and exits with 0.
    process& writer = start_peer({"crash", "twice", twice});
    EXPECT_EQ(writer.wait_for(20s), 0);
    // "first caused" is 12 characters: the first report stays and the second is dropped.
    EXPECT_EQ(read_file(twice).substr(0, 12), "first caused") << "the second report is not written";
}

TEST_F(two_programs, a_crash_report_can_hand_over_to_a_program_that_shows_it) {
    std::string report = testing::private_runtime_base() + "/data/shown/corvel_exception.txt";
    std::string marker = testing::private_runtime_base() + "/data/shown/marker.txt";
    std::string peer = own_program_path("platform_peer");
    // The arguments after the report name a program to run after the crash: the peer in "after"
    // mode, which writes the report's path into the marker.
    process& crashing = start_peer({"crash", "null", report, peer, "after", marker, report});
    // With a program to hand over to, the crashing process is expected to exit with 0.
    EXPECT_EQ(crashing.wait_for(20s), 0);
    // The marker holds the report path, so the arguments were passed through unchanged.
    EXPECT_EQ(read_file(marker), report);
    EXPECT_NE(read_file(report).find("an Access Violation"), std::string::npos);
}

}  // namespace
}  // namespace platform
