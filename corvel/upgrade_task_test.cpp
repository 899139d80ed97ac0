/*
 * Tests the upgrade task against a local test server inside a temporary world of folders. Each
 * test routes a version reply and package archives, runs one task over a fresh version record and
 * then checks the installed files, the version files, the two neo signals counted by upgrade_world
 * and the hidden folders left behind. A table test checks that each kind of failure leaves the
 * installation unchanged. Further tests cover the archive entries unzip refuses, the command line
 * unzip logs, and stop_clock_tool against a real helper program and a foreign window.
 */
#include "corvel/upgrade_task.h"

#include <sys/stat.h>

#include <atomic>
#include <sstream>

#include <boost/core/null_deleter.hpp>
#include <boost/process.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <gtest/gtest.h>

#include "base/neo.h"
#include "text/text_utls.h"
#include "context/context.h"
#include "platform/endpoint.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/shared_handle.h"
#include "corvel/update_test_support.h"
#include "corvel/version_check.h"
#include "corvel/zip_utls.h"

namespace {

using namespace update_test;

std::string clock_program(const std::string& version, const std::string& tail) {
    // The fake program is the marker text with its version, a NUL byte and then the tail; the
    // tests compare these bytes exactly.
    const std::string marker = "ELF@(#)WENDRA_FILE_VERSION=" + version;
    return marker + std::string(1, '\0') + tail;
}

// A version reply naming the packages of the world's origin.
std::string versions(world& w, const std::string& knowledge, const std::string& clock) {
    std::string data = "{";
    if (!knowledge.empty())
        data += "\\\"knowledge_ver\\\":\\\"" + knowledge + "\\\",\\\"knowledge_url\\\":\\\"" + w.server->url("/k.7z") + "\\\"";
    if (!clock.empty())
        data += std::string(knowledge.empty() ? "" : ",") + "\\\"clock_ver\\\":\\\"" + clock +
                "\\\",\\\"clock_url\\\":\\\"" + w.server->url("/c.7z") + "\\\"";
    return "{\"result\":\"true\",\"data\":\"" + data + "}\"}";
}

struct upgrade_world {
    world w;
    // The work temp folder of this world; the clock unpack folder is expected here.
    fs::path temp = w.xdg / "wendra" / "_userdata" / "_temp";
    // Atomic because the signals are counted from whatever thread runs the task.
    std::atomic<int> done{0}, failed{0};
    boost::signals2::scoped_connection c1{neo::ins()->sig_upgrade_done.connect([this](int*) { ++done; })};
    boost::signals2::scoped_connection c2{neo::ins()->sig_upgrade_failed.connect([this](int*) { ++failed; })};

