// Our own local pages as a player uses them, in the real game window: the
// account page, the farm page's tables from data/res/datas, and the page a
// failed load shows (the farm page's reminder: farm_remind_gui_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <jsoncpp/json/json.h>

#include "text/text_utls.h"
#include "navi/games/farm_fixture.h"
#include "navi/games/local_pages_fixture.h"
#include "remote/test_http_server.h"

namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

using namespace local_pages_test;

// Reverses the percent-encoding of the failed-load page's report. Each '%' with two more
// characters after it becomes the byte those hex digits give, and every other character, '+'
// included, is kept. "title%3Dx%0Aretry" becomes "title=x", a newline, then "retry", which is why
// the tests can search for facts ending in "\n".
std::string url_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must exist. In "ab%4" the '%' is at index 2 and 2 + 2 < 4 fails, so "%4"
        // is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Moves onto the second hex digit; the loop's ++i then steps past it.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The account page as a new player meets it: sign in (refused while empty),
// the user's saved accounts at once, add (the password leaves the form), the
// games offered, open, delete only after asking, sign out; every answer in
// Chinese words, never the command's raw answer.
const char* const account_driver = R"js(
var raw = /set_current_user|add_account|del_account|open_account|list_accounts|logout\b|\btrue\b|\bfalse\b/;
function plain(name) { check(name + "-words", chinese(status()) && !raw.test(text()), status()); }
function row(qq) { return document.querySelector('#accounts tr[data-qq="' + qq + '"]'); }
function set(id, v) { $(id).value = v; }
steps([
  function (next) { wait(function () { return seen_count("list_accounts") > 0; }, function (ok) {
    check("start", ok && !row("10002") && text().indexOf("登录") >= 0, text().slice(0, 200));
    check("no-sign-out-before-sign-in", $("logout").offsetParent === null, "the sign-out button shows"); next(); }); },
  function (next) {
    set("uid", ""); set("uname", ""); $("login").click();
    wait(function () { return status().indexOf("请填写") >= 0; }, function (ok) {
      check("empty-sign-in-refused", ok && seen_count("set_current_user") === 0, status()); next(); }, 3000); },
  function (next) {
    set("uid", "42"); set("uname", "ann"); $("login").click();
    wait(function () { return row("10002"); }, function (ok) {
      check("list-at-sign-in", ok, text().slice(0, 300));
      check("who-is-signed-in", $("who") && $("who").textContent.indexOf("ann") >= 0, $("who") ? $("who").textContent : "no #who");
      plain("sign-in"); next(); }); },
  function (next) {
    set("qq", "12ab"); set("pwd", "x"); $("add").click();
    wait(function () { return status().indexOf("QQ号") >= 0; }, function (ok) {
      check("bad-qq-refused", ok && seen_count("add_account") === 0, status()); next(); }, 3000); },
  function (next) {
    set("qq", "10001"); set("pwd", "pw-secret"); set("name", "小明"); $("open_after").checked = true; $("add").click();
    wait(function () { return row("10001") && seen_count("open_account") > 0; }, function (ok) {
      check("added-and-listed", ok, text().slice(0, 300));
      check("password-cleared", $("pwd").value === "", "password field: " + $("pwd").value);
      plain("add"); next(); }); },
  function (next) {
    var opens = row("10002").querySelectorAll("button.open");
    var games = Array.prototype.map.call(opens, function (b) { return b.getAttribute("data-game") + ":" + b.textContent; });
    check("games-offered", games.length === 1 && games[0] === "qqfarm:打开QQ农场", games.join(","));
    check("games-missing-said", text().indexOf("不在本安装中") >= 0, text().slice(-300));
    opens[0].click();
    wait(function () { return seen_count("open_account") > 1; }, function (ok) {
      check("open-row", ok && status().indexOf("QQ农场") >= 0, status()); plain("open"); next(); }); },
  function (next) {
    row("10001").querySelector("button.del").click();
    var asking = row("10001") && row("10001").querySelector("button.confirm-del");
    check("delete-asks-first", asking && seen_count("del_account") === 0, row("10001") ? row("10001").textContent : "row gone");
    if (!asking) { next(); return; }
    row("10001").querySelector("button.cancel-del").click();
    check("cancel-keeps", row("10001") && !row("10001").querySelector("button.confirm-del") && seen_count("del_account") === 0,
          row("10001") ? row("10001").textContent : "row gone");
    row("10001").querySelector("button.del").click();
    row("10001").querySelector("button.confirm-del").click();
    wait(function () { return !row("10001") && seen_count("del_account") > 0; }, function (ok) {
      check("deleted", ok && row("10002"), text().slice(0, 300));
      check("delete-said", status().indexOf("10001") >= 0, status()); plain("delete"); next(); }); },
  function (next) {
    set("qq", "10004"); set("pwd", "typed-not-saved"); set("name", "typed-nickname");
    $("logout").click();
    wait(function () { return seen_count("logout") > 0; }, function (ok) {
      check("signed-out", ok && $("login").offsetParent !== null && $("logout").offsetParent === null && !row("10002"),
            text().slice(0, 300));
      plain("sign-out");
      // The next player signs in on empty fields: whatever they type is not added to the last user's.
      check("sign-in-fields-empty", $("uid").value === "" && $("uname").value === "",
            "user number: '" + $("uid").value + "', name: '" + $("uname").value + "'");
      check("add-form-empty", $("qq").value === "" && $("pwd").value === "" && $("name").value === "",
            "QQ: '" + $("qq").value + "', password: " + ($("pwd").value ? "kept" : "empty") +
            ", nickname: '" + $("name").value + "'");
      var adds = seen_count("add_account");
      set("qq", "10003"); set("pwd", "pw"); $("add").click();
      check("add-after-sign-out-refused", seen_count("add_account") === adds && status().indexOf("请先登录") >= 0, status());
      next(); }); },
  function (next) { report("done"); next(); }
]);
)js";

