// The farm page's reminder form as a player uses it, in the real game window
// with the installation's clock: what 填入提醒 filled stays while the page's
// data answers rebuild the form's lists, and 提醒我 under the player's pointer
// (XTest) after each answer the clock gives.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <jsoncpp/json/json.h>

#include "text/text_utls.h"
#include "navi/games/local_pages_fixture.h"
#include "navi/games/test_clock.h"
#include "platform/endpoint.h"
#include "platform/gui/gui_test_util.h"
#include "platform/shared_handle.h"
#include "remote/test_http_server.h"

namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

using namespace local_pages_test;

// The farm page of account 10001 driven by `driver`, with 南瓜 (40) in the crop catalogue; the game window's
// proxy captures the farm replies that pass it.
void farm_page(const installation& inst, const std::string& driver) {
    put(inst.home() / "conf" / "qqfarm.conf", "{ \"open_proxy\" : \"true\", \"open_record\" : \"true\" }");
    put(inst.home() / "res" / "datas" / "urls.dat",
        "{ \"virtual_qq_url\" : \"http://wendra.local/games/\", \"qqgame_virtual_domain\" : \"wendra.local\" }");
    put(inst.home() / "res" / "knowledges" / "crops.dat",
        "{ \"data\" : { \"40\" : { \"id\" : 40, \"name\" : \"南瓜\", \"growHours\" : 10 } } }");
    inst.drive(inst.page_dir() / "games" / "qqfarm.html", std::string(driver_base) + driver);
}

// The user's options: the game window relays what it does not answer itself through the proxy on
// 127.0.0.1:`port`, as through the upstream proxy a user sets.
void relay_through(const installation& inst, unsigned short port) {
    put(inst.appdata() / "_userconf" / "user_options.db",
        db_encode("{ \"open_proxy\" : true, \"proxy_address\" : \"127.0.0.1\", \"proxy_port\" : \"" +
                  std::to_string(port) + "\" }"));
}

std::string farm_account() { return navi_test::tab_account("Tencent", "qqfarm", "qzone", "10001"); }

// The account's farm data folder.
fs::path farm_db(const installation& inst) {
    return inst.appdata() / "_userdata" / "0" / "qqfarm" / "Tencent_10001" / "db";
}

// What ripens within the hour on farms seen earlier ({farm, crop} on each site), as the account's farm data keeps it.
void put_will_ripe(const installation& inst, const std::vector<std::pair<int, int>>& qzone,
                   const std::vector<std::pair<int, int>>& xiaoyou) {
    const int ripe = static_cast<int>(std::time(nullptr) / 60 * 60 + 3600);
    const auto file = [&](const char* site, const std::vector<std::pair<int, int>>& rows) {
        std::string list;
        for (const auto& [uid, crop] : rows)
            list += std::string(list.empty() ? "" : ", ") + "{ \"uid\" : " + std::to_string(uid) +
                    ", \"crop_id\" : " + std::to_string(crop) + ", \"ripe_time\" : " + std::to_string(ripe) +
                    ", \"amount\" : 2, \"is_remind\" : 0 }";
        put(farm_db(inst) / (std::string(site) + "_will_ripe.db"), "{ \"" + std::string(site) + "\" : [ " + list + " ] }\n");
    };
    file("qzone", qzone);
    file("xiaoyou", xiaoyou);
}

bool clock_published(main_window& main) {
    return main.pump_until([] { return platform::shared_handle::find_live("WENDRA_CLOCK_HANDLE") != 0; }, 60s);
}

// The reminders in the clock's file.
Json::Value clock_kept(const installation& inst) {
    Json::Value kept;
    Json::Reader().parse(read_text(navi_test::clock_data(inst) / "Clock.db"), kept);
    return kept;
}

// The rest of the page's first report that starts with `prefix`, once it came.
std::string await(main_window& main, const std::string& prefix, std::chrono::seconds limit = 90s) {
    std::string rest = "(no report " + prefix + "...)";
    main.pump_until([&] {
        for (const std::string& r : main.reports())
            if (r.rfind(prefix, 0) == 0) {
                rest = r.substr(prefix.size());
                return true;
            }
        return false;
    }, limit);
    return rest;
}

