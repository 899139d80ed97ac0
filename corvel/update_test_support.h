// The update tests' world: a temporary installation laid out as the product's
// own (<root>/Inst/Bin, conf, res), a user data folder, an HTTP origin on
// 127.0.0.1 with routes the test sets, and archives made with 7zr.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "base/sys_env.h"
#include "corvel/update_env.h"
#include "remote/test_http_server.h"

namespace update_test {

namespace fs = boost::filesystem;

void put(const fs::path& file, const std::string& content);
std::string get(const fs::path& file);
std::wstring wide(const fs::path& p);

// Makes a 7z archive of the given entries (name -> content); a name with ".."
// is stored as written.
void make_archive(const fs::path& archive, const std::map<std::string, std::string>& entries);

class world {
public:
    world();
    ~world();

    // Answers `path` (the part before "?") with the reply from now on.
    void route(const std::string& path, const wdra::test_http_server::reply& reply);
    void route_body(const std::string& path, const std::string& body);
    // Requests for `path` wait (holding the origin) until release().
    void hold(const std::string& path);
    void release();
    // The requests seen for `path`, whole targets.
    std::vector<std::string> targets(const std::string& path) const;
    // The update levels the fetches were made at, in order.
    std::vector<int> levels() const;

    // The environment over the installation, built on first use; reload()
    // builds it anew (settings and addresses are read when it is built).
    sys_env& env();
    void reload();
    wdra::update_env update_env();

    fs::path root, inst, bin, conf, res, xdg;
    std::unique_ptr<wdra::test_http_server> server;

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::string held_;
    std::map<std::string, wdra::test_http_server::reply> routes_;
    std::vector<int> levels_;
    std::unique_ptr<sys_env> env_;
};

}  // namespace update_test