// The farm page filled from the recorded farm replies: the driver asks for
// them as the game would (through the window's proxy, which captures them),
// one after the other, and looks at the tables the notices fill.
const char* const farm_driver = R"js(
function post(url, body) {
  var x = new XMLHttpRequest();
  x.open("POST", url);
  x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
  x.send(body);
}
function cells(id) {
  return Array.prototype.map.call(document.querySelectorAll("#" + id + " tr"), function (r) { return r.innerText.replace(/\s+/g, " ").trim(); });
}
function has_row(id, parts) {
  return cells(id).some(function (r) { return parts.every(function (p) { return r.indexOf(p) >= 0; }); });
}
function rows_check(name, id, wanted) {
  var missing = wanted.filter(function (parts) { return !has_row(id, parts); });
  check(name, missing.length === 0, "missing " + JSON.stringify(missing) + " in " + JSON.stringify(cells(id)));
}
// Some text holding the words shows inside the window as it is scrolled now.
function in_view(words) {
  return Array.prototype.some.call(document.querySelectorAll("body *"), function (e) {
    if (e.children.length || e.textContent.indexOf(words) < 0 || !e.getClientRects().length) return false;
    var r = e.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  });
}
steps([
  function (next) { wait(function () { return seen_count("crops_data") > 0 && seen_count("get_friends") > 0; }, function (ok) {
    check("start", ok, "no answers"); next(); }); },
  function (next) {
    post("http://nc.qzone.qq.com/cgi-bin/cgi_farm_getFriendList?mod=friend&refresh=1", "uinY=10001&farmTime=1");
    wait(function () { return has_row("friends", ["小明"]); }, function () {
      rows_check("friends", "friends", [["小明", "10002", "黄钻3级", "320", "1500"], ["Bob", "10003"], ["大户", "2500000000"]]);
      next(); }); },
  function (next) {
    post("http://nc.qzone.qq.com/cgi-bin/cgi_farm_index?mod=user&act=run&ownerId=1001&uinX=10001", "farmKey=abc");
    wait(function () { return cells("farm").length === 5; }, function () {
      rows_check("farm-plots", "farm", [["1", "南瓜", "生长中", "有草", "小时"], ["2", "南瓜", "有虫"], ["3", "南瓜", "生长中"],
                                        ["4", "白萝卜", "缺水"], ["5", "空地"]]);
      var sum = $("farm-sum") ? $("farm-sum").textContent : "";
      check("farm-sum", ["有狗（饿了）", "杂草 1 处", "害虫 2 处", "缺水"].every(function (p) { return sum.indexOf(p) >= 0; }), sum);
      next(); }); },
  function (next) {
    wait(function () { return has_row("wait", ["南瓜"]); }, function () {
      rows_check("will-ripe", "wait", [["编号 1001", "南瓜", "3", "还有"], ["编号 1001", "白萝卜", "1"]]);
      next(); }); },
  function (next) {
    post("http://mc.qzone.qq.com/cgi-bin/cgi_enter", "uinY=10001");
    wait(function () { return has_row("pasture", ["兔子"]); }, function () {
      rows_check("pasture", "pasture", [["1", "鸡", "正常"], ["2", "兔子", "饿了"]]);
      var owner = $("pasture-owner") ? $("pasture-owner").textContent : "";
      check("pasture-owner-named", owner.indexOf("Bob") >= 0, owner);
      next(); }); },
  function (next) {
    post("http://nc.qzone.qq.com/cgi-bin/cgi_farm_getstatus_filter?cmd=1", "uinY=10001");
    wait(function () { return has_row("help", ["Bob"]); }, function () {
      rows_check("farm-help", "help", [["小明", "可以摘了", "要除草"], ["Bob", "要除草", "要除虫"]]);
      check("old-help-left-out", !has_row("help", ["大户"]), JSON.stringify(cells("help")));
      next(); }); },
  function (next) {
    post("http://mc.qzone.qq.com/cgi-bin/cgi_get_Exp", "uinY=10001");
    wait(function () { return has_row("pasture-help", ["Bob"]); }, function () {
      rows_check("pasture-help", "pasture-help", [["小明", "要清理"], ["Bob", "可以偷", "2 只"], ["编号 2009", "要拍"]]);
      next(); }); },
  function (next) {
    var t = text();
    check("no-raw-json", t.indexOf("{\"") < 0 && t.indexOf("get_friends") < 0 && t.indexOf("5bCP5piO") < 0, t.slice(0, 400));
    check("log-folded", $("log-fold") && !$("log-fold").open && $("log").textContent.indexOf("get_friends true") >= 0,
          $("log-fold") ? "open: " + $("log-fold").open : "no fold");
    var labels = ["owner", "crop", "amount", "minutes", "note"].filter(function (id) {
      var l = document.querySelector('label[for="' + id + '"]');
      return !l || !chinese(l.textContent);
    });
    check("remind-labels", labels.length === 0, "unlabelled: " + labels.join(","));
    var crops = Array.prototype.map.call($("crop").options, function (o) { return o.textContent; });
    check("remind-crops-by-name", crops.indexOf("南瓜") >= 0 && crops.indexOf("白萝卜") >= 0, crops.join(","));
    check("remind-owner-is-farm-seen", $("owner").value === "1001", "owner: " + $("owner").value);
    $("crop").value = "";
    $("remind").click();
    check("remind-needs-crop", status().indexOf("作物") >= 0 && seen_count("add_farm_remind") === 0, status());
    // With no farm chosen, clicked at the bottom of the page: the answer shows where the player looks.
    $("remind").scrollIntoView();
    $("owner").value = "";
    $("remind").click();
    check("remind-no-farm-said-in-view", in_view("请先选择谁的农场。") && seen_count("add_farm_remind") === 0,
          "shown only at " + Math.round($("status").getBoundingClientRect().top) + " of " + window.innerHeight + ": " + status());
    // A farm with many friends: the tables above the reminder's form are taller than the window, and the
    // player clicks 填入提醒 at the top.
    var spacer = document.createElement("div");
    spacer.style.height = (2 * window.innerHeight) + "px";
    $("remind-box").parentNode.insertBefore(spacer, $("remind-box"));
    window.scrollTo(0, 0);
    var fill = document.querySelector("#wait button.fill-remind");
    if (fill) fill.click();
    check("remind-filled-from-row", fill && $("crop").value !== "" && $("owner").value === "1001", fill ? $("crop").value + "/" + $("owner").value : "no button");
    // The hint after 填入提醒 shows whole, with the note to type into.
    var hint = $("remind-status").getBoundingClientRect(), note = $("note").getBoundingClientRect();
    check("remind-hint-whole-in-view", hint.height > 0 && hint.top >= 0 && hint.bottom <= window.innerHeight &&
          note.top >= 0 && note.bottom <= window.innerHeight && document.activeElement === $("note"),
          "hint " + Math.round(hint.top) + ".." + Math.round(hint.bottom) + ", note " + Math.round(note.top) + ".." +
          Math.round(note.bottom) + " of " + window.innerHeight);
    next(); },
  function (next) {
    // What the page says after each answer of the clock, as the game window passes it on.
    var said = function (answer, how) { window.js_callback("add_farm_remind", answer, how); return $("remind-status").textContent; };
    var words = [["true", "kept", "已交给小闹钟"], ["true", "held", "稍后自动重试"], ["false", "refused", "没有收下"],
                 ["false", "clock_started", "正在启动小闹钟"], ["false", "no_clock", "请先打开小闹钟"],
                 ["false", "no_answer", "没有及时回应，提醒可能稍后送到"]];
    words.forEach(function (w) {
      var t = said(w[0], w[1]);
      check("remind-answer-" + w[1], t.indexOf(w[2]) >= 0 && (w[1] === "no_clock" || t.indexOf("请先打开") < 0), t);
    });
    next(); },
  function (next) { report("done"); next(); }
]);
)js";

