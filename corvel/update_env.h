// What the update code of the main program reads, writes and fetches through:
// the process's environment, the remote library's accessors and the archive
// extractor.  The program uses the defaults; tests give an environment over a
// temporary installation and watch the fetches.
#pragma once

#include <string>

#include <boost/function.hpp>

#include "remote/remote_service.h"

class sys_env;

namespace wdra {

struct update_env {
    typedef boost::function<remote_accessor_ptr(remote::service_def::update_level_t)> acs_source;

    sys_env* env = nullptr;  // null: sys_env::ins()
    acs_source acs;          // empty: remote::remote_utls::get_acs
    // Debian's extractor (package p7zip), started by this absolute path.
    std::string extractor = "/usr/bin/7zr";
    // The name under which the alarm clock publishes its window handle.
    static constexpr const char* clock_handle_name = "WENDRA_CLOCK_HANDLE";
    std::string clock_handle = clock_handle_name;

    sys_env& sys() const;
    // A service object's factory bound to `level`.
    remote::service_base::factory_t factory(remote::service_def::update_level_t level) const;
};

}  // namespace wdra