// What the reminder drivers share: the page's first answers (friends, farm)
// fill the form's choices anew, so the reminder is filled after them (南瓜 of
// farm 1001, ripe in an hour) with 提醒我 in the middle of the window; then
// (report_points) the points of 提醒我 and the note field are reported
// ("at|remind|x|y|note|x|y"), and each time the pointer comes over one of
// them ("over|remind|n"). The game window answers the page's commands in order:
// once a later command is answered, every reminder sent before it has been.
const char* const remind_base = R"js(
function answers() { return seen_count("add_farm_remind"); }
function after_all(then) {
  var n = seen_count("animals_data");
  window.external.animals_data();
  wait(function () { return seen_count("animals_data") > n; }, then, 60000);
}
function said() { return $("remind-status").textContent; }
function centre(e) { var r = e.getBoundingClientRect(); return Math.round(r.left + r.width / 2) + "|" + Math.round(r.top + r.height / 2); }
function report_points(ids, next) {
  $(ids[0]).scrollIntoView({ block: "center" });
  ids.forEach(function (id) {
    var n = 0;
    $(id).addEventListener("mouseenter", function () { report("over|" + id + "|" + (++n)); });
  });
  requestAnimationFrame(function () {
    report("at|" + ids.map(function (id) { return id + "|" + centre($(id)); }).join("|"));
    next(); });
}
function fill_and_point(next) {
  wait(function () { return seen_count("crops_data") > 0; }, function () { after_all(function () {
    fill_remind("qzone", 1001, 40, 3, Math.floor(Date.now() / 1000) + 3600);
    report_points(["remind", "note"], next); }); });
}
)js";

// The player's pointer on the farm page, at the points the driver reported.
class farm_hand {
public:
    explicit farm_hand(main_window& main) : _main(main) {}

    // Waits for the page in the tab and its points.
    ::testing::AssertionResult ready() {
        std::vector<std::string> at;
        const bool came = _main.pump_until([&] {
            at.clear();
            for (const std::string& r : _main.reports())
                if (r.rfind("at|", 0) == 0) {
                    std::istringstream in(r.substr(3));
                    for (std::string part; std::getline(in, part, '|');)
                        at.push_back(part);
                }
            return !at.empty() && _main.plug != 0;
        }, 120s);
        if (!came)
            return ::testing::AssertionFailure() << "no points of the page; reports so far: " << _main.reports().size();
        // The page lies at the tab's place in the main window, its top left corner at the socket's.
        for (std::size_t i = 0; i + 2 < at.size(); i += 3)
            _points[at[i]] = gui_test::client_to_screen(*_main.window, 5 + std::stoi(at[i + 1]), 50 + std::stoi(at[i + 2]));
        return ::testing::AssertionSuccess();
    }
    std::pair<int, int> point(const std::string& id) const { return _points.at(id); }

    // The pointer onto a reported point until the page sees it there, and a click.
    ::testing::AssertionResult click(const std::string& id) {
        const std::pair<int, int> p = point(id);
        if (_over != id) {
            const std::string over = "over|" + id + "|" + std::to_string(++_entered[id]);
            gui_test::move_pointer(p.first, p.second);
            if (!_main.pump_until([&] { return _main.reported(over); }, 30s))
                return ::testing::AssertionFailure() << "the pointer at " << p.first << "," << p.second
                                                     << " is not over " << id;
            _over = id;
        }
        gui_test::click(p.first, p.second);
        return ::testing::AssertionSuccess();
    }

private:
    main_window& _main;
    std::map<std::string, std::pair<int, int>> _points;
    std::map<std::string, int> _entered;
    std::string _over;
};

// 填入提醒 on will-ripe rows of farms the page's lists lack (no farm seen, no
// friends), one with a crop of the catalogue and two with crops it lacks, each
// followed by an answer that rebuilds the lists; then 提醒我. Last, the
// player's own choice of crop stays when the lists are rebuilt.
const char* const filled_driver = R"js(
// The answer that rebuilds the lists, the command that asks for it, and the row's site, farm, crop and crop's name.
var cases = [["get_friends", "get_friends", "qzone", "1001", "40", "南瓜"],
             ["crops_data", "crops_data", "qzone", "1002", "99", "作物 99"],
             ["get_current_farm", "get_my_farm", "xiaoyou", "1003", "98", "作物 98"]];
