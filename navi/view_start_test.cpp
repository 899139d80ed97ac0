/*
 * Checks the account helpers of the view start: read_account on a full account text and on texts
 * that are not one, the log name, the password's absence from the logged command line, and the
 * name check failing for a path-climbing value in game, isp or username.
 */
#include "navi/view_start.h"

#include <gtest/gtest.h>

namespace {

TEST(ViewStart, ReadsTheAccountOfTheCommandLine) {
    wdra::game_account a;
    ASSERT_TRUE(wdra::read_account(
        "{ \"isp\" : \"Tencent\",\"game\" : \"qqfarm\",\"service\" : \"qzone\",\"username\" : \"12345\","
        "\"nickname\" : \"\",\"defaulturl\" : \"\",\"password\" : \"\" }",
        a));
    // The text's empty defaulturl reads back as about:blank.
    EXPECT_EQ(a.defaulturl, L"about:blank");
    EXPECT_EQ(wdra::view_log_name(a), L"navi_qqfarm_Tencent_12345");
    // Empty text, non-JSON, an array, an object with only isp and a wrongly typed field must each
    // fail.
    for (const char* bad : {"", "not json", "[1]", "{ \"isp\" : \"Tencent\" }", "{ \"isp\" : 1 }"})
        EXPECT_FALSE(wdra::read_account(bad, a)) << bad;
}

TEST(ViewStart, LoggedCommandLineNeverCarriesThePassword) {
    wdra::game_account a;
    a.game = L"qqfarm";
    a.password = L"secret-pass";
    const std::string logged = wdra::logged_command_line(a);
    EXPECT_EQ(logged.find("secret-pass"), std::string::npos);
    EXPECT_NE(logged.find("\"password\" : \"\""), std::string::npos);
}

TEST(ViewStart, AccountTextsThatWouldLeaveTheirFolders) {
    wdra::game_account a;
    a.game = L"qqfarm";
    a.isp = L"Tencent";
    a.username = L"12345";
    EXPECT_TRUE(wdra::account_names_safe(a));
    for (std::wstring wdra::game_account::*field :
         {&wdra::game_account::game, &wdra::game_account::isp, &wdra::game_account::username}) {
        wdra::game_account bad = a;
        bad.*field = L"../../x";
        EXPECT_FALSE(wdra::account_names_safe(bad));
    }
}

}  // namespace
