#include "text/small_disk_test_util.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

namespace small_disk {
namespace {

std::atomic<bool> active{false};
std::mutex lock;
// The trailing slash keeps a sibling such as a folder named ab from matching a folder named a; an
// empty folder is left empty, and that matches every path.
std::string folder;  // ends in "/"
std::uint64_t room = 0, tried = 0;

// Whether the descriptor's file lies in the folder.
bool in_folder(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX + 1] = {};
    // readlink adds no terminating zero, so its count bounds the string.
    const ssize_t n = ::readlink(link, target, PATH_MAX);
    std::lock_guard<std::mutex> hold(lock);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(folder, 0) == 0;
}

}  // namespace

scope::scope(const std::string& at, std::uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock);
    folder = at.empty() || at.back() == '/' ? at : at + "/";
    room = bytes;
    tried = 0;
    active = true;
}

// Only `active` is cleared; the folder and room stay until the next scope sets them.
scope::~scope() { active = false; }

void scope::set_room(std::uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock);
    room = bytes;
}

std::uint64_t scope::take_tried() {
    std::lock_guard<std::mutex> hold(lock);
    const std::uint64_t t = tried;
    tried = 0;
    return t;
}

}  // namespace small_disk

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
    using fn = ssize_t (*)(int, const void*, size_t);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "write"));
    // in_folder takes `lock` itself, so it runs before the lock below is held; the mutex is not
    // recursive.
    if (!small_disk::active || !small_disk::in_folder(fd))
        return real(fd, buf, count);
    struct stat st {};
    std::uint64_t fits = count;
    {
        std::lock_guard<std::mutex> hold(small_disk::lock);
        small_disk::tried += count;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
            // For room 100 and a 90-byte file, a 30-byte write writes 10; at 100 bytes or more it
            // fails with ENOSPC. Files that are not regular are counted but never cut short.
            fits = size >= small_disk::room ? 0 : std::min<std::uint64_t>(count, small_disk::room - size);
        }
    }
    if (fits == 0) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buf, static_cast<size_t>(fits));
}

extern "C" int statvfs(const char* path, struct statvfs* buf) {
    using fn = int (*)(const char*, struct statvfs*);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "statvfs"));
    const int r = real(path, buf);
    if (r != 0 || !small_disk::active)
        return r;
    std::lock_guard<std::mutex> hold(small_disk::lock);
    if ((std::string(path) + "/").rfind(small_disk::folder, 0) == 0) {
        const unsigned long unit = buf->f_frsize ? buf->f_frsize : buf->f_bsize;
        // Rounded down to whole blocks: room 5000 with 4096-byte blocks reports one block, 4096
        // bytes.
        buf->f_bavail = buf->f_bfree = static_cast<fsblkcnt_t>(small_disk::room / unit);
    }
    return r;
}
