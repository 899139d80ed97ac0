// A test program linked with this stands its own write() and statvfs()
// before the C library's, so that one folder acts as a small disk that is
// nearly full: while `small_disk::folder` is set, statvfs() of it reports
// `room` bytes free, and a file in it grows to `room` bytes at most (a
// write past that writes what fits, then fails with ENOSPC). Every byte
// written into the folder, taken or refused, is counted in `tried`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace small_disk {

// The folder's room and the bytes tried in it while the scope lasts; the
// folder is an ordinary one again once it ends.
class scope {
public:
    scope(const std::string& folder, std::uint64_t room);
    ~scope();
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;
    void set_room(std::uint64_t room);
    // The bytes written into the folder since the scope began or the last call.
    std::uint64_t take_tried();
};

}  // namespace small_disk
