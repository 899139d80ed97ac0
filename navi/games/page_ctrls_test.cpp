/*
 * Exercises the page controls through their hooks: settings loading, the address rules of
 * page_ctrl, which commands a completed address registers, navigation and new-window decisions,
 * the farm page's commands, notices and clock reminders, and the account page's commands.
 * seen<Ctrl> wraps a control with its own browser_signals and with overrides that record answers
 * and navigations; sending<Ctrl> also records messages to the main window. call() invokes a
 * registered command through the plugin's dispatch, as the page would. Catalogues, environment,
 * message box service, clock link and saved-name reader are process-wide, so the fixtures and
 * tests set them before use and reset them afterwards.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "base/neo.h"
#include "text/text_utls.h"
#include "navi/encypt.h"
#include "navi/games/account_browser_ctrl.h"
#include "navi/games/account_store.h"
#include "navi/games/farm_catalog.h"
#include "navi/games/farm_fixture.h"
#include "navi/games/page_conf.h"
#include "navi/games/qqfarm_browser_ctrl.h"
#include "navi/games/qqfarm_data_svc.h"
#include "navi/games/site_browser_ctrls.h"
#include "navi/navi_env.h"
#include "platform/endpoint.h"
#include "platform/message_box.h"
#include "platform/messages.h"
#include "platform/shared_handle.h"

namespace wdra {
namespace {

typedef std::vector<std::wstring> texts;

// Turns wide texts into UTF-8 for gtest's failure messages.
std::string narrow(const std::wstring& t) { return wide_to_mb(t, cp_utf8); }

// A document that reports an empty address and is always alive; complete() hands the address to
// the control separately.
struct fake_doc : web_document {
    std::wstring address() const override { return L""; }
    bool alive() const override { return true; }
};

// A control whose addresses, settings, answers, navigations and messages to
// the main window the test sees.
template <class Ctrl>
struct seen : Ctrl {
    // The control is built with a pointer to this wrapper's own signals, so the events it connects
    // to belong to the test.
    template <class... A>
    explicit seen(A&&... a) : Ctrl(&signals, std::forward<A>(a)...) {}

    browser_signals signals;
    game_urls u;
    std::wstring main;  // when set, the control's main address
    // Each invoid_js call in order; last() reads the newest.
    std::vector<texts> answers;
    // visited holds every navigate() target, and sent holds every text meant for the main window.
    texts visited, sent;

    // A fresh copy of u on each call, so a test can change u between calls and the control sees
    // the change.
    boost::shared_ptr<game_urls> urls() override { return boost::make_shared<game_urls>(u); }
    std::wstring main_url() override { return main.empty() ? Ctrl::main_url() : main; }
    void invoid_js(const texts& t) override { answers.push_back(t); }
    // Records the target instead of loading it, and reports success.
    bool navigate(const std::wstring& a) override {
        visited.push_back(a);
        return true;
    }
    // Acts as the browser finishing a document at the given address; the control then decides
    // which commands the document gets.
    void complete(const std::wstring& address) {
        this->OnDocumentComplete(std::make_shared<fake_doc>(), address);
    }
    // Calls a registered command as the page would; false when it is not registered.
    bool call(const std::wstring& name, texts args = texts()) {
        if (!this->plugin())
            return false;
        for (const wui::cmd_item& item : this->plugin()->get_external()->commands()) {
            if (item.name == name) {
                wui::invoke_result r;
                // args is a copy because invoke takes a pointer to it; the dispid comes from the
                // command's registration, so the call goes through the same path as the page's.
                this->plugin()->get_external()->invoke(item.dispid, wui::dispatch_method, &args, &r);
                return true;
            }
        }
        return false;
    }
    // Empty when nothing has been answered yet.
    texts last() const { return answers.empty() ? texts() : answers.back(); }
};

template <class Ctrl>
struct sending : seen<Ctrl> {
    using seen<Ctrl>::seen;
    // Records the text and reports it sent, so no main window is needed.
    bool send_main(const std::wstring& text) override {
        this->sent.push_back(text);
        return true;
    }
};

struct farm_ctrl : sending<qqfarm_browser_ctrl> {
    // The test owns this conf and fills its values; farm_conf hands the same object back.
    std::shared_ptr<qqfarm_conf> conf = std::make_shared<qqfarm_conf>();
    std::shared_ptr<const qqfarm_conf> farm_conf() override { return conf; }
};

struct account_ctrl : sending<account_browser_ctrl> {};

// ---- page settings

TEST(PageConf, DbOverConfAndMemberTypes) {
    // Files go to a fresh folder, so no settings file from another test is read.
    farm_test::temp_dir dir;
    auto put = [&](const char* name, const std::string& text) { write_file(dir.path() + L"/" + mb_to_wide(name, cp_utf8), text); };
    // A new qqfarm_conf each time, so no value carries over from an earlier load.
    auto load = [&]() {
        qqfarm_conf c;
        c.load_from(dir.path(), L"qqfarm");
        return c;
    };
    EXPECT_EQ(load().get("open_proxy"), L"false");  // no file: defaults
    EXPECT_FALSE(load().is_on("open_proxy"));

    struct c {
        const char* conf;
        const wchar_t* open_proxy;
        const wchar_t* open_record;
        bool proxy_on;
    };
    // Only a string "true" or a JSON true turns is_on on: "True" is kept but reads as off, and
    // numbers, null, arrays and objects read as an empty value.
    const c cases[] = {
        {R"({"open_proxy":"true"})", L"true", L"", true},  // a missing member replaces the default
        {R"({"open_proxy":"True"})", L"True", L"", false},
        {R"({"open_proxy":1,"open_record":null})", L"", L"", false},
        {R"({"open_proxy":true,"open_record":false})", L"true", L"false", true},
        {R"({"open_proxy":["true"],"open_record":{"a":1}})", L"", L"", false},
        {"// comments\n{\"open_proxy\":\"true\" /* on */}", L"true", L"", true},
        {"not json", L"false", L"false", false},  // unparsable: defaults
        {"", L"false", L"false", false},
    };
    for (const c& k : cases) {
        put("qqfarm.conf", k.conf);
        qqfarm_conf conf = load();
        EXPECT_EQ(conf.get("open_proxy"), k.open_proxy) << k.conf;
        EXPECT_EQ(conf.get("open_record"), k.open_record) << k.conf;
        EXPECT_EQ(conf.is_on("open_proxy"), k.proxy_on) << k.conf;
    }

    // With both files present, the .db written with db_encode is read instead of the .conf, even
    // where the two disagree.
    put("qqfarm.conf", R"({"open_proxy":"true"})");
    put("qqfarm.db", db_encode(R"({"open_proxy":"false","open_record":"true","qzone_host":"qz.test"})"));
    qqfarm_conf conf = load();
    EXPECT_EQ(conf.get("open_proxy"), L"false");
    EXPECT_TRUE(conf.is_on("open_record"));
    EXPECT_EQ(conf.get("qzone_host"), L"qz.test");
    put("qqfarm.db", "zz-not-scrambled");  // an unreadable .db: defaults, the .conf is not tried
    EXPECT_EQ(load().get("open_proxy"), L"false");

    // account_config reads its own keys from the account file; a main_url in the same file is not
    // kept.
    account_config account;
    put("account.conf", R"({"open_proxy":"true","main_url":"x"})");
    account.load_from(dir.path(), L"account");
    EXPECT_TRUE(account.is_on("open_proxy"));
    EXPECT_EQ(account.values.count("main_url"), 0u);  // only its own three keys
}

