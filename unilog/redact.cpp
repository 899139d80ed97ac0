#include "unilog/log_def.h"

namespace log_def {
std::string redact_header(const std::string& name, const std::string& value) { return "***"; }
std::string redact_text(const std::string& text) { return std::string(); }
}  // namespace log_def
