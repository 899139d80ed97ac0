#include "unilog/log_def.h"

// Set-up is completed in the next step; for now the files are not opened.
void config_logger(const std::wstring&, const std::wstring&, log_def::env_t) {}