// Every settings file of the page controls, read while the game window starts:
// a text nested past JsonCpp's limit keeps the defaults, as any unreadable text.
TEST(PageConf, SettingsNestedTooDeepKeepTheDefaults) {
    farm_test::temp_dir dir;
    // An array nested 1001 deep and then closed.
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    struct row {
        const wchar_t* name;
        bool scrambled;
        const char* key;
        const wchar_t* fallback;
    };
    const row rows[] = {
        {L"qqfarm", false, "open_proxy", L"false"}, {L"qqfarm", true, "open_record", L"false"},
        {L"account", false, "open_proxy", L"false"}, {L"account", true, "open_cache", L"false"},
        {L"wdfm", false, "music_host", L""},         {L"wdfm", true, "music_domain", L""},
    };
    for (const row& r : rows) {
        // The .db of an earlier scrambled row is removed first, because a .db that is present
        // would be read in place of the .conf this row writes.
        boost::filesystem::remove(boost::filesystem::path(dir.path()) / "x.db");
        const std::wstring file = dir.path() + L"/x" + (r.scrambled ? L".db" : L".conf");
        ASSERT_TRUE(write_file(file, r.scrambled ? db_encode(deep) : deep));
        // Each row loads into the settings class its name selects, through the page_conf base.
        std::unique_ptr<page_conf> conf;
        if (std::wstring(r.name) == L"qqfarm")
            conf.reset(new qqfarm_conf);
        else if (std::wstring(r.name) == L"account")
            conf.reset(new account_config);
        else
            conf.reset(new fm_config);
        // loaded starts true, so a false afterwards can only come from load_from.
        bool loaded = true;
        ASSERT_NO_THROW(loaded = conf->load_from(dir.path(), L"x")) << r.name << r.scrambled;
        EXPECT_FALSE(loaded) << r.name << r.scrambled;
        // The row's key keeps its default: "false" for the switches and empty for the radio hosts.
        EXPECT_EQ(conf->get(r.key), r.fallback) << r.name << r.scrambled;
    }
}

// ---- address rules

// A page's address names that page alone; one that ends in "/" names its folder.
TEST(PageCtrl, OnPageComparesSiteAndPath) {
    struct c {
        const wchar_t* address;
        bool on;
    };
    const std::wstring page = L"http://wendra.local/account/index.html";
    // Upper-case host, the default port, a query and a fragment still name the page; a longer
    // path, another scheme, a longer host, or the page's address inside a query do not.
    const c cases[] = {
        {L"http://wendra.local/account/index.html", true},
        {L"http://WENDRA.local:80/account/index.html?tab=2#x", true},
        {L"http://wendra.local/account/other.html", false},
        {L"http://wendra.local/account/index.html.evil/x.html", false},
        {L"http://wendra.local/account/index.htmlx", false},
        {L"http://wendra.local/account/index.html/x", false},
        {L"http://wendra.local/account/", false},
        {L"https://wendra.local/account/index.html", false},
        {L"http://wendra.local.evil.test/account/index.html", false},
        {L"http://evil.test/?u=http://wendra.local/account/index.html", false},
        {L"about:blank", false},
    };
    for (const c& k : cases)
        EXPECT_EQ(page_ctrl::on_page(k.address, page), k.on) << narrow(k.address);
    // An empty page names nothing, not even the root of the address's own site.
    EXPECT_FALSE(page_ctrl::on_page(L"http://wendra.local/", L""));
    // A page ending in "/" takes its folder's pages with any query, but not a sibling whose name
    // only begins like the folder.
    EXPECT_TRUE(page_ctrl::on_page(L"http://bbs.test/forum.php?x=1", L"http://bbs.test/"));
    EXPECT_TRUE(page_ctrl::on_page(L"http://bbs.test/a/b.html", L"http://bbs.test/a/"));
    EXPECT_FALSE(page_ctrl::on_page(L"http://bbs.test/ab.html", L"http://bbs.test/a/"));

    // Fifteen digits is the longest number accepted; sixteen digits, letters, a sign, a leading
    // space and full-width digits all fail.
    for (const wchar_t* good : {L"1", L"10001", L"123456789012345"})
        EXPECT_TRUE(page_ctrl::is_qq_number(good));
    for (const wchar_t* bad : {L"", L"1234567890123456", L"12a", L"-1", L" 1", L"１２"})
        EXPECT_FALSE(page_ctrl::is_qq_number(bad)) << narrow(bad);
    // Leading, doubled and trailing bars make no empty pieces.
    EXPECT_EQ(page_ctrl::split_bar(L"|a||b|"), (texts{L"a", L"b"}));
    // With no pieces nothing is contained, so an empty list never matches every address.
    EXPECT_FALSE(page_ctrl::contains_piece(L"http://x/", L""));
    EXPECT_FALSE(page_ctrl::contains_piece(L"http://x/", L"||"));
}

// The browser reports a document's address in its own normal form; a configured start address written
// otherwise is still the same page.
TEST(PageCtrl, AddressesCompareInTheBrowsersForm) {
    struct c {
        const wchar_t* written;
        const wchar_t* normal;
    };
    // Cases cover scheme and host case, default and other ports, a missing path, dot segments,
    // encoding of spaces and non-ASCII text, escapes left alone, a user part, a bracketed host,
    // and addresses without "://".
    const c cases[] = {
        {L"HTTP://Wendra.Local/games/x.html", L"http://wendra.local/games/x.html"},
        {L"http://wendra.local:80/x", L"http://wendra.local/x"},
        {L"https://wendra.local:443/x", L"https://wendra.local/x"},
        {L"https://wendra.local:80/x", L"https://wendra.local:80/x"},  // not the default of https
        {L"http://wendra.local:8080/x", L"http://wendra.local:8080/x"},
        {L"http://wendra.local", L"http://wendra.local/"},
        {L"http://wendra.local?a=1", L"http://wendra.local/?a=1"},
        {L"http://wendra.local/a/./b/../c.html", L"http://wendra.local/a/c.html"},
        {L"http://wendra.local/a/b/..", L"http://wendra.local/a/"},
        {L"http://wendra.local/../x", L"http://wendra.local/x"},
        {L"http://wendra.local/a/b/.?x=./../", L"http://wendra.local/a/b/?x=./../"},  // the query is not a path
        {L"http://wendra.local/games/farm page.html?nick=小明 x#f g",
         L"http://wendra.local/games/farm%20page.html?nick=%E5%B0%8F%E6%98%8E%20x#f%20g"},
        {L"http://wendra.local/a%20b?c=%E5", L"http://wendra.local/a%20b?c=%E5"},  // escapes stay as written
        {L"http://User@WENDRA.local:80/Path/X.html", L"http://User@wendra.local/Path/X.html"},  // the path keeps its case
        {L"http://[::1]:80/x", L"http://[::1]/x"},
        {L"about:blank", L"about:blank"},
        {L"", L""},
    };
    // Each written form is checked three ways: it normalizes to the expected text, the expected
    // text normalizes to itself, and the two compare equal.
    for (const c& k : cases) {
        EXPECT_EQ(page_ctrl::normal_address(k.written), k.normal) << narrow(k.written);
        EXPECT_EQ(page_ctrl::normal_address(k.normal), k.normal) << narrow(k.normal);  // the form is kept
        EXPECT_TRUE(page_ctrl::same_address(k.written, k.normal)) << narrow(k.written);
    }
    // A trailing "/", the case of a query and the scheme all still count after normalizing.
    EXPECT_FALSE(page_ctrl::same_address(L"http://wendra.local/x", L"http://wendra.local/x/"));
    EXPECT_FALSE(page_ctrl::same_address(L"http://wendra.local/x?a", L"http://wendra.local/x?A"));
    EXPECT_FALSE(page_ctrl::same_address(L"http://wendra.local/x", L"https://wendra.local/x"));
    // A NUL is a control character like the others, not the end of the address.
    EXPECT_EQ(page_ctrl::normal_address(std::wstring(L"http://wendra.local/a\0b", 23)), L"http://wendra.local/a%00b");
}

// ---- completed address -> commands registered