function chosen(id) { var s = $(id); return s.selectedIndex < 0 ? null : s.options[s.selectedIndex]; }
function shown(o) { return o ? o.value + ":" + o.textContent + ":" + o.getAttribute("data-site") : "none"; }
function fill_button(c) {
  var rows = Array.prototype.filter.call(document.querySelectorAll("#wait tr"), function (r) {
    return r.innerText.indexOf("编号 " + c[3]) >= 0 && r.innerText.indexOf(c[5]) >= 0;
  });
  return rows.length ? rows[0].querySelector("button.fill-remind") : null;
}
function rebuilt(name, then) {
  var n = seen_count(name);
  wait(function () { return seen_count(name) > n; }, then, 30000);
}
function one_case(c) {
  return function (next) {
    fill_button(c).click();
    rebuilt(c[0], function () {
      var o = chosen("owner"), k = chosen("crop");
      check(c[0] + "-keeps-farm", o && o.value === c[3] && o.getAttribute("data-site") === c[2], shown(o));
      check(c[0] + "-keeps-crop", k && k.value === c[4] && k.textContent === c[5], shown(k));
      var before = answers();
      $("remind").click();
      // The form's own refusal comes at once; the clock's answer later.
      wait(function () { return answers() > before || $("remind-status").className === "err"; }, function () {
        check(c[0] + "-reminded", said().indexOf("已交给小闹钟") >= 0, said());
        next(); }, 60000); });
    window.external[c[1]]();
  };
}
steps([
  function (next) { wait(function () {
    return seen_count("get_current_farm") > 0 && seen_count("get_friends") > 0 && cases.every(fill_button); }, function (ok) {
    check("rows", ok, text().slice(0, 400)); next(); }, 60000); }]
  .concat(cases.map(one_case))
  .concat([function (next) {
    $("crop").value = "40";
    $("crop").dispatchEvent(new Event("change"));
    rebuilt("crops_data", function () {
      var k = chosen("crop");
      check("player-crop-kept", k && k.value === "40" && !Array.prototype.some.call($("crop").options, function (o) {
        return o.value === "98"; }), shown(k));
      next(); });
    window.external.crops_data(); },
  function (next) { report("done"); next(); }]));
)js";

// A will-ripe row of a farm the page's lists lack, filled into the reminder,
// stays its farm and crop when a data answer rebuilds the lists (friends, the
// farm seen, the crop catalogue), also with a crop the catalogue lacks, and
// 提醒我 hands the clock that farm's crop: the row is marked reminded.
TEST_F(local_pages, FarmReminderFilledKeepsItsFarmAndCropWhenTheListsAreRebuilt) {
    farm_page(inst, std::string(remind_base) + filled_driver);
    put_will_ripe(inst, {{1001, 40}, {1002, 99}}, {{1003, 98}});
    const fs::path db = farm_db(inst);
    const navi_test::running_clock clock(inst);
    ASSERT_TRUE(clock.process);
    main_window main(inst.title);
    ASSERT_TRUE(clock_published(main)) << "the clock published no window";

    start_view("wen_view", farm_account(), "pw");
    EXPECT_TRUE(main.pump_until([&] { return main.reported("done"); }, 150s))
        << "reports so far: " << main.reports().size();
    expect_all_ok(main, {"rows", "get_friends-keeps-farm", "get_friends-keeps-crop", "get_friends-reminded",
                         "crops_data-keeps-farm", "crops_data-keeps-crop", "crops_data-reminded",
                         "get_current_farm-keeps-farm", "get_current_farm-keeps-crop", "get_current_farm-reminded",
                         "player-crop-kept"});

    // Each reminder went for its row's farm, crop and site: the rows are marked.
    for (const char* site : {"qzone", "xiaoyou"}) {
        Json::Value rows;
        ASSERT_TRUE(Json::Reader().parse(read_text(db / (std::string(site) + "_will_ripe.db")), rows));
        for (const Json::Value& r : rows[site])
            EXPECT_EQ(r["is_remind"].asInt(), 1) << site << " " << r.toStyledString();
    }
    EXPECT_EQ(clock_kept(inst).size(), 3u) << read_text(navi_test::clock_data(inst) / "Clock.db");
}

