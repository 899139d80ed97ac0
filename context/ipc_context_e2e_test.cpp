// The shared-memory map between two processes: this test is the master, the
// peer program (context_ipc_peer) opens the map as a slaver.
#include "context/ipc_context.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <boost/process.hpp>
#include <gtest/gtest.h>

namespace wdra {
namespace ipc {
namespace {

namespace bp = boost::process;

// The peer's exit status and its standard output, with the lines joined without newlines.
struct peer_result {
    int status;
    std::string out;
};

class IpcContextE2eTest : public ::testing::Test {
protected:
    // The peer program is found through CONTEXT_IPC_PEER; without it, every test of this fixture
    // fails in SetUp.
    void SetUp() override {
        const char* peer = std::getenv("CONTEXT_IPC_PEER");
        ASSERT_NE(nullptr, peer) << "CONTEXT_IPC_PEER names the peer program";
        _peer = peer;
        // The pid in the names keeps concurrent runs apart. These names have no per-user prefix.
        const std::string suffix = "_e2e_" + std::to_string(::getpid());
        _names.segment = "ipc_context" + suffix;
        _names.mutex = "ipc_context_mutex" + suffix;
    }

    peer_result run_peer(const std::vector<std::string>& command) {
        // The peer gets the three names first and the command after, so it opens exactly the
        // master's objects.
        std::vector<std::string> args = {_names.segment, _names.map, _names.mutex};
        args.insert(args.end(), command.begin(), command.end());
        bp::ipstream out;
        bp::child child(_peer, bp::args(args), bp::std_out > out);
        std::string text, line;
        // Output is read to the end before wait, so the peer cannot block on a full pipe.
        while (std::getline(out, line))
            text += line;
        child.wait();
        return {child.exit_code(), text};
    }

    std::string _peer;
    context_names _names;
};

TEST(IpcContextUsers, EachUserHasAMapOfTheirOwn) {
    const context_names ours;
    EXPECT_EQ("wendra." + std::to_string(::geteuid()) + ".ipc_context", ours.segment);
    EXPECT_EQ("wendra." + std::to_string(::geteuid()) + ".ipc_context_mutex", ours.mutex);
    // The names include the effective user id, so this case needs a second user, and switching to
    // one needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user's program needs root to switch users; run as root to cover it";
    context_impl_master mine;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is set before the user, since after setuid the process could no longer change
        // it. Exit 3 marks a failed switch.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        int code = 0;
        try {
            // The other user's names carry its own id, so its master neither meets nor removes
            // ours.
            context_impl_master theirs;  // the same default names, another user
            theirs.set(L"k", L"v");
        } catch (...) {
            code = 1;
        }
        ::_exit(code);  // after the map removed its names
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the second user's map failed, 3: could not switch users";
    std::wstring value;
    // Their "k" went into their own segment, not ours.
    EXPECT_FALSE(mine.get(L"k", value));
}

TEST_F(IpcContextE2eTest, PeerBeforeMasterCannotOpen) {
    // No master with these names exists, and the test expects the peer to report that with status
    // 2.
    EXPECT_EQ(2, run_peer({"get", "key"}).status);
}

TEST_F(IpcContextE2eTest, ValuesCrossBetweenProcesses) {
    context_impl_master master(_names);
    master.set(L"from_master", L"hello");

    peer_result got = run_peer({"get", "from_master"});
    EXPECT_EQ(0, got.status);
    EXPECT_EQ("hello", got.out);
    // An unknown key gives status 1.
    EXPECT_EQ(1, run_peer({"get", "never_set"}).status);

    EXPECT_EQ(0, run_peer({"set", "from_peer", "world"}).status);
    // The peer's set of a present key keeps the master's "hello".
    EXPECT_EQ(0, run_peer({"set", "from_master", "overwritten"}).status);

    std::wstring value;
    EXPECT_TRUE(master.get(L"from_peer", value));
    EXPECT_EQ(L"world", value);
    EXPECT_TRUE(master.get(L"from_master", value));
    EXPECT_EQ(L"hello", value);
}

}  // namespace
}  // namespace ipc
}  // namespace wdra
