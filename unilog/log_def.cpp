/*
 * Maps the aspect and level enumerations to and from their names through two static tables, and
 * hands out the five per-aspect loggers. Lookup by name scans a table and compares names
 * case-insensitively; a value missing from a table gives "". log_ins builds all five loggers on
 * its first call, giving each a constant "aspect" attribute equal to its index, and returns null
 * outside 0..4.
 */
#include "unilog/log_def.h"

#include <array>
#include <cctype>
#include <locale>
#include <map>

#include <boost/log/attributes/constant.hpp>

namespace log_def {
namespace {

const std::map<int, std::string>& aspect_table() {
    static const std::map<int, std::string> table = {
        {asp_main, "main"}, {asp_auto, "auto"}, {asp_fps, "fps"}, {asp_data, "data"}, {asp_rt, "rt"}};
    return table;
}

const std::map<int, std::string>& level_table() {
    static const std::map<int, std::string> table = {
        {debug, "debug"}, {info, "info"}, {warnning, "warnning"}, {error, "error"}, {fatal, "fatal"}};
    return table;
}

// The sizes are compared first. Then each character is upper-cased under the global locale, so
// "MaIn" matches "main".
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    const std::locale loc;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(a[i], loc) != std::toupper(b[i], loc))
            return false;
    return true;
}

template <class T>
bool from_name(const std::map<int, std::string>& table, const std::string& name, T& out) {
    for (const auto& entry : table) {
        if (same_name(entry.second, name)) {
            out = static_cast<T>(entry.first);
            return true;
        }
    }
    return false;
}

std::string name_of(const std::map<int, std::string>& table, int value) {
    auto it = table.find(value);
    // A value missing from the table, such as a cast out-of-range enum, gives "".
    return it == table.end() ? std::string() : it->second;
}

}  // namespace

std::string aspect_name(aspect_t aspect) { return name_of(aspect_table(), aspect); }
std::string level_name(level_t level) { return name_of(level_table(), level); }
bool aspect_from_name(const std::string& name, aspect_t& out) { return from_name(aspect_table(), name, out); }
bool level_from_name(const std::string& name, level_t& out) { return from_name(level_table(), name, out); }

}  // namespace log_def

unilog_logger* log_ins(log_def::aspect_t aspect) {
    static std::array<unilog_logger, 5> loggers;
    // The lambda runs once, on the first call. It tags logger k with aspect k, which is the value
    // set_aspect_filter matches records against.
    static const bool tagged = [] {
        for (int k = 0; k < 5; ++k)
            loggers[k].add_attribute("aspect",
                                     boost::log::attributes::constant<log_def::aspect_t>(
                                         static_cast<log_def::aspect_t>(k)));
        return true;
    }();
    (void)tagged;
    const int k = static_cast<int>(aspect);
    // The range check comes before indexing, so a bad cast value gets null instead of reading past
    // the array.
    return k >= 0 && k < 5 ? &loggers[k] : nullptr;
}
