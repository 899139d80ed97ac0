// End-to-end tests of the main program under Xvfb: the real `wendra` in an
// installation image of its own (a copy of the product's data, the program,
// and a stand-in game window as Bin/wen_view), driven the way the game windows
// and the alarm clock drive it: by its window's messages and WM_COPYDATA.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "base/account_def.h"
#include "text/text_utls.h"
#include "corvel/ipc_command.h"
#include "navi/md5.h"
#include "platform/child_test_util.h"
#include "platform/endpoint.h"
#include "platform/gui/gui_test_util.h"
#include "platform/messages.h"
#include "platform/process.h"

namespace fs = boost::filesystem;
using platform::testing::zombie_children;

namespace {

const std::string title = "Wendra之窗";
constexpr std::uint32_t wm_command = 0x0111;

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p.string(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One installation: root/Bin with the program, its libraries and the stand-ins.
struct image {
    fs::path root;

    explicit image(const std::string& name, bool with_knowledge_data = true, bool real_view = false) {
        const fs::path source = std::getenv("WENDRA_SOURCE_DIR");
        const fs::path build = std::getenv("WENDRA_BINARY_DIR");
        root = work_root() / name;
        fs::remove_all(root);
        copy_tree(source / "data", root);
        if (!with_knowledge_data)
            fs::remove_all(root / "res" / "datas");
        fs::create_directories(root / "Bin");
        // A copy, not a link: the program finds its folder through its own file.
        fs::copy_file(build / "Bin" / "wendra", root / "Bin" / "wendra");
        for (fs::directory_iterator it(build / "Bin"), end; it != end; ++it)
            if (it->path().extension() == ".so")
                fs::create_symlink(it->path(), root / "Bin" / it->path().filename());
        if (real_view) {
            fs::copy_file(build / "Bin" / "wen_view", root / "Bin" / "wen_view");
            fs::create_symlink(build / "Bin" / "webext", root / "Bin" / "webext");
        } else {
            fs::copy_file(build / "tests" / "wen_view_standin", root / "Bin" / "wen_view");
        }
        for (const char* tool : {"wen_clock", "wen_sweep"}) {
            const fs::path f = root / "Bin" / tool;
            std::ofstream(f.string()) << "#!/bin/sh\ntouch \"$WENDRA_STANDIN_LOG_DIR/" << tool << "-started\"\n";
            fs::permissions(f, fs::owner_all);
        }
    }

    std::string program() const { return (root / "Bin" / "wendra").string(); }

    static fs::path work_root() {
        // Outside the temporary folder the children see (TMPDIR), or they refuse to run.
        return fs::path(std::getenv("HOME")) / "e2e";
    }

    static void copy_tree(const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
            const fs::path rel = fs::relative(it->path(), from);
            if (fs::is_directory(it->path()))
                fs::create_directories(to / rel);
            else
                fs::copy_file(it->path(), to / rel, fs::copy_option::overwrite_if_exists);
        }
    }
};

fs::path log_dir() { return fs::path(std::getenv("WENDRA_STANDIN_LOG_DIR")); }

// The stand-in game windows' logs, by process id.
std::map<pid_t, std::vector<std::string>> views() {
    std::map<pid_t, std::vector<std::string>> out;
    for (fs::directory_iterator it(log_dir()), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        if (name.rfind("view_", 0) != 0)
            continue;
        const pid_t pid = std::stoi(name.substr(5));
        std::istringstream in(slurp(it->path()));
        for (std::string line; std::getline(in, line);)
            out[pid].push_back(line);
    }
    return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// How often the view was told to show (its "show" lines).
std::ptrdiff_t shows_of(pid_t view) {
    const std::vector<std::string> lines = views()[view];
    return std::count(lines.begin(), lines.end(), std::string("show"));
}

// The built-in account tab's key.
const std::string default_key = "wendra_account_default_navi_about:blank";

// The stand-in whose account has this tab key, or 0.
pid_t view_of(const std::string& key) {
    for (const auto& v : views())
        if (!v.second.empty() && v.second[0].rfind("start " + key + " ", 0) == 0)
            return v.first;
    return 0;
}

// The stand-in whose account has this tab key once it has paired, or 0 when it did not in time.
pid_t announced_view(const std::string& key) {
    pid_t p = 0;
    return wait_until([&] { return (p = view_of(key)) != 0 && has_line(views()[p], "announced"); }) ? p : 0;
}

// Every stand-in whose account has this tab key, in no particular order.
std::vector<pid_t> views_of(const std::string& key) {
    std::vector<pid_t> out;
    for (const auto& v : views())
        if (!v.second.empty() && v.second[0].rfind("start " + key + " ", 0) == 0)
            out.push_back(v.first);
    return out;
}

bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return false;
    // A zombie of ours is no longer running.
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// Every command line of every process we can read.
std::string all_command_lines() {
    std::string all;
    for (fs::directory_iterator it("/proc"), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        all += slurp(it->path() / "cmdline") + "\n";
    }
    return all;
}

void send_command(platform::window_handle to, const std::wstring& text) {
    const std::vector<std::uint8_t> bytes = wdra::kind0_payload(text);
    ASSERT_TRUE(platform::send_copydata(to, 0, 0, bytes.data(), bytes.size()));
}

std::wstring account_json(const std::wstring& game, const std::wstring& user, const std::wstring& password) {
    wdra::game_account a;
    a.isp = L"Tencent";
    a.game = game;
    a.service = L"qzone";
    a.username = user;
    a.nickname = mb_to_wide(base64_encode_text("农场"), cp_utf8);
    a.password = password;
    return mb_to_wide(a.to_string(), cp_utf8);
}

class WendraE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path home = std::getenv("HOME");
        fs::create_directories(home / "tmp");
        fs::create_directories(home / "views");
        ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
        ::setenv("WENDRA_STANDIN_LOG_DIR", (home / "views").c_str(), 1);
        ASSERT_TRUE(std::getenv("DISPLAY")) << "the GUI tests need a display";
    }
    void SetUp() override {
        for (fs::directory_iterator it(log_dir()), end; it != end; ++it)
            fs::remove(it->path());
    }

