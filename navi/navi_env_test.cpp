/*
 * Tests navi_env against a real temporary folder tree. Each test gets a fresh random root with an
 * App data folder, a meridia_conf pointing at App and Home, and one game account. A test may first
 * store a "user" entry through shared_data_svc, then calls init_start and checks the user id, the
 * account folders and their permissions. TearDown removes the whole root, so no test sees
 * another's folders. ensure_dir is a static and is tested without init_start.
 */
#include "navi/navi_env.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "base/shared_data_svc.h"
#include "unilog/err_def.h"

namespace {

namespace fs = boost::filesystem;

struct env_fixture : ::testing::Test {
    // unique_path turns each % into a random hex digit, so every run gets its own root.
    fs::path root = fs::temp_directory_path() / fs::unique_path("navi-env-%%%%%%");
    boost::shared_ptr<wdra::meridia_conf> conf = boost::make_shared<wdra::meridia_conf>();
    wdra::game_account account;

    void SetUp() override {
        fs::create_directories(root / "App");
        // The trailing "/" matters because the tests append relative parts straight onto
        // appdata_path, as in the db file check.
        conf->appdata_path = (root / "App").wstring() + L"/";
        conf->home = (root / "Home").wstring() + L"/";
        account.game = L"qqfarm";
        account.isp = L"Tencent";
        account.username = L"10001";
    }
    void TearDown() override { fs::remove_all(root); }
    // A failed ASSERT_TRUE returns only from this helper; the calling test keeps running.
    void set_user(const std::wstring& text) { ASSERT_TRUE(shared_data_svc(conf).set(L"user", text)); }
};

TEST_F(env_fixture, StartReadsTheUserAndMakesTheAccountFolders) {
    set_user(L"{ \"id\" : 12,\"username\" : \"ann\",\"password\" : \"\",\"email\" : \"a@b\",\"create\" : \"\" }");
    wdra::navi_env env;
    env.init_start(account, nullptr, conf, L"");
    EXPECT_EQ(env.user_id(), 12);
    const std::wstring db = env.db_file_path(L"friendlist_all.db");
    // Traced: uid 12 from the stored entry, game qqfarm, isp Tencent and username 10001 give
    // _userdata/12/qqfarm/Tencent_10001/db/ below the data folder.
    EXPECT_EQ(db, conf->appdata_path + L"_userdata/12/qqfarm/Tencent_10001/db/friendlist_all.db");
    for (const std::wstring& d : {env.db_path(), env.log_path(), env.ie_cookies_path(), env.flash_cookies_path(),
                                  env.ie_cache_path(), env.game_cache_path(), env.remote_cache_path(),
                                  env.account_userconf_path()}) {
        EXPECT_TRUE(fs::is_directory(d)) << std::string(d.begin(), d.end());
        // Masks the status down to the permission bits and expects exactly owner read, write and
        // execute (0700).
        EXPECT_EQ(fs::status(d).permissions() & fs::all_all, fs::owner_all);
    }
}

// No user entry is stored, so init_start falls back to uid 0 and builds the account folders under
// 0.
TEST_F(env_fixture, EmptyUserEntryMeansUserZero) {
    wdra::navi_env env;
    env.init_start(account, nullptr, conf, L"");
    EXPECT_EQ(env.user_id(), 0);
    EXPECT_TRUE(fs::is_directory(conf->appdata_path + L"_userconf/0/qqfarm"));
    EXPECT_TRUE(fs::is_directory(conf->appdata_path + L"_userdata/0/qqfarm"));
}

TEST_F(env_fixture, UnreadableUserEntryFailsTheStart) {
    set_user(L"not json");
    wdra::navi_env env;
    // A stored entry that does not parse must stop init_start with conf_err rather than fall back
    // to uid 0.
    EXPECT_THROW(env.init_start(account, nullptr, conf, L""), wdra::conf_err);
}

TEST_F(env_fixture, SetUserProfileTakesOnlyIdAndName) {
    set_user(L"{ \"id\" : 3,\"username\" : \"ann\",\"password\" : \"\",\"email\" : \"old@x\",\"create\" : \"\" }");
    wdra::navi_env env;
    env.init_start(account, nullptr, conf, L"");
    wdra::user_profile p;
    p.id = 9;
    p.username = L"bob";
    p.email = L"new@x";
    env.set_user_profile(p);
    EXPECT_EQ(env.user_id(), 9);
    EXPECT_EQ(env.user_name(), L"bob");
    // Only id and username are taken from the profile; the email still comes from the stored
    // entry.
    EXPECT_EQ(env.profile().email, L"old@x");
}

TEST_F(env_fixture, EnsureDirMakesTheFolderOfAFileOrAFolder) {
    const std::wstring file = (root / "a" / "b" / "x.db").wstring();
    // The argument comes back unchanged; only its parent folders are made, never the file itself.
    EXPECT_EQ(wdra::navi_env::ensure_dir(file), file);
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
    EXPECT_FALSE(fs::exists(file));
    const std::wstring dir = (root / "c" / "d").wstring() + L"/";
    wdra::navi_env::ensure_dir(dir);
    EXPECT_TRUE(fs::is_directory(root / "c" / "d"));
    std::ofstream((root / "f").string()) << "x";
    // "f" is a regular file, so making f/g below it has to fail with filesystem_error.
    EXPECT_THROW(wdra::navi_env::ensure_dir((root / "f" / "g" / "y.db").wstring()), fs::filesystem_error);
}

}  // namespace