// The account page's words and a saved account with a long nickname, CJK and
// Latin alike: the words say the accounts belong to the user number; the name
// is cut with "…" in its cell, and the row's buttons keep one line inside the
// table, which stays inside its card.
const char* const account_words_driver = R"js(
function row(qq) { return document.querySelector('#accounts tr[data-qq="' + qq + '"]'); }
function one_line(e) { var r = document.createRange(); r.selectNodeContents(e); return r.getClientRects().length === 1; }
function box(e) { var r = e.getBoundingClientRect(); return Math.round(r.left) + ".." + Math.round(r.right) + "x" + Math.round(r.top) + ".." + Math.round(r.bottom); }
steps([
  function (next) { wait(function () { return seen_count("list_accounts") > 0; }, function () { next(); }); },
  function (next) {
    var hint = document.querySelector("#signin .hint").textContent;
    check("words-user-number", hint.indexOf("用户编号下") >= 0 && hint.indexOf("用户名下") < 0, hint);
    $("uid").value = "42"; $("uname").value = "ann"; $("login").click();
    wait(function () { return row("10002") && row("10003"); }, function (ok) {
      check("words-signed-in", ok && status().indexOf("用户编号 42") >= 0, status());
      var card = $("accounts-box").getBoundingClientRect(), table = $("accounts-box").querySelector("table");
      check("table-in-card", table.getBoundingClientRect().right <= card.right, "table " + box(table) + ", card " + box($("accounts-box")));
      [["10002", "cjk"], ["10003", "latin"]].forEach(function (c) {
        var r = row(c[0]), nick = r.cells[1], acts = r.cells[2];
        var open = acts.querySelector("button.open"), del = acts.querySelector("button.del");
        var style = getComputedStyle(nick);
        check("nick-cut-" + c[1], style.textOverflow === "ellipsis" && style.whiteSpace === "nowrap" && style.overflowX === "hidden" &&
              nick.scrollWidth > nick.clientWidth && nick.title === nick.textContent && nick.textContent.length === 180,
              style.textOverflow + "/" + style.whiteSpace + "/" + style.overflowX + ", " + nick.scrollWidth + " of " + nick.clientWidth);
        check("nick-one-line-" + c[1], one_line(nick) && nick.getBoundingClientRect().right <= acts.getBoundingClientRect().left + 1,
              "name " + box(nick) + ", actions " + box(acts));
        check("buttons-one-line-" + c[1], one_line(open) && one_line(del) && Math.round(open.getBoundingClientRect().top) === Math.round(del.getBoundingClientRect().top) &&
              del.getBoundingClientRect().right <= acts.getBoundingClientRect().right,
              "open " + box(open) + ", delete " + box(del) + ", actions " + box(acts));
      });
      next(); }); },
  // The long name told back in the status line wraps inside it.
  function (next) {
    row("10003").cells[2].querySelector("button.open").click();
    wait(function () { return seen_count("open_account") > 0; }, function (ok) {
      var s = $("status");
      check("status-wraps-long-name", ok && status().indexOf("WWW") >= 0 && s.scrollWidth <= s.clientWidth &&
            s.getBoundingClientRect().right <= $("accounts-box").getBoundingClientRect().right,
            "status " + box(s) + " holding " + s.scrollWidth + " of " + s.clientWidth + ": " + status().slice(0, 40));
      next(); }); },
  function (next) { report("done"); next(); }
]);
)js";

