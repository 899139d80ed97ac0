// What the two halves of store_file share: names beside the file, log lines
// and the folder's room. Not for the stores themselves (store_file.h is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wdra {
namespace store_parts {

// A hash as sixteen hex digits, as kept names carry it.
std::string hex16(std::uint64_t v);
// Adds `line` to the log unless it is empty.
void add_line(std::vector<std::string>& log, const std::string& line);
// The folder of `path` with its slash ("." for a bare name).
std::string folder_of(const std::string& path);
// `name` in the folder folder_of gave.
std::string in_folder(const std::string& folder, const std::string& name);
// ".<name>.kept.": the names a file that came out of the place is kept
// under; the hash of the bytes the save expected there and a dot may follow
// (an earlier version's names carry none), then six letters or digits.
std::string kept_prefix(const std::string& path);
// Whether the folder reports room for `bytes` more (nothing known: yes).
bool room_for(const std::string& folder, std::size_t bytes);

}  // namespace store_parts
}  // namespace wdra
