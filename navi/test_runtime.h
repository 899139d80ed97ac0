// Test support: a runtime folder (XDG_RUNTIME_DIR) of the test program's own,
// below $TMPDIR, set before main and removed when the program ends.  The
// platform keeps the first runtime folder it meets for the life of the
// process, so one folder serves every test and every repetition of the run;
// the user's own folder never sees a test's windows.  Included by one source
// of each test program whose tests make windows.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace navi_test {

struct private_runtime_folder {
    private_runtime_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "navi-runtime-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr)
            std::abort();  // before main: no test could run without touching the user's folder
        path = made;
        ::setenv("XDG_RUNTIME_DIR", made, 1);
    }
    ~private_runtime_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    private_runtime_folder(const private_runtime_folder&) = delete;
    private_runtime_folder& operator=(const private_runtime_folder&) = delete;

    std::string path;
};

inline const private_runtime_folder runtime_folder_of_the_tests;

}  // namespace navi_test
