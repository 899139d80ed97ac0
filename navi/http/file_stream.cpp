/*
 * Opens a file with POSIX open and O_CLOEXEC, retrying when a signal interrupts the call, and
 * hands the descriptor to a stdio_filebuf that the stream works through; a failed open only sets
 * failbit.
 */
#include "navi/http/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace http {

file_stream::file_stream(const std::string& path, std::ios::openmode mode) : std::iostream(nullptr) {
    const bool writing = (mode & std::ios::out) != 0;
    // Writing always creates or truncates; no other mode bits are looked at.
    const int flags = (writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        setstate(std::ios::failbit);
        return;
    }
    // The buffer owns the descriptor from here on and closes it.
    _buf.reset(new __gnu_cxx::stdio_filebuf<char>(fd, writing ? std::ios::out : std::ios::in));
    rdbuf(_buf.get());
}

void file_stream::close() {
    if (!_buf || !_buf->close())
        setstate(std::ios::failbit);
}

}  // namespace http
