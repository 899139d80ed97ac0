/*
 * Resolves update_env's defaults: a null env falls back to sys_env::ins(), and an empty acs to
 * remote_utls::get_acs, each bound to the level asked for.
 */
#include "corvel/update_env.h"

#include "base/sys_env.h"

namespace wdra {

sys_env& update_env::sys() const {
    return env ? *env : *sys_env::ins();
}

remote::service_base::factory_t update_env::factory(remote::service_def::update_level_t level) const {
    if (acs) {
        // A copy of the function is captured, so the factory does not refer back to this
        // update_env.
        const acs_source source = acs;
        return [source, level] { return source(level); };
    }
    return [level] { return remote::remote_utls::get_acs(level); };
}

}  // namespace wdra
