/*
 * Unit tests for browser_ctrl. A table of address pairs checks that same_site matches only on
 * equal scheme, host and port and rejects crafted look-alike addresses. test_ctrl and fake_browser
 * record what browser_ready does to the browser and to the binding. A call with too few arguments
 * checks that the commands stay quiet, and two Flash tests check that the template is copied once
 * without overwriting, including across two file systems.
 */
#include "navi/browser_ctrl.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include <boost/filesystem.hpp>

namespace {

TEST(SameSite, SchemeHostAndPort) {
    struct c {
        const wchar_t* address;
        const wchar_t* site;
        bool same;
    };
    // Each row holds an address, the site it is compared with and the expected answer. The false
    // rows cover another port or scheme, a longer host, the site only in the query, user
    // information before '@', a backslash before '@', an address without "://" and an empty one.
    const c cases[] = {
        {L"http://game.example/farm.html?a=1", L"http://game.example/start", true},
        {L"http://GAME.example:80/x", L"http://game.example/", true},
        {L"https://game.example/", L"https://game.example:443/", true},
        {L"http://game.example:8080/", L"http://game.example/", false},
        {L"https://game.example/", L"http://game.example/", false},
        {L"http://game.example.evil.test/", L"http://game.example/", false},
        {L"http://evil.test/?u=http://game.example/", L"http://game.example/", false},
        {L"http://game.example@evil.test/", L"http://game.example/", false},
        {L"http://evil.test\\@game.example/", L"http://game.example/", false},
        {L"about:blank", L"about:blank", false},
        {L"", L"http://game.example/", false},
        {L"http://127.0.0.1:8000/p", L"http://127.0.0.1:8000/", true},
        {L"http://[::1]:8000/p", L"http://[::1]:8000/", true},
    };
    // The streamed address names a failing row. It is narrowed character by character, which works
    // for these ASCII cases.
    for (const c& k : cases)
        EXPECT_EQ(wdra::browser_ctrl::same_site(k.address, k.site), k.same)
            << std::string(k.address, k.address + wcslen(k.address));
    // The user information and the port are dropped and the host is lower-cased.
    EXPECT_EQ(wdra::browser_ctrl::host_of(L"https://User@Shop.Example:81/a"), L"shop.example");
}

// The smallest concrete control: a fixed main URL and a counter of set_browser_bind calls.
struct test_ctrl : wdra::browser_ctrl {
    using browser_ctrl::browser_ctrl;
    void OnDocumentComplete(const doc_ptr&, const std::wstring&) override {}
    std::wstring main_url() override { return L"http://game.example/start"; }
    void set_browser_bind() override { ++binds; }
    int binds = 0;
};

// Records navigations and the two settings browser_ready changes. silent and drop start opposite
// to what browser_ready sets, so the test sees the change.
struct fake_browser : wdra::web_browser {
    std::vector<std::wstring> visited;
    bool silent = false, drop = true;
    void navigate(const std::wstring& a) override { visited.push_back(a); }
    void put_silent(bool s) override { silent = s; }
    void put_register_as_drop_target(bool on) override { drop = on; }
    std::wstring location_url() const override { return visited.empty() ? L"" : visited.back(); }
};

TEST(BrowserCtrl, ReadyNavigatesSilentlyToTheMainAddress) {
    wdra::browser_signals signals;
    auto browser = std::make_shared<fake_browser>();
    signals.browser = browser;
    test_ctrl ctrl(&signals);
    // The base navigate_blank and navigate_main return false and load nothing.
    EXPECT_FALSE(ctrl.navigate_blank());
    EXPECT_FALSE(ctrl.navigate_main());
    EXPECT_TRUE(browser->visited.empty());
    ctrl.browser_ready();
    EXPECT_EQ(ctrl.main_address(), L"http://game.example/start");
    EXPECT_TRUE(browser->silent);
    EXPECT_FALSE(browser->drop);
    EXPECT_EQ(ctrl.binds, 1);
    EXPECT_EQ(browser->visited, std::vector<std::wstring>{L"http://game.example/start"});
    ctrl.browser_ready();  // the start signal came twice: the page loads again, the events stay connected once
    EXPECT_EQ(ctrl.binds, 1);
    EXPECT_EQ(browser->visited.size(), 2u);
    // cancel starts as true to show that OnNavigateBefore writes false.
    bool cancel = true;
    ctrl.OnNavigateBefore(&cancel, L"http://anything/");
    EXPECT_FALSE(cancel);
}

TEST(BrowserCtrl, CommandsWithTooFewArgumentsDoNothing) {
    wdra::browser_signals signals;
    test_ctrl ctrl(&signals);
    std::vector<std::wstring> three = {L"t", L"u", L"s"};
    std::vector<std::wstring> none;
    ctrl.cmd_new_blank_navi(&three);  // no main window and no bridge: nothing to see, nothing thrown
    ctrl.cmd_open_qzone(&none);
    ctrl.invoid_js({L"x", L"true"});
}

TEST(FlashSettings, TemplateCopiedOnceNeverOverwritten) {
    namespace fs = boost::filesystem;
    // A fresh folder under the temp directory; unique_path replaces each % with a random hex
    // digit.
    const fs::path root = fs::temp_directory_path() / fs::unique_path("flash-%%%%%%");
    fs::create_directories(root);
    const fs::path tpl = root / "settings.sol";
    std::ofstream(tpl.string()) << "template";
    const std::wstring flash = (root / "acc").wstring() + L"/";
    wdra::init_flash_settings(flash, tpl.wstring());
    const fs::path target =
        root / "acc" / "Macromedia" / "Flash Player" / "macromedia.com" / "support" / "flashplayer" / "sys" /
        "settings.sol";
    ASSERT_TRUE(fs::exists(target));
    // The copy is overwritten to see whether a second call replaces it.
    std::ofstream(target.string()) << "player's own";
    wdra::init_flash_settings(flash, tpl.wstring());
    std::ifstream in(target.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "player's own");
    fs::remove_all(root);
}

// The template in the installation, the account's folder on another kind of
// file system (a tmpfs beside a disk).
TEST(FlashSettings, TemplateCopiedFromAnotherFileSystem) {
    namespace fs = boost::filesystem;
    const fs::path root = fs::temp_directory_path() / fs::unique_path("flash-%%%%%%");
    const fs::path other = fs::path("/dev/shm") / fs::unique_path("flash-%%%%%%");
    fs::create_directories(root);
    struct stat shm {}, here {};
    // When /dev/shm is missing or lies on the same device as the temp folder, the
    // cross-file-system case cannot be built and the test is skipped.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(root.c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
        fs::remove_all(root);
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    fs::create_directories(other);
    std::ofstream((root / "settings.sol").string()) << "template";
    // The copy goes from one device to another, and the call must not throw while doing so.
    EXPECT_NO_THROW(wdra::init_flash_settings((other / "acc").wstring() + L"/", (root / "settings.sol").wstring()));
    std::ifstream in((other / "acc" / "Macromedia" / "Flash Player" / "macromedia.com" / "support" / "flashplayer" /
                      "sys" / "settings.sol").string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "template");
    fs::remove_all(root);
    fs::remove_all(other);
}

}  // namespace