    // Starts the program and waits for its main window.
    platform::window_handle start(const image& img) {
        wendra = platform::process::start(img.program(), {});
        EXPECT_TRUE(wendra);
        platform::window_handle w = 0;
        EXPECT_TRUE(wait_until([&] { return (w = platform::find_window(title)) != 0; }));
        return w;
    }
    // The shell's way of running a program with a changed environment and its errors in a file.
    static int run_with(const std::string& env, const image& img, const fs::path& errors) {
        const std::string cmd = "env " + env + " '" + img.program() + "' 2>'" + errors.string() + "'";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void TearDown() override {
        if (wendra && !wendra.wait_for(std::chrono::milliseconds(0)))
            wendra.terminate(std::chrono::seconds(5));
        for (const auto& v : views())
            if (alive(v.first))
                platform::end_process(v.first, std::chrono::seconds(5));
    }
    bool ended() { return wendra.wait_for(std::chrono::milliseconds(0)).has_value(); }
    // Starts the main program of a new installation of this name, with the product's game window, on the test
    // desktop and waits until its account page has shown its form with the keyboard.
    void start_account_page(const std::string& name, platform::window_handle& main, pid_t& view);
    int finish(std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto code = wendra.wait_for(limit);
        return code ? *code : -1;
    }

    platform::process wendra;
};

TEST_F(WendraE2E, RefusesToRunFromTheTemporaryFolderAndWithoutKnowledgeData) {
    image img("refuse");
    const fs::path errors = image::work_root() / "errors.txt";
    // Message boxes go to the error stream without a display.
    EXPECT_EQ(run_with("-u DISPLAY TMPDIR='" + image::work_root().string() + "'", img, errors), 0);
    EXPECT_NE(slurp(errors).find("请解压后再运行!"), std::string::npos) << slurp(errors);

    image broken("broken", false);
    EXPECT_EQ(run_with("-u DISPLAY", broken, errors), 1);
    EXPECT_NE(slurp(errors).find("资源目录被破坏，无法打开，请重新下载"), std::string::npos) << slurp(errors);
}

TEST_F(WendraE2E, TabsGameWindowsCommandsAndExit) {
    image img("main");
    const platform::window_handle main = start(img);
    ASSERT_NE(main, 0u);

    // The built-in account tab starts its game window, which pairs and shows.
    const pid_t def = announced_view(default_key);
    ASSERT_NE(def, 0);
    EXPECT_TRUE(has_line(views()[def], "start " + default_key + " cmdline-password=\n") ||
                views()[def][0] == "start " + default_key + " cmdline-password=");

    // A game window opens a second account's tab; its password travels on the pipe only.
    send_command(main, L"OPEN_NEW_ITEM@" + account_json(L"qqfarm", L"10001", L"topsecret-1"));
    const std::string farm_key = "Tencent_qqfarm_qzone_10001_about:blank";
    const pid_t farm = announced_view(farm_key);
    ASSERT_NE(farm, 0);
    EXPECT_EQ(views()[farm][0], "start " + farm_key + " cmdline-password=");
    EXPECT_TRUE(has_line(views()[farm], "secret " + md5("topsecret-1").hex_digest()));
    EXPECT_TRUE(wait_until([&] { return has_line(views()[def], "hide"); }));

    // The same non-repeatable account again only selects its tab; the next command shows it was handled.
    send_command(main, L"OPEN_NEW_ITEM@" + account_json(L"qqfarm", L"10001", L"topsecret-1"));
    send_command(main, L"OPEN_NEW_ITEM@" + account_json(L"qqpark", L"10002", L"topsecret-2"));
    const std::string park_key = "Tencent_qqpark_qzone_10002_about:blank";
    ASSERT_TRUE(wait_until([&] { return view_of(park_key) != 0; }));
    EXPECT_EQ(views().size(), 3u);
    EXPECT_EQ(all_command_lines().find("topsecret"), std::string::npos);

    // The clock brings the farm tab forward by its key (8-bit text, kind 1).
    const std::string clock_text = "WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_10001";
    const auto shows_before = shows_of(farm);
    ASSERT_TRUE(platform::send_copydata(main, 0, 1, clock_text.data(), clock_text.size()));
    EXPECT_TRUE(wait_until([&] { return shows_of(farm) > shows_before; }));

    // Resizing the window sends every game window, shown or hidden, the new tab area.
    ASSERT_TRUE(platform::post_message(main, wm_command, 1015));
    EXPECT_TRUE(wait_until([&] {
        for (pid_t p : {def, farm})
            if (!has_line(views()[p], "layout "))
                return false;
        return true;
    }));

    // Sign in and out: the shared entry never holds the password; sign-out closes the user's tabs.
    const fs::path user_entry = fs::path(std::getenv("XDG_DATA_HOME")) / "wendra" / "_userdata" / "shared_user.db";
    send_command(main, L"USER_LOGIN@{ \"id\" : 5, \"username\" : \"wang\", \"email\" : \"w@example.org\", "
                       L"\"create\" : \"\", \"password\" : \"loginpw-9\" }");
    ASSERT_TRUE(wait_until([&] { return slurp(user_entry).find("\"wang\"") != std::string::npos; }));
    EXPECT_EQ(slurp(user_entry).find("loginpw-9"), std::string::npos);
    send_command(main, L"USER_LOGOUT@logout");
    const pid_t park = view_of(park_key);
    EXPECT_TRUE(wait_until([&] { return !alive(farm) && !alive(park); }));
    EXPECT_TRUE(has_line(views()[farm], "destroy"));
    EXPECT_TRUE(alive(def));
    EXPECT_TRUE(wait_until([&] { return slurp(user_entry).find("\"id\" : 0") != std::string::npos; }))
        << slurp(user_entry);

    // A second start brings the first forward and ends at once.
    platform::process second = platform::process::start(img.program(), {});
    EXPECT_EQ(second.wait_for(std::chrono::seconds(20)), std::optional<int>(0));

    // The dialogs open from their commands (and close again on OK).
    for (const auto& dlg : std::vector<std::pair<std::uint64_t, std::string>>{
             {32791, "关于我们"}, {32793, "选项"}, {32790, "升级检测"}}) {
        ASSERT_TRUE(platform::post_message(main, wm_command, dlg.first));
        platform::window_handle box = 0;
        wait_until([&] { return (box = platform::find_window(dlg.second)) != 0; });
        ASSERT_TRUE(box) << dlg.second;
        ASSERT_TRUE(platform::post_message(box, wm_command, 1));
        EXPECT_TRUE(wait_until([&] { return !platform::is_window(box); })) << dlg.second;
    }

    // Hide to tray, the tray's double click, the menus; the clock and the cleaner start from our folder.
    for (std::uint64_t cmd : {1014ull, 1016ull, 1036ull, 50090ull})
        ASSERT_TRUE(platform::post_message(main, wm_command, cmd));
    ASSERT_TRUE(platform::post_message(main, platform::WM_MAIN_TRAY, 128, 0x0203));
    // The clock also started with the program (the default options say so): only a new start counts.
    EXPECT_TRUE(wait_until([&] { return fs::exists(log_dir() / "wen_clock-started"); }));
    fs::remove(log_dir() / "wen_clock-started");
    ASSERT_TRUE(platform::post_message(main, wm_command, 32786));
    ASSERT_TRUE(platform::post_message(main, wm_command, 32785));
    EXPECT_TRUE(wait_until([&] { return fs::exists(log_dir() / "wen_clock-started"); }));
    EXPECT_TRUE(wait_until([&] { return fs::exists(log_dir() / "wen_sweep-started"); }));
    EXPECT_TRUE(platform::send_message(main, platform::WM_NULL));  // still answering
    // The clock and the cleaner ended at once: neither stays a zombie.
    EXPECT_TRUE(wait_until([&] { return zombie_children(wendra.id()).empty(); }))
        << zombie_children(wendra.id()).size() << " zombies";

    // The tray menu's exit ends the program with its identifier, and every game window with it.
    ASSERT_TRUE(platform::post_message(main, wm_command, 32782));
    EXPECT_EQ(finish(), 32782 & 0xFF);
    EXPECT_TRUE(wait_until([&] { return !alive(def); }));

    // No password in any log file either.
    for (fs::recursive_directory_iterator it(std::getenv("XDG_DATA_HOME")), end; it != end; ++it)
        if (fs::is_regular_file(it->path()) && it->path().extension() == ".log") {
            const std::string text = slurp(it->path());
            EXPECT_EQ(text.find("topsecret"), std::string::npos) << it->path();
            EXPECT_EQ(text.find("loginpw"), std::string::npos) << it->path();
        }
}

// A game window that dies (here: killed) loses its tab as a closed one would:
// the built-in tab is shown again, no zombie stays, and the account opens anew.
TEST_F(WendraE2E, AGameWindowThatDiesLosesItsTabAndItsAccountOpensAgain) {
    image img("died");
    const platform::window_handle main = start(img);
    ASSERT_NE(main, 0u);
    const pid_t def = announced_view(default_key);
    ASSERT_NE(def, 0);

    const std::string farm_key = "Tencent_qqfarm_qzone_10001_about:blank";
    const std::wstring farm = L"OPEN_NEW_ITEM@" + account_json(L"qqfarm", L"10001", L"pw");
    send_command(main, farm);
    const pid_t first = announced_view(farm_key);
    ASSERT_NE(first, 0);
    ASSERT_TRUE(wait_until([&] { return has_line(views()[def], "hide"); }));
    const auto shown_before = shows_of(def);

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_TRUE(wait_until([&] { return shows_of(def) > shown_before; })) << "the neighbour tab was not selected";
    EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(first)); })) << "left a zombie";

    send_command(main, farm);
    EXPECT_TRUE(wait_until([&] { return views_of(farm_key).size() == 2; })) << "the account did not open again";
    for (pid_t p : views_of(farm_key))
        if (p != first) {
            EXPECT_TRUE(wait_until([&] { return has_line(views()[p], "announced"); }));
        }

    ASSERT_TRUE(platform::post_message(main, wm_command, 32782));
    EXPECT_EQ(finish(), 32782 & 0xFF);
}

