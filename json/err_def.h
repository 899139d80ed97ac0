// The error family of the whole system and the check-and-throw functions.
//
// Every module throws these classes by value and catches them by class, so this
// one header is compiled into every program and library.  It lies in json/, the
// lowest library that throws one (conf_err); the modules above it include it as
// "unilog/err_def.h".  An error carries one wide message (read through
// message()) and, through boost::exception, the four error-information tags
// below that describe a failed check.  what() is the plain std::exception text;
// the message is never part of the diagnostic text.
//
// On Linux the "system error code" of the tag_errno tag is errno, read at the
// moment the failed check is noticed.
#pragma once

#include <cerrno>
#include <exception>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

// Error-information tags.  The two text tags keep only the pointer: pass string
// literals (or texts that live as long as the program).
struct tag_express_t;
struct tag_function_t;
struct tag_line_t;
struct tag_errno_t;
typedef boost::error_info<tag_express_t, const char*> tag_express;
typedef boost::error_info<tag_function_t, const char*> tag_function;
typedef boost::error_info<tag_line_t, int> tag_line;
typedef boost::error_info<tag_errno_t, unsigned long> tag_errno;

namespace wdra {

class wdra_err : public boost::exception, public std::exception {
public:
    wdra_err() = default;
    explicit wdra_err(const wchar_t* msg) : _message(msg ? msg : L"") {}
    wdra_err(const wdra_err&) = default;
    wdra_err& operator=(const wdra_err&) = default;
    ~wdra_err() noexcept override = default;

    // Valid as long as the error.
    const wchar_t* message() const noexcept { return _message.c_str(); }

private:
    std::wstring _message;
};

// The subclasses only name the kind of failure; they add no data.
#define WDRA_DECLARE_ERR(name, base)                                  \
    class name : public base {                                        \
    public:                                                           \
        name() = default;                                             \
        explicit name(const wchar_t* msg) : base(msg) {}              \
    }

WDRA_DECLARE_ERR(remote_err, wdra_err);     // remote access failed
WDRA_DECLARE_ERR(conf_err, remote_err);     // unreadable configuration or record text
WDRA_DECLARE_ERR(logic_err, wdra_err);      // a failed logical step
WDRA_DECLARE_ERR(sys_err, wdra_err);        // a failed system or libcurl call
WDRA_DECLARE_ERR(run_err, wdra_err);        // a failed call into page script
WDRA_DECLARE_ERR(http_parse_err, wdra_err); // malformed HTTP input
WDRA_DECLARE_ERR(matrix_err, wdra_err);     // declared for the base services

// Attaches the four tags (in this order) to the prepared error and throws a copy
// of it.  The one place where tags are attached: the checks below and the HTTP
// parser and proxy checks all go through it.
template <class Err>
[[noreturn]] void throw_tagged(Err& err, const char* expr, const char* func, int line,
                               unsigned long code = 0) {
    err << tag_express(expr) << tag_function(func) << tag_line(line) << tag_errno(code);
    throw err;
}

// result == failure -> sys_err carrying errno.  Returns the result.
template <class R, class F>
R check_win32(R result, sys_err& err, const F& failure, const char* expr, const char* func,
              int line) {
    if (result == failure) {
        const unsigned long code = static_cast<unsigned long>(errno);
        throw_tagged(err, expr, func, line, code);
    }
    return result;
}

// A negative result code (HRESULT style) -> run_err carrying errno.
inline void check_hr_run_err(long hr, run_err& err, const char* expr, const char* func,
                             int line) {
    if (hr < 0) {
        const unsigned long code = static_cast<unsigned long>(errno);
        throw_tagged(err, expr, func, line, code);
    }
}

// A negative result code (HRESULT style) -> logic_err carrying errno.
inline void check_hr_logic_err(long hr, logic_err& err, const char* expr, const char* func,
                               int line) {
    if (hr < 0) {
        const unsigned long code = static_cast<unsigned long>(errno);
        throw_tagged(err, expr, func, line, code);
    }
}

// result == failure -> sys_err with error code 0.  Returns the result.
template <class R, class F>
R check_not_equal(R result, const F& failure, sys_err& err, const char* expr, const char* func,
                  int line) {
    if (result == failure)
        throw_tagged(err, expr, func, line, 0);
    return result;
}

// result != expected -> sys_err with error code 0.
template <class R, class X>
void check_equal(const R& result, const X& expected, sys_err& err, const char* expr,
                 const char* func, int line) {
    if (!(result == expected))
        throw_tagged(err, expr, func, line, 0);
}

}  // namespace wdra

// A failed network operation of the local proxy (global namespace).
WDRA_DECLARE_ERR(http_net_err, wdra::wdra_err);

#undef WDRA_DECLARE_ERR
