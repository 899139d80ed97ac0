#include "sweep/sweep_settings.h"

#include <exception>

#include "base/sys_env.h"
#include "base/text_utls.h"

namespace sweep {
namespace {

// Settings files older than the member lack it: no host.
template <class T>
auto host_of(const T& s, int) -> decltype(s.service_host) {
    return s.service_host;
}
template <class T>
std::wstring host_of(const T&, long) {
    return std::wstring();
}

}  // namespace

std::string service_host_setting() {
    try {
        return wide_to_mb(host_of(*sys_env::ins()->get_sys_setting_conf(), 0), cp_utf8);
    } catch (const std::exception&) {
        return std::string();  // an environment that cannot be built: no probe, the window still works
    }
}

}  // namespace sweep