TEST_F(WendraE2E, ClosingCommandIsTheExitCode) {
    image img("exit");
    for (std::uint64_t id : {2ull, 1009ull}) {
        const platform::window_handle main = start(img);
        ASSERT_NE(main, 0u);
        ASSERT_TRUE(platform::post_message(main, wm_command, id));
        // The process keeps the low 8 bits of the identifier.
        EXPECT_EQ(finish(), static_cast<int>(id & 0xFF));
    }
}

TEST_F(WendraE2E, LeftoverGameWindowsOfAKilledRunAreEndedAtTheNextStart) {
    image img("killed");
    start(img);
    const pid_t old_view = announced_view(default_key);
    ASSERT_NE(old_view, 0);
    ASSERT_TRUE(wendra.terminate(std::chrono::seconds(5)));
    ASSERT_TRUE(alive(old_view));

    const platform::window_handle main = start(img);
    EXPECT_TRUE(wait_until([&] { return !alive(old_view); }));
    ASSERT_TRUE(platform::post_message(main, wm_command, 32782));
    EXPECT_EQ(finish(), 32782 & 0xFF);
}

// The text of the main program's main-aspect logs, in whatever files they were collected to.
std::string main_log_text() {
    std::string text;
    for (fs::recursive_directory_iterator it(fs::path(std::getenv("XDG_DATA_HOME")) / "wendra"), end; it != end; ++it)
        if (fs::is_regular_file(it->path()) && it->path().filename().string().rfind("meridia_main", 0) == 0)
            text += slurp(it->path());
    return text;
}

// A desktop ends the program (SIGTERM at logout and shutdown) on the tray menu's "退出" road: its exit code,
// its game windows ended with it, and its log, buffered until then, written with the end line.
TEST_F(WendraE2E, EndSignalQuitsAsTheTrayMenusExitDoes) {
    image img("signal");
    std::ofstream((img.root / "conf" / "log_conf.dat").string())
        << "{ \"auto_flush\" : 0, \"setting\" : { \"main\" : \"debug\" } }";
    start(img);
    const pid_t def = announced_view(default_key);
    ASSERT_NE(def, 0);

    ASSERT_EQ(::kill(wendra.id(), SIGTERM), 0);
    EXPECT_EQ(finish(), 32782 & 0xFF);
    EXPECT_TRUE(wait_until([&] { return !alive(def); })) << "its game window stayed";
    const std::string log = main_log_text();
    const std::size_t started = log.rfind("MERIDIA START");
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_NE(log.find("MERIDIA END", started), std::string::npos) << log;
}

// A file read at start that is nested past JsonCpp's limit is as unreadable as
// any damaged file: the program starts with that record's fallback, shows its
// window and ends on its closing command.
TEST_F(WendraE2E, StartsWhenAFileItReadsAtStartIsNestedTooDeep) {
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    const fs::path user_conf = fs::path(std::getenv("XDG_DATA_HOME")) / "wendra" / "_userconf";
    struct row {
        fs::path file;  // below the image, or absolute
        std::string text;
    };
    const row rows[] = {
        {"conf/system.conf", deep},  // behind a readable system.db, which keeps the window's title
        {"res/datas/urls.dat", deep},
        {user_conf / "user_options.conf", deep},
        {user_conf / "user_options.db", db_encode(deep)},
        {"conf/log_conf.dat", "{\"setting\":" + deep + "}"},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.file.string());
        image img("deep_" + std::to_string(n++));
        if (r.file.filename() == "system.conf")
            std::ofstream((img.root / "conf" / "system.db").string(), std::ios::binary)
                << db_encode(slurp(img.root / "conf" / "system.conf"));
        const fs::path file = r.file.is_absolute() ? r.file : img.root / r.file;
        fs::create_directories(file.parent_path());
        std::ofstream(file.string(), std::ios::binary) << r.text;
        const platform::window_handle main = start(img);
        ASSERT_NE(main, 0u);
        ASSERT_TRUE(platform::post_message(main, wm_command, 2));
        EXPECT_EQ(finish(), 2);
        fs::remove_all(user_conf);
    }
}