// A game site whose first answer for its start page is a cut connection: the
// load fails in the browser.  Later asks get the page, whose script reports
// through window.external; "/report?..." requests are the failed-load page's
// own reports (it has no window.external).
struct flaky_site {
    // Counts requests for the start page. Being atomic, ++starts == 1 holds for exactly one
    // request even if the handler runs on several threads at once.
    std::atomic<int> starts{0};
    // The first request whose target begins with /start.html gets a cut connection. Every later
    // one gets a page whose script waits for window.external.new_blank_navi and then reports
    // "retried|ok", the text the first failed-load test waits for. Any other target, the report
    // image's /report? request among them, gets an empty page, and the driver retries on either
    // outcome of that image load.
    wdra::test_http_server server{[this](const wdra::test_http_server::request& rq) {
        // A prefix test, so a start address carrying a query string still counts as the start
        // page.
        const bool start = rq.target.rfind("/start.html", 0) == 0;
        if (start && ++starts == 1) {
            wdra::test_http_server::reply cut;
            cut.cut = true;
            return cut;
        }
        return wdra::test_http_server::page(
            start ? "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>"
                    "var t = setInterval(function () {"
                    "  if (!window.external || typeof window.external.new_blank_navi !== 'function') return;"
                    "  clearInterval(t); window.external.new_blank_navi('retried|ok', 't', 'def', 'about:blank');"
                    "}, 50);</script></head><body>start</body></html>"
                  : "");
    }};

