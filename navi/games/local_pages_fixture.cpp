/*
 * Builds the test installation from the source tree's page data, splices a driver script into a
 * page file and reads back what the page reported. A driver built on driver_base calls check(),
 * which asks for a blank tab titled "check|name|result". main_window::checks() splits those titles
 * into a name-to-result map, and expect_all_ok holds that map against the names a test lists. The
 * fixture starts the game window process with start_view or start_peer and terminates it in
 * TearDown, so a page must be driven on disk before the process that loads it starts.
 */
#include "navi/games/local_pages_fixture.h"

#include <chrono>
#include <cstdlib>

#include "platform/gui/window.h"

namespace local_pages_test {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const local_folder = "d2VuZHJhLmxvY2Fs";

fs::path source_dir() { return fs::path(std::getenv("WENDRA_SOURCE_DIR")); }

// Recursive copy that creates target folders as needed and overwrites files already there, so
// copying twice into the same place replaces files rather than failing.
void copy_tree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (fs::directory_iterator it(from), end; it != end; ++it) {
        if (fs::is_directory(it->path()))
            copy_tree(it->path(), to / it->path().filename());
        else
            fs::copy_file(it->path(), to / it->path().filename(), fs::copy_option::overwrite_if_exists);
    }
}

}  // namespace

installation::installation()
    : space("local-pages", "\"version\" : \"1.0.0.7\", \"single_win\" : \"true\","
                           " \"account_phrase\" : \"localpagesphrase\"") {
    copy_tree(source_dir() / "data" / "res" / "datas" / local_folder, page_dir());
    copy_tree(source_dir() / "data" / "res" / "pages", home() / "res" / "pages");
}

fs::path installation::page_dir() const { return home() / "res" / "datas" / local_folder; }

void installation::drive(const fs::path& page, const std::string& driver) const {
    std::string html = read_text(page);
    // rfind takes the last closing body tag, so the driver lands at the end of the body and runs
    // after the scripts before it. A page without the tag fails the assertion, which returns
    // before the file is rewritten.
    const std::size_t end = html.rfind("</body>");
    ASSERT_NE(end, std::string::npos) << page;
    // Its own scope: the page's globals stay the page's.
    html.insert(end, "<script>\n(function () {\n" + driver + "\n})();\n</script>\n");
    put(page, html);
}

bool main_window::reported(const std::string& text) const {
    for (const std::string& r : reports())
        if (r == text)
            return true;
    return false;
}

std::map<std::string, std::string> main_window::checks() const {
    std::map<std::string, std::string> out;
    for (const std::string& r : reports()) {
        if (r.rfind("check|", 0) != 0)
            continue;
        // "check|start|fail: no answers" maps "start" to "fail: no answers". "check|x", with no
        // second bar, maps "x" to an empty string through the npos branch. A later title with the
        // same name overwrites an earlier one.
        const std::size_t bar = r.find('|', 6);
        out[r.substr(6, bar - 6)] = bar == std::string::npos ? "" : r.substr(bar + 1);
    }
    return out;
}

// js_callback is wrapped so every answer name lands in seen before the page's own callback runs.
// wait() polls cond every 50 ms, treating a throw as false, until cond holds or the limit (10 s by
// default) passes, then calls then(ok). steps() starts only once window.external.new_blank_navi
// exists. Because step_no is raised before each call, a throw in the first function is reported as
// "step1".
const char* const driver_base = R"js(
var seen = [];
var page_callback = window.js_callback;
window.js_callback = function (name) { seen.push(name); return page_callback.apply(this, arguments); };
function report(text) { window.external.new_blank_navi(text, "t", "def", "about:blank"); }
function check(name, ok, detail) { report("check|" + name + "|" + (ok ? "ok" : "fail: " + detail)); }
function $(id) { return document.getElementById(id); }
function text() { return document.body.innerText; }
function status() { var s = $("status"); return s ? s.textContent : "(no status line)"; }
function chinese(s) { return /[\u4e00-\u9fff]/.test(s); }
function seen_count(name) { return seen.filter(function (n) { return n === name; }).length; }
function wait(cond, then, limit) {
  var t0 = Date.now();
  var timer = setInterval(function () {
    var ok = false;
    try { ok = !!cond(); } catch (e) {}
    if (ok || Date.now() - t0 > (limit || 10000)) {
      clearInterval(timer);
      try { then(ok); } catch (e) { report("check|step" + step_no + "|fail: " + e); step_next(); }
    }
  }, 50);
}
// A step that throws (a page without the element it wants) is reported and the next one runs.
var step_no = 0, step_next = function () {};
function steps(list) {
  function next() {
    if (step_no >= list.length) return;
    var f = list[step_no++];
    step_next = next;
    try { f(next); } catch (e) { report("check|step" + step_no + "|fail: " + e); next(); }
  }
  var t = setInterval(function () {
    if (!window.external || typeof window.external.new_blank_navi !== "function") return;
    clearInterval(t);
    next();
  }, 50);
}
)js";

void local_pages::SetUpTestSuite() { ASSERT_TRUE(platform::gui::init()) << "no display"; }

void local_pages::start_view(const std::string& program, const std::string& account_json,
                             const std::string& password) {
    platform::start_options options;
    options.secret = password;
    view = platform::process::start(inst.program(program), {account_json}, options);
    ASSERT_TRUE(view);
}

void local_pages::start_peer(const std::string& start_page) {
    inst.add_test_peer();
    ::setenv("WENDRA_TEST_START_PAGE", start_page.c_str(), 1);
    // The variable is set only around this start, so the started process sees it and later starts
    // in the same test do not.
    start_view("wen_view_peer", navi_test::tab_account("wendra", "blank", "def", "u1"), "");
    ::unsetenv("WENDRA_TEST_START_PAGE");
}

void local_pages::TearDown() {
    if (view)
        view.terminate(10s);
}

void local_pages::expect_all_ok(const main_window& main, const std::vector<std::string>& names) {
    // Each listed name must have been reported and be exactly "ok"; a missing name is its own
    // failure. Checks the page reported but the list leaves out are ignored.
    const std::map<std::string, std::string> got = main.checks();
    for (const std::string& n : names) {
        const auto it = got.find(n);
        if (it == got.end())
            ADD_FAILURE() << "no check " << n;
        else
            EXPECT_EQ(it->second, "ok") << n;
    }
}

}  // namespace local_pages_test