// On a screen smaller than the main window (its work area 1280 by 696 above the tray's 24 pixels).
class SmallScreenE2E : public WendraE2E {};

std::string describe(const std::optional<platform::gui::rect>& r) {
    if (!r)
        return "not on screen";
    return std::to_string(r->left) + "," + std::to_string(r->top) + " " + std::to_string(r->width()) + "x" +
           std::to_string(r->height());
}

bool lies_in(const std::optional<platform::gui::rect>& inner, const platform::gui::rect& outer) {
    return inner && inner->left >= outer.left && inner->top >= outer.top && inner->right <= outer.right &&
           inner->bottom <= outer.bottom;
}

// The main window lies on the screen and lays out for the size it has: its game window ends inside it, and
// a drag of its bottom edge sizes it, the game window following.
TEST_F(SmallScreenE2E, MainWindowLiesOnTheScreenHoldsItsGameWindowAndItsBottomEdgeSizesIt) {
    ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
    const platform::gui::rect area = platform::gui::screen_work_area();
    ASSERT_LT(area.height(), 740) << "the desktop is not smaller than the main window";
    image img("small");
    const platform::window_handle main = start(img);
    ASSERT_NE(main, 0u);
    const pid_t view = announced_view(default_key);
    ASSERT_NE(view, 0);

    std::optional<platform::gui::rect> window, page;
    auto read = [&] {
        window = gui_test::titled_window_place(title);
        page = gui_test::titled_window_place("WENDRA_NAVI");
    };
    EXPECT_TRUE(gui_test::run_until([&] {
        read();
        return window && lies_in(window, area) && lies_in(page, *window);
    })) << "work area " << describe(area) << ", main window " << describe(window) << ", game window "
        << describe(page);
    ASSERT_TRUE(window && page);
    // Placed on the screen from the start, the window never told its game window of more room than it has.
    const std::vector<std::string> seen = views()[view];
    for (const std::string& line : seen) {
        if (line.rfind("layout ", 0) == 0) {
            EXPECT_EQ(line, "layout " + std::to_string(page->width()) + " " + std::to_string(page->height()));
        }
    }

    // The bottom edge, held and drawn 60 pixels up, where the window manager settled the window. The window manager
    // takes the resize over when its request arrives: the hand wiggles at its last place now and then until the
    // window follows.
    platform::gui::rect settled;
    ASSERT_TRUE(gui_test::settled_place([&] { return gui_test::titled_window_place(title); }, &settled));
    read();
    ASSERT_TRUE(window && page);
    const platform::gui::rect before = *window, page_before = *page;
    const int x = (before.left + before.right) / 2, y = before.bottom - 2;
    gui_test::move_pointer(x, y);
    gui_test::press_button(1);
    for (int step = 1; step <= 6; ++step)
        gui_test::move_pointer(x, y - step * 10);
    auto wiggled = std::chrono::steady_clock::now();
    const bool sized = gui_test::run_until([&] {
        read();
        if (window && window->height() == before.height() - 60)
            return true;
        if (std::chrono::steady_clock::now() - wiggled < std::chrono::milliseconds(100))
            return false;
        wiggled = std::chrono::steady_clock::now();
        gui_test::move_pointer(x, y - 59);
        gui_test::move_pointer(x, y - 60);
        return false;
    });
    gui_test::release_button(1);
    EXPECT_TRUE(sized) << "from " << describe(before) << " to " << describe(window);
    EXPECT_TRUE(gui_test::run_until([&] {
        read();
        return lies_in(page, *window) && page->height() == page_before.height() - 60;
    })) << "main window " << describe(window) << ", game window " << describe(page) << ", before "
        << describe(page_before);

    ASSERT_TRUE(platform::post_message(main, wm_command, 32782));
    EXPECT_EQ(finish(), 32782 & 0xFF);
}

#ifdef WENDRA_HAS_REAL_VIEW
// The process of the installation's own game window, once one runs (30 s at most), else 0.
pid_t real_view(const image& img) {
    const std::string view_file = (img.root / "Bin" / "wen_view").string();
    pid_t view = 0;
    wait_until([&] {
        for (fs::directory_iterator it("/proc"), end; it != end; ++it) {
            const std::string name = it->path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            boost::system::error_code ec;
            if (fs::read_symlink(it->path() / "exe", ec).string() == view_file)
                view = std::stoi(name);
        }
        return view != 0;
    }, std::chrono::seconds(30));
    return view;
}

// The keys, one after the other, each pressed and released.
void type_keys(const std::vector<std::vector<std::string>>& keys) {
    for (const auto& k : keys)
        gui_test::press_keys(k);
}

fs::path user_entry() { return fs::path(std::getenv("XDG_DATA_HOME")) / "wendra" / "_userdata" / "shared_user.db"; }

// The sign-in the account page's form makes from the keys its tests type: 用户编号 427, 用户名 ann.
bool signed_in_as_427() {
    const std::string entry = slurp(user_entry());
    return entry.find("\"id\" : 427") != std::string::npos && entry.find("\"ann\"") != std::string::npos;
}

// Waits until the account page has shown its form (its blue buttons are drawn below its blue heading) and the main
// window, which gives its page the keyboard as it shows it, has the keyboard; answers the page's place on the screen.
std::optional<platform::gui::rect> account_form_shown() {
    std::optional<platform::gui::rect> page;
    const bool shown = gui_test::run_until([&] {
        page = gui_test::titled_window_place("WENDRA_NAVI");
        if (!page || !gui_test::input_focus_within(title))
            return false;
        const std::vector<std::uint32_t> below =
            gui_test::screen_pixels({page->left, page->top + 60, page->right, page->bottom});
        return std::find(below.begin(), below.end(), 0x2F7FD1u) != below.end();
    }, 90000);
    return shown ? page : std::nullopt;
}

// A point inside the account page's 用户编号 field, right of the few digits its tests type: in the middle of the
// page's centred column, 203 below the page's top.
std::pair<int, int> user_number_field(const platform::gui::rect& page) {
    return {(page.left + page.right) / 2 - 281, page.top + 203};
}