    std::string url(const std::string& path) const { return server.url(path); }
    // The query of the first recorded /report? request with its 8-character prefix removed:
    // "/report?title%3D..." gives "title%3D...". It stays empty until a report arrives, which is
    // what the tests poll on.
    std::string report() const {
        for (const wdra::test_http_server::request& rq : server.requests())
            if (rq.target.rfind("/report?", 0) == 0)
                return rq.target.substr(8);
        return "";
    }
};

// The failed-load page reports what it shows to the site, then retries.
std::string failed_page_driver(const std::string& report_url, bool retry) {
    // The script collects four "key=value" facts. They are the document title, the text of
    // #address, the href of #retry if it is shown (not hidden by its inline style and laid out) or
    // "(none)", and the body text with whitespace runs collapsed. It joins them with newlines,
    // encodes them and loads them as an image from report_url, since this page has no
    // window.external. With retry, the #retry link is clicked once that image load ends either
    // way. report_url sits inside a double-quoted script string, so it must hold no double quote.
    return std::string(R"js(
var $ = function (id) { return document.getElementById(id); };
var shown = function (id) { return $(id) && $(id).style.display !== "none" && $(id).offsetParent !== null; };
var facts = [
  "title=" + document.title,
  "address=" + ($("address") ? $("address").textContent : ""),
  "retry=" + (shown("retry") ? $("retry").getAttribute("href") : "(none)"),
  "text=" + document.body.innerText.replace(/\s+/g, " ")
];
var sent = new Image();
)js") + (retry ? "sent.onload = sent.onerror = function () { $(\"retry\").click(); };\n" : "") +
           "sent.src = \"" + report_url + R"js(" + encodeURIComponent(facts.join("\n"));
)js";
}

// Our failed-load page, driven to report what it shows to `site` (and then retry).
fs::path failed_page(const installation& inst, const flaky_site& site, bool retry) {
    // The copy the installation's constructor placed under home()/res/pages; rewriting it changes
    // only this test's installation, not the source tree.
    const fs::path page = inst.home() / "res" / "pages" / "load_failed.html";
    // The report URL ends in "?", so the encoded facts form the whole query that
    // flaky_site::report() takes back out.
    inst.drive(page, failed_page_driver(site.url("/report?"), retry));
    return page;
}

// The driver walks the account page through sign-in, add, open, delete and sign-out. The C++ side
// then checks the page's reports, the messages that reached the main window and the user's
// saved-accounts file.
TEST_F(local_pages, AccountPageSignsInListsAddsOpensAndDeletesInPlainChinese) {
    // Every settings and data file is written before start_view starts the process that reads
    // them.
    put(inst.home() / "conf" / "account.conf", "{ \"open_proxy\" : \"true\" }");
    put(inst.home() / "res" / "datas" / "urls.dat",
        "{ \"virtual_account_url\" : \"http://wendra.local/account/index.html\","
        " \"local_virtual_domain\" : \"wendra.local\" }");
    // User 42 saved an account in an earlier run.
    put(inst.appdata() / "_userconf" / "42" / "myqq.json",
        "[ { \"headpic\" : \"\", \"lasttime\" : 1, \"name\" : \"老王\", \"pwd\" : \"\", \"qq\" : \"10002\", \"uid\" : 0 } ]\n");
    // driver_base must come first. account_driver calls check, wait, steps and seen_count, which
    // driver_base defines, and both end up inside the one wrapped function that drive() inserts.
    inst.drive(inst.page_dir() / "account" / "index.html", std::string(driver_base) + account_driver);

    main_window main(inst.title);
    start_view("wen_view", navi_test::tab_account("wendra", "account", "default", "navi", "account"), "");
    // The last step reports "done" only after every earlier step has run or failed. Waiting for it
    // (up to 120 s) therefore means every check that will come has come; on timeout the message
    // gives the count of reports so far.
    ASSERT_TRUE(main.pump_until([&] { return main.reported("done"); }, 120s))
        << "reports so far: " << main.reports().size();

    // Names must match the driver's exactly. The "-words" ones come from plain(name), which checks
    // that the status line is in Chinese and that no raw command name or true/false shows. A name
    // the driver never reported fails as "no check".
    expect_all_ok(main, {"start", "no-sign-out-before-sign-in", "empty-sign-in-refused", "list-at-sign-in", "who-is-signed-in", "sign-in-words",
                         "bad-qq-refused", "added-and-listed", "password-cleared", "add-words", "games-offered",
                         "games-missing-said", "open-row", "open-words", "delete-asks-first", "cancel-keeps", "deleted",
                         "delete-said", "delete-words", "signed-out", "sign-out-words", "sign-in-fields-empty",
                         "add-form-empty", "add-after-sign-out-refused"});

    // What reached the main program: one sign-in, the farm tabs of both accounts, the sign-out.
    const std::vector<Json::Value> login = main.json_after(L"USER_LOGIN@");
    // Only the 42/ann sign-in reaches the main program: the empty sign-in was refused in the page
    // before set_current_user was ever called.
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0]["id"].asInt(), 42);
    EXPECT_EQ(login[0]["username"].asString(), "ann");
    // 10001 was opened through the add form's open-after box and 10002 from its row's button, in
    // that order. 10001's tab was opened before the account was deleted, so it stays in the list.
    std::vector<std::string> farms;
    for (const Json::Value& item : main.tabs())
        if (item["game"].asString() == "qqfarm")
            farms.push_back(item["username"].asString());
    EXPECT_EQ(farms, (std::vector<std::string>{"10001", "10002"}));
    // One sign-out, from the driver's last working step.
    EXPECT_EQ(main.starting(L"USER_LOGOUT@").size(), 1u);
    // The deleted account left the user's file; the other stayed.
    const std::string saved = read_text(inst.appdata() / "_userconf" / "42" / "myqq.json");
    // 10001 was deleted after the confirm click, and 10002 was saved before the run and never
    // deleted. 10003 was typed after sign-out, where the page refused the add, so it must not
    // appear; 10004 was only typed, never added.
    EXPECT_EQ(saved.find("10001"), std::string::npos) << saved;
    EXPECT_NE(saved.find("10002"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("10003"), std::string::npos) << saved;
}