TEST(PageCtrl, CommandsRegisteredByCompletedAddress) {
    // Expected lists in registration order, which differs from one game row to another.
    const texts none;
    const texts qqpark = {L"new_blank_navi", L"update_account", L"get_account", L"open_wdtv",
                          L"open_ddt",       L"open_wdfm",      L"open_qzone"};
    const texts rose = {L"update_account", L"get_account", L"new_blank_navi", L"open_wdtv",
                        L"open_ddt",       L"open_wdfm",   L"open_qzone"};
    // The qzone row offers every command of the others except open_qzone.
    const texts qzone = {L"update_account", L"get_account", L"new_blank_navi", L"open_wdtv", L"open_ddt", L"open_wdfm"};
    struct c {
        const wchar_t* game;
        bool scroll;
        const texts& cmds;
    };
    // Each row names a game, whether its control scrolls, and the command list expected on its
    // start page.
    const c rows[] = {{L"qqpark", true, qqpark},      {L"rose", false, rose}, {L"restaurant", false, qqpark},
                      {L"kaka", true, rose},          {L"skyscraper", false, rose}, {L"qzone", true, qzone}};
    const std::wstring main = L"http://wendra.local/games/x.html?g_set=&wdversion=1";
    for (const c& r : rows) {
        // row_of finds a game's settings row; "qqfarm" has none, as checked after the loop.
        const qqgame_page_ctrl::row* row = qqgame_page_ctrl::row_of(r.game);
        ASSERT_TRUE(row);
        // Each row builds a new control, so commands from an earlier row cannot linger.
        seen<qqgame_page_ctrl> ctrl(*row);
        ctrl.main = main;
        EXPECT_EQ(ctrl.need_scroll(), r.scroll) << narrow(r.game);
        // Near misses of the start address, namely an extra parameter, a trailing "/" and the
        // folder, get no commands, since the start address must match as a whole.
        for (const std::wstring& other : {main + L"&x", main + L"/", std::wstring(L"http://wendra.local/games/")}) {
            ctrl.complete(other);
            EXPECT_EQ(ctrl.registered_commands(), none) << narrow(other);
        }
        ctrl.complete(main);
        EXPECT_EQ(ctrl.registered_commands(), r.cmds) << narrow(r.game);
        // Only the qzone row hides the context menu.
        EXPECT_EQ(ctrl.plugin()->show_context_menu(), std::wstring(r.game) != L"qzone");
    }
    EXPECT_FALSE(qqgame_page_ctrl::row_of(L"qqfarm"));

    farm_ctrl farm;
    farm.main = main;
    // A fragment makes the address another page, so the farm's commands wait for the exact start
    // address.
    farm.complete(main + L"#qzone_nc");
    EXPECT_EQ(farm.registered_commands(), none);
    farm.complete(main);
    EXPECT_EQ(farm.registered_commands(), qqfarm_browser_ctrl::command_names());
    // The farm registers 19 commands, the same ones EveryCommandAnswersUnderItsName calls one by
    // one.
    EXPECT_EQ(farm.registered_commands().size(), 19u);

    // A start address written otherwise than the browser reports it (an edited urls.dat, a version
    // text with a space): the same page gets the commands.
    const std::wstring written = L"HTTP://Wendra.Local:80/games/./qqfarm.html?g_set=&wdversion=1.0 beta";
    // The reported form has scheme and host in lower case, no ":80" and no "./", and the space
    // encoded as %20.
    const std::wstring reported = L"http://wendra.local/games/qqfarm.html?g_set=&wdversion=1.0%20beta";
    farm_ctrl edited;
    edited.main = written;
    edited.complete(reported);
    EXPECT_EQ(edited.registered_commands(), qqfarm_browser_ctrl::command_names());
    // A null cancel pointer is accepted here, and the section is read from the fragment of the
    // reported address.
    edited.OnNavigateBefore(nullptr, reported + L"#xiaoyou_nc");
    EXPECT_EQ(edited.section, L"xiaoyou_nc");
    seen<qqgame_page_ctrl> park(*qqgame_page_ctrl::row_of(L"qqpark"));
    park.main = written;
    park.complete(reported);
    EXPECT_EQ(park.registered_commands(), qqpark);
    seen<ddt_browser_ctrl> ddt_edited;
    ddt_edited.u.ddt_url = L"http://DDT.test:80";
    ddt_edited.complete(L"http://ddt.test/");
    EXPECT_EQ(ddt_edited.registered_commands(), (texts{L"open_wdtv", L"open_ddt", L"open_wdfm"}));

    account_ctrl account;
    account.u.virtual_account_url = L"http://wendra.local/account/index.html";
    // The account address inside another site's query gets nothing, while a query on the account
    // page itself is allowed.
    account.complete(L"http://evil.test/?http://wendra.local/account/index.html");
    EXPECT_EQ(account.registered_commands(), none);
    account.complete(L"http://wendra.local/account/index.html?x=1");
    EXPECT_EQ(account.registered_commands(), account_browser_ctrl::command_names());
    account_ctrl unset;  // no account address: no document gets the commands
    unset.complete(L"http://anything.test/");
    EXPECT_EQ(unset.registered_commands(), none);

    sending<bbs_browser_ctrl> bbs;
    bbs.u.bbs_domain = L"bbs.test";
    EXPECT_TRUE(bbs.need_scroll());
    // The forum domain in another site's path does not count; only an address on the forum's own
    // host gets new_blank_navi.
    bbs.complete(L"http://other.test/bbs.test/");
    EXPECT_EQ(bbs.registered_commands(), none);
    bbs.complete(L"http://bbs.test/viewthread.php?tid=1");
    EXPECT_EQ(bbs.registered_commands(), texts{L"new_blank_navi"});

    seen<ddt_browser_ctrl> ddt;
    ddt.u.ddt_url = L"http://ddt.test/play";
    // The game address must match whole; an extra query "?x" already misses, unlike the account
    // page.
    ddt.complete(L"http://ddt.test/play?x");
    EXPECT_EQ(ddt.registered_commands(), none);
    ddt.complete(L"http://ddt.test/play");
    EXPECT_EQ(ddt.registered_commands(), (texts{L"open_wdtv", L"open_ddt", L"open_wdfm"}));

    seen<blank_browser_ctrl> blank;
    // The blank control takes its start page from main, and its page gets the four tab commands
    // and no context menu.
    blank.main = L"http://tv.test/";
    blank.complete(L"http://tv.test/");
    EXPECT_EQ(blank.registered_commands(), (texts{L"new_blank_navi", L"open_wdtv", L"open_ddt", L"open_wdfm"}));
    EXPECT_FALSE(blank.plugin()->show_context_menu());
}

// ---- navigation and new-window decisions

