// A temporary folder tree for one test, removed afterwards.
#pragma once

#include <string>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "base/conf_def.h"
#include "text/text_utls.h"

namespace corvel_test {

// Each instance makes its own uniquely named folder under the system temp folder, holding appdata
// and home. The conf points at them as wide UTF-8 paths, each ending in "/".
struct temp_tree {
    temp_tree() {
        root = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("corvel-%%%%-%%%%");
        boost::filesystem::create_directories(root / "appdata");
        boost::filesystem::create_directories(root / "home");
        conf = boost::make_shared<wdra::meridia_conf>();
        conf->appdata_path = mb_to_wide((root / "appdata").string() + "/", cp_utf8);
        conf->home = mb_to_wide((root / "home").string() + "/", cp_utf8);
    }
    ~temp_tree() {
        boost::system::error_code ec;
        // The error_code overload keeps the destructor from throwing; if removal fails, the folder
        // stays behind.
        boost::filesystem::remove_all(root, ec);
    }
    boost::filesystem::path root;
    boost::shared_ptr<wdra::meridia_conf> conf;
};

}  // namespace corvel_test
