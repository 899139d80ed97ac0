/*
 * Checks that the page table lists exactly twelve games in a fixed order and that is_page_game
 * accepts each of them, while names outside the table (an empty name, other letter cases, a
 * substring, a trailing space) are refused and create_browser leaves the environment's browser
 * unset.
 */
#include "navi/games/page_factory.h"

#include <gtest/gtest.h>

namespace {

TEST(PageFactory, TwelveNamesInTableOrder) {
    const std::vector<std::wstring> expected = {L"qqfarm", L"qqpark", L"skyscraper", L"rose",
                                                L"bbs",    L"account", L"restaurant", L"kaka",
                                                L"ddt",    L"wdfm",   L"blank",      L"qzone"};
    std::vector<std::wstring> names;
    for (const wdra::page_entry& e : wdra::page_table())
        names.push_back(e.game);
    EXPECT_EQ(names, expected);
    for (const std::wstring& n : expected)
        EXPECT_TRUE(wdra::is_page_game(n)) << std::string(n.begin(), n.end());
}

TEST(PageFactory, NamesOutsideTheTableMakeNoControl) {
    wdra::browser_signals signals;
    for (const wchar_t* name : {L"", L"QQFarm", L"farm", L"fm", L"qqfarm ", L"Blank"}) {
        EXPECT_FALSE(wdra::is_page_game(name));
        wdra::game_env_svc env(name);
        env.create_browser(&signals);
        EXPECT_FALSE(env.browser);
    }
}

}  // namespace
