#include "platform/shared_handle.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "platform/named_mutex.h"
#include "platform/runtime_folder.h"

namespace bip = boost::interprocess;

namespace platform {

namespace {

// The windows a stored handle names live in our runtime folder: a handle is shared only with programs of that
// folder, so two desktops (or test runs) of one user never read or remove each other's handle.
std::string runtime_tag() {
    try {
        char text[17];
        std::snprintf(text, sizeof text, "%016zx", std::hash<std::string>()(runtime_folder()));
        return text;
    } catch (const std::exception&) {
        return "norun";
    }
}

// Shared memory names are seen by every user of the machine: ours carry our uid.
std::string shm_name_of(const std::string& name) {
    static const std::string tag = runtime_tag();
    return "wendra." + std::to_string(::geteuid()) + "." + tag + "." + file_name_of(name);
}

// Another user may have made an object under our name first: never trust it.
bool is_ours(const bip::shared_memory_object& shm, bool with_handle) {
    struct stat st;
    return ::fstat(shm.get_mapping_handle().handle, &st) == 0 && st.st_uid == ::geteuid() &&
           (!with_handle || st.st_size >= off_t(sizeof(window_handle)));
}

// When the process started, in seconds since the epoch; empty when unknown.
std::optional<long long> started_at(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name (field 2) may hold anything up to the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            ticks = std::strtoull(field.c_str(), nullptr, 10);
    std::ifstream system("/proc/stat");
    long long boot = -1;
    for (std::string line; std::getline(system, line);)
        if (line.compare(0, 6, "btime ") == 0)
            boot = std::atoll(line.c_str() + 6);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (ticks == 0 || boot < 0 || hz <= 0)
        return std::nullopt;
    return boot + static_cast<long long>(ticks / static_cast<unsigned long long>(hz));
}

// Whether the program that published `handle` (its process id is the
// handle's upper half) into an object last changed at `changed` is gone: no
// such process, one of another user, or one that started after the object
// was written (its id was given anew).
bool publisher_gone(window_handle handle, time_t changed) {
    const pid_t pid = pid_t(handle >> 32);
    if (pid <= 0)
        return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    struct stat proc;
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &proc) != 0)
        return errno == ENOENT;
    if (proc.st_uid != ::geteuid())
        return true;
    std::optional<long long> started = started_at(pid);
    // A second of slack for the clock tick and boot time's rounding.
    return started && *started > static_cast<long long>(changed) + 2;
}

// Objects under this name that programs of our user published from other
// runtime folders (another session; a clock killed there) are never replaced
// by a new publisher here: those whose publisher is gone are removed.  Our
// own folder's object is replaced anyway.
void remove_stale_objects(const std::string& name, const std::string& own_shm_name) {
    const std::string prefix = "wendra." + std::to_string(::geteuid()) + ".";
    const std::string suffix = "." + file_name_of(name);
    DIR* dir = ::opendir("/dev/shm");
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string found = entry->d_name;
        if (found == own_shm_name || found.size() <= prefix.size() + suffix.size() ||
            found.compare(0, prefix.size(), prefix) != 0 ||
            found.compare(found.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            found.find('.', prefix.size()) != found.size() - suffix.size())
            continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        window_handle stored = 0;
        const bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                              ::pread(fd, &stored, sizeof stored, 0) == ssize_t(sizeof stored);
        ::close(fd);
        if (readable && publisher_gone(stored, st.st_mtime))
            ::shm_unlink(("/" + found).c_str());
    }
    ::closedir(dir);
}

}  // namespace

std::string shared_handle::object_name(const std::string& name) { return shm_name_of(name); }

namespace {

enum class create_result { made, taken, failed };

// Makes the object anew, owner-only, and stores the handle in it; an object
// made but not filled goes again.
create_result create_object(const std::string& shm_name, window_handle window, std::string& failure) {
    try {
        bip::shared_memory_object shm(bip::create_only, shm_name.c_str(), bip::read_write, bip::permissions(0600));
        try {
            shm.truncate(sizeof(window_handle));
            bip::mapped_region region(shm, bip::read_write, 0, sizeof(window_handle));
            __atomic_store_n(static_cast<window_handle*>(region.get_address()), window, __ATOMIC_SEQ_CST);
            return create_result::made;
        } catch (const bip::interprocess_exception& e) {
            bip::shared_memory_object::remove(shm_name.c_str());
            failure = "cannot fill the shared memory name " + shm_name + ": " + e.what();
        }
    } catch (const bip::interprocess_exception& e) {
        if (e.get_error_code() == bip::already_exists_error)
            return create_result::taken;
        failure = "cannot create the shared memory name " + shm_name + ": " + e.what();
    }
    return create_result::failed;
}

}  // namespace

shared_handle::shared_handle(const std::string& name, window_handle window) : _shm_name(shm_name_of(name)) {
    remove_stale_objects(name, _shm_name);
    // Made exclusively: an object that another user made under our name first
    // is theirs to read and write, and is never used.  One of ours is what an
    // earlier publisher of this folder left (a program publishes its name
    // once): it goes, and the name is made anew.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const create_result made = create_object(_shm_name, window, _failure);
        if (made == create_result::made) {
            _ok = true;
            return;
        }
        if (made == create_result::failed)
            return;
        struct stat st;
        if (::lstat(("/dev/shm/" + _shm_name).c_str(), &st) != 0) {
            if (errno == ENOENT)
                continue;  // gone meanwhile
            _failure = "cannot inspect the shared memory name " + _shm_name + ": " + std::strerror(errno);
            return;
        }
        if (st.st_uid != ::geteuid()) {
            _failure = "the shared memory name " + _shm_name + " is held by another user (uid " +
                       std::to_string(st.st_uid) + ")";
            return;
        }
        bip::shared_memory_object::remove(_shm_name.c_str());
    }
    _failure = "the shared memory name " + _shm_name + " was made again by someone else at every try";
}

shared_handle::~shared_handle() {
    if (_ok)
        bip::shared_memory_object::remove(_shm_name.c_str());
}

std::optional<window_handle> shared_handle::read(const std::string& name) {
    try {
        bip::shared_memory_object shm(bip::open_only, shm_name_of(name).c_str(), bip::read_only);
        if (!is_ours(shm, true))
            return std::nullopt;
        bip::mapped_region region(shm, bip::read_only, 0, sizeof(window_handle));
        return __atomic_load_n(static_cast<const window_handle*>(region.get_address()), __ATOMIC_SEQ_CST);
    } catch (const bip::interprocess_exception&) {
        return std::nullopt;
    }
}

window_handle shared_handle::find_live(const std::string& name) {
    std::optional<window_handle> stored = read(name);
    return stored && is_window(*stored) ? *stored : 0;
}

}  // namespace platform
