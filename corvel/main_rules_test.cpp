/*
 * Table-driven checks of the main-program rules: each case gives inputs and the expected result,
 * and file or folder existence is faked with a set of paths, so neither disk nor display is
 * touched.
 */
#include "corvel/main_rules.h"

#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "text/text_utls.h"

namespace {

// The rule never clips: 800x600 gives x = (800 - 1020) / 2 = -110 and y = (600 - 768) / 2 = -84.
TEST(PlaceWindow, WideScreensGetTheWideWindowAndYUses768) {
    struct Case {
        int w, h;
        wdra::window_place want;
    } cases[] = {
        {1280, 800, {80, 16, 1120, 740}},
        {1120, 768, {0, 0, 1120, 740}},
        {1119, 768, {49, 0, 1020, 740}},
        {1024, 768, {2, 0, 1020, 740}},
        {1920, 1080, {400, 156, 1120, 740}},
        {800, 600, {-110, -84, 1020, 740}},
    };
    for (const Case& c : cases) {
        const wdra::window_place p = wdra::place_window(c.w, c.h);
        EXPECT_EQ(p.x, c.want.x) << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.want.y) << c.w << "x" << c.h;
        EXPECT_EQ(p.width, c.want.width) << c.w;
        // The height is 740 on every screen, including one only 600 high.
        EXPECT_EQ(p.height, 740);
    }
}

// The rule's place on the screen, then kept inside the work area the desktop's panels leave.
TEST(PlaceWindow, TheRulesPlaceStaysWhereItFitsTheWorkAreaElseItIsFittedIntoIt) {
    // For 1280x720 with a panel below, the place {80, -24, 1120, 740} is cut to height 696 and y =
    // max(0, min(-24, 696 - 696)) = 0; with the dock at the left on 1100x720, width shrinks to 900
    // and x is pushed to the area's left edge at 200.
    struct Case {
        const char* desktop;
        int w, h;
        wdra::window_place work, want;
    } cases[] = {
        {"1366x768, panel below", 1366, 768, {0, 0, 1366, 744}, {123, 0, 1120, 740}},
        {"1024x768, panel below", 1024, 768, {0, 0, 1024, 744}, {2, 0, 1020, 740}},
        {"1280x800, no panel", 1280, 800, {0, 0, 1280, 800}, {80, 16, 1120, 740}},
        {"1280x720, panel below", 1280, 720, {0, 0, 1280, 696}, {80, 0, 1120, 696}},
        {"1280x720, dock at the left", 1280, 720, {64, 0, 1216, 720}, {80, 0, 1120, 720}},
        {"1100x720, dock at the left", 1100, 720, {200, 0, 900, 720}, {200, 0, 900, 720}},
        {"1366x768, panel above", 1366, 768, {0, 24, 1366, 744}, {123, 24, 1120, 740}},
        {"800x600, panel below", 800, 600, {0, 0, 800, 576}, {0, 0, 800, 576}},
        {"work area unknown", 800, 600, {0, 0, 0, 0}, {-110, -84, 1020, 740}},
    };
    for (const Case& c : cases) {
        // A zero-size work area hands back the rule's place untouched, negative coordinates
        // included.
        const wdra::window_place p = wdra::fit_work_area(wdra::place_window(c.w, c.h), c.work);
        EXPECT_EQ(std::make_tuple(p.x, p.y, p.width, p.height),
                  std::make_tuple(c.want.x, c.want.y, c.want.width, c.want.height))
            << c.desktop;
    }
}

// Only an open key with an unlisted game selects the existing tab; the "blan" and "Blank" cases
// show the "|" list matches whole names with case.
TEST(DecideOpen, OnlyListedGamesRepeat) {
    using wdra::open_action;
    struct Case {
        const wchar_t* game;
        const wchar_t* can_repeat;
        bool open;
        open_action want;
    } cases[] = {
        {L"qqfarm", L"", false, open_action::open_new},
        {L"qqfarm", L"", true, open_action::select_open},
        {L"blank", L"blank|wdtv", true, open_action::open_new},
        {L"wdtv", L"blank|wdtv", true, open_action::open_new},
        {L"blan", L"blank|wdtv", true, open_action::select_open},  // whole names only
        {L"Blank", L"blank", true, open_action::select_open},      // exactly, case counts
        {L"", L"|blank|", true, open_action::select_open},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wdra::decide_open(c.game, c.can_repeat, c.open), c.want) << c.game << " in " << c.can_repeat;
}

