#include "platform/shared_handle.h"

#include <sys/stat.h>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <unistd.h>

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

}  // namespace

shared_handle::shared_handle(const std::string& name, window_handle window) : _shm_name(shm_name_of(name)) {
    try {
        bip::shared_memory_object shm(bip::open_or_create, _shm_name.c_str(), bip::read_write,
                                      bip::permissions(0600));
        if (!is_ours(shm, false))
            return;
        shm.truncate(sizeof(window_handle));
        bip::mapped_region region(shm, bip::read_write, 0, sizeof(window_handle));
        __atomic_store_n(static_cast<window_handle*>(region.get_address()), window, __ATOMIC_SEQ_CST);
        _ok = true;
    } catch (const bip::interprocess_exception&) {
        _ok = false;
    }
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
