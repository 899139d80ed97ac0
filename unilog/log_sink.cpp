// Log files: one stream per file path however many sinks write it, rotation at
// 1 MiB into a kept file beside it, and the preset set-up.
#include "unilog/log_def.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "text/text_utls.h"
#include "unilog/log_line.h"

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace expr = boost::log::expressions;
namespace bfs = boost::filesystem;

namespace {

constexpr std::uintmax_t mib = 1024 * 1024;
constexpr std::uintmax_t rotation_size = mib;
constexpr std::uintmax_t kept_total = 16 * mib;
constexpr std::uintmax_t min_free_space = 100 * mib;

// A full log file "<stem>.log" is kept as "<stem>.<YYYYmmdd_HHMMSS>.<n>.log" in the
// same folder; the folder's collector then keeps the kept files within its limits.
class renaming_collector : public sinks::file::collector {
public:
    renaming_collector(const bfs::path& dir, const std::string& stem)
        : _dir(dir),
          _stem(stem),
          _inner(sinks::file::make_collector(logging::keywords::target = dir,
                                             logging::keywords::max_size = kept_total,
                                             logging::keywords::min_free_space = min_free_space)) {}

    void store_file(const bfs::path& src) override {
        bfs::path kept;
        do {
            kept = _dir / (_stem + "." + stamp() + "." + std::to_string(_counter++) + ".log");
        } while (bfs::exists(kept));
        bfs::rename(src, kept);
        _inner->store_file(kept);
    }

    std::uintmax_t scan_for_files(sinks::file::scan_method method, const bfs::path&,
                                  unsigned int*) override {
        return _inner->scan_for_files(method, _dir / (_stem + ".%Y%m%d_%H%M%S.%N.log"), &_counter);
    }

private:
    static std::string stamp() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
        return text;
    }

    bfs::path _dir;
    std::string _stem;
    boost::shared_ptr<sinks::file::collector> _inner;
    unsigned int _counter = 0;
};

// The descriptor under a file stream's buffer. The standard library keeps it in a
// protected member of its file buffer; a pointer to that member, taken through a
// class derived from the buffer, reads it from any file buffer.
struct filebuf_descriptor : std::filebuf {
    static int of(std::filebuf& buf) { return (buf.*(&filebuf_descriptor::_M_file)).fd(); }
};

// Marks the stream's descriptor close-on-exec. The file back end opens its stream
// without the flag, and the browser engine starts its own children from the game
// window's process: they would hold the log file open.
void close_on_exec(std::ostream& stream) {
    std::filebuf* buf = dynamic_cast<std::filebuf*>(stream.rdbuf());
    const int fd = buf ? filebuf_descriptor::of(*buf) : -1;
    if (fd < 0)
        return;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// One open log file, shared by every sink that writes its path.
struct log_file {
    std::mutex lock;
    sinks::text_file_backend backend;

    explicit log_file(const bfs::path& path)
        : backend(logging::keywords::file_name = path,
                  logging::keywords::rotation_size = rotation_size,
                  logging::keywords::open_mode = std::ios_base::out | std::ios_base::app,
                  logging::keywords::enable_final_rotation = false) {
        // Called once the file (first, or after a rotation) is open.
        backend.set_open_handler([](std::ostream& stream) { close_on_exec(stream); });
    }
};

boost::shared_ptr<log_file> open_log_file(const bfs::path& dir, const std::string& stem) {
    static std::mutex registry_lock;
    static std::map<std::string, boost::shared_ptr<log_file>> registry;
    const bfs::path path = dir / (stem + ".log");
    std::lock_guard<std::mutex> guard(registry_lock);
    auto& file = registry[path.string()];
    if (!file) {
        auto made = boost::make_shared<log_file>(path);
        made->backend.set_file_collector(boost::make_shared<renaming_collector>(dir, stem));
        made->backend.scan_for_files(sinks::file::scan_matching, true);
        file = made;
    }
    return file;
}

bfs::path utf8_path(const std::wstring& text) { return bfs::path(wide_to_mb(text, cp_utf8)); }

// What each living file sink accepts; the aspect floors are the lowest of these.
// A sink without a filter accepts every aspect from debug.
constexpr int every_aspect = -1;
struct sink_reach {
    boost::weak_ptr<unilog_file_sink> sink;
    int aspect;
    int level;
};

void note_reach(const boost::shared_ptr<unilog_file_sink>& sink, int aspect, int level) {
    static std::mutex lock;
    static std::vector<sink_reach> reaches;
    std::lock_guard<std::mutex> guard(lock);
    bool known = false;
    for (auto it = reaches.begin(); it != reaches.end();) {
        const auto alive = it->sink.lock();
        if (!alive) {
            it = reaches.erase(it);
            continue;
        }
        if (alive == sink) {
            it->aspect = aspect;
            it->level = level;
            known = true;
        }
        ++it;
    }
    if (!known)
        reaches.push_back({sink, aspect, level});
    for (int k = 0; k < 5; ++k) {
        int floor = log_def::fatal + 1;
        for (const auto& r : reaches)
            if (r.aspect == every_aspect || r.aspect == k)
                floor = std::min(floor, r.level);
        log_def::aspect_floor[k].store(floor, std::memory_order_relaxed);
    }
}

}  // namespace

