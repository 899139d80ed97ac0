// Helpers of the clock's tests: a temporary folder, a read-only folder, an
// environment variable and a time zone for the test's duration, local times
// as milliseconds, and the end of a clock that runs as a program of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "clock/remind_info.h"
#include "clock/remind_time.h"
#include "clock/sys_conf.h"
#include "platform/process.h"
#include "text/store_file.h"

namespace wclk::testing {

class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    const std::string& path() const { return _path; }  // ends in "/"
    std::string file(const std::string& name) const { return _path + name; }

private:
    std::string _path;
};

// Sets an environment variable for the scope (null: unsets it) and puts the old value back.
class env_scope {
public:
    env_scope(const char* name, const char* value);
    ~env_scope();
    env_scope(const env_scope&) = delete;
    env_scope& operator=(const env_scope&) = delete;

private:
    std::string _name, _old;
    bool _had = false;
};

// Sets TZ for the scope and puts the old one back.
class zone_scope {
public:
    explicit zone_scope(const char* tz);
    ~zone_scope();

private:
    std::optional<env_scope> _tz;
};

// The local time "yyyy-mm-dd hh:nn:ss" in milliseconds since 1970.
std::int64_t local_ms(const std::string& text);

// The variable's value, or empty.
std::string env(const char* name);

// A clock's files in the folder: its settings and store there, the sound and icon of the source tree.
TClockPaths paths_in(const temp_folder& dir);

// A reminder with the five texts.
TRemindInfo reminder(const std::string& act, const std::string& event, const std::string& time,
                     const std::string& game = "QQ农场", const std::string& tag = "1");

// Ends a clock program as a session ends it (SIGTERM: its quit withdraws its
// shared window handle), killing it only when it outlives the bound. A handle
// that a killed clock left in shared memory is withdrawn, so that no test
// leaves one behind. False when the clock did not end.
bool end_clock(platform::process& clock);
// Ends the clock program (end_clock) when the scope ends, whatever the test's outcome.
struct clock_ender {
    platform::process& clock;
    ~clock_ender() { end_clock(clock); }
};

// The folder read-only for the scope (odd_files::read_only_folder), or
// writable again before it ends (writable()). made() is false where no
// folder can be made read-only here.
class read_only_folder {
public:
    explicit read_only_folder(std::string folder);
    ~read_only_folder() { writable(); }
    read_only_folder(const read_only_folder&) = delete;
    read_only_folder& operator=(const read_only_folder&) = delete;
    bool made() const { return _made; }
    bool writable();

private:
    std::string _folder;
    bool _made = false;
};

// Which file stands at the path (device, inode, size, modification time in
// nanoseconds): a write, which renames a new file into place, changes it.
wdra::file_mark mark(const std::string& path);

std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);

}  // namespace wclk::testing
