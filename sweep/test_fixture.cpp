/*
 * Test helpers: temp_tree makes a unique folder with mkdtemp and removes it with everything below;
 * http_reply builds the one fixed HTTP reply a local service sends.
 */
#include "sweep/test_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace sweep {
namespace fixture {

temp_tree::temp_tree() {
    // mkdtemp replaces the XXXXXX in place, so the pattern string becomes the folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "sweep_test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no temporary folder");
    _root = pattern;
}

temp_tree::~temp_tree() {
    // Owner permissions come back first so folders a test made unreadable or unwritable can still
    // be removed; errors are ignored so the destructor never throws.
    std::error_code ignored;
    for (auto& p : std::filesystem::recursive_directory_iterator(_root, ignored))
        std::filesystem::permissions(p.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(_root, ignored);
}

void temp_tree::write(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream writes one byte and closes at the end of the statement.
    std::ofstream(file) << "x";
}

std::string http_reply(const std::string& status, const std::string& body, const std::string& extra) {
    // `extra` goes in as is, so each of its headers must end in "\r\n"; Content-Length counts
    // bytes: "result:ok" gives 9.
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

}  // namespace fixture
}  // namespace sweep
