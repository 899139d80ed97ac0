/*
 * These tests drive the command channel with a fake world and a fake tab strip. Each test sends
 * payloads the way a game window or the clock would, then checks the tabs held by navi_admin, the
 * strip's selected tab and run_env_impl's sign-in state. The fixture's post_command only counts
 * requests, and send drains that count by calling on_ipc_command. So every command, including any
 * the channel queues for itself, has run before send returns.
 */
#include "corvel/command_channel.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "base/shared_data_svc.h"
#include "corvel/navi_admin.h"
#include "corvel/run_env.h"
#include "corvel/test_fakes.h"
#include "corvel/test_folder.h"

namespace {

// Titles travel Base64-encoded in the nickname field, the same way the channel's saved-account
// path encodes them.
std::string nickname_of(const std::string& title) { return base64_encode_text(title); }

// With the fixed Tencent isp and qzone service, the tab key becomes
// Tencent_<game>_qzone_<user>_about:blank, which is the form the finds below expect.
std::string account_json(const std::string& game, const std::string& user, const std::string& title,
                         const std::string& password = "") {
    return "{ \"isp\" : \"Tencent\", \"game\" : \"" + game + "\", \"service\" : \"qzone\", \"username\" : \"" + user +
           "\", \"nickname\" : \"" + nickname_of(title) + "\", \"password\" : \"" + password +
           "\", \"defaulturl\" : \"\" }";
}

class CommandChannel : public ::testing::Test {
protected:
    CommandChannel() {
        admin.set_services(world.services());
        admin.set_tab_list(&strip);
        wdra::channel_env ch;
        ch.can_repeat = [this]() { return can_repeat; };
        ch.res_data_path = L"/h/res/datas/";
        ch.skins_path = L"/h/res/skins/";
        // Only the qqfarm icon counts as present; every other file lookup fails.
        ch.file_exists = [](const std::wstring& f) { return f == L"/h/res/datas/app_icos/qqfarm.png"; };
        ch.post_command = [this]() { ++posted; };
        channel.reset(new wdra::command_channel(&admin, &env, ch));
        env.start_init(nullptr, wdra::install_info{});
    }

    // Sends a command as a game window does and lets every posted 1530 run.
    void send(const std::wstring& text, std::uint32_t kind = 0) {
        wdra::ipc_copydata_ptr copy(new wdra::ipc_copydata());
        copy->kind = kind;
        // Kind 0 payloads are built with kind0_payload. Any other kind carries the raw UTF-8
        // bytes, as the clock's kind 1 does below.
        if (kind == 0) {
            copy->data = wdra::kind0_payload(text);
        } else {
            const std::string bytes = wide_to_mb(text, cp_utf8);
            copy->data.assign(bytes.begin(), bytes.end());
        }
        channel->on_copydata(copy);
        // Draining by count also runs commands queued while running, such as the OPEN_NEW_ITEM
        // that a saved farm account produces.
        while (posted > 0) {
            --posted;
            channel->on_ipc_command();
        }
    }
    void send(const std::string& utf8) { send(mb_to_wide(utf8, cp_utf8)); }

    void sign_in(int id) {
        send("USER_LOGIN@{ \"id\" : " + std::to_string(id) +
             ", \"username\" : \"u\", \"email\" : \"u@example.org\", \"create\" : \"\", \"password\" : \"pw\" }");
    }

    corvel_test::temp_tree tree;
    shared_data_svc shared{tree.conf};
    wdra::run_env_impl env{tree.conf, &shared};
    corvel_test::fake_world world;
    corvel_test::fake_strip strip;
    wdra::navi_admin admin;
    std::unique_ptr<wdra::command_channel> channel;
    // "blank" in the repeat list lets the blank game open a second tab, while qqfarm stays single.
    std::wstring can_repeat = L"blank";
    int posted = 0;
};

TEST_F(CommandChannel, OpenNewItemOpensSelectsAndTitlesTheTab) {
    send("OPEN_NEW_ITEM@" + account_json("qqfarm", "10001", "我的农场"));
    ASSERT_EQ(admin.tabs().size(), 1u);
    wdra::navi_ie_ptr r = admin.find(L"Tencent_qqfarm_qzone_10001_about:blank");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tab->title(), L"我的农场");
    EXPECT_TRUE(r->tab->closable());
    EXPECT_FALSE(r->fixed);
    EXPECT_EQ(strip.current_id(), r->tab_id);

    send("OPEN_NEW_ITEM@" + account_json("qqpark", "10001", "park"));
    send("OPEN_NEW_ITEM@" + account_json("qqfarm", "10001", "again"));  // not repeatable: selected
    EXPECT_EQ(admin.tabs().size(), 2u);
    EXPECT_EQ(strip.current_id(), r->tab_id);
    // Only the two created tabs started; selecting the open farm tab started nothing new.
    EXPECT_EQ(world.starts.size(), 2u);
}

TEST_F(CommandChannel, RepeatableGamesOpenAFurtherTab) {
    send("OPEN_NEW_ITEM@" + account_json("blank", "wdtv", "TV"));
    send("OPEN_NEW_ITEM@" + account_json("blank", "wdtv", "TV"));
    EXPECT_EQ(admin.tabs().size(), 2u);
}