TEST(PageCtrl, NavigationAndNewWindowDecisions) {
    farm_ctrl farm;
    farm.main = L"http://wendra.local/games/qqfarm.html?a=1";
    // Each host setting refuses its site except for the paths the cases below show passing.
    farm.conf->values["qzone_host"] = L"qz.test";
    farm.conf->values["user_qzone_host"] = L"user.qz.test";
    farm.conf->values["xiaoyou_host"] = L"xy.test";
    farm.conf->values["image_host"] = L"img.test";
    ASSERT_EQ(farm.farm_conf()->get("qzone_host"), L"qz.test");
    struct c {
        const wchar_t* address;
        bool refused;
    };
    // On the qzone host only qqfarm.html passes; the user and xiaoyou hosts are refused whole; on
    // the image host check.html is refused while a module file passes; the main address with a
    // fragment passes.
    const c cases[] = {
        {L"http://qz.test/qqfarm.html", false},
        {L"http://qz.test/other.html", true},
        {L"http://user.qz.test/10001", true},
        {L"http://xy.test/home", true},
        {L"http://img.test/happyfarm/html/check.html", true},
        {L"http://img.test/happyfarm/module/x.swf", false},
        {L"http://wendra.local/games/qqfarm.html?a=1#qzone_mc", false},
    };
    for (const c& k : cases) {
        EXPECT_EQ(farm.refuses(k.address), k.refused) << narrow(k.address);
        farm.visited.clear();
        // cancel starts as the opposite of the expected result, so the check proves
        // OnNavigateBefore wrote it.
        bool cancel = !k.refused;
        farm.OnNavigateBefore(&cancel, k.address);
        EXPECT_EQ(cancel, k.refused) << narrow(k.address);
        // Each refused address is answered by loading the main address once.
        EXPECT_EQ(farm.visited, k.refused ? texts{farm.main} : texts()) << narrow(k.address);
    }
    // A main address that is refused itself is not loaded in place of a refused one (it would be
    // refused and loaded again without end).
    farm_ctrl stuck;
    // Here the main address itself lies on the refused host.
    stuck.main = L"http://qz.test/home.html";
    stuck.conf->values["qzone_host"] = L"qz.test";
    for (const wchar_t* refused : {L"http://qz.test/other.html", L"http://qz.test/home.html"}) {
        bool stop = false;
        stuck.OnNavigateBefore(&stop, refused);
        EXPECT_TRUE(stop) << narrow(refused);
    }
    // Both refusals stopped navigation, and nothing was loaded in their place.
    EXPECT_TRUE(stuck.visited.empty());

    farm_ctrl open;  // no hosts set: nothing is refused
    bool cancel = true;
    open.OnNavigateBefore(&cancel, L"http://qz.test/other.html");
    EXPECT_FALSE(cancel);

    // Sections: the last one found wins.
    farm.OnNavigateBefore(&cancel, farm.main + L"#qzone_nc");
    EXPECT_EQ(farm.section, L"qzone_nc");
    // Of the two sections in the fragment, xiaoyou_mc is the one kept.
    farm.OnNavigateBefore(&cancel, farm.main + L"#xiaoyou_mc&qzone_nc");
    EXPECT_EQ(farm.section, L"xiaoyou_mc");
    // An address off the main page leaves the section as it was.
    farm.OnNavigateBefore(&cancel, L"http://elsewhere.test/#qzone_mc");
    EXPECT_EQ(farm.section, L"xiaoyou_mc");
    cancel = true;
    // The farm lets every new window open.
    farm.OnNewWindow(&cancel, L"http://any.test/");
    EXPECT_FALSE(cancel);

    // Account: the site's home loads the account page, the forum's home opens the forum tab.
    account_ctrl account;
    account.u.virtual_account_url = L"http://wendra.local/account/index.html";
    account.u.online_account_domain = L"account.test";
    account.u.bbs_domain = L"bbs.test";
    // The account site's home is cancelled and the account page is loaded instead; other pages of
    // that site pass.
    account.OnNavigateBefore(&cancel, L"http://account.test/");
    EXPECT_TRUE(cancel);
    EXPECT_EQ(account.visited, texts{account.u.virtual_account_url});
    account.OnNavigateBefore(&cancel, L"http://account.test/login");
    EXPECT_FALSE(cancel);
    // The forum's home, whether reached by navigation or as a new window, is cancelled and sent as
    // a forum tab; a deeper forum page opens as a new window.
    account.OnNavigateBefore(&cancel, L"http://bbs.test/");
    EXPECT_TRUE(cancel);
    account.OnNewWindow(&cancel, L"http://bbs.test/");
    EXPECT_TRUE(cancel);
    account.OnNewWindow(&cancel, L"http://bbs.test/x");
    EXPECT_FALSE(cancel);
    // Two tab items, the first from the navigation and the second from the new window.
    ASSERT_EQ(account.sent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(account.sent[i].rfind(L"OPEN_NEW_ITEM@", 0), 0u);
        // substr(14) skips the 14 characters of "OPEN_NEW_ITEM@".
        const Json::Value item = farm_test::parse(account.sent[i].substr(14));
        EXPECT_EQ(item["game"].asString(), "bbs");
        EXPECT_EQ(item["service"].asString(), "def");
        EXPECT_EQ(item["username"].asString(), "navi");
        // The navigation's tab and the new window's tab carry different titles, each as Base64 of
        // UTF-8.
        EXPECT_EQ(base64_decode_text(item["nickname"].asString()), i == 0 ? "Wendra社区" : "社区");
    }
    // The account page at the site's home: no redirect loop.
    account.u.virtual_account_url = L"http://account.test/";
    account.visited.clear();
    account.OnNavigateBefore(&cancel, L"http://account.test/");
    // With the account page at the site's home itself, the control lets the home load instead of
    // redirecting to itself.
    EXPECT_FALSE(cancel);
    EXPECT_TRUE(account.visited.empty());

    // Forum: the account site's home goes to the account tab; its own pop-ups open in place.
    sending<bbs_browser_ctrl> bbs;
    bbs.u.bbs_domain = L"bbs.test";
    bbs.u.online_account_domain = L"account.test";
    // The account site's home becomes an account tab sent to the main window, built from
    // account_item.
    bbs.OnNavigateBefore(&cancel, L"http://account.test/");
    EXPECT_TRUE(cancel);
    EXPECT_EQ(bbs.sent, texts{L"OPEN_NEW_ITEM@" + bbs_browser_ctrl::account_item()});
    EXPECT_EQ(farm_test::parse(bbs_browser_ctrl::account_item())["game"].asString(), "account");
    bbs.OnNavigateBefore(&cancel, L"http://bbs.test/");
    EXPECT_FALSE(cancel);
    // A pop-up on the forum's own host is cancelled and loaded in this control instead.
    bbs.OnNewWindow(&cancel, L"http://bbs.test/pop");
    EXPECT_TRUE(cancel);
    EXPECT_EQ(bbs.visited, texts{L"http://bbs.test/pop"});
    // A pop-up from another site opens as a new window.
    bbs.OnNewWindow(&cancel, L"http://other.test/pop");
    EXPECT_FALSE(cancel);
    sending<bbs_browser_ctrl> unset_bbs;  // no forum domain: no pop-up is the forum's
    unset_bbs.OnNewWindow(&cancel, L"http://other.test/pop");
    EXPECT_FALSE(cancel);
    EXPECT_TRUE(unset_bbs.visited.empty());

    // Recharge-aware game.
    auto boxes = std::make_shared<platform::recorded_message_boxes>();
    // The recorded service answers boxes from the queued answers and keeps each box it shows.
    platform::set_message_box_service(boxes);
    struct ddt_ctrl : seen<ddt_browser_ctrl> {
        texts outside;
        // Captures the addresses meant for the outside browser.
        void open_outside(const std::wstring& a) override { outside.push_back(a); }
    } ddt;
    ddt.u.ddt_pay = L"pay.test";
    ddt.u.ddt_pay_url = L"http://pay.test/buy";
    // Both bar lists include empty pieces, which split_bar drops.
    ddt.u.ddt_blank = L"|win.test||help.test|";
    ddt.u.ddt_return = L"||back.test|";
    // A pop-up on the pay host asks first; OK opens the configured pay address outside, Cancel
    // opens nothing, and both cancel the pop-up.
    boxes->queue_answer(platform::box_answer::ok);
    ddt.OnNewWindow(&cancel, L"http://pay.test/x");
    EXPECT_TRUE(cancel);
    EXPECT_EQ(ddt.outside, texts{L"http://pay.test/buy"});
    boxes->queue_answer(platform::box_answer::cancel);
    ddt.OnNewWindow(&cancel, L"http://pay.test/y");
    EXPECT_TRUE(cancel);
    EXPECT_EQ(ddt.outside.size(), 1u);
    ASSERT_EQ(boxes->shown().size(), 2u);
    EXPECT_EQ(boxes->shown()[0].text, "为了充值安全,Wendra将打开浏览器,请在浏览器中重新进入游戏完成你的充值。");
    EXPECT_EQ(boxes->shown()[0].caption, "提示");
    // help.test is a piece of ddt_blank, so its pop-up opens as a new window.
    ddt.OnNewWindow(&cancel, L"http://help.test/a");
    EXPECT_FALSE(cancel);
    // Any other pop-up is cancelled and loaded in place.
    ddt.OnNewWindow(&cancel, L"http://game.test/a");
    EXPECT_TRUE(cancel);
    EXPECT_EQ(ddt.visited, texts{L"http://game.test/a"});
    // A navigation to a host in ddt_return is cancelled, while others pass.
    ddt.OnNavigateBefore(&cancel, L"http://back.test/x");
    EXPECT_TRUE(cancel);
    ddt.OnNavigateBefore(&cancel, L"http://game.test/x");
    EXPECT_FALSE(cancel);
    // An unset pay address makes no pop-up a recharge question.
    ddt.u.ddt_pay.clear();
    ddt.visited.clear();
    ddt.OnNewWindow(&cancel, L"http://game.test/b");
    // No box was added, and the pop-up was loaded in place.
    EXPECT_EQ(boxes->shown().size(), 2u);
    EXPECT_EQ(ddt.visited, texts{L"http://game.test/b"});

    // Radio: the music site's pop-ups do not open; an unset domain suppresses nothing.
    struct fm_ctrl : seen<fm_browser_ctrl> {
        // Radio settings owned by the test, empty at first.
        std::shared_ptr<fm_config> conf = std::make_shared<fm_config>();
        std::shared_ptr<const fm_config> fm_conf() override { return conf; }
    } fm;
    // With no music domain set, a pop-up passes.
    fm.OnNewWindow(&cancel, L"http://music.test/pop");
    EXPECT_FALSE(cancel);
    fm.conf->values["music_host"] = L"www.music.test";
    fm.conf->values["music_domain"] = L"music.test";
    // The main address is built from music_host.
    EXPECT_EQ(fm.main_url(), L"http://www.music.test/index.html");
    // A pop-up on ad.music.test is cancelled once music_domain is set, while one from another site
    // still opens.
    fm.OnNewWindow(&cancel, L"http://ad.music.test/pop");
    EXPECT_TRUE(cancel);
    fm.OnNewWindow(&cancel, L"http://other.test/pop");
    EXPECT_FALSE(cancel);
    // Puts the process-wide box service back for later tests.
    platform::set_message_box_service(nullptr);
}

