// The base tests' temporary installation tree and its environments.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "base/sys_env.h"
#include "text/odd_files_test_util.h"
#include "text/text_utls.h"

namespace sys_env_test {

namespace fs = boost::filesystem;

// A temporary installation tree: <root>/Inst/Bin/wendra is the program, the
// user's data home is <root>/xdg.
class env_tree : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own randomly named root under the system temp folder, so tests share
        // no files. Inst is only named here; the first put below it creates it.
        root = fs::temp_directory_path() / fs::unique_path("sys_env-%%%%%%%%");
        fs::create_directories(root);
        inst = root / "Inst";
    }
    void TearDown() override {
        // read_only_folder is called with false on the user conf folder before the tree is
        // removed, so a mode a test left on it does not block remove_all.
        odd_files::read_only_folder(user_conf().string(), false);
        fs::remove_all(root);
    }

    static void put(const fs::path& file, const std::string& content) {
        // put creates the parent folders and writes the bytes unchanged, replacing any earlier
        // content.
        fs::create_directories(file.parent_path());
        std::ofstream(file.string(), std::ios::binary) << content;
    }
    static std::string get(const fs::path& file) {
        std::ifstream in(file.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::wstring w(const fs::path& p) { return mb_to_wide(p.string(), cp_utf8); }

    sys_env::origin normal_origin() const {
        // The default origin: the program in Inst/Bin and XDG_DATA_HOME at <root>/xdg, which gives
        // the <root>/xdg/wendra data root that user_conf() assumes.
        sys_env::origin o;
        o.program_file = w(inst / "Bin" / "wendra");
        o.variables["XDG_DATA_HOME"] = (root / "xdg").string();
        return o;
    }
    std::unique_ptr<sys_env> make(const sys_env::origin& o) { return std::unique_ptr<sys_env>(new sys_env(o)); }
    std::unique_ptr<sys_env> make() { return make(normal_origin()); }

    fs::path conf() const { return inst / "conf"; }
    fs::path user_conf() const { return root / "xdg" / "wendra" / "_userconf"; }

    fs::path root, inst;
};

}  // namespace sys_env_test