// The player's own choices in the reminder form after 填入提醒, by keys on
// the lists (Home, End: the first and the last option), and the number 1004
// listed both as a QQ空间 friend and a 校友 ("Bo"). Friends come only when the
// test is asked ("friends"): until then the farm list holds the placeholder.
// A key is asked for once its list has the page's focus ("key|n|name"); the
// list's change is reported ("took|n"). A farm the game shows (look_at) is
// its farmland reply, which the page asks of the game's farm site: the game
// window's proxy passes it on, captures it and tells the page.
const char* const choice_driver = R"js(
// The game shows the farm of `uid`; done() once the page has it.
function look_at(uid) {
  var look = function () {
    fetch("http://nc.qzone.qq.com/cgi-bin/cgi_farm_index?mod=user&act=run&ownerId=" + uid, { mode: "no-cors" });
  };
  look.done = function () { return !!farm && !!farm.user && num(farm.user.uid) === uid; };
  return look;
}
function looking_at(uid) {
  return function (next) {
    var look = look_at(uid);
    look();
    wait(look.done, function (ok) { after_all(function () {
      check("looked-at-" + uid, ok, "the page heard of no farm " + uid); next(); }); }, 30000);
  };
}
// name, the will-ripe row 填入提醒 fills (farm and crop as shown), the player's keys ([list, key]...), the answer
// that rebuilds the lists with the command that asks for it (or the farm the game shows next), and what stays
// chosen (value:text:site) in 谁的农场 and 作物; "friends" is the step where the friends come, a function a step
// of its own.
var cases = [
  ["filled-farm-chosen-again", "编号 10001", "作物 99", [["owner", "Home"], ["owner", "End"], ["crop", "Home"], ["crop", "End"]],
   "get_friends", "get_friends", "10001:编号 10001:qzone", "99:作物 99:"],
  ["placeholder-chosen", "编号 10001", "作物 99", [["owner", "Home"], ["crop", "Home"]],
   "crops_data", "crops_data", ":先在游戏里打开一个农场:", ":选择作物:"],
  "friends",
  ["another-farm-chosen", "编号 10001", "作物 99", [["owner", "Home"]],
   "get_current_farm", "get_my_farm", "1004:Bo:qzone", "99:作物 99:"],
  ["other-site-chosen", "Bo", "南瓜", [["owner", "End"]], "get_friends", "get_friends", "1004:Bo（校友）:xiaoyou", "40:南瓜:"],
  ["filled-from-xiaoyou-row", "Bo", "作物 98", [], "crops_data", "crops_data", "1004:Bo（校友）:xiaoyou", "98:作物 98:"],
  looking_at(2001),
  ["looked-at-farm-chosen", "编号 10001", "作物 99", [["owner", "Home"]],
   "get_current_farm", look_at(2002), "2001:编号 2001:qzone", "99:作物 99:"]];
