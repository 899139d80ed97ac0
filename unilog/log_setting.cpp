#include "unilog/log_def.h"

void config_logger_by_file(const std::wstring&, const std::wstring&, const std::wstring&) {}