// ---- the farm's commands and notices

// Every crop the captured farms grow (farmland_owner.http: 40 and 2): the catalogue is one for the whole
// process and keeps what any test loaded, so a test must not count on another's crops.
const char* const crops =
    R"({"data":{"c2":{"id":2,"name":"萝卜","growHours":1},"c40":{"id":40,"name":"玉米","growHours":10}}})";
// One animal, id 1001, for the pasture reminder; any other animal id is unknown to the catalogue.
const char* const animals = R"({"data":{"a1":{"id":1001,"name":"鸡","lifeHours":48}}})";

class FarmPage : public ::testing::Test {
protected:
    farm_test::temp_dir dir;
    std::shared_ptr<platform::recorded_message_boxes> boxes = std::make_shared<platform::recorded_message_boxes>();
    // Every text the clock link was handed while the clock was running.
    std::vector<std::string> clock_got;
    // When false, the link answers no_clock and keeps nothing.
    bool clock_running = true;
    // How often the link was asked to start the clock.
    int clock_starts = 0;
    farm_ctrl farm;

    void SetUp() override {
        // The account store enciphers passwords with this phrase.
        set_account_pass_phrase("test phrase");
        install_farm_env(dir.env());
        qqfarm_data_svc::install(dir.env());
        // Reloaded with crops 2 and 40 and animal 1001, which the reminders in these tests name.
        seed_catalog::ins().reload_text(crops);
        animal_catalog::ins().reload_text(animals);
        platform::set_message_box_service(boxes);
        // The link's first function sends a reminder text and returns the clock's answer; the
        // second starts the clock.
        qqfarm_browser_ctrl::set_clock_link({[this](const std::string& text) {
                                                 if (!clock_running)
                                                     return clock_answer::no_clock;
                                                 clock_got.push_back(text);
                                                 return clock_answer::kept;
                                             },
                                             [this]() { ++clock_starts; }});
        game_account acc;
        acc.game = L"qqfarm";
        acc.username = L"10001";
        // The nickname is stored as Base64 text, the form tab titles use.
        acc.nickname = mb_to_wide(base64_encode_text("小明"), cp_utf8);
        navi_env::ins()->set_game_account(acc);
        farm.main = L"http://wendra.local/games/qqfarm.html";
        // Completing the main address registers the farm's commands before each test.
        farm.complete(farm.main);
    }
    void TearDown() override {
        // A default clock_link and null services put the process-wide state back for the next
        // test.
        qqfarm_browser_ctrl::set_clock_link(clock_link());
        platform::set_message_box_service(nullptr);
        install_farm_env(boost::shared_ptr<farm_env>());
        navi_env::ins()->set_game_account(game_account());
    }
};

TEST_F(FarmPage, EveryCommandAnswersUnderItsName) {
    struct c {
        const wchar_t* command;
        texts args;
        const wchar_t* answer;
        std::size_t size;
    };
    // An answer's name can differ from its command's: get_my_farm answers as get_current_farm,
    // set_pastrue_help as set_pasture_help, open_ddt as cmd_open_ddt; size counts every answered
    // text.
    const c cases[] = {
        {L"update_account", {L"10001", L"secret"}, L"update_account", 2},
        {L"get_account", {}, L"get_account", 3},
        {L"get_my_farm", {}, L"get_current_farm", 3},
        {L"get_my_pasture", {}, L"get_current_pasture", 3},
        {L"get_farm_wait", {L"qzone"}, L"get_farm_wait", 4},
        {L"get_friends", {}, L"get_friends", 3},
        {L"set_farm_help", {}, L"set_farm_help", 3},
        {L"set_pastrue_help", {}, L"set_pasture_help", 4},
        {L"get_current_pasture", {}, L"get_current_pasture", 3},
        {L"get_current_farm", {}, L"get_current_farm", 3},
        {L"crops_data", {}, L"crops_data", 3},
        {L"animals_data", {}, L"animals_data", 3},
        {L"add_farm_remind", {L"qzone", L"", L"1", L"40", L"1", L"100"}, L"add_farm_remind", 3},  // and what the clock answered
        {L"add_pasture_remind", {L"qzone", L"", L"1", L"1001", L"1", L"100"}, L"add_pasture_remind", 3},  // and what the clock answered
        {L"open_wdtv", {}, L"open_wdtv", 2},
        {L"open_ddt", {}, L"cmd_open_ddt", 2},
        {L"open_wdfm", {}, L"open_wdfm", 2},
        {L"open_qzone", {L"10001"}, L"open_qzone", 2},
        {L"new_blank_navi", {L"t", L"u", L"def", L"http://x.test/"}, L"new_blank_navi", 2},
    };
    for (const c& k : cases) {
        farm.answers.clear();
        ASSERT_TRUE(farm.call(k.command, k.args)) << narrow(k.command);
        ASSERT_EQ(farm.answers.size(), 1u) << narrow(k.command);
        // Every command answers once, under its listed name, with "true" second.
        EXPECT_EQ(farm.last()[0], k.answer);
        EXPECT_EQ(farm.last()[1], L"true") << narrow(k.command);
        EXPECT_EQ(farm.last().size(), k.size) << narrow(k.command);
    }
    EXPECT_EQ(farm.answers.size(), 1u);

    // The stored password is enciphered; get_account gives it back to the page.
    farm.call(L"get_account");
    // get_account gives the password back as entered, while the store holds a different text.
    EXPECT_EQ(farm_test::parse(farm.last()[2])["pwd"].asString(), "secret");
    EXPECT_NE(account_store().find(L"10001")->pwd, L"secret");

    // Texts the page cannot be trusted with, and too few arguments.
    for (const auto& bad : std::vector<std::pair<const wchar_t*, texts>>{{L"update_account", {L"1; rm", L"x"}},
                                                                         {L"update_account", {L"10001"}},
                                                                         {L"get_farm_wait", {}},
                                                                         {L"add_farm_remind", {L"qzone"}},
                                                                         {L"open_qzone", {L"../1"}}}) {
        farm.answers.clear();
        farm.call(bad.first, bad.second);
        // A number with other characters, a missing password, a missing site, a one-argument
        // reminder and a path for open_qzone each still get one answer, with "false".
        ASSERT_EQ(farm.answers.size(), 1u) << narrow(bad.first);
        EXPECT_EQ(farm.last()[1], L"false") << narrow(bad.first);
    }
}

