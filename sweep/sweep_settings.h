#pragma once
// The cleaner's one setting: the host of the product's client service that
// its probe asks, from the installation's system settings ("service_host",
// empty by default: the probe does not run).

#include <string>

namespace sweep {

std::string service_host_setting();

}  // namespace sweep
