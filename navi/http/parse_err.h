// The parse-failure check of the HTTP parsers: a false condition throws
// wdra::http_parse_err (empty message) with the checked expression, the function,
// the line and error number 0 attached.
#pragma once

#include "unilog/err_def.h"

namespace http {

inline void check_http_parse(bool cond, const char* expr, const char* func, int line,
                             const wchar_t* msg = L"") {
    if (!cond) {
        wdra::http_parse_err err(msg);
        wdra::throw_tagged(err, expr, func, line, 0);
    }
}

}  // namespace http

// Checks `expr`, naming it and the reacting function in the thrown error.
#define HTTP_PARSE_CHECK(expr, func) ::http::check_http_parse((expr), #expr, (func), __LINE__)