TEST_F(FarmPage, NoticesAnswerThePageAndTrackTheOwner) {
    const farm_test::exchange ex = farm_test::load_exchange("farmland_owner.http");
    std::vector<std::pair<std::wstring, int>> notices;
    // scoped_connection ends the connection with the test, so later notices cannot reach this
    // lambda's captured locals.
    boost::signals2::scoped_connection c = neo::ins()->sig_notice.connect([&](notice_data* n) {
        // A notice's data carries an integer, here the owner's uid.
        notices.emplace_back(n->name, static_cast<int>(reinterpret_cast<std::intptr_t>(n->data)));
        farm.on_notice(n);
    });
    // Saving the captured farm raises a get_current_farm notice first; the farm answers it and
    // sets owner_uid from it.
    ASSERT_TRUE(qqfarm_data_svc::ins()->save_farmland(ex.request, ex.response));
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0].first, L"get_current_farm");
    EXPECT_EQ(farm.owner_uid, 1001);
    EXPECT_EQ(farm.answers[0][0], L"get_current_farm");
    EXPECT_EQ(farm_test::parse(farm.answers[0][2])["user"]["uid"].asInt(), 1001);

    notice_data pasture;
    pasture.name = L"get_current_pasture";
    // The uid 456 travels through the data pointer the same way.
    pasture.data = reinterpret_cast<void*>(static_cast<std::intptr_t>(456));
    farm.on_notice(&pasture);
    EXPECT_EQ(farm.owner_uid, 456);
    farm.call(L"get_my_farm");
    EXPECT_EQ(farm.last()[0], L"get_current_farm");
    // get_my_farm answers with the farm of the current owner.
    EXPECT_EQ(farm.last()[2], qqfarm_data_svc::ins()->farm_json(456));

    notice_data friends;
    friends.name = L"friends_update";
    // friends_update is answered as get_friends, while an unknown notice name adds no answer.
    farm.on_notice(&friends);
    EXPECT_EQ(farm.last()[0], L"get_friends");
    notice_data other;
    other.name = L"something_else";
    const std::size_t before = farm.answers.size();
    farm.on_notice(&other);
    EXPECT_EQ(farm.answers.size(), before);

    // The will-ripe list of the captured farm, by site; the argument comes back unchanged.
    farm.call(L"get_farm_wait", {L"QZONE"});
    // The site matches in lower case but is echoed as given; the captured farm has two crops
    // waiting on qzone.
    EXPECT_EQ(farm.last()[2], L"QZONE");
    EXPECT_EQ(farm_test::parse(farm.last()[3])["qzone"].size(), 2u);
    farm.call(L"get_farm_wait", {L"xiaoyou"});
    EXPECT_TRUE(farm_test::parse(farm.last()[3]).isMember("xiaoyou"));
}

TEST_F(FarmPage, RemindersAreHandedToTheClock) {
    // A note is passed as Base64 text.
    const std::string note = base64_encode_text("abc");
    // The arguments are site, note, tag, crop id, amount and ripe time; crop 40 gives the name in
    // the event, then "X 2" and the note.
    farm.call(L"add_farm_remind", {L"qzone", mb_to_wide(note, cp_utf8), L"123", L"40", L"2", L"1700000000"});
    EXPECT_EQ(farm.last(), (texts{L"add_farm_remind", L"true", L"kept"}));
    ASSERT_EQ(clock_got.size(), 1u);
    const Json::Value msg = farm_test::parse(clock_got[0]);
    ASSERT_TRUE(msg.isArray());
    ASSERT_EQ(msg.size(), 1u);
    EXPECT_EQ(msg[0]["game"].asString(), "QQ农场");
    EXPECT_EQ(base64_decode_text(msg[0]["event"].asString()), "[ 玉米 X 2 ] abc");
    // act names the account from SetUp: nickname, then username in brackets.
    EXPECT_EQ(base64_decode_text(msg[0]["act"].asString()), "小明(10001)");
    EXPECT_EQ(msg[0]["time"].asInt(), 1700000000);
    EXPECT_EQ(msg[0]["tag"].asString(), "123");
    // The text handed to the clock contains no NUL.
    EXPECT_EQ(clock_got[0].find('\0'), std::string::npos);

    // Animal 77 is not in the catalogue, so its name is empty, and a time of "x" becomes 0.
    farm.call(L"add_pasture_remind", {L"qzone", L"", L"5", L"77", L"1", L"x"});
    ASSERT_EQ(clock_got.size(), 2u);
    const Json::Value p = farm_test::parse(clock_got[1]);
    EXPECT_EQ(p[0]["game"].asString(), "QQ牧场");
    EXPECT_EQ(base64_decode_text(p[0]["event"].asString()), "[  X 1 ] ");  // unknown animal: empty name
    EXPECT_EQ(p[0]["time"].asInt(), 0);

    // No clock: the user is asked; OK starts it, Cancel does not; the page hears "false" and which of the
    // two, and nothing is kept.
    clock_running = false;
    // Two queued answers for the two reminders: OK, then Cancel.
    boxes->queue_answer(platform::box_answer::ok);
    boxes->queue_answer(platform::box_answer::cancel);
    for (const wchar_t* heard : {L"clock_started", L"no_clock"}) {
        farm.call(L"add_farm_remind", {L"xiaoyou", L"", L"1", L"40", L"1", L"100"});
        EXPECT_EQ(farm.last(), (texts{L"add_farm_remind", L"false", heard}));
    }
    // Only the OK answer started the clock.
    EXPECT_EQ(clock_starts, 1);
    ASSERT_EQ(boxes->shown().size(), 2u);
    EXPECT_EQ(boxes->shown()[0].text, "您没有开启Wendra小闹钟,是否启动？");
    EXPECT_EQ(boxes->shown()[0].caption, "提醒");
    clock_running = true;
    EXPECT_EQ(clock_got.size(), 2u);  // nothing re-sent later
}

// The clock's answer is its receipt: the page hears "true" when the clock
// answered that the reminder is in its file, or that it holds it to save it
// later, and which; a clock that did not take it is no missing clock (nothing
// is asked, nothing started).
TEST_F(FarmPage, ThePageHearsWhetherTheClockKeptTheReminder) {
    // The real way to the clock: the window it publishes.
    qqfarm_browser_ctrl::set_clock_link({nullptr, [this]() { ++clock_starts; }});
    // The link's send function is null, so the control reaches the clock through the window
    // published below, while the start function only counts.
    std::int64_t answer = 1;
    std::size_t received = 0;
    // The window counts the copy-data messages it gets and answers each with answer.
    platform::endpoint stand_in("Wendra小闹钟", [&](const platform::message& m) -> std::int64_t {
        if (m.id != platform::WM_COPYDATA || !m.copydata)
            return 0;
        ++received;
        return answer;
    });
    // Publishes the window's handle under the name the control looks up.
    const platform::shared_handle published("WENDRA_CLOCK_HANDLE", stand_in.handle());
    ASSERT_TRUE(published.ok());
    const texts reminder = {L"qzone", L"", L"1", L"40", L"1", L"100"};
    struct row {
        const char* name;
        std::int64_t answer;
        std::wstring note;
        texts heard;
        std::size_t received;
    };
    // An answer outside the receipts reads as refused; in the last row the note, max_copydata_size
    // bytes in Base64, makes the message too large, so nothing reaches the window.
    const row rows[] = {
        {"kept", platform::CLOCK_RECEIPT_KEPT, L"", {L"add_farm_remind", L"true", L"kept"}, 1},
        {"held to be saved later", platform::CLOCK_RECEIPT_HELD, L"", {L"add_farm_remind", L"true", L"held"}, 1},
        {"refused", platform::CLOCK_RECEIPT_REFUSED, L"", {L"add_farm_remind", L"false", L"refused"}, 1},
        {"an answer of no meaning", 7, L"", {L"add_farm_remind", L"false", L"refused"}, 1},
        // Too large for any message to the clock: not sent, and no missing clock either.
        {"note too large to send", 1,
         mb_to_wide(base64_encode_text(std::string(platform::max_copydata_size, 'n')), cp_utf8),
         {L"add_farm_remind", L"false", L"refused"}, 0},
    };
    for (const row& r : rows) {
        answer = r.answer;
        received = 0;
        texts args = reminder;
        // Only the note changes from row to row.
        args[1] = r.note;
        farm.call(L"add_farm_remind", args);
        EXPECT_EQ(farm.last(), r.heard) << r.name;
        EXPECT_EQ(received, r.received) << r.name;
    }
    // No row counts as a missing clock: no box is shown and nothing is started.
    EXPECT_TRUE(boxes->shown().empty());
    EXPECT_EQ(clock_starts, 0);
}

