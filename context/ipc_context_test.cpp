/*
 * Tests the shared map within one process: the first value wins, missing keys, a master and a
 * slaver on the same names, failures to open, the 0600 mode of the named objects, recovery from a
 * dead master's leftovers, a full segment, and the process singleton. Each test except the last
 * uses private names tagged with the test and the pid, and the master's destructor removes them
 * when the test ends.
 */
#include "context/ipc_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <boost/interprocess/sync/named_mutex.hpp>
#include <gtest/gtest.h>

namespace wdra {
namespace ipc {
namespace {

namespace bip = boost::interprocess;

// Names of our own, so that parallel test runs and a running product never meet.
context_names private_names(const std::string& tag) {
    // The pid keeps parallel runs apart; the tag keeps the tests of one run apart.
    const std::string suffix = "_" + tag + "_" + std::to_string(::getpid());
    context_names names;
    names.segment = "ipc_context_test" + suffix;
    names.map = "shared_map";
    names.mutex = "ipc_context_mutex_test" + suffix;
    return names;
}

// Only the permission bits; 0 when the path does not exist.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

TEST(IpcContextTest, FirstValueStaysAndMissingKeyLeavesTextAlone) {
    context_impl_master map(private_names("values"));
    map.set(L"key", L"first");
    // This second set of "key" is ignored.
    map.set(L"key", L"second");
    map.set(L"中文", L"值");

    std::wstring value;
    EXPECT_TRUE(map.get(L"key", value));
    EXPECT_EQ(L"first", value);
    EXPECT_TRUE(map.get(L"中文", value));
    EXPECT_EQ(L"值", value);

    // Preset so the test shows that get leaves the text alone on a miss.
    value = L"unchanged";
    EXPECT_FALSE(map.get(L"never_set", value));
    EXPECT_EQ(L"unchanged", value);
}

TEST(IpcContextTest, SlaverSeesMasterMapAndMasterRemovesNamesAtEnd) {
    const context_names names = private_names("sides");
    {
        context_impl_master master(names);
        // Both sides live in one process here, yet still share only through the segment and the
        // named mutex.
        context_impl_slaver slaver(names);
        master.set(L"from_master", L"m");
        slaver.set(L"from_slaver", L"s");

        std::wstring value;
        EXPECT_TRUE(slaver.get(L"from_master", value));
        EXPECT_EQ(L"m", value);
        EXPECT_TRUE(master.get(L"from_slaver", value));
        EXPECT_EQ(L"s", value);
    }
    // The master's destructor removed the names, so opening afterwards fails.
    EXPECT_THROW(context_impl_slaver{names}, bip::interprocess_exception);
}

TEST(IpcContextTest, SlaverWithoutMasterFails) {
    EXPECT_THROW(context_impl_slaver{private_names("nomaster")}, bip::interprocess_exception);
}

TEST(IpcContextTest, SlaverRefusesSegmentWithoutMap) {
    context_names names = private_names("nomap");
    context_impl_master master(names);
    // Same segment, but a map name the master never constructed.
    names.map = "other_map";
    EXPECT_THROW(context_impl_slaver{names}, bip::interprocess_exception);
}

TEST(IpcContextTest, NamedObjectsAreForOurUserOnly) {
    const context_names names = private_names("mode");
    context_impl_master master(names);
    // On Linux the segment appears under /dev/shm, and the test expects the mutex there as
    // sem.<name>.
    EXPECT_EQ(0600u, mode_of("/dev/shm/" + names.segment));
    EXPECT_EQ(0600u, mode_of("/dev/shm/sem." + names.mutex));
}

TEST(IpcContextTest, MasterStartsCleanOverDeadMastersLeftovers) {
    const context_names names = private_names("leftover");
    // What a master that died mid-write leaves: its segment with a map holding
    // a value, and the mutex still locked.
    {
        // The old segment is only 4096 bytes and holds an int under the map's name, so
        // constructing the map in it would fail without the master's removal.
        bip::managed_shared_memory old(bip::create_only, names.segment.c_str(), 4096);
        old.construct<int>(names.map.c_str())(42);
        bip::named_mutex stuck(bip::create_only, names.mutex.c_str());
        // Leaving this scope unmaps the segment and closes the mutex but removes neither name, and
        // the mutex stays locked.
        stuck.lock();
    }

    context_impl_master master(names);
    master.set(L"k", L"v");  // would block forever on the old mutex
    std::wstring value;
    EXPECT_TRUE(master.get(L"k", value));
    EXPECT_EQ(L"v", value);
}

TEST(IpcContextTest, FullSegmentFailsTheSetOnlyAndReleasesTheMutex) {
    context_impl_master map(private_names("full"));
    map.set(L"early", L"kept");
    // With a 4-byte wchar_t, each 1000-character value takes about 4000 bytes, so the 131072-byte
    // segment fills after a few dozen. The loop counts how many fit before bip::bad_alloc.
    const std::wstring big(1000, L'x');
    int stored = 0;
    try {
        for (; stored < 1000; ++stored)
            map.set(L"key" + std::to_wstring(stored), big);
        FAIL() << "the segment never filled up";
    } catch (const bip::bad_alloc&) {
    }
    EXPECT_GT(stored, 10);

    std::wstring value;
    // get still works after the failure, so the failed set released the mutex.
    EXPECT_TRUE(map.get(L"early", value));
    EXPECT_EQ(L"kept", value);
    // The key whose set threw was not inserted.
    EXPECT_FALSE(map.get(L"key" + std::to_wstring(stored), value));
    EXPECT_NO_THROW(map.set(L"early", L"ignored"));  // present key: nothing to allocate
}

TEST(IpcContextTest, ProcessSingletonAsMaster) {
    // Called before this process first uses the singleton, so the test process becomes the master
    // under the default per-user names. The instance then lives until the process ends.
    context::create();
    context::set(L"singleton_key", L"one");
    context::set(L"singleton_key", L"two");
    std::wstring value;
    EXPECT_TRUE(context::get(L"singleton_key", value));
    EXPECT_EQ(L"one", value);
    EXPECT_FALSE(context::get(L"absent", value));
}

}  // namespace
}  // namespace ipc
}  // namespace wdra
