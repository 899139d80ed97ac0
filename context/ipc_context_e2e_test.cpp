// The shared-memory map between two processes: this test is the master, the
// peer program (context_ipc_peer) opens the map as a slaver.
#include "context/ipc_context.h"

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

struct peer_result {
    int status;
    std::string out;
};

class IpcContextE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* peer = std::getenv("CONTEXT_IPC_PEER");
        ASSERT_NE(nullptr, peer) << "CONTEXT_IPC_PEER names the peer program";
        _peer = peer;
        const std::string suffix = "_e2e_" + std::to_string(::getpid());
        _names.segment = "ipc_context" + suffix;
        _names.mutex = "ipc_context_mutex" + suffix;
    }

    peer_result run_peer(const std::vector<std::string>& command) {
        std::vector<std::string> args = {_names.segment, _names.map, _names.mutex};
        args.insert(args.end(), command.begin(), command.end());
        bp::ipstream out;
        bp::child child(_peer, bp::args(args), bp::std_out > out);
        std::string text, line;
        while (std::getline(out, line))
            text += line;
        child.wait();
        return {child.exit_code(), text};
    }

    std::string _peer;
    context_names _names;
};

TEST_F(IpcContextE2eTest, PeerBeforeMasterCannotOpen) {
    EXPECT_EQ(2, run_peer({"get", "key"}).status);
}

TEST_F(IpcContextE2eTest, ValuesCrossBetweenProcesses) {
    context_impl_master master(_names);
    master.set(L"from_master", L"hello");

    peer_result got = run_peer({"get", "from_master"});
    EXPECT_EQ(0, got.status);
    EXPECT_EQ("hello", got.out);
    EXPECT_EQ(1, run_peer({"get", "never_set"}).status);

    EXPECT_EQ(0, run_peer({"set", "from_peer", "world"}).status);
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