// A clock that runs but whose window does not answer: its thread is busy until the stand-in ends.
class busy_clock {
public:
    // The window is created on its own thread, whose only work afterwards is to wait for the
    // release, so messages to the window are never handled.
    busy_clock() {
        std::promise<platform::window_handle> ready;
        std::future<platform::window_handle> made = ready.get_future();
        // The release future is shared so that the thread can hold its own copy.
        std::shared_future<void> released = _release.get_future().share();
        _thread = std::thread([ready = std::move(ready), released]() mutable {
            platform::endpoint window("Wendra小闹钟", [](const platform::message&) -> std::int64_t {
                return platform::CLOCK_RECEIPT_KEPT;
            });
            ready.set_value(window.handle());
            released.wait();
        });
        // The constructor waits for the handle, so the window exists before it is published.
        _handle = made.get();
    }
    ~busy_clock() {
        // Releasing before joining lets the thread leave its wait; joining first would never
        // return.
        _release.set_value();
        _thread.join();
    }
    platform::window_handle handle() const { return _handle; }

private:
    std::promise<void> _release;
    std::thread _thread;
    platform::window_handle _handle = 0;
};

// A clock that runs but does not answer within the bound (busy, or stopped) is no missing clock: the page
// hears that it did not answer in time, and nobody is asked to start a second clock.
TEST_F(FarmPage, AClockThatDoesNotAnswerInTimeIsNoMissingClock) {
    const busy_clock clock;
    const platform::shared_handle published("WENDRA_CLOCK_HANDLE", clock.handle());
    ASSERT_TRUE(published.ok());
    // The real sender, bounded at 200 ms.
    qqfarm_browser_ctrl::set_clock_link(
        {[](const std::string& text) { return send_to_clock(text, std::chrono::milliseconds(200)); },
         [this]() { ++clock_starts; }});
    boxes->queue_answer(platform::box_answer::ok);  // were the player asked, a second clock would start
    farm.call(L"add_farm_remind", {L"qzone", L"", L"1", L"40", L"1", L"100"});
    // The window that never answers gives no_answer, which asks nothing and starts nothing.
    EXPECT_EQ(farm.last(), (texts{L"add_farm_remind", L"false", L"no_answer"}));
    EXPECT_TRUE(boxes->shown().empty());
    EXPECT_EQ(clock_starts, 0);
}

// A crop the page lists shows 已提醒 (and no 填入提醒) only when the clock kept its reminder or holds it
// to save later (it rings it, and the same reminder again would be a duplicate): without a clock,
// whatever the player answers to starting it, or with a clock that did not take it or did not answer
// in time, the crop stays unmarked so that the reminder can be added again.
TEST_F(FarmPage, ACropIsMarkedRemindedOnlyWhenTheClockKeptIt) {
    const farm_test::exchange ex = farm_test::load_exchange("farmland_owner.http");
    ASSERT_TRUE(qqfarm_data_svc::ins()->save_farmland(ex.request, ex.response));
    // The crops that ripen soon, in the order the page lists them: the first two take the rows.
    const auto listed = [this](int i) {
        // Asks for the list anew each time, so is_remind shows the current mark.
        farm.call(L"get_farm_wait", {L"qzone"});
        return farm_test::parse(farm.last()[3])["qzone"][i];
    };
    const Json::Value crops[] = {listed(0), listed(1)};
    // Builds a reminder for a listed crop from its uid, crop id, amount and ripe time.
    const auto reminder_of = [](const Json::Value& crop) {
        const auto text = [&crop](const char* key) { return std::to_wstring(crop[key].asInt()); };
        return texts{L"qzone", L"", text("uid"), text("crop_id"), text("amount"), text("ripe_time")};
    };
    // Both crops start unmarked.
    for (const Json::Value& crop : crops) {
        ASSERT_TRUE(crop.isObject());
        ASSERT_EQ(crop["is_remind"].asInt(), 0);
    }

    // The link answers whatever this variable holds at the time of the call.
    clock_answer answer = clock_answer::no_clock;
    qqfarm_browser_ctrl::set_clock_link(
        {[&answer](const std::string&) { return answer; }, [this]() { ++clock_starts; }});
    struct row {
        const char* name;
        int crop;
        clock_answer answer;
        platform::box_answer start;  // to the question whether to start the clock, when asked
        texts heard;
        int marked;
    };
    // The first five rows reuse crop 0: the four failures leave it unmarked, so the same reminder
    // can be added again, and the held row then marks it; crop 1 is marked by kept.
    const row rows[] = {
        {"no clock, not started", 0, clock_answer::no_clock, platform::box_answer::cancel,
         {L"add_farm_remind", L"false", L"no_clock"}, 0},
        {"no clock, started but not there yet", 0, clock_answer::no_clock, platform::box_answer::ok,
         {L"add_farm_remind", L"false", L"clock_started"}, 0},
        {"the clock did not take it", 0, clock_answer::refused, platform::box_answer::cancel,
         {L"add_farm_remind", L"false", L"refused"}, 0},
        {"the clock did not answer in time", 0, clock_answer::no_answer, platform::box_answer::cancel,
         {L"add_farm_remind", L"false", L"no_answer"}, 0},
        {"the clock holds it to save later", 0, clock_answer::held, platform::box_answer::cancel,
         {L"add_farm_remind", L"true", L"held"}, 1},
        {"the clock kept it", 1, clock_answer::kept, platform::box_answer::cancel,
         {L"add_farm_remind", L"true", L"kept"}, 1},
    };
    for (const row& r : rows) {
        answer = r.answer;
        // A box is shown only for a missing clock, so only those rows queue an answer.
        if (r.answer == clock_answer::no_clock)
            boxes->queue_answer(r.start);
        farm.call(L"add_farm_remind", reminder_of(crops[r.crop]));
        EXPECT_EQ(farm.last(), r.heard) << r.name;
        const Json::Value now_listed = listed(r.crop);
        // Marking a crop leaves its ripe time as it was.
        EXPECT_EQ(now_listed["ripe_time"], crops[r.crop]["ripe_time"]) << r.name;
        EXPECT_EQ(now_listed["is_remind"].asInt(), r.marked) << r.name;
    }
    // Two boxes from the two no_clock rows, and one start from the OK answer.
    EXPECT_EQ(boxes->shown().size(), 2u);
    EXPECT_EQ(clock_starts, 1);
}

// Every tab a page opens carries its title as the main program reads a tab's nickname: Base64 of UTF-8.
TEST_F(FarmPage, OpenedTabsCarryTheirTitleInBase64) {
    // Only 10001 has a saved name.
    browser_ctrl::set_saved_name_reader([](const std::wstring& qq) { return qq == L"10001" ? L"小明" : L""; });
    user_profile user;
    user.id = 42;
    user.username = L"张三";
    // The signed-in user's name becomes the title of the ddt tab.
    navi_env::ins()->set_user_profile(user);
    struct c {
        const wchar_t* command;
        texts args;
        const char* game;
        std::string nickname;
    };
    const c cases[] = {
        {L"open_qzone", {L"10001"}, "qzone", base64_encode_text("小明")},
        {L"open_qzone", {L"20002"}, "qzone", ""},  // not saved: no title
        {L"open_ddt", {}, "ddt", base64_encode_text("张三")},
        {L"open_wdfm", {}, "wdfm", base64_encode_text("Wendra电台")},
        {L"new_blank_navi", {L"标题", L"u", L"def", L"http://x.test/"}, "blank", base64_encode_text("标题")},
    };
    for (const c& k : cases) {
        farm.sent.clear();
        farm.call(k.command, k.args);
        // Each command sends exactly one tab item.
        ASSERT_EQ(farm.sent.size(), 1u) << narrow(k.command);
        const std::wstring head = L"OPEN_NEW_ITEM@";
        ASSERT_EQ(farm.sent[0].rfind(head, 0), 0u);
        const Json::Value item = farm_test::parse(narrow(farm.sent[0].substr(head.size())));
        EXPECT_EQ(item["game"].asString(), k.game);
        EXPECT_EQ(item["nickname"].asString(), k.nickname) << narrow(k.command);
    }
    // Puts the process-wide name reader and user profile back.
    browser_ctrl::set_saved_name_reader(nullptr);
    navi_env::ins()->set_user_profile(user_profile());
}

