/*
 * Defines the shared helpers. call_proc runs a callable and turns anything it throws into a false
 * answer plus at most one error record; the others are separate text and memory helpers with no
 * shared state.
 */
#include "navi/shell_utls.h"

#include <malloc.h>

#include <cstdio>
#include <ctime>
#include <cwctype>
#include <exception>

#include <boost/exception/diagnostic_information.hpp>

#include "unilog/err_def.h"

namespace wdra {
namespace err_hander {

namespace {

void log_failure(unilog_logger* logger, const std::string& text) {
    if (!logger)
        return;
    // The tag always names call_proc, not the caller, so records from all callers carry the same
    // prefix.
    BOOST_LOG_SEV(*logger, log_def::error) << "[err: " << "wdra::err_hander::call_proc" << "] : "
                                           << text;
}

}  // namespace

bool call_proc(const std::function<void()>& proc, unilog_logger* logger) {
    try {
        proc();
        return true;
    } catch (const wdra_err& e) {  // remote_err and every other error of ours
        log_failure(logger, boost::diagnostic_information(e));
    } catch (const std::exception& e) {
        log_failure(logger, e.what());
    } catch (...) {
        log_failure(logger, "UNKONW ERR");
    }
    return false;
}

}  // namespace err_hander
}  // namespace wdra

bool trim_memory(int megabytes) {
    ::malloc_trim(0);
    return true;
}

void split_string(const std::string& text, const std::string& separator,
                  std::vector<std::string>& pieces) {
    // An empty separator would match at start every time and never move on, so it gives the whole
    // text as one piece.
    if (separator.empty()) {
        pieces.push_back(text);
        return;
    }
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type hit = text.find(separator, start);
        if (hit == std::string::npos) {
            pieces.push_back(text.substr(start));
            return;
        }
        pieces.push_back(text.substr(start, hit - start));
        // Moving past the separator means a trailing separator leaves an empty last piece: "a|b|"
        // hits at 1 and 3, then substr(4) is "".
        start = hit + separator.size();
    }
}

std::string local_time_text(std::int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm {};
    // localtime_r fails for times it cannot represent, such as the largest int64, giving "".
    if (!::localtime_r(&t, &tm))
        return std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%d:%d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::wstring to_backslash_path(const std::wstring& path) {
    std::wstring out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        out += path[i];
        // Folding runs before slashes turn, so "//" becomes two backslashes and stays two.
        if (path[i] == L'\\' && i + 1 < path.size() && path[i + 1] == L'\\')
            ++i;  // a pair of backslashes becomes one, left to right
    }
    for (wchar_t& ch : out) {
        if (ch == L'/')
            ch = L'\\';
        else
            ch = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(ch)));
    }
    return out;
}
