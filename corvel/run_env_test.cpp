/*
 * Tests run_env_impl against a temporary folder tree and a real shared_data_svc over the same
 * configuration. The fixture builds its own environment instead of calling ins(), so each test
 * starts empty. user_entry parses the shared "user" entry back into a profile, showing what other
 * processes would read. The tests cover the install record's content and normalised path, removal
 * of leftover temporary files, setting aside unreadable record or entry files, the error when the
 * record's folder cannot be made, and keeping the password out of the shared entry.
 */
#include "corvel/run_env.h"

#include <fstream>
#include <iterator>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <jsoncpp/json/json.h>

#include "base/shared_data_svc.h"
#include "corvel/test_folder.h"
#include "text/odd_files_test_util.h"

namespace {

class RunEnv : public ::testing::Test {
protected:
    corvel_test::temp_tree tree;
    shared_data_svc shared{tree.conf};
    wdra::run_env_impl env{tree.conf, &shared};

    wdra::user_profile user_entry() {
        wdra::user_profile p;
        conf_utls<wdra::user_profile>::from_json(p, wide_to_mb(shared.get(L"user"), cp_utf8));
        return p;
    }
    // The doubled slash in the path is what the first test expects to be normalised away.
    wdra::install_info install{L"1.0.0.1", L"2.0.0.0", L"3.1", L"/opt/Wendra//x/"};
};

TEST_F(RunEnv, StartPublishesNobodyAndWritesTheInstallRecord) {
    env.start_init(nullptr, install);
    EXPECT_FALSE(env.is_signed_in());
    EXPECT_EQ(user_entry().id, 0);
    std::ifstream in((tree.root / "appdata" / "install.db").string());
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(in, root));
    EXPECT_EQ(root.getMemberNames(),
              (std::vector<std::string>{"clock_version", "knowledge_version", "wendra_path", "wendra_version"}));
    EXPECT_EQ(root["wendra_version"].asString(), "1.0.0.1");
    EXPECT_EQ(root["clock_version"].asString(), "2.0.0.0");
    EXPECT_EQ(root["knowledge_version"].asString(), "3.1");
    EXPECT_EQ(root["wendra_path"].asString(), "/opt/Wendra/x/");  // normalised, case kept
}

// A main program killed while writing left temporary files of its install
// record and of the shared user entry; the next start removes those, and only those.
TEST_F(RunEnv, StartRemovesWhatAKilledMainProgramLeftOfItsFiles) {
    const auto appdata = tree.root / "appdata";
    boost::filesystem::create_directories(appdata / "_userdata");
    // Only temporary names built on install.db and shared_user.db count as leftovers. The kept
    // files share the ".~name.suffix" shape with other base names, so a cleanup that matched the
    // prefix alone would fail here.
    const boost::filesystem::path left[] = {appdata / ".~install.db.a1B2c3",
                                            appdata / "_userdata" / ".~shared_user.db.Zz9Yy8"};
    const boost::filesystem::path kept[] = {appdata / ".~dialog.conf.a1B2c3",
                                            appdata / "_userdata" / ".~Clock.db.Zz9Yy8"};
    for (const auto& p : left)
        std::ofstream(p.string()) << "half";
    for (const auto& p : kept)
        std::ofstream(p.string()) << "half";
    env.start_init(nullptr, install);
    for (const auto& p : left)
        EXPECT_FALSE(boost::filesystem::exists(p)) << p;
    for (const auto& p : kept)
        EXPECT_TRUE(boost::filesystem::exists(p)) << p;
}

// What the start cannot read in the place of its install record or of the
// shared user entry is set aside before these are written: damaged text,
// whatever is no regular file; a record that reads is simply rewritten.
TEST_F(RunEnv, StartSetsAsideAnInstallRecordOrUserEntryItCannotRead) {
    const auto appdata = tree.root / "appdata";
    const auto record = appdata / "install.db", entry = appdata / "_userdata" / "shared_user.db";
    boost::filesystem::create_directories(entry.parent_path());
    // A truncated JSON text stands for a record that cannot be read.
    std::ofstream(record.string()) << "{\"wendra_version\": \"0.9";
    ASSERT_TRUE(odd_files::make(odd_files::kind::oversized, entry.string()));
    env.start_init(nullptr, install);
    std::ifstream kept((appdata / "install.db.bad").string());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\"wendra_version\": \"0.9");
    // The oversized entry is set aside whole, so its copy still exceeds max_store_bytes, and a
    // fresh empty user (id 0) is published.
    EXPECT_GT(boost::filesystem::file_size(entry.string() + ".bad"), max_store_bytes);
    EXPECT_EQ(user_entry().id, 0);

    // A second start over the now readable files must rewrite them without setting anything aside,
    // so no .bad.1 appears.
    wdra::run_env_impl again{tree.conf, &shared};
    again.start_init(nullptr, install);
    EXPECT_FALSE(boost::filesystem::exists(appdata / "install.db.bad.1"));
    EXPECT_FALSE(boost::filesystem::exists(entry.string() + ".bad.1"));
    Json::Value root;
    std::ifstream in(record.string());
    ASSERT_TRUE(Json::Reader().parse(in, root));
    EXPECT_EQ(root["wendra_version"].asString(), "1.0.0.1");
}

TEST_F(RunEnv, InstallRecordFolderThatCannotBeMadeIsAnError) {
    // A regular file where a folder is needed makes creating appdata/blocker/sub fail.
    std::ofstream((tree.root / "blocker").string()) << "a file";
    tree.conf->appdata_path = mb_to_wide((tree.root / "blocker" / "sub").string() + "/", cp_utf8);
    EXPECT_THROW(env.start_init(nullptr, install), std::runtime_error);
}

TEST_F(RunEnv, SharedUserEntryNeverHoldsThePassword) {
    env.start_init(nullptr, install);
    wdra::user_profile p;
    p.id = 42;
    p.username = L"老王";
    p.password = L"hunter2";
    p.email = L"wang@example.org";
    env.restart(p);
    EXPECT_TRUE(env.is_signed_in());
    EXPECT_EQ(env.get_profile()->password, L"hunter2");  // kept in memory
    const wdra::user_profile shown = user_entry();
    EXPECT_EQ(shown.id, 42);
    EXPECT_EQ(shown.username, L"老王");
    EXPECT_EQ(shown.email, L"wang@example.org");
    EXPECT_EQ(shown.password, L"");
    EXPECT_EQ(shared.get(L"user").find(L"hunter2"), std::wstring::npos);

    env.clear_profile();
    EXPECT_FALSE(env.is_signed_in());
    EXPECT_EQ(user_entry().id, 0);
    // clear_profile replaces the profile with a fresh one, so the in-memory password is gone too.
    EXPECT_EQ(env.get_profile()->password, L"");
}

}  // namespace