var keys = 0, took = null, clicked = false;
["owner", "crop"].forEach(function (id) {
  $(id).addEventListener("change", function (ev) { if (ev.isTrusted && took) { var t = took; took = null; t(); } });
});
function picked(id) { var s = $(id); return s.selectedIndex < 0 ? null : s.options[s.selectedIndex]; }
function shown(o) { return o ? o.value + ":" + o.textContent + ":" + (o.getAttribute("data-site") || "") : "none"; }
function fill_button(who_text, crop_text) {
  var rows = Array.prototype.filter.call(document.querySelectorAll("#wait tr"), function (r) {
    return r.cells.length > 1 && r.cells[0].innerText === who_text && r.cells[1].innerText === crop_text;
  });
  return rows.length ? rows[0].querySelector("button.fill-remind") : null;
}
function by_hand(id, key) {
  return function (next) {
    var s = $(id), n = ++keys;
    s.focus();
    wait(function () { return document.hasFocus() && document.activeElement === s; }, function () {
      took = function () { report("took|" + n); next(); };
      report("key|" + n + "|" + key); }, 10000);
  };
}
function friends_come(next) {
  report("friends");
  var asked = 0;
  wait(function () {
    if (friends.qzone.length && friends.xiaoyou.length) return true;
    if (Date.now() - asked > 500) { asked = Date.now(); window.external.get_friends(); }
    return false;
  }, function (ok) { after_all(function () { check("friends", ok, "no friends came"); next(); }); }, 30000);
}
function one_case(c) {
  if (c === "friends") return [friends_come];
  if (typeof c === "function") return [c];
  var fill = function (next) {
    var b = fill_button(c[1], c[2]);
    if (!b) { check(c[0] + "-row", false, "no row " + c[1] + " " + c[2]); return next(); }
    b.click();
    next();
  };
  var rebuild = function (next) {
    var n = seen_count(c[4]), ask = typeof c[5] === "function" ? c[5] : function () { window.external[c[5]](); };
    wait(function () { return seen_count(c[4]) > n && (!ask.done || ask.done()); }, function () {
      check(c[0] + "-farm", shown(picked("owner")) === c[6], shown(picked("owner")));
      check(c[0] + "-crop", shown(picked("crop")) === c[7], shown(picked("crop")));
      next(); }, 30000);
    ask();
  };
  return [fill].concat(c[3].map(function (k) { return by_hand(k[0], k[1]); })).concat([rebuild]);
}
steps([
  function (next) { wait(function () {
    return seen_count("get_current_farm") > 0 && seen_count("get_friends") > 0 && seen_count("crops_data") > 0 &&
           seen_count("get_farm_wait") > 1 && fill_button("编号 10001", "作物 99"); }, function (ok) {
    check("rows", ok, text().slice(0, 400)); after_all(function () { report_points(["friends"], next); }); }, 60000); },
  function (next) {
    $("friends").addEventListener("click", function (ev) { if (ev.isTrusted && !clicked) { clicked = true; report("page-clicked"); } });
    wait(function () { return clicked; }, function (ok) { check("page-clicked", ok, "no click came"); next(); }, 60000); }]
  .concat([].concat.apply([], cases.map(one_case)))
  .concat([function (next) { report("done"); next(); }]));
)js";

// What the player chose last in 谁的农场 and 作物, by hand or by 填入提醒,
// stays listed and chosen, with its site, when a data answer rebuilds the
// lists: a filled farm and crop the lists lack chosen again by hand after the
// placeholder, the placeholder itself, another farm after a fill, the 校友
// entry of a number that is also a QQ空间 friend, by hand or filled, and
// 正在看的农场 of a farm no friends list has, which keeps the farm's name once
// the game shows another farm.
TEST_F(local_pages, FarmReminderChoiceThePlayerMadeLastStaysWhenTheListsAreRebuilt) {
    farm_page(inst, std::string(remind_base) + choice_driver);
    put_will_ripe(inst, {{10001, 99}, {1004, 40}}, {{1004, 98}});
    // The game's farm site, behind the user's upstream proxy: each farmland reply is of the farm its request
    // names, nothing planted.
    wdra::test_http_server game([](const wdra::test_http_server::request&) {
        wdra::test_http_server::reply rp;
        rp.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        rp.body = "{ \"farmlandStatus\" : [] }";
        return rp;
    });
    relay_through(inst, game.port());
    main_window main(inst.title);

    start_view("wen_view", farm_account(), "pw");
    farm_hand hand(main);
    ASSERT_TRUE(hand.ready());
    // A click into the page (on the friends table) gives it the keys.
    ASSERT_TRUE(hand.click("friends"));
    ASSERT_TRUE(main.pump_until([&] { return main.reported("page-clicked"); }, 30s)) << "the click missed the page";

    bool friends_put = false;
    for (int n = 1;; ++n) {
        const std::string asked = "key|" + std::to_string(n) + "|";
        std::string key;
        ASSERT_TRUE(main.pump_until([&] {
            if (!friends_put && main.reported("friends")) {
                // 1004 "Bo" on both sites.
                put(farm_db(inst) / "friendlist_all.db", "{ \"qzone\" : [ { \"uId\" : 1004, \"userName\" : \"Qm8=\" } ],"
                                                         " \"xiaoyou\" : [ { \"uId\" : 1004, \"userName\" : \"Qm8=\" } ] }\n");
                friends_put = true;
            }
            for (const std::string& r : main.reports())
                if (r.rfind(asked, 0) == 0) {
                    key = r.substr(asked.size());
                    return true;
                }
            return main.reported("done");
        }, 120s)) << "reports so far: " << main.reports().size();
        if (key.empty())
            break;
        const std::string took = "took|" + std::to_string(n);
        ASSERT_TRUE(gui_test::send_keys({key}, [&] { return gui_test::has_input_focus(*main.window); },
                                        [&] { return main.reported(took); }, 30000, 0))
            << "key " << n << " (" << key << ") changed no list (or the list never had the page's focus)";
    }
    std::vector<std::string> names = {"rows", "page-clicked", "friends", "looked-at-2001"};
    for (const char* c : {"filled-farm-chosen-again", "placeholder-chosen", "another-farm-chosen", "other-site-chosen",
                          "filled-from-xiaoyou-row", "looked-at-farm-chosen"})
        for (const char* what : {"-farm", "-crop"})
            names.push_back(std::string(c) + what);
    const std::map<std::string, std::string> got = main.checks();
    for (const std::string& name : names)
        EXPECT_EQ(got.count(name), 1u) << "no check " << name;
    for (const auto& [name, said] : got)  // also a step that failed
        EXPECT_EQ(said, "ok") << name;
}

