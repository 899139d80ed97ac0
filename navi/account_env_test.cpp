/*
 * Tests the registry-query answers against fixed folders: sizes and types, refusal of an
 * exactly-sized buffer, names that fall to the system, size-only queries and the 8-bit form. A
 * second fixture installs a recording message-box service and starts navi_env for a sample account
 * under a temporary root. It then checks which folders init_account_folders sets for game-site
 * pages and for other pages.
 */
#include "navi/account_env.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/layout_record.h"
#include "navi/navi_env.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include "platform/gui/browser_env.h"
#include "platform/message_box.h"

namespace {

// The first test asserts this length because the expected UTF-16 sizes below are derived from it:
// 120 bytes of text plus 2 for the NUL gives 122.
const std::wstring folder60 = L"/home/ann/.local/share/wendra/_userdata/_temp/cookies/10001/";  // 60 chars

// Only the cookies and site-data folders are set, so "Cache" is never answered. The site-data path
// holds non-ASCII characters, so its UTF-8 and UTF-16 sizes differ.
wdra::account_dirs dirs() {
    wdra::account_dirs d;
    d.cookies = folder60;
    d.appdata = L"/data/_temp/flash_cookies/张三/";
    return d;
}

TEST(RegAnswer, CookiesAnsweredWithTypeSizeAndText) {
    ASSERT_EQ(folder60.size(), 60u);
    std::uint8_t buf[520];
    std::uint32_t type = 0, size = sizeof buf;
    auto r = wdra::answer_reg_query_w(dirs(), u"Cookies", &type, buf, &size);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, wdra::reg_error_success);
    EXPECT_EQ(type, wdra::reg_expand_sz);
    EXPECT_EQ(size, 122u);
    EXPECT_EQ(wdra::from_utf16le(buf, size), folder60);
    // Bytes 120 and 121 are the UTF-16 NUL, and it is counted in size.
    EXPECT_EQ(buf[120], 0);
    EXPECT_EQ(buf[121], 0);
}

TEST(RegAnswer, ABufferOfExactlyTheNeededSizeIsRefusedUntouched) {
    std::uint8_t buf[122];
    std::memset(buf, 0xAB, sizeof buf);
    // The 77 in type and the 0xAB fill show that a refused query writes nothing.
    std::uint32_t type = 77, size = 122;
    auto r = wdra::answer_reg_query_w(dirs(), u"Cookies", &type, buf, &size);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, wdra::reg_error_more_data);
    EXPECT_EQ(type, 77u);
    EXPECT_EQ(size, 122u);
    EXPECT_EQ(buf[0], 0xAB);
}

TEST(RegAnswer, QueriesThatGoToTheSystem) {
    std::uint8_t buf[520];
    std::uint32_t size = sizeof buf;
    const wdra::account_dirs d = dirs();  // no cache folder
    // A wrong case, the empty cache folder, a trailing blank, an unknown name and an empty name
    // all give nullopt, so each goes to the system.
    for (const char16_t* name : {u"cookies", u"Cache", u"Cookies ", u"Personal", u""})
        EXPECT_FALSE(wdra::answer_reg_query_w(d, name, nullptr, buf, &size));
    EXPECT_FALSE(wdra::answer_reg_query_w(d, nullptr, nullptr, buf, &size));
    EXPECT_FALSE(wdra::answer_reg_query_w(d, u"Cookies", nullptr, buf, nullptr));
    // The 8-bit form skips the empty cache folder in the same way.
    EXPECT_FALSE(wdra::answer_reg_query_a(d, "Cache", nullptr, buf, &size));
}

TEST(RegAnswer, SizeQueryWithoutBufferForEachName) {
    wdra::account_dirs d = dirs();
    d.cache = L"/c/";
    const std::pair<const char16_t*, std::uint32_t> cases[] = {
        {u"Cache", 8}, {u"Cookies", 122}, {u"AppData", 2 * (std::uint32_t)d.appdata.size() + 2}};
    for (const auto& c : cases) {
        std::uint32_t type = 0, size = 4096;
        auto r = wdra::answer_reg_query_w(d, c.first, &type, nullptr, &size);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 0);
        EXPECT_EQ(size, c.second);
    }
}

