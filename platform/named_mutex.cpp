/*
 * Takes a single-holder lock named by any string: the escaped name selects a lock file in the
 * runtime folder, one non-blocking exclusive flock is tried, and contention sets already_exists
 * while other failures throw.
 */
#include "platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/runtime_folder.h"

namespace platform {

std::string file_name_of(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // A dot stays only after the first output byte, so no name yields a hidden file or a
        // parent step: "../x" becomes "%2e.%2fx".
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || (c == '.' && !out.empty());
        if (plain) {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02x", c);
            out += hex;
        }
    }
    return out;
}

named_mutex::named_mutex(const std::string& name) {
    std::string path = runtime_folder() + "/m-" + file_name_of(name) + ".lock";
    // O_NOFOLLOW refuses a symbolic link planted at this path.
    _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (_fd < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    int r;
    do {
        r = ::flock(_fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        int saved = errno;
        ::close(_fd);
        _fd = -1;
        // Only contention is reported through already_exists; every other error throws.
        if (saved != EWOULDBLOCK)
            throw std::runtime_error("cannot lock " + path + ": " + std::strerror(saved));
        _already_exists = true;
    }
}

named_mutex::~named_mutex() {
    // The file stays: removing it would let a newcomer lock a fresh file while
    // a late opener still locks the old one.
    if (_fd >= 0)
        ::close(_fd);
}

}  // namespace platform