// The farm page's 提醒我 pressed twice quickly: a double click of the player's
// (the test's pointer, after a click into the note field), then two presses
// while the first is on its way. The double click's second click comes while
// the first reminder is on its way (the button is off and the page never sees
// it) or after its answer; the pointer moves to the note field once the page
// has the first answer, and that move comes to the page after both clicks.
const char* const remind_twice_driver = R"js(
var clicks = [], moved_off = false;
document.addEventListener("click", function (ev) {
  if (!ev.isTrusted) return;
  if (ev.target === $("remind")) clicks.push(ev.detail);
  else if (ev.target === $("note") && !clicks.length) report("note-clicked");
}, true);
document.addEventListener("mousemove", function (ev) { if (clicks.length && ev.target === $("note")) moved_off = true; }, true);
steps([
  fill_and_point,
  function (next) { wait(function () { return clicks.length && answers(); }, function () { report("first-answer"); next(); }, 60000); },
  function (next) { wait(function () { return moved_off; }, function (ok) { after_all(function () {
    check("double-click", ok && clicks[0] === 1 && (clicks.length === 1 || clicks.join(",") === "1,2"),
          "clicks: " + clicks.join(",") + (ok ? "" : ", the pointer's move after them not seen"));
    check("double-click-sends-once", answers() === 1, answers() + " sent");
    check("double-click-first-answer-said", said().indexOf("已交给小闹钟") >= 0 && !$("remind").disabled,
          said() + ($("remind").disabled ? " (button still off)" : ""));
    next(); }); }, 60000); },
  function (next) {
    $("note").value = "pressed while sending";
    var before = answers();
    $("remind").click();
    var off = $("remind").disabled;
    $("remind").click();
    after_all(function () {
      check("pressed-while-sending-sends-once", off && answers() - before === 1,
            (off ? "" : "button on while sending, ") + (answers() - before) + " sent");
      check("pressed-while-sending-answer-said", said().indexOf("已交给小闹钟") >= 0 && !$("remind").disabled, said());
      next(); }); },
  function (next) { report("done"); next(); }
]);
)js";

