/*
 * Thin wrappers over Linux process facts: a monotonic millisecond tick, allocator trimming, the
 * resident size read from /proc/self/statm, the temporary folder taken from TMPDIR, and the
 * program's own path and folder taken from /proc/self/exe.
 */
#include "platform/system.h"

#include <malloc.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::uint32_t tick_count() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds since an unspecified start; the cast keeps only the low 32 bits, so the
    // value wraps about every 49.7 days.
    std::uint64_t ms = std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u;
    return std::uint32_t(ms);
}

void trim_working_set() { ::malloc_trim(0); }

std::optional<std::size_t> resident_memory_bytes() {
    FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr)
        return std::nullopt;
    unsigned long size = 0, resident = 0;
    int fields = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    if (fields != 2)
        return std::nullopt;
    // statm counts pages and its second field is the resident pages, e.g. 300 pages of 4096 bytes
    // give 1228800 bytes.
    return std::size_t(resident) * std::size_t(::sysconf(_SC_PAGESIZE));
}

std::string temp_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, so "relative" falls back to /tmp.
    std::string folder = (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

std::string program_path() {
    char buffer[4096];
    // readlink writes no terminating NUL, so only n bytes are used; a failure (-1) or an empty
    // result gives an empty string.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

std::string program_folder() {
    std::string path = program_path();
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // A program at "/x" has its slash at 0, so the folder is "/" rather than empty.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace platform
