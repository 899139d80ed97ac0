/*
 * Provides file helpers, a 7z archive builder and world, a temporary installation served by a
 * local HTTP server. The server's handler reads routes_ under mutex_ and waits on released_ while
 * the path it serves is the held one. The constructor writes system.conf and urls.dat pointing at
 * the server's URLs, so update code reading the installation fetches from it. update_env() joins
 * the world's environment with an accessor source that records each level it is asked for.
 */
#include "corvel/update_test_support.h"

#include <fstream>
#include <iterator>

#include <boost/process.hpp>
#include <gtest/gtest.h>

#include "text/text_utls.h"

namespace update_test {

namespace bp = boost::process;

// Creates missing parent folders and overwrites the file in binary mode.
void put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file.string(), std::ios::binary) << content;
}

// An unreadable or missing file gives "".
std::string get(const fs::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring wide(const fs::path& p) { return mb_to_wide(p.string(), cp_utf8); }

// Any old archive is removed first, because "a" would otherwise add to it. Names with ".." go in
// one at a time through stdin with -si, so they are stored as written. Other names are written
// into a staging folder and added in one call run from that folder, so they are stored relative to
// it. A failing ASSERT_EQ returns from the function early and leaves the staging folder behind.
void make_archive(const fs::path& archive, const std::map<std::string, std::string>& entries) {
    const fs::path src = fs::temp_directory_path() / fs::unique_path("arch-%%%%%%%%");
    fs::create_directories(src);
    fs::remove(archive);
    for (const auto& e : entries) {
        if (e.first.find("..") != std::string::npos) {
            // 7zr strips ".." from file names it adds; a name given with -si is kept.
            put(src / "content", e.second);
            const int rc = bp::system(bp::exe = "/usr/bin/7zr", bp::args = {"a", "-bd", "-si" + e.first, archive.string()},
                                      bp::std_in < (src / "content").string(), bp::std_out > bp::null);
            ASSERT_EQ(rc, 0);
            fs::remove(src / "content");
        } else {
            put(src / e.first, e.second);
        }
    }
    std::vector<std::string> names;
    for (const auto& e : entries)
        if (e.first.find("..") == std::string::npos)
            names.push_back(e.first);
    // With no plain names, 7zr is not run a second time.
    if (!names.empty()) {
        std::vector<std::string> args{"a", "-bd", archive.string()};
        args.insert(args.end(), names.begin(), names.end());
        const int rc = bp::system(bp::exe = "/usr/bin/7zr", bp::args = args, bp::start_dir = src.string(),
                                  bp::std_out > bp::null);
        ASSERT_EQ(rc, 0);
    }
    fs::remove_all(src);
}

world::world() {
    root = fs::temp_directory_path() / fs::unique_path("update-%%%%%%%%");
    inst = root / "Inst";
    bin = inst / "Bin";
    conf = inst / "conf";
    res = inst / "res";
    xdg = root / "xdg";
    fs::create_directories(bin);
    fs::create_directories(conf);
    fs::create_directories(res / "knowledges");
    // Runs for each request. The query is cut off before matching, so "/api?app=wendra" is served
    // by the route "/api", and an unrouted path gets a 404 with an empty default reply.
    server.reset(new wdra::test_http_server([this](const wdra::test_http_server::request& rq) {
        const std::string path = rq.target.substr(0, rq.target.find('?'));
        std::unique_lock<std::mutex> lock(mutex_);
        // Blocks while this path is held. For example, after hold("/api") a request to "/api?x"
        // waits until release() clears held_.
        released_.wait(lock, [&] { return held_ != path; });
        auto it = routes_.find(path);
        if (it != routes_.end())
            return it->second;
        wdra::test_http_server::reply missing;
        missing.status = 404;
        return missing;
    }));
    put(conf / "system.conf", "{\"upgrade_api\": \"" + server->url("/api?app=wendra") +
                                  "\", \"version\": \"1.0.0.1\", \"title\": \"Wendra\"}");
    put(res / "datas" / "urls.dat",
        "{\"cropdatas_url\": \"" + server->url("/crops") + "\", \"animaldatas_url\": \"" +
            server->url("/animals") + "\", \"net_env_url\": \"" + server->url("/qzone") + "\"}");
}

world::~world() {
    // Releasing first lets any request still waiting in the handler return before the server is
    // torn down.
    release();
    server.reset();
    boost::system::error_code ec;
    fs::remove_all(root, ec);
}

void world::hold(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only one path is held at a time; a new hold replaces the earlier one.
    held_ = path;
}

void world::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.clear();
    }
    // Notified after the lock is dropped, so woken handlers can take it at once.
    released_.notify_all();
}

void world::route(const std::string& path, const wdra::test_http_server::reply& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = reply;
}

void world::route_body(const std::string& path, const std::string& body) {
    wdra::test_http_server::reply rp;
    rp.body = body;
    route(path, rp);
}

std::vector<std::string> world::targets(const std::string& path) const {
    std::vector<std::string> out;
    // Reads the server's own record of requests, not anything guarded by mutex_.
    for (const auto& rq : server->requests())
        if (rq.target.substr(0, rq.target.find('?')) == path)
            out.push_back(rq.target);
    return out;
}

std::vector<int> world::levels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
}

sys_env& world::env() {
    // Built on first use only.
    if (!env_)
        reload();
    return *env_;
}

// Builds the environment with its program file in Bin and XDG_DATA_HOME pointing at xdg. Resetting
// env_ ends the old object, so references from earlier env() calls, and the env pointer inside
// earlier update_env values, must not be used afterwards.
void world::reload() {
    sys_env::origin o;
    o.program_file = wide(bin / "wendra");
    o.variables["XDG_DATA_HOME"] = xdg.string();
    env_.reset(new sys_env(o));
}

wdra::update_env world::update_env() {
    wdra::update_env u;
    u.env = &env();
    // Each level is appended under the same mutex that levels() reads with, then the real accessor
    // is returned.
    u.acs = [this](wdra::remote::service_def::update_level_t level) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            levels_.push_back(static_cast<int>(level));
        }
        return wdra::remote::remote_utls::get_acs(level);
    };
    return u;
}

}  // namespace update_test