// Seeds two saved accounts with 180-character nicknames and checks how the account page words its
// hints and lays out the long names and their row buttons.
TEST_F(local_pages, AccountPageSaysAccountsBelongToTheUserNumberAndCutsALongNickname) {
    put(inst.home() / "conf" / "account.conf", "{ \"open_proxy\" : \"true\" }");
    put(inst.home() / "res" / "datas" / "urls.dat",
        "{ \"virtual_account_url\" : \"http://wendra.local/account/index.html\","
        " \"local_virtual_domain\" : \"wendra.local\" }");
    // 180 characters, as the add form takes them: Chinese ones, and Latin ones with no place to break.
    std::string cjk, latin(180, 'W');
    for (int i = 0; i < 180; ++i)
        cjk += "长";
    // Both accounts are saved under user 42, the number the driver signs in with, so they are
    // listed once it signs in.
    put(inst.appdata() / "_userconf" / "42" / "myqq.json",
        "[ { \"headpic\" : \"\", \"lasttime\" : 1, \"name\" : \"" + cjk + "\", \"pwd\" : \"\", \"qq\" : \"10002\", \"uid\" : 0 },"
        " { \"headpic\" : \"\", \"lasttime\" : 2, \"name\" : \"" + latin + "\", \"pwd\" : \"\", \"qq\" : \"10003\", \"uid\" : 0 } ]\n");
    inst.drive(inst.page_dir() / "account" / "index.html", std::string(driver_base) + account_words_driver);

    main_window main(inst.title);
    start_view("wen_view", navi_test::tab_account("wendra", "account", "default", "navi", "account"), "");
    ASSERT_TRUE(main.pump_until([&] { return main.reported("done"); }, 120s))
        << "reports so far: " << main.reports().size();
    expect_all_ok(main, {"words-user-number", "words-signed-in", "table-in-card", "nick-cut-cjk", "nick-one-line-cjk",
                         "buttons-one-line-cjk", "nick-cut-latin", "nick-one-line-latin", "buttons-one-line-latin",
                         "status-wraps-long-name"});
}