// The farm page's 提醒我 pressed twice quickly, with a clock running: one
// reminder in the clock for each press the page took, and the page says the
// first answer.
TEST_F(local_pages, FarmRemindPressedTwiceQuicklyGivesTheClockOneReminder) {
    farm_page(inst, std::string(remind_base) + remind_twice_driver);
    const navi_test::running_clock clock(inst);
    ASSERT_TRUE(clock.process);
    main_window main(inst.title);
    ASSERT_TRUE(clock_published(main)) << "the clock published no window";

    start_view("wen_view", farm_account(), "pw");
    farm_hand hand(main);
    ASSERT_TRUE(hand.ready());
    // The player clicks into the note field, then double-clicks 提醒我 beside it.
    const auto note = hand.point("note");
    gui_test::click(note.first, note.second);
    ASSERT_TRUE(main.pump_until([&] { return main.reported("note-clicked"); }, 30s))
        << "a click at " << note.first << "," << note.second << " did not reach the note field";
    ASSERT_TRUE(hand.click("remind"));
    gui_test::press_button(1);
    gui_test::release_button(1);
    ASSERT_TRUE(main.pump_until([&] { return main.reported("first-answer"); }, 90s)) << "no answer to 提醒我";
    gui_test::move_pointer(note.first, note.second);
    ASSERT_TRUE(main.pump_until([&] { return main.reported("done"); }, 150s))
        << "reports so far: " << main.reports().size();
    expect_all_ok(main, {"double-click", "double-click-sends-once", "double-click-first-answer-said",
                         "pressed-while-sending-sends-once", "pressed-while-sending-answer-said"});

    // The clock kept one reminder for the double click and one for the presses while sending.
    EXPECT_EQ(clock_kept(inst).size(), 2u) << read_text(navi_test::clock_data(inst) / "Clock.db");
}

// 提醒我 under the test's pointer: the note field holds notes[0] (the test
// puts `var notes = [...]` before this), and each answer of the clock is
// reported with the button's state ("answer|n|how|on" or "off") and puts the
// next note in; each click that reaches 提醒我 is reported with its place in
// a double click ("click|n|detail"), and once whatever it sent was answered,
// with the answers so far ("settled|n|answers").
const char* const presses_driver = R"js(
var clicks = 0;
$("note").value = notes[0];
var watched = window.js_callback;
window.js_callback = function (name, ok, how) {
  var r = watched.apply(this, arguments);
  if (name === "add_farm_remind") {
    report("answer|" + answers() + "|" + how + "|" + ($("remind").disabled ? "off" : "on"));
    if (answers() < notes.length) $("note").value = notes[answers()];
  }
  return r;
};
document.addEventListener("click", function (ev) {
  if (!ev.isTrusted || ev.target !== $("remind")) return;
  var n = ++clicks;
  report("click|" + n + "|" + ev.detail);
  after_all(function () { report("settled|" + n + "|" + answers()); });
}, true);
steps([fill_and_point]);
)js";

std::string notes_script(const std::vector<std::string>& notes) {
    Json::Value list(Json::arrayValue);
    for (const std::string& n : notes)
        list.append(n);
    return "var notes = " + Json::FastWriter().write(list) + ";\n";
}

// A reminder of the clock's file ends with the note.
bool clock_has_note(const installation& inst, const std::string& note) {
    for (const Json::Value& r : clock_kept(inst)) {
        const std::string event = base64_decode_text(r["event"].asString());
        if (event.size() >= note.size() && event.compare(event.size() - note.size(), note.size(), note) == 0)
            return true;
    }
    return false;
}

// A process the test had another start (the clock the game window starts), ended as a session ends it.
void end_process(pid_t pid) {
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0)
        return;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    ::kill(pid, SIGKILL);
}