// Whether the account page's field at this point shows, through the page itself, that it has the keyboard: the
// page draws a field's border in its blue only while the field is the focused one of a page that has the keyboard
// (the border lies less than 20 pixels above the point; otherwise it is grey, and the field's text black or grey).
bool field_has_keyboard(std::pair<int, int> at) {
    const std::vector<std::uint32_t> above = gui_test::screen_pixels({at.first, at.second - 20, at.first + 1, at.second});
    return std::find(above.begin(), above.end(), 0x2F7FD1u) != above.end();
}

void WendraE2E::start_account_page(const std::string& name, platform::window_handle& main, pid_t& view) {
    ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
    const image img(name, true, true);
    main = start(img);
    ASSERT_NE(main, 0u);
    view = real_view(img);
    ASSERT_NE(view, 0);
    ASSERT_TRUE(account_form_shown()) << "the account page did not show its form with the keyboard";
}

// The product's own game window in place of the stand-in.
TEST_F(WendraE2E, RealGameWindowStartsPairsAndEndsWithTheProgram) {
    if (!fs::exists(fs::path(std::getenv("WENDRA_BINARY_DIR")) / "Bin" / "wen_view"))
        GTEST_SKIP() << "wen_view is not built";
    image img("real", true, true);
    const platform::window_handle main = start(img);
    ASSERT_NE(main, 0u);
    const pid_t view = real_view(img);
    ASSERT_NE(view, 0);
    // Its window exists and belongs to it; its command line carries no password.
    platform::window_handle navi = 0;
    ASSERT_TRUE(wait_until([&] { return (navi = platform::find_window("WENDRA_NAVI")) != 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(platform::window_process_id(navi), std::optional<pid_t>(view));
    const std::string cmdline = slurp("/proc/" + std::to_string(view) + "/cmdline");
    EXPECT_NE(cmdline.find("\"password\" : \"\""), std::string::npos) << cmdline;

    ASSERT_TRUE(platform::post_message(main, wm_command, 32782));
    EXPECT_EQ(finish(), 32782 & 0xFF);
    EXPECT_TRUE(wait_until([&] { return !alive(view); }));
}

// Keys typed in a page are the page's: Esc in the account page's 用户编号 field leaves the program, its game window
// and the page as they were, and the keys after it still go into the field (the sign-in they make is the proof).
// Hidden to the tray and brought back, the main window still gives Esc to the page.
TEST_F(WendraE2E, EscTypedInTheAccountPageStaysWithThePage) {
    if (!fs::exists(fs::path(std::getenv("WENDRA_BINARY_DIR")) / "Bin" / "wen_view"))
        GTEST_SKIP() << "wen_view is not built";
    platform::window_handle main = 0;
    pid_t view = 0;
    ASSERT_NO_FATAL_FAILURE(start_account_page("keys", main, view));
    // An answer to a message sent after keys: the main window's loop came past them (false: the program ended).
    auto handled = [&] { return bool(platform::send_message(main, platform::WM_NULL)); };

    // Tab into 用户编号: "42", Esc, "7"; Tab into 用户名: "ann", Enter.
    type_keys({{"Tab"}, {"4"}, {"2"}, {"Escape"}, {"7"}, {"Tab"}, {"a"}, {"n"}, {"n"}, {"Return"}});
    gui_test::run_until([&] { return signed_in_as_427() || ended(); }, 20000);
    ASSERT_FALSE(ended()) << "Esc in the page ended the main program with " << *wendra.wait_for({});
    EXPECT_TRUE(signed_in_as_427()) << slurp(user_entry());

    // "-" hides the window to the tray, the tray's double click brings it back: Esc is the page's again.
    ASSERT_TRUE(platform::post_message(main, wm_command, 1014));
    ASSERT_TRUE(gui_test::run_until([&] { return !gui_test::titled_window_place(title); }));
    ASSERT_TRUE(platform::post_message(main, platform::WM_MAIN_TRAY, 128, 0x0203));
    ASSERT_TRUE(gui_test::run_until([&] { return gui_test::input_focus_within(title); }));
    type_keys({{"Escape"}});
    EXPECT_TRUE(handled()) << "Esc after the restore ended the main program with "
                           << wendra.wait_for(std::chrono::seconds(5)).value_or(-1);
    EXPECT_TRUE(alive(view)) << "its game window ended";
    EXPECT_TRUE(gui_test::titled_window_place("WENDRA_NAVI").has_value()) << "the page is no longer shown";
}

// On a desktop that scales every window by 2 the account page fills the main window's page area, which the
// default theme puts 5 units in from the left, below the tab strip at 64 and 7 and 8 units in from the right and
// the bottom, and shows there whole, to the area's bottom right corner. Keys typed go into its fields. (Dense*: on
// the test desktop of 2560x1600 with GDK_SCALE=2.)
class DenseWendraE2E : public WendraE2E {};

TEST_F(DenseWendraE2E, AccountPageFillsItsAreaAndTakesTheKeys) {
    if (!fs::exists(fs::path(std::getenv("WENDRA_BINARY_DIR")) / "Bin" / "wen_view"))
        GTEST_SKIP() << "wen_view is not built";
    ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
    const char* scale_text = std::getenv("GDK_SCALE");
    const int scale = scale_text ? std::atoi(scale_text) : 1;
    ASSERT_EQ(scale, 2) << "a desktop that scales windows by 2";
    platform::window_handle main = 0;
    pid_t view = 0;
    ASSERT_NO_FATAL_FAILURE(start_account_page("dense", main, view));
    const auto page = account_form_shown();
    ASSERT_TRUE(page);
    const auto window = gui_test::titled_window_place(title);
    ASSERT_TRUE(window);
    EXPECT_EQ(*page, (platform::gui::rect{window->left + 5 * scale, window->top + 64 * scale,
                                          window->right - 7 * scale, window->bottom - 8 * scale}))
        << "the main window at " << window->left << "," << window->top << " " << window->width() << "x"
        << window->height();
    // The page's background, below its heading at its left edge, shows in its bottom right corner too.
    const std::uint32_t background = gui_test::screen_pixel(page->left + 4 * scale, page->top + 60 * scale);
    const platform::gui::rect corner{page->right - 4 * scale, page->bottom - 4 * scale, page->right, page->bottom};
    EXPECT_TRUE(gui_test::run_until([&] {
        const std::vector<std::uint32_t> seen = gui_test::screen_pixels(corner);
        return !seen.empty() && std::all_of(seen.begin(), seen.end(), [&](std::uint32_t p) { return p == background; });
    })) << "the page's bottom right corner does not show its background " << std::hex << background;

    type_keys({{"Tab"}, {"4"}, {"2"}, {"7"}, {"Tab"}, {"a"}, {"n"}, {"n"}, {"Return"}});
    EXPECT_TRUE(gui_test::run_until(signed_in_as_427, 20000)) << "the keys did not reach the page's fields";
}

// A click on the title bar's 口 leaves the keys with the page: in the account page's 用户编号 field "4", then 口
// twice (maximised and back), then "2", Esc, "7": the field has them all (the sign-in they make is the proof), and
// the program, its game window and the page stay.
TEST_F(WendraE2E, KeysTypedAfterAClickOnTheTitleBarsMaximiseButtonStayWithThePage) {
    if (!fs::exists(fs::path(std::getenv("WENDRA_BINARY_DIR")) / "Bin" / "wen_view"))
        GTEST_SKIP() << "wen_view is not built";
    platform::window_handle main = 0;
    pid_t view = 0;
    ASSERT_NO_FATAL_FAILURE(start_account_page("maximise_keys", main, view));

    type_keys({{"Tab"}, {"4"}});
    for (const char* step : {"maximised", "restored"}) {
        platform::gui::rect was;
        ASSERT_TRUE(gui_test::settled_place([&] { return gui_test::titled_window_place(title); }, &was));
        // The default theme's 口: 26 by 22 pixels, 58 from the window's right edge and 5 below its top. As a hand
        // does, the pointer goes onto it and the click follows once it lights up: the program has then taken in
        // every event before the pointer's, the window manager's word that the window is maximised among them.
        ASSERT_TRUE(gui_test::click_when_lit(was.right - 45, was.top + 16, was.right - 55, was.top + 8))
            << "口 did not light up under the pointer before the window was " << step;
        EXPECT_TRUE(gui_test::run_until([&] {
            const auto now = gui_test::titled_window_place(title);
            return now && !(*now == was);
        })) << "the main window was not " << step;
    }
    // The keys go once the page itself shows its field still has the keyboard.
    ASSERT_TRUE(gui_test::run_until([&] {
        const auto now = gui_test::titled_window_place("WENDRA_NAVI");
        return now && gui_test::input_focus_within(title) && field_has_keyboard(user_number_field(*now));
    }, gui_test::page_load_ms)) << "the page's field lost the keyboard";
    type_keys({{"2"}, {"Escape"}, {"7"}, {"Tab"}, {"a"}, {"n"}, {"n"}, {"Return"}});
    gui_test::run_until([&] { return signed_in_as_427() || ended(); }, 20000);
    ASSERT_FALSE(ended()) << "Esc after the clicks on 口 ended the main program with " << *wendra.wait_for({});
    EXPECT_TRUE(signed_in_as_427()) << "the field did not get every key: " << slurp(user_entry());
    EXPECT_TRUE(alive(view)) << "its game window ended";
    EXPECT_TRUE(gui_test::titled_window_place("WENDRA_NAVI").has_value()) << "the page is no longer shown";
}

// Shift+Tab off the account page's first field, 用户编号, takes the keyboard to the title bar's ✕; a click back into
// the field gives the page every key typed after it, the first one too, also once the page has handled more keys
// than the view keeps notes of: "4", a long 用户名, Shift+Tab twice, the click, "27", then "ann" over the long name
// sign in as 427.
TEST_F(WendraE2E, TheFirstKeyAfterTabOffThePageAndAClickBackIntoItsFieldReachesThePage) {
    if (!fs::exists(fs::path(std::getenv("WENDRA_BINARY_DIR")) / "Bin" / "wen_view"))
        GTEST_SKIP() << "wen_view is not built";
    platform::window_handle main = 0;
    pid_t view = 0;
    ASSERT_NO_FATAL_FAILURE(start_account_page("tab_off_keys", main, view));
    const auto page = account_form_shown();
    ASSERT_TRUE(page);
    const auto window = gui_test::titled_window_place(title);
    ASSERT_TRUE(window);
    const auto field = user_number_field(*page);

    type_keys({{"Tab"}});
    ASSERT_TRUE(gui_test::run_until([&] { return field_has_keyboard(field); }, gui_test::page_load_ms))
        << "Tab did not take the keyboard into 用户编号";
    type_keys({{"4"}, {"Tab"}});
    ASSERT_TRUE(gui_test::run_until([&] { return !field_has_keyboard(field); }, gui_test::page_load_ms))
        << "Tab did not take the keyboard on to 用户名";
    // In 用户名 more keys than the view keeps notes of, each of them handled by the page (letters and digits in
    // turn: the same key again comes only after many others, as a hand types), and Shift+Tab back to 用户编号.
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::vector<std::string>> keys;
    for (int i = 0; i < 140; ++i)
        keys.push_back({std::string(1, letters[i % letters.size()])});
    keys.push_back({"Shift_L", "Tab"});
    type_keys(keys);
    ASSERT_TRUE(gui_test::run_until([&] { return field_has_keyboard(field); }, gui_test::page_load_ms))
        << "Shift+Tab did not take the keyboard back to 用户编号";
    // The default theme's ✕, 26 by 22 pixels 6 from the window's right edge and 5 below its top, shows its focus
    // look; it goes again once the click gave the page the keyboard.
    const int lit_x = window->right - 28, lit_y = window->top + 10;
    const std::uint32_t unlit = gui_test::screen_pixel(lit_x, lit_y);
    type_keys({{"Shift_L", "Tab"}});
    ASSERT_TRUE(gui_test::run_until([&] {
        return gui_test::screen_pixel(lit_x, lit_y) != unlit && !field_has_keyboard(field);
    }, gui_test::page_load_ms)) << "Shift+Tab did not take the keyboard off the page to ✕";
    // The first key goes once the page itself shows that the click gave its field the keyboard.
    gui_test::click(field.first, field.second);
    ASSERT_TRUE(gui_test::run_until([&] {
        return gui_test::screen_pixel(lit_x, lit_y) == unlit && field_has_keyboard(field);
    }, gui_test::page_load_ms)) << "the click into the field did not give it the keyboard";
    type_keys({{"2"}, {"7"}, {"Tab"}, {"a"}, {"n"}, {"n"}, {"Return"}});
    EXPECT_TRUE(gui_test::run_until(signed_in_as_427, 20000)) << "the field did not get every key: " << slurp(user_entry());
}
#endif

// With three tabs the page of the selected one, not the first, has the keys again after "-" hid the window to the
// tray and the tray's double click brought it back.
TEST_F(WendraE2E, TheSelectedTabsPageHasTheKeysAfterARestoreFromTheTray) {
    ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
    image img("restore_keys");
    const platform::window_handle main = start(img);
    ASSERT_NE(main, 0u);
    const pid_t def = announced_view(default_key);
    ASSERT_NE(def, 0);
    const std::string farm_key = "Tencent_qqfarm_qzone_10001_about:blank";
    send_command(main, L"OPEN_NEW_ITEM@" + account_json(L"qqfarm", L"10001", L"pw-1"));
    const pid_t farm = announced_view(farm_key);
    ASSERT_NE(farm, 0);
    send_command(main, L"OPEN_NEW_ITEM@" + account_json(L"qqpark", L"10002", L"pw-2"));
    const pid_t park = announced_view("Tencent_qqpark_qzone_10002_about:blank");
    ASSERT_NE(park, 0);
    // The clock's command selects the middle tab.
    const std::string clock_text = "WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_10001";
    const auto shows_before = shows_of(farm);
    ASSERT_TRUE(platform::send_copydata(main, 0, 1, clock_text.data(), clock_text.size()));
    ASSERT_TRUE(wait_until([&] { return shows_of(farm) > shows_before; }));

    ASSERT_TRUE(platform::post_message(main, wm_command, 1014));
    ASSERT_TRUE(gui_test::run_until([&] { return !gui_test::titled_window_place(title); }));
    ASSERT_TRUE(platform::post_message(main, platform::WM_MAIN_TRAY, 128, 0x0203));
    ASSERT_TRUE(gui_test::run_until([&] { return gui_test::input_focus_within(title); }));
    auto keys_of = [](pid_t p) {
        const std::vector<std::string> lines = views()[p];
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("key ", 0) == 0; });
    };
    gui_test::press_keys({"k"});
    EXPECT_TRUE(wait_until([&] { return has_line(views()[farm], "key 75"); })) << "the selected tab's page got no key";
    EXPECT_EQ(keys_of(def), 0) << "the first tab's page got the key";
    EXPECT_EQ(keys_of(park), 0) << "the last tab's page got the key";
}

#ifdef WENDRA_HAS_REAL_VIEW
// What the main window shows in its page area: the account page's form (its blue buttons below its blue heading),
// another of our pages (a blue heading and nothing of that blue below it), or neither (none shown, or not drawn yet).
enum class page_shown { none, account_form, other };
page_shown page_on_screen() {
    const auto page = gui_test::titled_window_place("WENDRA_NAVI");
    if (!page)
        return page_shown::none;
    const std::vector<std::uint32_t> below = gui_test::screen_pixels({page->left, page->top + 60, page->right, page->bottom});
    if (std::find(below.begin(), below.end(), 0x2F7FD1u) != below.end())
        return page_shown::account_form;
    return gui_test::screen_pixel(page->left + 4, page->top + 10) == 0x2F7FD1u ? page_shown::other : page_shown::none;
}

// Shift+Tab off the account page's 用户编号 field takes the keyboard to the title bar's ✕; a click on the farm tab and
// one back on the Wendra tab show the account page again, and the keys typed then are the field's: "427", Tab, "ann",
// Enter sign in as 427.
TEST_F(WendraE2E, TheAccountPageHasTheKeysAfterATabSwitchFromATitleBarButton) {
    if (!fs::exists(fs::path(std::getenv("WENDRA_BINARY_DIR")) / "Bin" / "wen_view"))
        GTEST_SKIP() << "wen_view is not built";
    platform::window_handle main = 0;
    pid_t view = 0;
    ASSERT_NO_FATAL_FAILURE(start_account_page("tab_switch_keys", main, view));
    const auto window = gui_test::titled_window_place(title);
    ASSERT_TRUE(window);
    // The default theme's tabs: 150 by 28 pixels, 2 apart, from 4,36 in the window.
    const int tab_y = window->top + 50, wendra_tab_x = window->left + 79, farm_tab_x = window->left + 231;

    // The farm tab opens selected; a click on the Wendra tab shows the account page again.
    send_command(main, L"OPEN_NEW_ITEM@" + account_json(L"qqfarm", L"10001", L"pw-1"));
    ASSERT_TRUE(gui_test::run_until([] { return page_on_screen() == page_shown::other; }, gui_test::page_load_ms))
        << "the farm tab's page was not shown";
    gui_test::click(wendra_tab_x, tab_y);
    ASSERT_TRUE(account_form_shown()) << "a click on the Wendra tab did not show the account page with the keyboard";

    type_keys({{"Tab"}});
    // The default theme's ✕, 26 by 22 pixels 6 from the window's right edge and 5 below its top, shows its focus look.
    const int lit_x = window->right - 28, lit_y = window->top + 10;
    const std::uint32_t unlit = gui_test::screen_pixel(lit_x, lit_y);
    type_keys({{"Shift_L", "Tab"}});
    ASSERT_TRUE(gui_test::run_until([&] { return gui_test::screen_pixel(lit_x, lit_y) != unlit; }))
        << "Shift+Tab did not take the keyboard off the page to ✕";

    gui_test::click(farm_tab_x, tab_y);
    ASSERT_TRUE(gui_test::run_until([] { return page_on_screen() == page_shown::other; }))
        << "a click on the farm tab did not show its page";
    gui_test::click(wendra_tab_x, tab_y);
    ASSERT_TRUE(account_form_shown()) << "a click back on the Wendra tab did not show the account page with the keyboard";
    type_keys({{"4"}, {"2"}, {"7"}, {"Tab"}, {"a"}, {"n"}, {"n"}, {"Return"}});
    EXPECT_TRUE(gui_test::run_until(signed_in_as_427, 20000)) << "the field did not get the keys: " << slurp(user_entry());
}

// What the main window shows of its keyboard focus: its page, and its title band with the buttons.
struct window_look {
    std::vector<std::uint32_t> page, title;
};

// Two pictures of one place show the same thing: apart from the shading of rounded edges, they differ in a text
// caret's few pixels at the most.
bool same_picture(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size())
        return false;
    auto apart = [](std::uint32_t x, std::uint32_t y) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((x >> shift) & 0xFF) - int((y >> shift) & 0xFF)) > 32)
                return true;
        return false;
    };
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ += apart(a[i], b[i]);
    return differ < 40;
}
bool same_look(const window_look& a, const window_look& b) {
    return same_picture(a.page, b.page) && same_picture(a.title, b.title);
}