// Recorded farm replies reach the farm page through the window's proxy. Every driver check on the
// resulting tables, the log fold and the reminder form must then pass.
TEST_F(local_pages, FarmPageShowsTheRecordedFarmRepliesAsTables) {
    // The user's upstream proxy stands for the game sites: it replays the recorded replies.
    const std::vector<std::pair<std::string, std::string>> recorded = {
        {"cgi_farm_getFriendList", "friends_qzone.http"}, {"cgi_farm_index", "farmland_owner.http"},
        {"cgi_enter", "animals.http"},                    {"cgi_farm_getstatus_filter", "farmstatus_qzone.http"},
        {"cgi_get_Exp", "pasturestatus_qzone.http"}};
    // Keyed by the name after /cgi-bin/; each value holds whether the recording was gzip-encoded
    // and the body text as recorded.
    std::map<std::string, std::pair<bool, std::string>> replies;  // path part -> gzip, body
    for (const auto& r : recorded) {
        const std::string fixture = farm_test::fixture_text(r.second);
        // Each fixture must hold a "=== response ===" line, 17 characters with its newline. The
        // response after it is split at its first blank line: the head before it, and the body 2
        // characters past the "\n\n".
        const std::string response = fixture.substr(fixture.find("=== response ===\n") + 17);
        const std::string head = response.substr(0, response.find("\n\n"));
        // Only the presence of "Content-Encoding: gzip" in the head is kept; the body is stored as
        // text and compressed again on each reply when the flag is set.
        replies[r.first] = {head.find("Content-Encoding: gzip") != std::string::npos,
                            response.substr(response.find("\n\n") + 2)};
    }
    // Answers 404 unless the target contains "/cgi-bin/" plus one of the five names; none of them
    // is contained in another, so at most one matches. A match gets status 200, a UTF-8 text type
    // and the recorded body, gzip-compressed with its header when the recording was.
    wdra::test_http_server site([&](const wdra::test_http_server::request& rq) {
        wdra::test_http_server::reply rp;
        rp.status = 404;
        for (const auto& r : replies) {
            if (rq.target.find("/cgi-bin/" + r.first) == std::string::npos)
                continue;
            rp.status = 200;
            rp.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
            rp.body = r.second.second;
            if (r.second.first) {
                rp.headers.push_back({"Content-Encoding", "gzip"});
                rp.body = farm_test::gzip_text(rp.body);
            }
        }
        return rp;
    });
    put(inst.home() / "conf" / "qqfarm.conf",
        "{ \"open_proxy\" : \"true\", \"open_record\" : \"true\", \"qzone_host\" : \"qz.test\" }");
    put(inst.home() / "res" / "datas" / "urls.dat",
        "{ \"virtual_qq_url\" : \"http://wendra.local/games/\", \"qqgame_virtual_domain\" : \"wendra.local\" }");
    // Crop ids 2 and 40 and animal ids 1001 and 1002 get the names that the driver expects in the
    // farm, ripening and pasture rows.
    put(inst.home() / "res" / "knowledges" / "crops.dat",
        "{ \"data\" : { \"2\" : { \"id\" : 2, \"name\" : \"白萝卜\", \"growHours\" : 10 },"
        " \"40\" : { \"id\" : 40, \"name\" : \"南瓜\", \"growHours\" : 10 } } }");
    put(inst.home() / "res" / "knowledges" / "animals.dat",
        "{ \"data\" : { \"1001\" : { \"id\" : 1001, \"name\" : \"鸡\", \"lifeHours\" : 30 },"
        " \"1002\" : { \"id\" : 1002, \"name\" : \"兔子\", \"lifeHours\" : 20 } } }");
    // The user options name this server's port on the loopback host as the proxy. That is how the
    // game hosts the driver posts to get answered by the site server above.
    put(inst.appdata() / "_userconf" / "user_options.db",
        db_encode("{ \"open_proxy\" : true, \"proxy_address\" : \"127.0.0.1\", \"proxy_port\" : \"" +
                  std::to_string(site.port()) + "\" }"));
    // The farm driver posts its requests in page order, each only after the previous table filled,
    // so the replies arrive one at a time.
    inst.drive(inst.page_dir() / "games" / "qqfarm.html", std::string(driver_base) + farm_driver);

    main_window main(inst.title);
    // Account 10001 with password "pw", handed over as the process's secret; the driver's posts
    // carry the same number.
    start_view("wen_view", navi_test::tab_account("Tencent", "qqfarm", "qzone", "10001"), "pw");
    // A longer limit of 150 s covers the driver's ten steps and the posts between them.
    ASSERT_TRUE(main.pump_until([&] { return main.reported("done"); }, 150s))
        << "reports so far: " << main.reports().size();
    // The remind-answer-* names follow the second element of each entry in the driver's list of
    // clock answers, so an answer added there needs its name here.
    expect_all_ok(main, {"start", "friends", "farm-plots", "farm-sum", "will-ripe", "pasture", "pasture-owner-named",
                         "farm-help", "old-help-left-out", "pasture-help", "no-raw-json", "log-folded",
                         "remind-labels", "remind-crops-by-name", "remind-owner-is-farm-seen", "remind-needs-crop",
                         "remind-no-farm-said-in-view", "remind-filled-from-row", "remind-hint-whole-in-view",
                         "remind-answer-kept", "remind-answer-held", "remind-answer-refused",
                         "remind-answer-clock_started", "remind-answer-no_clock", "remind-answer-no_answer"});
}