    void serve_archive(const std::string& path, const std::map<std::string, std::string>& entries) {
        const fs::path file = w.root / ("pkg" + path);
        make_archive(file, entries);
        w.route_body(path, get(file));
    }
    // Runs one upgrade over a fresh version record; answers the task's result.
    bool run_upgrade() {
        // A fresh record for each run keeps versions read by one run from leaking into the next.
        version_info rec(w.update_env());
        return wdra::upgrade_task(w.update_env(), &rec).execute(nullptr);
    }
    // Hidden folders left beside the targets by an unpack or a swap.
    int leftovers() const {
        // Counts the dot-named entries in the resource and program folders, which is where
        // unique_beside puts its staged and old copies.
        int n = 0;
        for (const fs::path& dir : {w.res, w.bin})
            for (fs::directory_iterator it(dir), end; it != end; ++it)
                n += it->path().filename().string()[0] == '.';
        return n;
    }
};

struct upgrade_fixture : ::testing::Test, upgrade_world {};

TEST_F(upgrade_fixture, knowledge_only_goes_into_its_versioned_folder) {
    w.route_body("/api", versions(w, "1.0.0.5", ""));
    serve_archive("/k.7z", {{"urls.dat", R"({"tv_url": "new"})"}, {"sub/b.txt", "b"}});
    EXPECT_TRUE(run_upgrade());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(get(w.res / "datas_1.0.0.5" / "urls.dat"), R"({"tv_url": "new"})");
    EXPECT_EQ(get(w.res / "datas_1.0.0.5" / "sub" / "b.txt"), "b");
    EXPECT_EQ(get(w.conf / "knowledge_ver.dat"), "1.0.0.5");
    EXPECT_EQ(get(w.conf / "newest_knowledge_ver.dat"), "1.0.0.5");
    // With no clock version named, update_clock answers NONE without making a request.
    EXPECT_TRUE(w.targets("/c.7z").empty());  // the clock had nothing newer
    EXPECT_FALSE(fs::exists(w.bin / "wen_clock"));
    EXPECT_EQ(leftovers(), 0);
    w.reload();
    EXPECT_EQ(w.env().get_game_urls()->tv_url, L"new");
}

TEST_F(upgrade_fixture, a_clock_goes_in_where_none_was_installed) {
    const std::string program = clock_program("2.0.0.1", "new clock");
    w.route_body("/api", versions(w, "", "2.0.0.1"));
    serve_archive("/c.7z", {{"wen_clock", program}});
    EXPECT_TRUE(run_upgrade());
    EXPECT_EQ(get(w.bin / "wen_clock"), program);
    struct stat st {};
    ASSERT_EQ(::stat((w.bin / "wen_clock").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_TRUE(fs::exists(temp / "wen_clock_0.0.0.0" / "wen_clock"));
    EXPECT_EQ(get(w.conf / "newest_clock_ver.dat"), "2.0.0.1");
    EXPECT_FALSE(w.env().is_need_upgrade());
    std::vector<std::string> names;
    for (fs::directory_iterator it(w.bin), end; it != end; ++it)
        names.push_back(it->path().filename().string());
    // Nothing was installed before, so no backup is made.
    EXPECT_EQ(names, std::vector<std::string>{"wen_clock"});  // no backup of nothing
}

TEST_F(upgrade_fixture, an_installed_clock_is_kept_under_its_version) {
    const std::string old = clock_program("1.0.0.1", "old clock");
    put(w.bin / "wen_clock", old);
    // The older backup under the same name is replaced by the program that was installed.
    put(w.bin / "wen_clock_1.0.0.1", "an older backup");
    w.route_body("/api", versions(w, "", "2.0.0.1"));
    serve_archive("/c.7z", {{"wen_clock", clock_program("2.0.0.1", "new clock")}});
    EXPECT_TRUE(run_upgrade());
    EXPECT_EQ(get(w.bin / "wen_clock_1.0.0.1"), old);
    EXPECT_EQ(get(w.bin / "wen_clock"), clock_program("2.0.0.1", "new clock"));
    EXPECT_EQ(leftovers(), 0);
}

// The user data (where the package is unpacked) on one kind of file system,
// the installation on another, as a tmpfs beside a disk.
TEST_F(upgrade_fixture, a_clock_unpacked_on_another_file_system_goes_in) {
    const fs::path other = fs::path("/dev/shm") / fs::unique_path("wendra-upgrade-%%%%%%%%");
    struct stat shm {}, here {};
    // The test is skipped when /dev/shm is missing or lies on the same device as the program
    // folder, since then no cross-file-system copy would occur.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(w.bin.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    fs::create_directories(other);
    fs::create_directories(temp.parent_path());
    // The work temp folder becomes a link into /dev/shm, so the package is unpacked on the other
    // file system.
    fs::create_directory_symlink(other, temp);
    const std::string old = clock_program("1.0.0.1", "old clock");
    put(w.bin / "wen_clock", old);
    w.route_body("/api", versions(w, "", "2.0.0.1"));
    serve_archive("/c.7z", {{"wen_clock", clock_program("2.0.0.1", "new clock")}});
    const bool ok = run_upgrade();
    // The other folder is removed before any check, so a failing expectation does not leave it
    // behind.
    fs::remove_all(other);
    EXPECT_TRUE(ok);
    EXPECT_EQ(get(w.bin / "wen_clock"), clock_program("2.0.0.1", "new clock"));
    EXPECT_EQ(get(w.bin / "wen_clock_1.0.0.1"), old);
}

// Each row builds a fresh world with an old clock installed. The newest knowledge version is read
// before the run so that an unchanged file can be asserted whatever the row set up.
TEST_F(upgrade_fixture, failures_change_nothing_installed) {
    struct row {
        const char* name;
        std::function<void(upgrade_world&)> set_up;
    } rows[] = {
        {"clock 404", [](upgrade_world& f) { f.w.route_body("/api", versions(f.w, "", "2.0.0.1")); }},
        {"corrupt knowledge", [](upgrade_world& f) {
             f.w.route_body("/api", versions(f.w, "1.0.0.5", ""));
             f.w.route_body("/k.7z", "this is no archive");
         }},
        {"escaping entry", [](upgrade_world& f) {
             // Both packages hold an entry that climbs out of the target. The knowledge unpack
             // fails, the clock update still runs and fails too, and x must appear nowhere.
             f.w.route_body("/api", versions(f.w, "1.0.0.5", "2.0.0.1"));
             f.serve_archive("/k.7z", {{"../x", "out"}, {"urls.dat", "{}"}});
             f.serve_archive("/c.7z", {{"../x", "out"}, {"wen_clock", "new"}});
         }},
        {"clock package without the clock", [](upgrade_world& f) {
             f.w.route_body("/api", versions(f.w, "", "2.0.0.1"));
             f.serve_archive("/c.7z", {{"readme", "x"}});
         }},
        {"version text naming a path", [](upgrade_world& f) {
             // The text "../x" is refused before any download.
             f.w.route_body("/api", versions(f.w, "../x", ""));
             f.serve_archive("/k.7z", {{"urls.dat", "{}"}});
         }},
        {"empty reply while an update waits", [](upgrade_world& f) {
             // A pending update is marked while the reply is empty, so fetch_package sees an empty
             // version that is waiting and fails.
             put(f.w.conf / "newest_knowledge_ver.dat", "1.0.0.5");
             f.w.route_body("/api", "");
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        upgrade_world f;
        const std::string old = clock_program("1.0.0.1", "old clock");
        put(f.w.bin / "wen_clock", old);
        r.set_up(f);
        const std::string newest = get(f.w.conf / "newest_knowledge_ver.dat");
        EXPECT_FALSE(f.run_upgrade());
        EXPECT_EQ(f.failed, 1);
        EXPECT_EQ(f.done, 0);
        EXPECT_EQ(get(f.w.bin / "wen_clock"), old);
        EXPECT_FALSE(fs::exists(f.w.conf / "knowledge_ver.dat"));
        EXPECT_EQ(get(f.w.conf / "newest_knowledge_ver.dat"), newest);
        EXPECT_FALSE(fs::exists(f.w.conf / "newest_clock_ver.dat"));
        EXPECT_FALSE(fs::exists(f.w.res / "datas_1.0.0.5"));
        EXPECT_FALSE(fs::exists(f.w.root / "x"));
        EXPECT_FALSE(fs::exists(f.w.res / "x"));
        EXPECT_FALSE(fs::exists(f.temp / "x"));
        EXPECT_EQ(f.leftovers(), 0);
    }
}

TEST_F(upgrade_fixture, a_refused_version_text_fetches_nothing) {
    w.route_body("/api", versions(w, "../x", ""));
    EXPECT_FALSE(run_upgrade());
    EXPECT_TRUE(w.targets("/k.7z").empty());
}

TEST_F(upgrade_fixture, nothing_newer_counts_as_success) {
    w.route_body("/api", R"({"result":"false"})");
    EXPECT_TRUE(run_upgrade());
    EXPECT_EQ(done, 1);
}

TEST_F(upgrade_fixture, an_installation_that_takes_no_files_fails_before_fetching) {
    // A folder nobody can create files in, root included.
    fs::remove_all(w.res);
    // Files cannot be created under /proc/self even by root, so the writability probe fails before
    // any request.
    fs::create_symlink("/proc/self", w.res);
    w.route_body("/api", versions(w, "1.0.0.5", ""));
    serve_archive("/k.7z", {{"urls.dat", "{}"}});
    EXPECT_FALSE(run_upgrade());
    EXPECT_TRUE(w.targets("/k.7z").empty());
    EXPECT_FALSE(fs::exists(w.conf / "knowledge_ver.dat"));
}

// Collects the messages of the records of one logger.
struct log_capture {
    std::ostringstream text;
    boost::shared_ptr<boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>> sink;
    log_capture() {
        namespace sinks = boost::log::sinks;
        auto backend = boost::make_shared<sinks::text_ostream_backend>();
        // null_deleter stops the shared pointer from deleting the stream, which is a member of
        // this object.
        backend->add_stream(boost::shared_ptr<std::ostream>(&text, boost::null_deleter()));
        sink = boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
        // Only the message text is written, so the expected line below carries no time stamp or
        // level.
        sink->set_formatter(boost::log::expressions::stream << boost::log::expressions::smessage);
        boost::log::core::get()->add_sink(sink);
    }
    ~log_capture() { boost::log::core::get()->remove_sink(sink); }
};

TEST_F(upgrade_fixture, unzip_logs_its_command_line) {
    const fs::path archive = w.root / "Pkg" / "K.7z";
    make_archive(archive, {{"a.txt", "a"}});
    unilog_logger logger;
    // The logger is published under "xlog" in the thread context for the duration of the call.
    wdra::thread_context::set(L"xlog", boost::any(&logger));
    log_capture log;
    const fs::path out = w.root / "Out";
    // The archive and output paths contain capitals, and the output path ends in a backslash; the
    // expected line shows the case kept and the separator written as a slash.
    EXPECT_TRUE(zip_utls::unzip(extractor_command(), wide(archive), wide(out) + L"\\"));
    wdra::thread_context::remove(L"xlog");
    EXPECT_EQ(get(out / "a.txt"), "a");
    // Only the start of the capture is compared, so later records do not matter.
    const std::string line = "[dbg: zip_utls::unzip] : zip_dir cmd:\"/usr/bin/7zr\" x \"" + archive.string() +
                             "\"  -o\"" + out.string() + "/\" -y\n";
    EXPECT_EQ(log.text.str().substr(0, line.size()), line);
}

TEST(zip_utls, entries_that_may_not_be_unpacked) {
    struct row {
        zip_utls::entry e;
        const char* why;
    } rows[] = {
        {{"a/b.txt", "A -rw-r--r--", ""}, ""},
        {{"sub", "D drwxr-xr-x", ""}, ""},
        {{"a..b", "A", ""}, ""},
        {{"/etc/passwd", "A -rw-r--r--", ""}, "an absolute path"},
        {{"\\x", "A", ""}, "an absolute path"},
        {{"C:x", "A", ""}, "an absolute path"},
        {{"../x", "A -rw-r--r--", ""}, "a \"..\" in the path"},
        {{"a/../../x", "A", ""}, "a \"..\" in the path"},
        {{"a\\..\\x", "A", ""}, "a \"..\" in the path"},
        {{"link", "A lrwxrwxrwx", ""}, "a link"},
        {{"link", "AL", ""}, "a link"},
        {{"link", "A", "/etc"}, "a link"},
        {{"fifo", "A prw-r--r--", ""}, "not a file or folder"},
        {{"", "A", ""}, "an entry without a name"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.e.path);
        EXPECT_EQ(zip_utls::refusal(r.e), r.why);
    }
}

TEST(zip_utls, a_link_in_an_archive_is_refused_before_unpacking) {
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("zl-%%%%%%%%");
    fs::create_directories(dir / "src");
    fs::create_symlink("/etc/hostname", dir / "src" / "link");
    const fs::path archive = dir / "l.7z";
    // -snl makes 7zr store the symbolic link as a link instead of the file it points to.
    ASSERT_EQ(boost::process::system(boost::process::exe = "/usr/bin/7zr",
                                     boost::process::args = {"a", "-bd", "-snl", archive.string(), "link"},
                                     boost::process::start_dir = (dir / "src").string(),
                                     boost::process::std_out > boost::process::null),
              0);
    std::vector<zip_utls::entry> entries;
    ASSERT_TRUE(zip_utls::list("/usr/bin/7zr", wide(archive), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(zip_utls::refusal(entries[0]), "a link");
    EXPECT_FALSE(zip_utls::unzip(extractor_command(), wide(archive), wide(dir / "out")));
    // Refusing the link must keep the whole unpack from running, not just that entry.
    EXPECT_FALSE(fs::exists(dir / "out" / "link"));
    fs::remove_all(dir);
}

}  // namespace

namespace {

std::string unique_handle_name() {
    return "WENDRA_TEST_CLOCK_" + fs::unique_path("%%%%%%%%").string();
}

TEST(stop_clock_tool, ends_a_running_clock_and_nothing_else) {
    const char* build = std::getenv("WENDRA_BINARY_DIR");
    ASSERT_NE(build, nullptr);
    const std::string name = unique_handle_name();
    platform::process clock =
        platform::process::start(std::string(build) + "/tests/clock_peer/wen_clock", {name});
    ASSERT_TRUE(clock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop waits until the helper has published its handle, the deadline has passed or the
    // helper has exited, polling every 10 ms.
    while (!platform::shared_handle::find_live(name) && std::chrono::steady_clock::now() < deadline &&
           !clock.wait_for(std::chrono::milliseconds(10)))
        ;
    ASSERT_NE(platform::shared_handle::find_live(name), 0u);
    wdra::stop_clock_tool(name);
    EXPECT_TRUE(clock.wait_for(std::chrono::seconds(10)).has_value());

    // A handle of another program under the name (it replaces the one the
    // ended clock left) is left alone.
    platform::message_loop loop;
    platform::endpoint window("not a clock", [](const platform::message&) -> std::int64_t { return 0; });
    // The test's own window takes over the name. Its program file is not named wen_clock, so the
    // test process must survive the stop.
    platform::shared_handle published(name, window.handle());
    ASSERT_TRUE(published.ok());
    wdra::stop_clock_tool(name);
    EXPECT_TRUE(platform::is_window(window.handle()));
    wdra::stop_clock_tool(unique_handle_name());  // nothing published: nothing happens
}

}  // namespace
