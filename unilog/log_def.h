// Per-aspect logging of every process.
//
// Five loggers, one per log aspect, each writing through its own filter into its
// own file "<log folder>/<log name>_<aspect>.log".  A program sets its logging up
// once at start (config_logger_by_file, then config_logger with preset 2) and then
// writes records from any thread:
//
//   UNILOG(log_def::asp_main, log_def::info)
//       << "[info : " << "wdra::some_class::some_function" << "] : " << text;
//
// Every message starts with a tag ("[dbg: ", "[info : ", "[err: "), the writer's
// qualified function name and "] : ".  Wide values are converted to UTF-8 first
// (wide_to_mb of text/text_utls.h).
//
// Secrets never reach a log file: whoever logs HTTP headers, raw header blocks,
// form data or JSON records passes them through log_def::redact_header or
// log_def::redact_text first (Cookie, Set-Cookie, Authorization and
// Proxy-Authorization values and "password"/"pwd" values are replaced by "***").
//
// Log line format: "<record number>: [<%Y-%b-%d %H:%M:%S.%f>] - <message>"; the
// record number is one counter for the whole process, starting at 0.
// A log file is rotated before it passes 1 MiB: the full file is renamed to
// "<stem>.<YYYYmmdd_HHMMSS>.<n>.log" in the same folder and a new "<stem>.log" is
// started.  The kept files of a log folder are held to 16 MiB in total and removed
// oldest first while the disk has less than 100 MiB free.
#pragma once

#include <atomic>
#include <string>

#include <boost/log/sinks/basic_sink_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/shared_ptr.hpp>

namespace log_def {

// The log aspects; their names ("main", "auto", "fps", "data", "rt") appear in
// log file names and in the log settings file.
enum aspect_t {
    asp_main = 0,
    asp_auto = 1,
    asp_fps = 2,
    asp_data = 3,
    asp_rt = 4,
};

// Record severities; level 2 is spelled "warnning" everywhere.
enum level_t {
    debug = 0,
    info = 1,
    warnning = 2,
    error = 3,
    fatal = 4,
};

// Presets of config_logger: 0 is the most verbose, 2 the release preset.
// Any other value sets no filter at all.
enum env_t {
    env_debug = 0,
    env_test = 1,
    env_release = 2,
};

// Names of a value ("" for a value outside the enumeration).
std::string aspect_name(aspect_t aspect);
std::string level_name(level_t level);
// Case-insensitive lookup of a name; on no match returns false and leaves `out` alone.
bool aspect_from_name(const std::string& name, aspect_t& out);
bool level_from_name(const std::string& name, level_t& out);

// Redaction for log text.  redact_header gives "***" in place of the value of
// Cookie, Set-Cookie, Authorization and Proxy-Authorization (name compared without
// regard to case), else the value itself.  redact_text masks the same header
// values in a raw header block ("Name: value" lines), "password"/"pwd" member
// values of JSON text and password=/pwd= fields of form or query text.
std::string redact_header(const std::string& name, const std::string& value);
std::string redact_text(const std::string& text);

// Lowest level that some file sink of an aspect accepts (fatal + 1 when none
// does); kept by make_file_sink, set_aspect_filter and the set-ups.  While no file
// sink exists every level is let through, since Boost.Log's own console output or a
// sink added straight to the core may take any record.
extern std::atomic<int> aspect_floor[5];

// False for a record that no file sink of its aspect would accept, so UNILOG can
// skip it without opening a Boost.Log record.
inline bool wanted(aspect_t aspect, level_t level) {
    const int k = static_cast<int>(aspect);
    return k >= 0 && k < 5 && static_cast<int>(level) >= aspect_floor[k].load(std::memory_order_relaxed);
}

}  // namespace log_def

typedef boost::log::sources::severity_logger<log_def::level_t> unilog_logger;

// The process's logger of an aspect; null for a value outside 0..4.  Valid until
// the process exits.  The first call builds all five loggers without a lock, so
// every program makes it on its starting thread before other threads exist.
unilog_logger* log_ins(log_def::aspect_t aspect);

// Adds the five log files of `name` in `dir` with the preset levels of `env`:
//          main   data   rt     auto   fps
//   0      debug  info   debug  debug  debug
//   1      info   info   info   info   debug
//   2      error  error  error  error  info
// A set-up error is written to standard output as "FAILURE: <what>" and the
// process goes on with whatever logging it has.
void config_logger(const std::wstring& dir, const std::wstring& name, log_def::env_t env);

// Reads the log settings file at `conf_path` (JSON: "auto_flush" and "setting",
// aspect name -> level name), writing it with the defaults when it does not exist,
// and adds one log file per entry.  An unreadable settings file adds nothing and is
// reported as "FAILURE: <text>" on standard output; an entry whose aspect or level
// name is unknown is skipped and the others still get their files.  Never throws.
void config_logger_by_file(const std::wstring& conf_path, const std::wstring& dir,
                           const std::wstring& name);

// Building blocks of the two set-ups above.
typedef boost::log::sinks::basic_formatting_sink_frontend<char> unilog_file_sink;

// One sink writing "<dir>/<stem>.log" (append, 1 MiB rotation, formatted lines);
// auto flush when `auto_flush` == 1.  Sinks of the same file share one stream, so
// their lines never split each other, and a record that several of them accept
// is written to the file once.
boost::shared_ptr<unilog_file_sink> make_file_sink(const std::wstring& dir,
                                                   const std::wstring& stem, int auto_flush);
// Filter: "Severity" >= level and "aspect" == aspect.
void set_aspect_filter(const boost::shared_ptr<unilog_file_sink>& sink, log_def::aspect_t aspect,
                       log_def::level_t level);

// Opens a record only when some sink accepts it; the streamed text is not built
// otherwise, and nothing happens for an aspect without a logger.  A record below
// the aspect's floor is not even opened: asking every sink's filter costs far more
// than the message of a refused debug record.
#define UNILOG(aspect, level)                                                          \
    if (const ::log_def::aspect_t unilog_asp_ = (aspect); false) {                     \
    } else if (const ::log_def::level_t unilog_lv_ = (level);                          \
               !::log_def::wanted(unilog_asp_, unilog_lv_)) {                          \
    } else if (unilog_logger* unilog_lg_ = ::log_ins(unilog_asp_); !unilog_lg_) {      \
    } else                                                                             \
        BOOST_LOG_SEV(*unilog_lg_, unilog_lv_)