// A walk by Tab round the main window: its page's controls, then the title bar's 6 buttons, round and round; each
// stop is known by what the window shows (a focused control of the page draws its focus, a focused button its ring).
class tab_walk {
public:
    // The page's controls, in order, at this place on the screen, in the main window at that place.
    tab_walk(std::vector<std::string> page_stops, const platform::gui::rect& page, const platform::gui::rect& window)
        : stops_(std::move(page_stops)), in_page_(stops_.size()), page_(page),
          band_{window.left, window.top, window.right, window.top + 30} {
        for (const char* b : {"the cleaner's button", "the clock's button", "≡", "-", "口", "✕"})
            stops_.push_back(b);
        // The pointer on the window's frame, where it lights nothing.
        gui_test::move_pointer(window.left + 2, window.bottom - 2);
    }

    window_look look() const { return {gui_test::screen_pixels(page_), gui_test::screen_pixels(band_)}; }
    const window_look& stop(std::size_t i) const { return seen_[i]; }
    const window_look& none() const { return none_; }
    std::size_t in_page() const { return in_page_; }

    // Round one, from where nothing has the keyboard: each Tab shows its own stop focused and nothing else, the
    // page's in the page and the title bar's in the title bar; the first is the page's first.
    ::testing::AssertionResult first_round() {
        // Before the first key, the window as it shows with nothing focused: once it has held still for 300 ms.
        none_ = look();
        gint64 still_since = g_get_monotonic_time();
        if (!gui_test::run_until([&] {
                const window_look now = look();
                if (!same_look(now, none_))
                    none_ = now, still_since = g_get_monotonic_time();
                return g_get_monotonic_time() - still_since > 300000;
            }))
            return ::testing::AssertionFailure() << "the page did not hold still";
        for (std::size_t i = 0; i < stops_.size(); ++i) {
            gui_test::press_keys({"Tab"});
            const bool page_stop = i < in_page_;
            window_look now;
            const bool new_stop = gui_test::run_until([&] {
                now = look();
                if (same_picture(now.page, none_.page) == page_stop || same_picture(now.title, none_.title) != page_stop)
                    return false;
                return std::none_of(seen_.begin(), seen_.end(), [&](const window_look& s) { return same_look(now, s); });
            }, 10000);
            if (!new_stop)
                return ::testing::AssertionFailure() << "Tab " << i + 1 << " did not take the keyboard to " << stops_[i]
                                                     << " alone: the window shows " << shown(now);
            seen_.push_back(now);
        }
        return ::testing::AssertionSuccess();
    }