TEST_F(CommandChannel, PayloadWithAtStaysWholeAndBadCommandsAreDropped) {
    // An '@' inside the payload stays part of it, so the word ends at the first '@'.
    send("OPEN_NEW_ITEM@" + account_json("qqfarm", "me@example.org", "a@b"));
    wdra::navi_ie_ptr r = admin.find(L"Tencent_qqfarm_qzone_me@example.org_about:blank");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tab->title(), L"a@b");
    // Missing payloads, bad JSON, wrong field types, a lower-case word and an unknown word must
    // all be dropped without anything thrown to the sender.
    for (const char* bad : {"OPEN_NEW_ITEM", "OPEN_NEW_ITEM@", "OPEN_NEW_ITEM@{ not json", "OPEN_NEW_ITEM@{ \"isp\" : 1 }",
                            "USER_LOGIN@{ \"id\" : \"abc\", \"username\" : \"\", \"email\" : \"\", \"create\" : \"\", "
                            "\"password\" : \"\" }",
                            "USER_LOGIN", "WORK_ACTIVE_TAB", "open_new_item@{}", "NOTHING@x"})
        EXPECT_NO_THROW(send(std::string(bad))) << bad;
    // None of the bad commands added a tab or signed anyone in.
    EXPECT_EQ(admin.tabs().size(), 1u);
    EXPECT_FALSE(env.is_signed_in());
    // The channel still works after them.
    send("OPEN_NEW_ITEM@" + account_json("qqpark", "1", "p"));
    EXPECT_EQ(admin.tabs().size(), 2u);
}

TEST_F(CommandChannel, LoginOnlyWhenNobodyIsSignedInAndLogoutClosesUserTabs) {
    admin.open_default_tab(L"/h/res/skins/");
    sign_in(7);
    EXPECT_TRUE(env.is_signed_in());
    EXPECT_EQ(env.get_profile()->id, 7);
    sign_in(8);  // ignored
    EXPECT_EQ(env.get_profile()->id, 7);
    // The stored user data must not hold the password given at login.
    EXPECT_EQ(shared.get(L"user").find(L"pw"), std::wstring::npos);

    send("OPEN_NEW_ITEM@" + account_json("qqfarm", "10001", "a"));
    send("OPEN_NEW_ITEM@" + account_json("qqpark", "10001", "b"));
    send(L"USER_LOGOUT");  // no "@" needed
    // Closing the user's tabs finishes only when the fake world's deferred work runs.
    world.run_deferred();
    ASSERT_EQ(admin.tabs().size(), 1u);
    // Only the default tab, opened before the login, remains.
    EXPECT_EQ(admin.tabs().begin()->second->key, L"wendra_account_default_navi_about:blank");
    EXPECT_FALSE(env.is_signed_in());
    // After the logout, a new login is accepted again.
    sign_in(8);
    EXPECT_EQ(env.get_profile()->id, 8);
}

TEST_F(CommandChannel, ClockSelectsAnOpenFarmTabByItsKey) {
    send("OPEN_NEW_ITEM@" + account_json("qqfarm", "10001", "a"));
    send("OPEN_NEW_ITEM@" + account_json("qqpark", "10002", "b"));
    const int farm = admin.find(L"Tencent_qqfarm_qzone_10001_about:blank")->tab_id;
    ASSERT_NE(strip.current_id(), farm);
    // A kind 1 payload with the bare key selects the open farm tab and adds nothing.
    send(L"WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_10001", 1);
    EXPECT_EQ(strip.current_id(), farm);
    EXPECT_EQ(admin.tabs().size(), 2u);
}

TEST_F(CommandChannel, ClockOpensASavedFarmAccountOfTheSignedInUser) {
    // The file sits under user 9's folder, matching the later sign_in(9).
    const auto folder = tree.root / "appdata" / "_userconf" / "9";
    boost::filesystem::create_directories(folder);
    // The first entry's qq is a number and never matches; two entries share "555".
    std::ofstream((folder / "myqq.json").string())
        << R"([{"qq":12345,"name":"number"},{"qq":"555","name":"其他"},{"qq":"555","name":"second"}])";

    send(L"WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_555", 1);  // nobody signed in: nothing
    EXPECT_TRUE(admin.tabs().empty());
    sign_in(9);
    send(L"WORK_ACTIVE_TAB@Tencent_qqpark_qzone_555", 1);  // not the farm: nothing
    send(L"WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_777", 1);  // not saved: nothing
    // "short" has fewer than four pieces, so there is no QQ number.
    send(L"WORK_ACTIVE_TAB@short", 1);                     // no QQ number: nothing
    EXPECT_TRUE(admin.tabs().empty());

    send(L"WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_555", 1);
    ASSERT_EQ(admin.tabs().size(), 1u);
    wdra::navi_ie_ptr r = admin.find(L"Tencent_qqfarm_qzone_555_about:blank");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tab->title(), L"其他");  // the first match
    // A tab opened from a saved account gets no password.
    EXPECT_EQ(r->account.password, L"");
}

}  // namespace
