/*
 * Runs two updates in a row, the knowledge data and then the alarm clock, and reports the outcome
 * through exactly one of two neo signals. Each update goes through fetch_package, which checks the
 * version text, the need to update and the writability of the installation, then downloads the
 * package into the work temp folder. The update then unpacks the package beside its target and
 * moves it in by rename; the version files are written only after the new files are in place. Each
 * step answers the status text SUCC, FAIL or NONE, while fetch_package answers an empty string to
 * mean "go on".
 */
#include "corvel/upgrade_task.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>

#include "base/neo.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "corvel/version_check.h"
#include "corvel/zip_utls.h"
#include "platform/endpoint.h"
#include "platform/process.h"
#include "platform/shared_handle.h"
#include "remote/curl_accessor.h"

namespace fs = boost::filesystem;

namespace wdra {

namespace {

// Statuses are compared by content, so execute only needs to test for fail; NONE counts as
// success.
const wchar_t* const succ = L"SUCC";
const wchar_t* const fail = L"FAIL";
const wchar_t* const none = L"NONE";

std::string utf8(const std::wstring& w) { return wide_to_mb(w, cp_utf8); }
// Paths are normalized and converted to UTF-8 before boost sees them.
fs::path fs_path(const std::wstring& w) { return fs::path(utf8(normalize_path(w))); }

void log_error(const char* func, const std::string& text) {
    UNILOG(log_def::asp_main, log_def::error) << "[err: " << func << "] : " << text;
}

// Boost's copy fails between two kinds of file system (EXDEV: the user data
// on one, the installation on another); the standard library's copies.
void copy_across(const fs::path& from, const fs::path& to, boost::system::error_code& ec) {
    std::error_code e;
    std::filesystem::copy_file(from.string(), to.string(), e);
    // The std error keeps its value in the system category; on success the value is 0, so ec tests
    // false.
    ec = boost::system::error_code(e.value(), boost::system::system_category());
}

// Whether we may create files in the folder (the installation must be the
// user's own for an update to go in).
bool writable(const fs::path& folder) {
    boost::system::error_code ec;
    // unique_path fills each % with a random hex digit; a failure to generate a name counts as not
    // writable.
    const fs::path probe = folder / fs::unique_path(".wendra-probe-%%%%%%%%", ec);
    if (ec)
        return false;
    {
        // The inner scope closes the file before it is removed; a failed remove still answers
        // true.
        std::ofstream out(probe.string(), std::ios::binary);
        if (!out)
            return false;
    }
    fs::remove(probe, ec);
    return true;
}

bool download(const std::wstring& url, const fs::path& file, long timeout) {
    boost::system::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // The old file is removed first, so a package left by an earlier run can never be reused. A
    // failed download leaves its partial file in place; the answer is true only when the accessor
    // succeeded and no write to the stream failed.
    fs::remove(file, ec);
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    curl_accessor acs(nullptr);
    const access_result r = acs.get(utf8(url), out, nullptr, timeout);
    out.close();
    if (!r.ok)
        log_error("wdra::upgrade_task::download", r.message->str());
    return r.ok && !out.fail();
}

fs::path unique_beside(const fs::path& target, const std::string& what) {
    return target.parent_path() / fs::unique_path("." + target.filename().string() + "." + what + "-%%%%%%%%");
}

// Puts the unpacked folder in place of `target`; the old folder goes only once
// the new one is there.
bool place_folder(const fs::path& fresh, const fs::path& target) {
    // Order: the old folder moves aside, then the fresh one moves in; if that second rename fails,
    // the old one is renamed back. The old copy is deleted only after success, and a failed delete
    // is ignored.
    boost::system::error_code ec;
    fs::path old;
    if (fs::exists(target, ec)) {
        old = unique_beside(target, "old");
        fs::rename(target, old, ec);
        if (ec)
            return false;
    }
    fs::rename(fresh, target, ec);
    if (ec) {
        if (!old.empty())
            fs::rename(old, target, ec);
        return false;
    }
    if (!old.empty())
        fs::remove_all(old, ec);
    return true;
}

// The first steps of either update.  Answers "" when the package `name` + V +
// ".7z" lies in the temporary folder, ready to unpack into `folder`; else the
// update's result.
struct fetch_plan {
    // fn names the caller in logs; newer says the service names a newer version; waiting says an
    // update is marked pending locally; folder is the installation folder that must take files;
    // name prefixes the package file; timeout goes to the accessor.
    const char* fn;
    std::wstring v, url;
    bool newer, waiting;
    fs::path folder;
    std::wstring name;
    long timeout;
};

std::wstring fetch_package(sys_env& env, const fetch_plan& p, fs::path& package) {
    // The version names files and folders: only digits and dots may.
    if (!p.v.empty() && !sys_env::is_version_text(p.v)) {
        log_error(p.fn, "refused version text " + utf8(p.v));
        return fail;
    }
    if (!p.newer)  // a waiting update that the service does not name cannot go in
        return p.v.empty() && p.waiting ? fail : none;
    auto conf = env.get_main_conf();
    // The configuration folder is probed too, because the version files are written there at the
    // end.
    if (!writable(p.folder) || !writable(fs_path(conf->conf_path()))) {
        log_error(p.fn, "the installation is not writable: " + p.folder.string());
        return fail;
    }
    package = fs_path(conf->work_temp_path() + p.name + p.v + L".7z");
    // Example: the work temp path plus wd_knowledge_1.0.0.5.7z.
    return download(p.url, package, p.timeout) ? std::wstring() : fail;
}

}  // namespace

// Without a given record the process's own is used as it is; a given record has ensure called on
// it before each use.
version_info& upgrade_task::record() {
    if (!rec_)
        return version_info::ins();
    rec_->ensure();
    return *rec_;
}

// The logger argument is unused. Both updates always run while neither throws, so the clock is
// tried even after the knowledge update failed; an exception from the knowledge update skips the
// clock. Exactly one of the two signals is emitted per call.
bool upgrade_task::execute(unilog_logger*) {
    try {
        const std::wstring knowledge = update_knowledge();
        const std::wstring clock = update_clock();
        UNILOG(log_def::asp_main, log_def::info)
            << "[info : " << "wdra::upgrade_task::execute" << "] : " << "knowledge " << utf8(knowledge)
            << ", clock " << utf8(clock);
        if (knowledge != fail && clock != fail) {
            neo::ins()->sig_upgrade_done(nullptr);
            return true;
        }
    } catch (const std::exception& e) {
        log_error("wdra::upgrade_task::execute", boost::diagnostic_information(e));
    } catch (...) {
        log_error("wdra::upgrade_task::execute", "unknown error");
    }
    neo::ins()->sig_upgrade_failed(nullptr);
    return false;
}

std::wstring upgrade_task::update_knowledge() {
    const char* const fn = "wdra::upgrade_task::update_knowledge";
    version_info& rec = record();
    sys_env& env = env_.sys();
    const std::wstring v = rec.knowledge_ver();
    const fs::path res = fs_path(env.get_main_conf()->res_path());
    fs::path package;
    const std::wstring early = fetch_package(
        env, {fn, v, rec.knowledge_url(), rec.is_knowledge_newer(), env.is_need_update_knowledge(), res,
              L"wd_knowledge_", 600},
        package);
    if (!early.empty())
        return early;

    // Each version gets its own folder datas_V, and the folders of other versions are left as they
    // are.
    const fs::path target = res / ("datas_" + utf8(v));
    const fs::path fresh = unique_beside(target, "new");
    boost::system::error_code ec;
    if (!zip_utls::unzip(extractor_command(env_.extractor), mb_to_wide(package.string(), cp_utf8),
                         mb_to_wide(fresh.string(), cp_utf8)) ||
        !place_folder(fresh, target)) {
        // A partial unpack or a failed swap leaves the fresh folder behind; removing it keeps the
        // resource folder free of hidden leftovers.
        fs::remove_all(fresh, ec);
        return fail;
    }
    // The version is recorded only once its folder is in place; if the write fails, the new folder
    // stays but the update counts as failed.
    if (!env.update_knowledge_version(v)) {
        log_error(fn, "cannot write the knowledge version files");
        return fail;
    }
    return succ;
}

std::wstring upgrade_task::update_clock() {
    const char* const fn = "wdra::upgrade_task::update_clock";
    version_info& rec = record();
    sys_env& env = env_.sys();
    const std::wstring v = rec.clock_ver();
    const fs::path bin = fs_path(env.get_exe_path());
    fs::path package;
    const std::wstring early = fetch_package(
        env, {fn, v, rec.clock_url(), rec.is_clock_newer(), env.is_need_update_clock(), bin, L"wen_clock_", 1000},
        package);
    if (!early.empty())
        return early;
    auto conf = env.get_main_conf();

    // O, the installed version, names the unpack folder and the backup.
    const std::wstring o = rec.current_clock_version();
    // O becomes part of file names, so only version text or the literal none is accepted.
    if (!sys_env::is_version_text(o) && o != L"none") {
        log_error(fn, "installed clock version " + utf8(o) + " names no file");
        return fail;
    }
    const fs::path unpack = fs_path(conf->work_temp_path() + L"wen_clock_" + o + L"/");
    boost::system::error_code ec;
    // Files left from an earlier unpack are cleared first, so only this package's contents can be
    // found; the folder itself stays after the update.
    fs::remove_all(unpack, ec);
    if (!zip_utls::unzip(extractor_command(env_.extractor), mb_to_wide(package.string(), cp_utf8),
                         mb_to_wide(unpack.string(), cp_utf8)))
        return fail;
    const fs::path unpacked = unpack / "wen_clock";
    // symlink_status makes a link named wen_clock fail this check; only a regular file passes.
    if (!fs::is_regular_file(fs::symlink_status(unpacked, ec))) {
        log_error(fn, "the clock package holds no wen_clock");
        return fail;
    }
    // The new program waits beside the old one, so putting it in place is one rename.
    const fs::path installed = bin / "wen_clock";
    // The staged copy sits beside the installed program, in the same folder, so the final rename
    // stays within one file system; copy_across is used because the work temp folder may lie on
    // another. The permissions give the owner rwx and everyone else rx.
    const fs::path staged = unique_beside(installed, "new");
    copy_across(unpacked, staged, ec);
    if (!ec)
        fs::permissions(staged, fs::owner_all | fs::group_read | fs::group_exe | fs::others_read | fs::others_exe,
                        ec);
    if (ec) {
        log_error(fn, "cannot stage the clock: " + ec.message());
        fs::remove(staged, ec);
        return fail;
    }

    // The running clock is ended only after staging has succeeded, and before the backup and the
    // swap.
    stop_clock_tool(env_.clock_handle);
    const fs::path backup = bin / ("wen_clock_" + utf8(o));
    // Any earlier backup with the same name is replaced. When nothing is installed there is no
    // backup, and a failed copy leaves the installed program untouched.
    fs::remove(backup, ec);
    if (fs::exists(fs::symlink_status(installed, ec))) {
        copy_across(installed, backup, ec);
        if (ec) {
            log_error(fn, "cannot keep the old clock: " + ec.message());
            fs::remove(staged, ec);
            return fail;
        }
    }
    // Renaming over the installed file replaces it in one step, so the folder always holds either
    // the old program or the new one.
    fs::rename(staged, installed, ec);
    if (ec) {
        log_error(fn, "cannot put the clock in place: " + ec.message());
        fs::remove(staged, ec);
        return fail;
    }
    if (!env.update_clock_version(v)) {
        log_error(fn, "cannot write the clock version file");
        return fail;
    }
    return succ;
}

void stop_clock_tool(const std::string& handle_name) {
    const platform::window_handle clock = platform::shared_handle::find_live(handle_name);
    if (!clock)
        return;
    const std::optional<pid_t> pid = platform::window_process_id(clock);
    if (!pid)
        return;
    // Only a clock program is ended, whatever the shared name says.
    const std::optional<std::string> program = platform::process_program_path(*pid);
    // Only the exact file name wen_clock passes; when the handle, the process id or the program
    // path cannot be found, the function returns quietly.
    if (!program || fs::path(*program).filename() != "wen_clock") {
        log_error("wdra::stop_clock_tool", "the clock handle names another program");
        return;
    }
    // The wait for the end is bounded at ten seconds.
    platform::end_process(*pid, std::chrono::seconds(10));
}

}  // namespace wdra
