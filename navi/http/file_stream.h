// A file stream opened close-on-exec.
//
// std::fstream cannot ask for the flag, and the browser engine starts its own
// children from the game window's process: a cache file open at that moment
// would stay open in them for their whole life.
#pragma once

#include <ext/stdio_filebuf.h>

#include <iostream>
#include <memory>
#include <string>

namespace http {

class file_stream : public std::iostream {
public:
    // Read (std::ios::in) or write (std::ios::out, created or truncated) the file.
    file_stream(const std::string& path, std::ios::openmode mode);
    file_stream(const file_stream&) = delete;
    file_stream& operator=(const file_stream&) = delete;

    bool is_open() const { return _buf && _buf->is_open(); }
    // Flushes and closes; failbit when either fails.
    void close();

private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> _buf;
};

}  // namespace http