TEST(RegAnswer, NarrowFormCountsBytes) {
    const wdra::account_dirs d = dirs();
    const std::string expected = "/data/_temp/flash_cookies/张三/";
    std::uint8_t buf[256];
    std::uint32_t type = 0, size = sizeof buf;
    auto r = wdra::answer_reg_query_a(d, "AppData", &type, buf, &size);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    // Each of the two non-ASCII characters takes three UTF-8 bytes, so size counts bytes plus one
    // NUL, not characters.
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), expected);
    // A buffer of exactly the answer's size is refused in the 8-bit form too.
    size = expected.size() + 1;
    EXPECT_EQ(*wdra::answer_reg_query_a(d, "AppData", &type, buf, &size), wdra::reg_error_more_data);
}

}  // namespace

namespace {

struct boxes_fixture : ::testing::Test {
    std::shared_ptr<platform::recorded_message_boxes> boxes = std::make_shared<platform::recorded_message_boxes>();
    // unique_path replaces each % with a random hex digit, giving every fixture a fresh folder
    // name.
    boost::filesystem::path root = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("acc-%%%%%%");
    void SetUp() override {
        platform::set_message_box_service(boxes);
        // The singleton keeps its folders across tests, so they are emptied first; otherwise a
        // page kind that sets no cookies or cache would see the previous test's values.
        wdra::account_env::ins()->set_cookies_dir(L"");
        wdra::account_env::ins()->set_cache_dir(L"");
        wdra::account_env::ins()->set_appdata_dir(L"");
        // The configuration gives navi_env data and home paths under the temporary root, and
        // TearDown removes that root.
        auto conf = boost::make_shared<wdra::meridia_conf>();
        conf->appdata_path = root.wstring() + L"/";
        conf->home = root.wstring() + L"/home/";
        wdra::game_account account;
        account.game = L"qqfarm";
        account.isp = L"Tencent";
        account.username = L"10001";
        wdra::navi_env::ins()->init_start(account, nullptr, conf, L"");
    }
    void TearDown() override {
        platform::set_message_box_service(nullptr);
        boost::filesystem::remove_all(root);
    }
};

TEST_F(boxes_fixture, GameSitePagesAnswerCookiesAndAppDataButCacheOnlyOnRequest) {
    // Game-site page with the cache option off: cookies and site data are set, while cache stays
    // empty and the browser reports no cache folder in use.
    ASSERT_TRUE(wdra::init_account_folders(true, false));
    wdra::account_dirs d = wdra::account_env::ins()->dirs();
    EXPECT_EQ(d.cookies, wdra::navi_env::ins()->ie_cookies_path());
    EXPECT_EQ(d.appdata, wdra::navi_env::ins()->flash_cookies_path());
    EXPECT_TRUE(d.cache.empty());
    EXPECT_EQ(platform::gui::browser_folders_in_use().cache, "");
    // The second call, with the option on, adds the cache folder; neither call may show a warning
    // box.
    ASSERT_TRUE(wdra::init_account_folders(true, true));
    EXPECT_EQ(wdra::account_env::ins()->dirs().cache, wdra::navi_env::ins()->ie_cache_path());
    EXPECT_TRUE(boxes->shown().empty());
}

TEST_F(boxes_fixture, OtherPagesRedirectOnlyTheSiteData) {
    // Not a game-site page, so the cache option has no effect and only the site-data folder is
    // set.
    ASSERT_TRUE(wdra::init_account_folders(false, true));
    const wdra::account_dirs d = wdra::account_env::ins()->dirs();
    EXPECT_TRUE(d.cookies.empty());
    EXPECT_TRUE(d.cache.empty());
    EXPECT_FALSE(d.appdata.empty());
}

}  // namespace
