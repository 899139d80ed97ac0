/*
 * Checks the path builders against literal expected texts for one sample account. It also checks
 * that two accounts share only the game cache and how empty fields turn into path parts. The
 * cleaner roots, the browser roots found from a program location and environment, and the
 * name-part filter are checked too.
 */
#include "navi/navi_paths.h"

#include <gtest/gtest.h>

namespace {

// Mixed case in the folders proves that case is kept; res_data has no trailing "/", so its builder
// must add one.
wdra::navi_paths account() {
    wdra::navi_paths p;
    p.appdata = L"/Home/Ann/.local/share/wendra/";
    p.home = L"/Opt/Wendra/";
    p.res_data = L"/Opt/Wendra/res/datas_1.0";
    p.uid = 12;
    p.game = L"qqfarm";
    p.isp = L"Tencent";
    p.username = L"10001";
    return p;
}

TEST(NaviPaths, SixteenBuildersKeepCaseAndEndInSeparator) {
    const wdra::navi_paths p = account();
    const std::wstring a = L"/Home/Ann/.local/share/wendra/";
    // Each pair holds a builder's result and the exact text it must produce.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {p.userconf_path(), a + L"_userconf/12/"},
        {p.game_userconf_path(), a + L"_userconf/12/qqfarm/"},
        {p.account_userconf_path(), a + L"_userconf/12/qqfarm/Tencent_10001/"},
        {p.game_userdata_path(), a + L"_userdata/12/qqfarm/"},
        {p.account_userdata_path(), a + L"_userdata/12/qqfarm/Tencent_10001/"},
        {p.log_path(), a + L"_userdata/12/qqfarm/Tencent_10001/log/"},
        {p.db_path(), a + L"_userdata/12/qqfarm/Tencent_10001/db/"},
        {p.conf_path(), L"/Opt/Wendra/conf/"},
        {p.res_data_path(), L"/Opt/Wendra/res/datas_1.0/"},
        {p.remote_cache_path(), a + L"_userdata/_temp/remote/"},
        {p.ie_cookies_path(), a + L"_userdata/_temp/cookies/10001/"},
        {p.ie_cache_path(), a + L"_temp/ie/10001/"},
        {p.flash_cookies_path(), a + L"_temp/flash_cookies/10001/"},
        {p.game_cache_path(), a + L"cache/game_cache/qqfarm/"},
        {p.db_file_path(L"friendlist_all.db"), a + L"_userdata/12/qqfarm/Tencent_10001/db/friendlist_all.db"},
        {p.userconf_file_path(L"myqq.json"), a + L"_userconf/12/myqq.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.first, c.second);
}

TEST(NaviPaths, AccountsShareOnlyTheGameCache) {
    wdra::navi_paths first = account();
    wdra::navi_paths second = account();
    second.username = L"10002";
    EXPECT_EQ(first.game_cache_path(), second.game_cache_path());
    EXPECT_NE(first.account_userdata_path(), second.account_userdata_path());
    EXPECT_NE(first.ie_cookies_path(), second.ie_cookies_path());
    EXPECT_NE(first.flash_cookies_path(), second.flash_cookies_path());
}

TEST(NaviPaths, EmptyStateGivesEmptyParts) {
    wdra::navi_paths p;
    p.appdata = L"/data/";
    // Traced: uid defaults to 0, game is empty, and empty isp and username join to "_", giving
    // /data/_userdata/0/_/.
    EXPECT_EQ(p.account_userdata_path(), L"/data/_userdata/0/_/");
    EXPECT_EQ(p.userconf_path(), L"/data/_userconf/0/");
}

TEST(NaviPaths, CleanerRoots) {
    // A data folder given without a trailing "/" still yields a separator before _temp.
    EXPECT_EQ(wdra::navi_paths::browser_temp_root(L"/d"), L"/d/_temp/");
    EXPECT_EQ(wdra::navi_paths::user_temp_root(L"/d/"), L"/d/_userdata/_temp/");
    EXPECT_EQ(wdra::navi_paths::game_cache_root(L"/d/"), L"/d/cache/game_cache/");
}

// A portable space keeps the browser's data and cache in its own data folder; elsewhere the browser's
// defaults stay.
TEST(NaviPaths, BrowserRootsLieInAPortableSpaceOnly) {
    wdra::env_origin from;
    from.program_file = L"/Media/Stick/meridia/Bin/wen_view";
    from.variables = {{"WENDRA_SPACE", "/Media/Stick"}, {"XDG_DATA_HOME", "/home/ann/.local/share"}};
    // The program lies below the folder that WENDRA_SPACE names, so the test expects the space's
    // appdata folder to hold webdata and webcache.
    const wdra::browser_roots space = wdra::browser_roots_of(wdra::find_user_folders(from));
    EXPECT_EQ(space.data, L"/Media/Stick/appdata/webdata/");
    EXPECT_EQ(space.cache, L"/Media/Stick/appdata/webcache/");

    // A space that does not contain the program must leave both roots empty.
    from.variables["WENDRA_SPACE"] = "/Media/Other";  // not the program's folder: ignored
    const wdra::browser_roots own = wdra::browser_roots_of(wdra::find_user_folders(from));
    EXPECT_EQ(own.data, L"");
    EXPECT_EQ(own.cache, L"");
}

TEST(NaviPaths, NamePartsThatCouldLeaveTheirFolder) {
    // Empty text and non-ASCII names are accepted; dots fail only as whole names.
    for (const wchar_t* ok : {L"10001", L"Tencent", L"qqfarm", L"", L"a..b", L"张三", L"..."})
        EXPECT_TRUE(wdra::is_safe_name_part(ok));
    // "../x" fails because of its "/", not because of its dots.
    for (const wchar_t* bad : {L".", L"..", L"../x", L"a/b", L"a\\b", L"a\nb", L"\x7f"})
        EXPECT_FALSE(wdra::is_safe_name_part(bad));
}

}  // namespace