TEST(TabIcon, GameIconWhenItExistsElseTheProductIcon) {
    // Only these two icons exist; every other path counts as missing.
    const std::set<std::wstring> files = {L"/h/res/datas/app_icos/qqfarm.png", L"/h/res/datas/app_icos/wdtv.png"};
    const auto exists = [&files](const std::wstring& f) { return files.count(f) > 0; };
    struct Case {
        const wchar_t* game;
        const wchar_t* username;
        const wchar_t* want;
    } cases[] = {
        {L"qqfarm", L"123", L"/h/res/datas/app_icos/qqfarm.png"},
        {L"qqpark", L"123", L"/h/res/skins/common/wendra.png"},
        {L"blank", L"wdtv", L"/h/res/datas/app_icos/wdtv.png"},   // "blank" goes by its user name
        {L"blank", L"other", L"/h/res/skins/common/wendra.png"},
        {L"blank", L"../../x", L"/h/res/skins/common/wendra.png"},  // never leaves the icon folder
    };
    for (const Case& c : cases) {
        wdra::game_account acc;
        acc.game = c.game;
        acc.username = c.username;
        // Both folders already end in "/" before "/app_icos/" or "/common/" is appended, so these
        // results rely on normalize_path collapsing the doubled slash.
        EXPECT_EQ(wdra::tab_icon_file(L"/h/res/datas/", L"/h/res/skins/", acc, exists), c.want) << c.game;
    }
}

TEST(TabTitle, NicknameIsBase64OfUtf8) {
    // A round trip: the title is encoded the way a nickname is stored, then decoded back,
    // non-ASCII text included.
    EXPECT_EQ(wdra::tab_title(mb_to_wide(base64_encode_text("农场 one"), cp_utf8)), L"农场 one");
    EXPECT_EQ(wdra::tab_title(L"not base64!"), L"");  // whatever the decoding gives
    EXPECT_EQ(wdra::tab_title(L""), L"");
}

TEST(DefaultAccount, IsTheFixedBuiltInAccount) {
    const wdra::game_account acc = wdra::default_account();
    // The account's own tab key must equal the exported constant, so a lookup of the built-in tab
    // by default_tab_key finds it.
    EXPECT_EQ(acc.tab_key(), wdra::default_tab_key);
    EXPECT_EQ(std::wstring(wdra::default_tab_key), L"wendra_account_default_navi_about:blank");
    EXPECT_EQ(acc.nickname, L"account");
    // The password is checked only for its shape, seven lowercase letters, not for its text.
    EXPECT_EQ(acc.password.size(), 7u);
    for (wchar_t c : acc.password)
        EXPECT_TRUE(c >= L'a' && c <= L'z');
}

TEST(StartChecks, TemporaryFolderComparisonIsExactAndCaseSensitive) {
    EXPECT_TRUE(wdra::is_in_temp_folder("/tmp/x/Bin/wendra", "/tmp/"));
    EXPECT_FALSE(wdra::is_in_temp_folder("/TMP/x/Bin/wendra", "/tmp/"));
    EXPECT_FALSE(wdra::is_in_temp_folder("/opt/wendra/Bin/wendra", "/tmp/"));
    // A path shorter than the folder text never matches, and an empty folder matches nothing.
    EXPECT_FALSE(wdra::is_in_temp_folder("/tmp", "/tmp/"));
    EXPECT_FALSE(wdra::is_in_temp_folder("/anything", ""));
}

TEST(StartChecks, KnowledgeFolderFallsBackToPlainDatas) {
    std::set<std::wstring> dirs;
    const auto exists = [&dirs](const std::wstring& d) { return dirs.count(d) > 0; };
    // Neither folder exists at first, so the result is empty; adding the plain folder, then the
    // versioned one, shows the order of preference.
    EXPECT_EQ(wdra::knowledge_folder(L"/h/res/datas_1.0/", L"/h/res/", exists), L"");
    dirs.insert(L"/h/res/datas");
    EXPECT_EQ(wdra::knowledge_folder(L"/h/res/datas_1.0/", L"/h/res/", exists), L"/h/res/datas");
    dirs.insert(L"/h/res/datas_1.0/");
    EXPECT_EQ(wdra::knowledge_folder(L"/h/res/datas_1.0/", L"/h/res/", exists), L"/h/res/datas_1.0/");
}

}  // namespace