// While the question whether to start the clock is open, its box runs the window's loop and the page's
// next reminders arrive: they get "false" without a box of their own and wait on the one answer.
TEST_F(FarmPage, AnOpenClockQuestionIsNotAskedAgainByLaterReminders) {
    // A box service that runs the page's next reminders while the first box is open, as the
    // window's loop would, and records how deeply boxes nest.
    struct box_with_reminders : platform::message_box_service {
        std::shared_ptr<platform::recorded_message_boxes> recorded;
        std::function<void()> while_open;
        int open = 0, deepest = 0;
        platform::box_answer show(const platform::message_box_request& r) override {
            // deepest stays 1 when no reminder opens a box of its own.
            deepest = std::max(deepest, ++open);
            if (while_open && open == 1)  // the page's next reminders, once
                while_open();
            --open;
            return recorded->show(r);
        }
    };
    auto service = std::make_shared<box_with_reminders>();
    service->recorded = boxes;
    platform::set_message_box_service(service);
    // The link answers no_clock, so each reminder wants to ask the question.
    clock_running = false;
    const texts reminder = {L"qzone", L"", L"1", L"40", L"1", L"100"};
    std::vector<texts> inner_answers;
    service->while_open = [&] {
        for (int i = 0; i < 3; ++i) {
            farm.call(L"add_farm_remind", reminder);
            inner_answers.push_back(farm.last());
        }
    };
    // One OK for the one box.
    boxes->queue_answer(platform::box_answer::ok);
    farm.call(L"add_farm_remind", reminder);
    EXPECT_EQ(service->deepest, 1);
    EXPECT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(clock_starts, 1);  // the one answer starts the clock once
    // The three inner reminders get no_clock without a box of their own; the outer one, answered
    // OK, gets clock_started.
    EXPECT_EQ(inner_answers, std::vector<texts>(3, texts{L"add_farm_remind", L"false", L"no_clock"}));
    EXPECT_EQ(farm.last(), (texts{L"add_farm_remind", L"false", L"clock_started"}));

    // Once answered, the next reminder without a clock asks again.
    service->while_open = nullptr;
    farm.call(L"add_pasture_remind", reminder);
    EXPECT_EQ(boxes->shown().size(), 2u);
    EXPECT_EQ(clock_starts, 1);  // no answer queued: Cancel
}

// ---- the account page's commands

class AccountPage : public ::testing::Test {
protected:
    farm_test::temp_dir dir;
    account_ctrl account;
    void SetUp() override {
        set_account_pass_phrase("test phrase");
        install_farm_env(dir.env());
        account.u.virtual_account_url = L"http://wendra.local/account/index.html";
        // Completing the account page registers its commands before each test.
        account.complete(account.u.virtual_account_url);
    }
    void TearDown() override { install_farm_env(boost::shared_ptr<farm_env>()); }
};

TEST_F(AccountPage, AccountsAreListedAddedOpenedAndRemoved) {
    account.call(L"list_accounts");
    // An empty store lists as "[]".
    EXPECT_EQ(account.last(), (texts{L"list_accounts", L"true", L"[]"}));

    const std::wstring record = LR"({"qq":"10001","uid":7,"pwd":"secret","name":"小明","headpic":"","lasttime":1})";
    account.call(L"add_account", {record});
    // add_account echoes the record it took.
    EXPECT_EQ(account.last(), (texts{L"add_account", L"true", record}));
    account_store::info_ptr saved = account_store().find(L"10001");
    EXPECT_EQ(saved->name, L"小明");
    // The stored password is enciphered and decodes back to what was entered.
    EXPECT_EQ(encypt().decode(saved->pwd), L"secret");

    account.call(L"list_accounts");
    const Json::Value list = farm_test::parse(account.last()[2]);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["qq"].asString(), "10001");
    // Listed records carry an empty password.
    EXPECT_EQ(list[0]["pwd"].asString(), "");

    // Unparsable text, a number containing a quote and a record without a number are refused, and
    // none of them is stored.
    for (const wchar_t* bad : {L"not json", LR"({"qq":"10\"; x","pwd":"p"})", LR"({"pwd":"p"})"}) {
        account.call(L"add_account", {bad});
        EXPECT_EQ(account.last()[1], L"false") << narrow(bad);
    }
    EXPECT_EQ(account_store().records().size(), 1u);

    // open_account sends a tab item for the game, titled with the saved name and without a
    // password.
    account.call(L"open_account", {L"10001", L"qqfarm"});
    EXPECT_EQ(account.last(), (texts{L"open_account", L"true"}));
    ASSERT_EQ(account.sent.size(), 1u);
    const Json::Value item = farm_test::parse(account.sent[0].substr(std::wstring(L"OPEN_NEW_ITEM@").size()));
    EXPECT_EQ(item["isp"].asString(), "Tencent");
    EXPECT_EQ(item["game"].asString(), "qqfarm");
    EXPECT_EQ(item["service"].asString(), "qzone");
    EXPECT_EQ(item["username"].asString(), "10001");
    EXPECT_EQ(item["nickname"].asString(), base64_encode_text("小明"));  // the tab title, as every tab account carries it
    EXPECT_EQ(item["password"].asString(), "");
    account.call(L"open_account", {L"20002", L"qqpark"});  // no saved record: still opens, no name
    EXPECT_EQ(farm_test::parse(account.sent[1].substr(14))["nickname"].asString(), "");
    // A game text with quotes, a non-numeric number and a missing game each answer "false" and
    // send nothing.
    for (const texts& bad : {texts{L"10001", L"farm\",\"x"}, texts{L"1x", L"qqfarm"}, texts{L"10001"}}) {
        account.call(L"open_account", bad);
        EXPECT_EQ(account.last(), (texts{L"open_account", L"false"}));
    }
    EXPECT_EQ(account.sent.size(), 2u);

    account.call(L"del_account", {L"10001"});
    // del_account echoes the number and empties the store.
    EXPECT_EQ(account.last(), (texts{L"del_account", L"true", L"10001"}));
    EXPECT_TRUE(account_store().records().empty());
}

TEST_F(AccountPage, SignInAndOutAndAskingTheInstallation) {
    // A non-numeric id is answered as given but sent as id 0, and a user name containing quotes
    // comes through the JSON intact.
    account.call(L"set_current_user", {L"abc", L"bob \"x\""});
    EXPECT_EQ(account.last(), (texts{L"set_current_user", L"true", L"abc"}));
    // " 42z" reads as id 42, which also becomes the environment's user id.
    account.call(L"set_current_user", {L" 42z", L"ann"});
    ASSERT_EQ(account.sent.size(), 2u);
    const Json::Value first = farm_test::parse(account.sent[0].substr(std::wstring(L"USER_LOGIN@").size()));
    EXPECT_EQ(first["id"].asInt(), 0);
    EXPECT_EQ(first["username"].asString(), "bob \"x\"");
    EXPECT_EQ(farm_test::parse(account.sent[1].substr(11))["id"].asInt(), 42);
    EXPECT_EQ(navi_env::ins()->user_id(), 42);

    // logout sends USER_LOGOUT to the main window and answers "true".
    account.call(L"logout");
    EXPECT_EQ(account.sent.back(), L"USER_LOGOUT@logout");
    EXPECT_EQ(account.last(), (texts{L"logout", L"true"}));
    account.call(L"whereis");
    EXPECT_EQ(account.last(), (texts{L"whereis", L"wendra"}));
    account.call(L"get_setting");
    const Json::Value setting = farm_test::parse(account.last()[2]);
    EXPECT_TRUE(setting.isMember("single_win"));
    EXPECT_TRUE(setting.isMember("version"));
    // Too few arguments are answered with "false".
    account.call(L"set_current_user", {L"1"});
    EXPECT_EQ(account.last()[1], L"false");
}

}  // namespace
}  // namespace wdra
