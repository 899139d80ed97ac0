#include "clock/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/filesystem/path.hpp>

namespace wclk {

namespace {

// The file, opened for writing; a folder that takes no new file (read-only)
// gives the folder, opened for reading; -1 with `why`.
int open_lock_file(const std::string& data_file, std::string& why) {
    const boost::filesystem::path data(data_file);
    std::string folder = data.parent_path().string();
    if (folder.empty())
        folder = ".";
    const std::string name = folder + "/." + data.filename().string() + ".clock.lock";
    int fd;
    while ((fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600)) < 0 &&
           errno == EINTR) {
    }
    if (fd >= 0)
        return fd;
    if (errno != EROFS && errno != EACCES && errno != EPERM) {
        why = name + " cannot be opened to lock it: " + std::strerror(errno);
        return -1;
    }
    // Nothing can be written there, by this clock or another: the folder
    // stands for the file.
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        why = folder + " cannot be opened to lock it: " + std::strerror(errno);
    return fd;
}

}  // namespace

TDataLock::TDataLock(const std::string& data_file) {
    const int fd = open_lock_file(data_file, _why);
    if (fd < 0)
        return;
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0) {
        _fd = fd;
        return;
    }
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK)
        _taken = true;
    else
        _why = data_file + " cannot be locked: " + std::strerror(e);
}

TDataLock::~TDataLock() {
    if (_fd >= 0)
        ::close(_fd);  // lets go of the lock
}

std::string DataTakenNotice(const std::string& data_file) {
    return "另一个小闹钟（可能在另一个桌面会话中）正在使用提醒文件 " + data_file +
           "，两个小闹钟会互相覆盖对方的提醒，这个小闹钟不再启动。";
}

}  // namespace wclk
