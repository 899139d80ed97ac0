// The newest versions of the knowledge data and of the alarm clock, as the
// update service announces them, and the two tasks that note them in the
// newest-version files.
//
// The service is asked once per process: the first version_info::ins() runs
// the query, every later call (on any thread) shares its record.
//
//   neo::ins()->sig_task(boost::make_shared<wdra::check_knowledge_ver_task>(),
//                        wdra::task_def::realtime);
#pragma once

#include <mutex>
#include <string>

#include "base/task.h"
#include "corvel/update_env.h"

class version_info {
public:
    // The process's record, over the process's environment.  The first call asks
    // the service; a caller that comes while the query runs waits for it.  A
    // query that throws leaves the record unbuilt, and the next call asks again.
    static version_info& ins();

    // A record of its own over `env` (tests); asks on its first ensure().
    explicit version_info(const wdra::update_env& env);
    version_info(const version_info&) = delete;
    version_info& operator=(const version_info&) = delete;

    // Runs the query unless the record is built.
    void ensure();

    std::wstring knowledge_ver() const;
    std::wstring knowledge_url() const;
    std::wstring clock_ver() const;
    std::wstring clock_url() const;

    // The installed knowledge data (clock) is older than the announced one;
    // false when either text is empty.
    bool is_knowledge_newer();
    bool is_clock_newer();
    // The update service gave a readable reply (false: no service address, the
    // service could not be reached, or what came back was no reply of its).
    bool answered() const;

    // The version of the installed clock program, "0.0.0.0" when there is none
    // ("none" when it carries no version).
    std::wstring current_clock_version();

    // The query address: the settings' "upgrade_api", "&__echo=json&client_ver=",
    // the program's version and "&clock_ver=" with no value.
    std::wstring query_address() const;

    const wdra::update_env& env() const { return env_; }

private:
    void query();

    wdra::update_env env_;
    mutable std::mutex mutex_;
    bool built_ = false;
    bool answered_ = false;
    std::wstring knowledge_ver_, knowledge_url_, clock_ver_, clock_url_;
};

namespace wdra {

// Notes the announced knowledge version in "newest_knowledge_ver.dat" unless a
// knowledge update is already waiting there, then fires
// neo::sig_version_check_done; its argument points to 1 when the update service
// did not answer (version_info::answered), else to 0.  `rec` null: the
// process's record.
class check_knowledge_ver_task : public task, public report_task {
public:
    explicit check_knowledge_ver_task(version_info* rec = nullptr) : rec_(rec) {}
    void stop(bool) override {}
    bool execute(unilog_logger* logger) override;

private:
    version_info* rec_;
};

// The same for the clock and "newest_clock_ver.dat".
class check_clock_ver_task : public task, public report_task {
public:
    explicit check_clock_ver_task(version_info* rec = nullptr) : rec_(rec) {}
    void stop(bool) override {}
    bool execute(unilog_logger* logger) override;

private:
    version_info* rec_;
};

}  // namespace wdra
