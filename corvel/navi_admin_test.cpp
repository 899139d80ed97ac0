#include "corvel/navi_admin.h"

#include <poll.h>
#include <signal.h>
extern "C" {  // this glibc's header lacks C++ linkage
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/layout_record.h"
#include "corvel/main_rules.h"
#include "corvel/test_fakes.h"
#include "platform/message_loop.h"
#include "platform/messages.h"

namespace {

using corvel_test::fake_strip;
using corvel_test::fake_world;

// A game window of this process: an endpoint that records what reaches it.
struct fake_view {
    std::vector<std::uint32_t> messages;
    std::vector<wdra::layout_record> layouts;
    platform::endpoint window{"WENDRA_NAVI", [this](const platform::message& m) -> std::int64_t {
                                  messages.push_back(m.id);
                                  if (m.id == platform::WM_COPYDATA && m.copydata && m.copydata->kind == 1) {
                                      auto r = wdra::decode_layout_record(m.copydata->bytes.data(),
                                                                          m.copydata->bytes.size());
                                      if (r)
                                          layouts.push_back(*r);
                                  }
                                  return 1;
                              }};
    int count(std::uint32_t id) const { return static_cast<int>(std::count(messages.begin(), messages.end(), id)); }
};

// Delivers what was posted to this thread's windows.
void pump(platform::message_loop& loop) {
    platform::post_quit_message(0);
    loop.run();
}

wdra::game_account farm_account(const std::wstring& qq, const std::wstring& password = L"s3cret\"pw") {
    wdra::game_account acc;
    acc.isp = L"Tencent";
    acc.game = L"qqfarm";
    acc.service = L"qzone";
    acc.username = qq;
    acc.nickname = L"5Yac5Zy6";
    acc.password = password;
    return acc;
}

boost::shared_ptr<wdra::navi_tab> closable_tab(const std::wstring& title) {
    return boost::shared_ptr<wdra::navi_tab>(new wdra::navi_tab(title, L"/nonexistent.png", true));
}

class NaviAdmin : public ::testing::Test {
protected:
    NaviAdmin() {
        admin.set_services(world.services());
        admin.set_tab_list(&strip);
    }
    wdra::navi_ie_ptr open(const std::wstring& qq) {
        const wdra::game_account acc = farm_account(qq);
        return admin.create(acc, acc.tab_key(), false, closable_tab(qq));
    }

    // Real processes stand for the game windows (they never pair by themselves).
    void use_real_processes(std::chrono::milliseconds grace) {
        wdra::navi_services s = world.services();
        s.close_grace = grace;
        s.start_view = [](const std::string&, const std::string&) {
            wdra::started_view v;
            v.process = platform::process::start("/bin/sleep", {"60"});
            v.pid = v.process.id();
            return v;
        };
        admin.set_services(s);
    }

    platform::message_loop loop;
    fake_world world;
    fake_strip strip;
    wdra::navi_admin admin;
};

TEST_F(NaviAdmin, DefaultTabIsFixedNotClosableAndKeepsItsPasswordOffTheCommandLine) {
    wdra::navi_ie_ptr r = admin.open_default_tab(L"/h/res/skins/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, L"wendra_account_default_navi_about:blank");
    EXPECT_TRUE(r->fixed);
    EXPECT_FALSE(r->tab->closable());
    EXPECT_EQ(r->tab->title(), L"Wendra");
    EXPECT_EQ(r->tab_id, 0);
    EXPECT_EQ(admin.find(wdra::default_tab_key), r);
    EXPECT_EQ(admin.find_by_pid(4000), r);
    ASSERT_EQ(world.starts.size(), 1u);
    EXPECT_NE(world.starts[0].json.find("\"password\" : \"\""), std::string::npos) << world.starts[0].json;
    EXPECT_EQ(world.starts[0].password, wide_to_mb(wdra::default_account().password, cp_utf8));
}

TEST_F(NaviAdmin, AccountPasswordTravelsOnlyAsTheSecret) {
    open(L"10001");
    ASSERT_EQ(world.starts.size(), 1u);
    EXPECT_EQ(world.starts[0].json.find("s3cret"), std::string::npos);
    EXPECT_EQ(world.starts[0].password, "s3cret\"pw");
    wdra::game_account back;
    conf_utls<wdra::game_account>::from_json(back, world.starts[0].json);
    EXPECT_EQ(back.username, L"10001");
    EXPECT_EQ(back.password, L"");
}

TEST_F(NaviAdmin, PairingIsAcceptedOnlyFromAStartedProcessAndOnlyOnce) {
    wdra::navi_ie_ptr a = open(L"10001");
    wdra::navi_ie_ptr b = open(L"10002");
    fake_view va, vb;
    EXPECT_FALSE(admin.on_navi_created(0, va.window.handle(), 77));     // in-process or unknown sender
    EXPECT_FALSE(admin.on_navi_created(9999, va.window.handle(), 77));  // a process no tab started
    EXPECT_EQ(a->view, 0u);
    EXPECT_TRUE(admin.on_navi_created(b->pid, vb.window.handle(), 78));
    EXPECT_EQ(b->view, vb.window.handle());
    EXPECT_FALSE(admin.on_navi_created(b->pid, va.window.handle(), 79));  // no second pairing
    EXPECT_EQ(b->view, vb.window.handle());
    const auto& events = world.slots[1]->events;
    EXPECT_EQ(std::count(events.begin(), events.end(), "adopt 78"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "adopt 79"), 0);
}

TEST_F(NaviAdmin, SelectingShowsOneGameWindowAndHidesTheOthers) {
    wdra::navi_ie_ptr a = open(L"10001");
    wdra::navi_ie_ptr b = open(L"10002");
    fake_view va, vb;
    admin.on_navi_created(a->pid, va.window.handle(), 1);
    admin.on_navi_created(b->pid, vb.window.handle(), 2);
    admin.activate_by_key(a->key);
    pump(loop);
    EXPECT_EQ(va.count(platform::WM_NAVI_SHOW), 1);
    EXPECT_EQ(vb.count(platform::WM_NAVI_HIDE), 1);
    EXPECT_EQ(world.slots[0]->events.back(), "show");
    EXPECT_EQ(world.slots[1]->events.back(), "hide");
    admin.activate_by_key(L"no such key");  // nothing
    EXPECT_EQ(strip.current_id(), a->tab_id);

    // The window brought to the front: the selected tab's page has the keys, no other.
    admin.focus_selected();
    EXPECT_EQ(world.slots[0]->events.back(), "focus");
    EXPECT_EQ(world.slots[1]->events.back(), "hide");
}

TEST_F(NaviAdmin, LayoutReachesEveryGameWindowAndSkipsOneThatHangs) {
    wdra::navi_ie_ptr a = open(L"10001");
    wdra::navi_ie_ptr hung = open(L"10002");
    wdra::navi_ie_ptr c = open(L"10003");
    fake_view va, vc;
    // A game window whose thread never answers.
    std::atomic<platform::window_handle> hung_handle{0};
    std::atomic<bool> release{false};
    std::thread hung_thread([&] {
        platform::endpoint w("WENDRA_NAVI", [](const platform::message&) -> std::int64_t { return 1; });
        hung_handle = w.handle();
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!hung_handle)
        std::this_thread::yield();
    admin.on_navi_created(a->pid, va.window.handle(), 1);
    admin.on_navi_created(hung->pid, hung_handle, 2);
    admin.on_navi_created(c->pid, vc.window.handle(), 3);

    const auto before = std::chrono::steady_clock::now();
    strip.resize(wui_skin::rect{100, 200, 900, 800});  // only the selected tab hears it
    const auto took = std::chrono::steady_clock::now() - before;
    release = true;
    hung_thread.join();

    ASSERT_EQ(va.layouts.size(), 1u);
    ASSERT_EQ(vc.layouts.size(), 1u);
    EXPECT_EQ(va.layouts[0].x, 100);
    EXPECT_EQ(va.layouts[0].y, 200);
    EXPECT_EQ(va.layouts[0].width, 800);
    EXPECT_EQ(va.layouts[0].height, 600);
    EXPECT_EQ(va.layouts[0].text, L"");
    EXPECT_LT(took, std::chrono::seconds(2));  // one send timeout, not a freeze
    for (const auto& slot : world.slots)
        EXPECT_EQ(slot->events.back() == "place 800x600" || slot->events.back() == "hide" ||
                      slot->events.back() == "show",
                  true);
    // A game window that pairs later gets the current tab area at once.
    wdra::navi_ie_ptr d = open(L"10004");
    fake_view vd;
    admin.on_navi_created(d->pid, vd.window.handle(), 4);
    ASSERT_EQ(vd.layouts.size(), 1u);
    EXPECT_EQ(vd.layouts[0].width, 800);
}

// The main window may never move nor change its size once its first tab is shown: the area that tab is shown
// in is the layout its game window gets when it pairs; a second show in the same area sends nothing again.
TEST_F(NaviAdmin, AGameWindowGetsTheAreaItsTabIsShownInWithoutAResize) {
    wdra::navi_ie_ptr a = open(L"10001");
    admin.activate_by_key(a->key);
    fake_view va;
    admin.on_navi_created(a->pid, va.window.handle(), 1);
    ASSERT_EQ(va.layouts.size(), 1u);
    EXPECT_EQ(va.layouts[0].x, strip.area.left);
    EXPECT_EQ(va.layouts[0].y, strip.area.top);
    EXPECT_EQ(va.layouts[0].width, strip.area.width());
    EXPECT_EQ(va.layouts[0].height, strip.area.height());
    admin.activate_by_key(a->key);
    EXPECT_EQ(va.layouts.size(), 1u);
}

TEST_F(NaviAdmin, SignOutClosesUserTabs200MsApartAndKeepsTheDefaultTab) {
    admin.open_default_tab(L"/h/res/skins/");
    std::vector<std::unique_ptr<fake_view>> views;
    for (const wchar_t* qq : {L"10001", L"10002", L"10003"}) {
        wdra::navi_ie_ptr r = open(qq);
        views.emplace_back(new fake_view);
        admin.on_navi_created(r->pid, views.back()->window.handle(), 1);
    }
    admin.close_user_tabs();
    EXPECT_EQ(admin.tabs().size(), 3u);  // the first closed at once, the rest wait their turn
    world.run_deferred();
    pump(loop);
    EXPECT_EQ(world.gaps, (std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(200))));
    ASSERT_EQ(admin.tabs().size(), 1u);
    EXPECT_TRUE(admin.tabs().begin()->second->fixed);
    EXPECT_EQ(strip.closed, (std::vector<int>{1, 2, 3}));
    for (const auto& v : views)
        EXPECT_EQ(v->count(platform::WM_DESTROY), 1);
    EXPECT_EQ(admin.retired().size(), 3u);
    EXPECT_FALSE(admin.find(farm_account(L"10002").tab_key()));
}

TEST_F(NaviAdmin, SameKeyTwiceGivesTwoGameWindowsAndFindAnswersTheNewer) {
    wdra::navi_ie_ptr first = open(L"10001");
    wdra::navi_ie_ptr second = open(L"10001");
    EXPECT_EQ(world.starts.size(), 2u);
    EXPECT_EQ(admin.find(first->key), second);
    EXPECT_EQ(admin.tabs().size(), 2u);
}

TEST_F(NaviAdmin, FullStripOrFailedStartLeavesARecordWithoutProcess) {
    fake_strip full(0);
    admin.set_tab_list(&full);
    wdra::navi_ie_ptr r = open(L"10001");
    EXPECT_EQ(r->tab_id, -1);
    EXPECT_EQ(r->pid, 0);
    EXPECT_TRUE(world.starts.empty());
    EXPECT_EQ(admin.find(r->key), r);

    admin.set_tab_list(&strip);
    world.fail_next = true;
    wdra::navi_ie_ptr failed = open(L"10002");
    EXPECT_EQ(world.failures, 1);
    EXPECT_EQ(failed->pid, 0);
    EXPECT_GE(failed->tab_id, 0);  // the tab stays in the strip without a game window
}

TEST_F(NaviAdmin, ClosingTheProgramSendsNothingAndEndAllEndsTheProcesses) {
    use_real_processes(std::chrono::milliseconds(3000));
    wdra::navi_ie_ptr a = open(L"10001");
    wdra::navi_ie_ptr b = open(L"10002");
    fake_view vb;
    admin.on_navi_created(b->pid, vb.window.handle(), 1);
    const pid_t pa = a->pid, pb = b->pid;
    ASSERT_GT(pa, 0);
    admin.close_all(false);
    pump(loop);
    EXPECT_EQ(vb.count(platform::WM_DESTROY), 0);
    EXPECT_TRUE(admin.tabs().empty());
    EXPECT_EQ(admin.retired().size(), 2u);
    EXPECT_EQ(::kill(pa, 0), 0);  // still running until the program ends
    admin.end_all();
    EXPECT_NE(::kill(pa, 0), 0);
    EXPECT_NE(::kill(pb, 0), 0);
}

TEST_F(NaviAdmin, ClosedTabsGameWindowIsAskedFirstAndKilledAfterTheGrace) {
    use_real_processes(std::chrono::milliseconds(0));
    wdra::navi_ie_ptr a = open(L"10001");
    fake_view va;
    admin.on_navi_created(a->pid, va.window.handle(), 1);
    const pid_t pa = a->pid;
    strip.close(a->tab_id);
    pump(loop);
    EXPECT_EQ(va.count(platform::WM_DESTROY), 1);
    EXPECT_EQ(admin.closing_count(), 1u);
    admin.reap();  // the grace is over: the process is ended
    EXPECT_EQ(admin.closing_count(), 0u);
    EXPECT_NE(::kill(pa, 0), 0);
}

// A game window that ends by itself (killed, crashed) or whose window leaves its
// slot closes its tab as the user's close would: a neighbour is selected, the
// process is collected, and the account opens a new tab again.
TEST_F(NaviAdmin, AGameWindowThatWentClosesItsTabAndTheAccountOpensAgain) {
    use_real_processes(std::chrono::milliseconds(0));
    admin.open_default_tab(L"/h/res/skins/");
    wdra::navi_ie_ptr killed = open(L"10001");
    wdra::navi_ie_ptr unplugged = open(L"10002");
    fake_view v;
    admin.on_navi_created(unplugged->pid, v.window.handle(), 1);
    const pid_t pid = killed->pid;

    // Killed: noticed by the main window's timer once the process ended.
    const int pidfd = ::pidfd_open(pid, 0);
    ASSERT_GE(pidfd, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    pollfd ended{pidfd, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 10000), 1);
    ::close(pidfd);
    admin.reap();
    EXPECT_EQ(strip.closed, std::vector<int>{killed->tab_id});
    EXPECT_FALSE(admin.find(killed->key));
    EXPECT_NE(::access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0) << "left a zombie";

    // Its window left the slot: the tab closes and the process ends after the grace.
    ASSERT_TRUE(world.slots[2]->gone);
    world.slots[2]->gone();
    pump(loop);
    EXPECT_EQ(strip.closed, (std::vector<int>{killed->tab_id, unplugged->tab_id}));
    EXPECT_EQ(v.count(platform::WM_DESTROY), 1);
    admin.reap();
    EXPECT_NE(::kill(unplugged->pid, 0), 0);
    EXPECT_EQ(admin.tabs().size(), 1u);
    world.slots[2]->gone();  // once closed, a late notice changes nothing
    EXPECT_EQ(strip.closed.size(), 2u);

    wdra::navi_ie_ptr again = open(L"10001");
    EXPECT_EQ(admin.find(again->key), again);
    EXPECT_GT(again->pid, 0);
    EXPECT_NE(again->pid, pid);
}

}  // namespace
