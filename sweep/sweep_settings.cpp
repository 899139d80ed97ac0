#include "sweep/sweep_settings.h"

#include <exception>

#include "base/sys_env.h"
#include "text/text_utls.h"

namespace sweep {

std::string service_host_setting() {
    try {
        return wide_to_mb(sys_env::ins()->get_sys_setting_conf()->service_host, cp_utf8);
    } catch (const std::exception&) {
        return std::string();  // an environment that cannot be built: no probe, the window still works
    }
}

}  // namespace sweep
