// The proxy's main logger, handed to err_hander::call_proc by every guarded
// completion (many a request): looked up once, not through the logging
// library on each call.
#pragma once

#include "unilog/log_def.h"

namespace http {

inline unilog_logger* main_log() {
    static unilog_logger* const logger = log_ins(log_def::asp_main);
    return logger;
}

}  // namespace http
