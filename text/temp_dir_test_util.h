// A folder of the test's own under TMPDIR, gone with the test, and the raw
// bytes of a file, for the tests of the file functions.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "text/text_utls.h"

namespace text_test {

namespace fs = std::filesystem;

class temp_dir {
public:
    temp_dir() {
        std::string pattern = (fs::temp_directory_path() / "text_utls_XXXXXX").string();
        _path = ::mkdtemp(pattern.data());
    }
    ~temp_dir() { fs::remove_all(_path); }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    fs::path operator/(const std::string& name) const { return _path / name; }
    const fs::path& path() const { return _path; }

private:
    fs::path _path;
};

inline std::wstring wpath(const fs::path& p) { return mb_to_wide(p.string(), cp_utf8); }

inline void put_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

inline std::string get_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace text_test
