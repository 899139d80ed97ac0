#pragma once
// Small facts and services of the running process.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Milliseconds of a steady clock, wrapping at 32 bits; compare two readings
// by unsigned subtraction.
std::uint32_t tick_count();

// Hands the memory the allocator keeps free back to the system (the working
// set trim of the programs).
void trim_working_set();

// The resident memory size of this process in bytes, or empty when the
// system does not tell.
std::optional<std::size_t> resident_memory_bytes();

// The temporary folder ($TMPDIR, else /tmp), ending in "/".
std::string temp_folder();

// The full path of the running program, or empty when the system does not tell.
std::string program_path();

// The folder of the running program, without a trailing "/"; the product's
// programs lie side by side in it.
std::string program_folder();

}  // namespace platform
