/*
 * Implements the test helpers declared in the header. Each scope class records what it changed and
 * puts it back in its destructor, so the helpers undo themselves in reverse order of construction.
 * end_clock and read_only_folder may be called before the scope ends; their destructors then find
 * nothing left to do.
 */
#include "clock/test_util.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/filesystem.hpp>

#include "platform/shared_handle.h"
#include "text/odd_files_test_util.h"

namespace wclk::testing {

temp_folder::temp_folder() {
    std::string pattern = boost::filesystem::temp_directory_path().string() + "/clock_test_XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so pattern must be a writable buffer. On
    // success it holds the name of a new folder that only the owner may enter.
    if (!mkdtemp(&pattern[0]))
        throw std::runtime_error("mkdtemp");
    _path = pattern + "/";
}

temp_folder::~temp_folder() {
    boost::system::error_code ec;
    // The error-code form keeps the destructor from throwing; a folder that cannot be removed
    // stays behind.
    boost::filesystem::remove_all(_path, ec);
}


env_scope::env_scope(const char* name, const char* value) : _name(name) {
    // _had records whether the variable was set at all, so the destructor can tell "unset" apart
    // from "set to empty".
    if (const char* old = std::getenv(name)) {
        _had = true;
        _old = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

env_scope::~env_scope() {
    if (_had)
        setenv(_name.c_str(), _old.c_str(), 1);
    else
        unsetenv(_name.c_str());
}

// tzset makes the C library's local-time functions read the new TZ. Without it, conversions could
// keep the old zone.
zone_scope::zone_scope(const char* tz) : _tz(std::in_place, "TZ", tz) { tzset(); }

zone_scope::~zone_scope() {
    // The old TZ must be restored before tzset runs, so that tzset reads the restored value.
    _tz.reset();
    tzset();
}

std::int64_t local_ms(const std::string& text) {
    const auto t = TimeTextToUnix(text);
    if (!t)
        throw std::invalid_argument(text);
    // TimeTextToUnix gives seconds. In the zone "UTC", "1970-01-01 00:00:01" gives 1000.
    return *t * 1000;
}

TRemindInfo reminder(const std::string& act, const std::string& event, const std::string& time,
                     const std::string& game, const std::string& tag) {
    TRemindInfo r;
    r.game = game;
    r.act = act;
    r.event = event;
    r.time = time;
    r.tag = tag;
    return r;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

TClockPaths paths_in(const temp_folder& dir) {
    TClockPaths p;
    p.ConfigFile = dir.file("ClockCfg.ini");
    p.DataFile = dir.file("Clock.db");
    p.DefaultSound = env("WENDRA_SOURCE_DIR") + "/clock/res/default.wav";
    p.Icon = env("WENDRA_SOURCE_DIR") + "/clock/res/wen_clock.png";
    return p;
}

bool end_clock(platform::process& clock) {
    const auto bound = std::chrono::seconds(10);
    bool ended = true;
    // A null process, or one that has already exited (a zero-length wait succeeds), counts as
    // ended without a signal. Otherwise it gets SIGTERM and up to 10 s. After that it is
    // terminated, with a second 10 s bound.
    if (clock && !clock.wait_for(std::chrono::milliseconds(0))) {
        ::kill(clock.id(), SIGTERM);
        ended = clock.wait_for(bound).has_value() || clock.terminate(bound);
    }
    // The name the clock publishes its window under (kClockHandleName of the
    // clock's windows, which the unit tests do not link). Publishing over a
    // dead clock's handle and withdrawing it removes what it left.
    const char* const name = "WENDRA_CLOCK_HANDLE";
    // Nothing is withdrawn while a live window still answers under the name, or when the clock did
    // not end.
    if (ended && platform::shared_handle::read(name) && !platform::shared_handle::find_live(name)) {
        platform::shared_handle withdrawn(name, 0);
    }
    return ended;
}

read_only_folder::read_only_folder(std::string folder)
    : _folder(std::move(folder)), _made(odd_files::read_only_folder(_folder, true)) {}

bool read_only_folder::writable() {
    // Only a folder this object made read-only is restored. If the restore fails, _made stays
    // true, so the destructor tries again.
    if (_made)
        _made = !odd_files::read_only_folder(_folder, false);
    return !_made;
}

wdra::file_mark mark(const std::string& path) {
    wdra::file_mark m;
    wdra::mark_of(path, m);
    return m;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A missing or unreadable file reads as an empty string.
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
    // Truncation replaces the whole contents; a missing file is created.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace wclk::testing
