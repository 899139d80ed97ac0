#include "clock/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/filesystem/path.hpp>

namespace wclk {

TDataLock::TDataLock(const std::string& data_file) {
    std::string folder = boost::filesystem::path(data_file).parent_path().string();
    if (folder.empty())
        folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        _why = folder + " cannot be opened to lock it: " + std::strerror(errno);
        return;
    }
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
        _why = folder + " cannot be locked: " + std::strerror(e);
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
