#include "clock/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/filesystem/path.hpp>

namespace wclk {

namespace {

enum class lock_result { held, taken, failed };

// Locks the descriptor without waiting; closes it unless held.
lock_result take(int& fd, std::string& why, const std::string& what) {
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0)
        return lock_result::held;
    const int e = errno;
    ::close(fd);
    fd = -1;
    if (e == EWOULDBLOCK)
        return lock_result::taken;
    why = what + " cannot be locked: " + std::strerror(e);
    return lock_result::failed;
}

}  // namespace

TDataLock::TDataLock(const std::string& data_file) {
    const boost::filesystem::path data(data_file);
    std::string folder = data.parent_path().string();
    if (folder.empty())
        folder = ".";
    const std::string name = folder + "/." + data.filename().string() + ".clock.lock";
    std::string file_why, folder_why;

    // The folder first: a clock that holds it may have found no lock file to take.
    while ((_folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (_folder_fd < 0)
        folder_why = folder + " cannot be opened to lock it: " + std::strerror(errno);
    else if (take(_folder_fd, folder_why, folder) == lock_result::taken)
        _taken = true;

    while ((_file_fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                              0600)) < 0 &&
           errno == EINTR) {
    }
    if (_file_fd < 0) {
        // Where nothing can be written (EROFS, EACCES, EPERM), by this clock or
        // another, the folder's lock stands for the file's.
        file_why = name + " cannot be opened to lock it: " + std::strerror(errno);
    } else if (take(_file_fd, file_why, name) == lock_result::taken) {
        _taken = true;
    }

    if (_taken) {
        // Another clock's: this one holds nothing.
        for (int* fd : {&_file_fd, &_folder_fd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        return;
    }
    if (_file_fd < 0 && _folder_fd < 0)
        _why = file_why + "; " + folder_why;
}

TDataLock::~TDataLock() {
    // Closing lets go of the locks.
    if (_file_fd >= 0)
        ::close(_file_fd);
    if (_folder_fd >= 0)
        ::close(_folder_fd);
}

std::string DataTakenNotice(const std::string& data_file) {
    return "另一个小闹钟（可能在另一个桌面会话中）正在使用提醒文件 " + data_file +
           "，两个小闹钟会互相覆盖对方的提醒，这个小闹钟不再启动。";
}

}  // namespace wclk