namespace log_def {
std::atomic<int> aspect_floor[5] = {};  // debug: nothing known yet
}  // namespace log_def

// The back end of one sink: hands each formatted line to the shared file, one
// record at a time, and flushes after it when this sink asks for it.
class unilog_file_backend
    : public sinks::basic_formatted_sink_backend<
          char, sinks::combine_requirements<sinks::synchronized_feeding, sinks::flushing>::type> {
public:
    unilog_file_backend(boost::shared_ptr<log_file> file, bool auto_flush)
        : _file(std::move(file)), _auto_flush(auto_flush) {}

    void consume(const logging::record_view& rec, const string_type& line) {
        std::lock_guard<std::mutex> guard(_file->lock);
        if (!already_written(rec))
            _file->backend.consume(rec, line);
        if (_auto_flush)
            _file->backend.flush();
    }

    void flush() {
        std::lock_guard<std::mutex> guard(_file->lock);
        _file->backend.flush();
    }

private:
    // Two set-ups for one log name (the settings file's, then the preset's) give a
    // file two sinks, and a record both accept reaches it twice. The core hands one
    // record to all its sinks in turn on the writing thread, so the last record
    // number this thread wrote to the file tells the second delivery apart.
    bool already_written(const logging::record_view& rec) {
        const auto number = logging::extract<unsigned int>(log_def::line_name(), rec);
        if (!number)
            return false;
        thread_local std::map<const log_file*, unsigned int> last_written;
        const auto it = last_written.find(_file.get());
        if (it != last_written.end() && it->second == *number)
            return true;
        last_written[_file.get()] = *number;
        return false;
    }

    boost::shared_ptr<log_file> _file;
    bool _auto_flush;
};

boost::shared_ptr<unilog_file_sink> make_file_sink(const std::wstring& dir, const std::wstring& stem,
                                                   int auto_flush) {
    const bfs::path folder = utf8_path(dir);
    bfs::create_directories(folder);
    auto backend = boost::make_shared<unilog_file_backend>(
        open_log_file(folder, wide_to_mb(stem, cp_utf8)), auto_flush == 1);
    auto sink = boost::make_shared<sinks::synchronous_sink<unilog_file_backend>>(backend);
    sink->set_formatter(&log_def::format_log_line);
    // A log file that cannot be written must not throw into the writer of the record.
    sink->set_exception_handler([] {});
    note_reach(sink, every_aspect, log_def::debug);
    return sink;  // as the frontend base: callers filter and add it
}

void set_aspect_filter(const boost::shared_ptr<unilog_file_sink>& sink, log_def::aspect_t aspect,
                       log_def::level_t level) {
    sink->set_filter(expr::attr<log_def::level_t>("Severity") >= level &&
                     expr::attr<log_def::aspect_t>("aspect") == aspect);
    note_reach(sink, aspect, level);
}

// Registered once per process: a later set-up keeps the first clock and counter.
void register_log_attributes() {
    auto core = logging::core::get();
    core->add_global_attribute("TimeStamp", logging::attributes::local_clock());
    core->add_global_attribute("Line #", logging::attributes::counter<unsigned int>(0, 1));
}

void config_logger(const std::wstring& dir, const std::wstring& name, log_def::env_t env) {
    using namespace log_def;
    struct file_preset {
        const wchar_t* suffix;
        aspect_t aspect;
        level_t levels[3];
    };
    static const file_preset files[] = {
        {L"_main", asp_main, {debug, info, error}},
        {L"_data", asp_data, {info, info, error}},
        {L"_rt", asp_rt, {debug, info, error}},
        {L"_auto", asp_auto, {debug, info, error}},
        {L"_fps", asp_fps, {debug, debug, info}},
    };
    try {
        std::vector<boost::shared_ptr<unilog_file_sink>> made;
        for (const auto& f : files) {
            made.push_back(make_file_sink(dir, name + f.suffix, 0));
            if (env >= 0 && env <= 2)
                set_aspect_filter(made.back(), f.aspect, f.levels[env]);
        }
        for (const auto& sink : made)
            logging::core::get()->add_sink(sink);
        register_log_attributes();
    } catch (const std::exception& e) {
        std::cout << "FAILURE: " << e.what() << std::endl;
    }
}