    // A round by this key (Tab or Shift+Tab) from stop `from`, each stop as round one showed it.
    ::testing::AssertionResult round(const std::vector<std::string>& key, std::size_t from) {
        const std::size_t count = stops_.size();
        const std::size_t step = key.back() == "Tab" && key.size() == 1 ? 1 : count - 1;
        for (std::size_t n = 0; n < count; ++n)
            if (auto reached = to(key, from = (from + step) % count); !reached)
                return reached;
        return ::testing::AssertionSuccess();
    }

    // The key once, to stop `i`.
    ::testing::AssertionResult to(const std::vector<std::string>& key, std::size_t i) {
        gui_test::press_keys(key);
        window_look now;
        if (gui_test::run_until([&] { return same_look(now = look(), seen_[i]); }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (key.size() > 1 ? "Shift+Tab" : "Tab") << " did not reach "
                                             << stops_[i] << ": the window shows " << shown(now);
    }

private:
    // Which stop the window shows, or "nothing focused".
    std::string shown(const window_look& now) const {
        for (std::size_t j = 0; j < seen_.size(); ++j)
            if (same_look(now, seen_[j]))
                return stops_[j];
        return same_look(now, none_) ? "nothing focused" : "something else";
    }

    std::vector<std::string> stops_;
    std::size_t in_page_;
    platform::gui::rect page_, band_;
    window_look none_;
    std::vector<window_look> seen_;
};

// Tab and Shift+Tab walk the whole main window round and round, one press a stop: on the signed-out account page,
// from 用户编号, the page's 8 controls and the title bar's 6 buttons. Tab from the title bar's last button gives the
// page its first control and Shift+Tab from its first button the page's last, with no stop that shows nothing. The
// field Tab left has the keyboard again after a tab switch back.
TEST_F(WendraE2E, TabAndShiftTabWalkTheWholeWindowRoundAndRound) {
    if (!fs::exists(fs::path(std::getenv("WENDRA_BINARY_DIR")) / "Bin" / "wen_view"))
        GTEST_SKIP() << "wen_view is not built";
    platform::window_handle main = 0;
    pid_t view = 0;
    ASSERT_NO_FATAL_FAILURE(start_account_page("tab_walk", main, view));
    const auto page = account_form_shown();
    ASSERT_TRUE(page);
    const auto window = gui_test::titled_window_place(title);
    ASSERT_TRUE(window);
    tab_walk walk({"用户编号", "用户名", "登录", "QQ号", "QQ密码", "昵称", "the check box", "保存帐号"}, *page, *window);
    ASSERT_TRUE(walk.first_round());
    const std::size_t last = walk.in_page() + 5;
    ASSERT_TRUE(walk.round({"Tab"}, last));
    ASSERT_TRUE(walk.round({"Shift_L", "Tab"}, last));

    // Tab from 用户编号 to 保存帐号 and on to the cleaner's button; a farm tab, and a click back on the Wendra tab:
    // 保存帐号 has the keyboard again.
    ASSERT_TRUE(walk.to({"Tab"}, 0));
    ASSERT_TRUE(field_has_keyboard(user_number_field(*page))) << "the page's first stop is not 用户编号";
    for (std::size_t i = 1; i <= walk.in_page(); ++i)
        ASSERT_TRUE(walk.to({"Tab"}, i));
    send_command(main, L"OPEN_NEW_ITEM@" + account_json(L"qqfarm", L"10001", L"pw-1"));
    ASSERT_TRUE(gui_test::run_until([] { return page_on_screen() == page_shown::other; }, gui_test::page_load_ms))
        << "the farm tab's page was not shown";
    // The default theme's tabs: 150 by 28 pixels, 2 apart, from 4,36 in the window.
    gui_test::click(window->left + 79, window->top + 50);
    gui_test::move_pointer(window->left + 2, window->bottom - 2);
    EXPECT_TRUE(gui_test::run_until([&] {
        const window_look now = walk.look();
        return same_picture(now.page, walk.stop(walk.in_page() - 1).page) && same_picture(now.title, walk.none().title);
    }, gui_test::page_load_ms)) << "保存帐号 does not have the keyboard after the tab switch back";
}

#endif

}  // namespace