// 提醒我 comes back after every answer of the clock that kept nothing (a
// reminder it refused, no answer in time, no clock and the player did not
// start it, the clock started just now), and the player's next press, once
// the cause is gone, reaches the clock.
TEST_F(local_pages, FarmRemindComesBackAfterEachAnswerOfTheClockAndTheNextPressReachesIt) {
    std::optional<navi_test::running_clock> clock;
    clock.emplace(inst);
    ASSERT_TRUE(clock->process);
    // The clock the game window started, if it did: ended with the test, however the test ends.
    struct ender {
        const std::optional<navi_test::running_clock>& own;
        ~ender() {
            const std::optional<pid_t> pid =
                platform::window_process_id(platform::shared_handle::find_live("WENDRA_CLOCK_HANDLE"));
            if (pid && !(own && own->process.id() == *pid))
                end_process(*pid);
        }
    } end_started{clock};
    main_window main(inst.title);
    ASSERT_TRUE(clock_published(main)) << "the clock published no window";

    struct row {
        const char* how;             // what the page hears
        std::string note;            // the first press's note
        const char* key;             // the player's answer to the question whether to start the clock
        std::function<void()> cause, after;
    };
    const auto no_op = [] {};
    const std::vector<row> rows = {
        // More than the clock takes of a reminder's text.
        {"refused", std::string(5000, 'x'), nullptr, no_op, no_op},
        // A stopped clock takes the message, but answers only once it runs on.
        {"no_answer", "stopped", nullptr, [&] { ::kill(clock->process.id(), SIGSTOP); },
         [&] { ::kill(clock->process.id(), SIGCONT); }},
        {"no_clock", "not started", "Escape", [&] { clock.reset(); }, [&] { clock.emplace(inst); }},
        {"clock_started", "started", "Return", [&] { clock.reset(); }, no_op},
    };
    std::vector<std::string> notes;
    for (const row& r : rows) {
        notes.push_back(r.note);
        notes.push_back(std::string("after ") + r.how);
    }
    farm_page(inst, std::string(remind_base) + notes_script(notes) + presses_driver);
    start_view("wen_view", farm_account(), "pw");
    farm_hand hand(main);
    ASSERT_TRUE(hand.ready());

    int answer = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.how);
        r.cause();
        // The player clicks into the note field, then presses 提醒我: two presses are no double click.
        ASSERT_TRUE(hand.click("note"));
        ASSERT_TRUE(hand.click("remind"));
        if (r.key) {
            ASSERT_TRUE(main.pump_until([] { return gui_test::titled_window_place("提醒").has_value(); }, 60s))
                << "no question whether to start the clock";
            ASSERT_TRUE(gui_test::send_keys({r.key}, [] { return gui_test::input_focus_within("提醒"); },
                                            [] { return !gui_test::titled_window_place("提醒"); }, 30000, 0));
        }
        ASSERT_EQ(await(main, "answer|" + std::to_string(++answer) + "|"), std::string(r.how) + "|on");
        r.after();
        ASSERT_TRUE(clock_published(main)) << "no clock to take the next press";
        ASSERT_TRUE(hand.click("note"));
        ASSERT_TRUE(hand.click("remind"));
        ASSERT_EQ(await(main, "answer|" + std::to_string(++answer) + "|"), "kept|on") << "the next press";
        EXPECT_TRUE(clock_has_note(inst, std::string("after ") + r.how))
            << read_text(navi_test::clock_data(inst) / "Clock.db");
    }
}

// The double click's second click comes after the clock's answer to the first
// (a double-click time of the desktop's long enough for that): it is no second
// press.
TEST_F(local_pages, FarmRemindDoubleClickedAfterTheClockAnsweredGivesOneReminder) {
    farm_page(inst, std::string(remind_base) + notes_script({"double click"}) + presses_driver);
    const fs::path config = inst.root / "config";
    put(config / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-double-click-time=30000\n");
    const navi_test::running_clock clock(inst);
    ASSERT_TRUE(clock.process);
    main_window main(inst.title);
    ASSERT_TRUE(clock_published(main)) << "the clock published no window";

    const char* desktop_config = std::getenv("XDG_CONFIG_HOME");
    const std::string kept_config = desktop_config ? desktop_config : "";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    start_view("wen_view", farm_account(), "pw");
    if (desktop_config)
        ::setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    farm_hand hand(main);
    ASSERT_TRUE(hand.ready());

    ASSERT_TRUE(hand.click("remind"));
    ASSERT_EQ(await(main, "answer|1|"), "kept|on");
    ASSERT_TRUE(hand.click("remind"));
    ASSERT_EQ(await(main, "click|2|"), "2") << "the second click is no double click's";
    EXPECT_EQ(await(main, "settled|2|"), "1") << "the double click's second click sent a second reminder";
    EXPECT_EQ(clock_kept(inst).size(), 1u) << read_text(navi_test::clock_data(inst) / "Clock.db");
}

}  // namespace