// A start page the engine cannot load (the connection is cut) shows our page
// with the failed address, as text and as its retry link; retry loads it.
TEST_F(local_pages, FailedLoadShowsOurPageWhoseRetryLoadsTheAddressAgain) {
    // Counts start-page requests and keeps the failed-load page's report for the whole test, so
    // both loads reach the same server and counter.
    flaky_site site;
    // The query holds percent-escapes of its own. In the expected fragment below, each of its '%'
    // signs is encoded once more as %25, and the page must show the address with those escapes as
    // given.
    const std::string start = site.url("/start.html?a=1&b=%E4%B8%AD");
    // Retry is on: after reporting, the page clicks its retry link, and that second start-page
    // request gets the page that reports "retried|ok".
    const fs::path page = failed_page(inst, site, true);
    main_window main(inst.title);
    start_peer(start);
    // Seeing "retried|ok" proves the retry link loaded the address again; on timeout the page's
    // report shows what it offered.
    ASSERT_TRUE(main.pump_until([&] { return main.reported("retried|ok"); }, 90s))
        << "report: " << site.report();

    // Our file, the failed address percent-encoded after "#".
    const std::wstring shown = L"TEST@complete file://" + mb_to_wide(page.string(), cp_utf8) +
                               L"#http%3A%2F%2F127.0.0.1%3A" +
                               mb_to_wide(start.substr(17, start.find('/', 17) - 17), cp_utf8) +
                               L"%2Fstart.html%3Fa%3D1%26b%3D%25E4%25B8%25AD";
    // shown is the window's completion word for our file, with the failed address percent-encoded
    // after "#". start.substr(17, ...) takes the port, since the 17 characters before it are the
    // scheme, the loopback host and the colon.
    EXPECT_FALSE(main.starting(shown).empty()) << wide_to_mb(shown, cp_utf8);
    const std::string facts = url_decode(site.report());
    EXPECT_NE(facts.find("title=页面打不开\n"), std::string::npos) << facts;
    // address= and retry= must equal start exactly, so the page shows and links the address
    // decoded once from its fragment, with the address's own escapes left as they were.
    EXPECT_NE(facts.find("address=" + start + "\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("retry=" + start + "\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("重试"), std::string::npos) << facts;
    EXPECT_EQ(facts.find("Connection"), std::string::npos) << facts;
}

// An address the engine refuses on its own (a port it blocks) shows our page like any failed load, with the
// address to retry, instead of a blank page.
TEST_F(local_pages, AddressTheEngineRefusesItselfShowsOurPage) {
    // Retry is off, so the page only reports. Port 9 is given as a literal and spelled into the
    // expected fragment below.
    flaky_site site;
    const fs::path page = failed_page(inst, site, false);
    main_window main(inst.title);
    start_peer("http://127.0.0.1:9/");
    const std::wstring shown =
        L"TEST@complete file://" + mb_to_wide(page.string(), cp_utf8) + L"#http%3A%2F%2F127.0.0.1%3A9%2F";
    // Both the report and the completion word must arrive within 60 s; the failure message says
    // which of the two came.
    ASSERT_TRUE(main.pump_until([&] { return !site.report().empty() && !main.starting(shown).empty(); }, 60s))
        << "report: " << site.report() << "; completed: " << !main.starting(shown).empty();
    const std::string facts = url_decode(site.report());
    EXPECT_NE(facts.find("title=页面打不开\n"), std::string::npos) << facts;
    // The retry link carries the refused address unchanged.
    EXPECT_NE(facts.find("retry=http://127.0.0.1:9/\n"), std::string::npos) << facts;
}

// An empty address shows our page saying so, with nothing to retry.
TEST_F(local_pages, EmptyAddressShowsOurPageWithoutRetry) {
    flaky_site site;
    const fs::path page = failed_page(inst, site, false);
    main_window main(inst.title);
    // An empty start page: nothing follows "#" in the expected fragment, and since the retry link
    // is not shown, the facts hold "(none)" for it.
    start_peer("");
    // The page's report and the window's word that it completed come by different roads: wait for both.
    const std::wstring shown = L"TEST@complete file://" + mb_to_wide(page.string(), cp_utf8) + L"#";
    ASSERT_TRUE(main.pump_until([&] { return !site.report().empty() && !main.starting(shown).empty(); }, 90s))
        << "report: " << site.report() << "; completed: " << !main.starting(shown).empty();
    const std::string facts = url_decode(site.report());
    EXPECT_NE(facts.find("retry=(none)\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("没有地址"), std::string::npos) << facts;
}

}  // namespace
