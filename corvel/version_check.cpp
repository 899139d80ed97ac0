/*
 * Asks the update service for the newest knowledge-data and clock versions and their URLs, at most
 * once per built record, and lets two tasks note them. ensure() runs query() while holding mutex_,
 * and marks the record built only if query() returns normally. Every accessor takes the same
 * mutex, so a reader waits while a query runs. query() fetches the query address and parses the
 * reply as a JSON object whose "result" text must be "true". It then parses that object's "data"
 * member, which is itself JSON text, as a second object. The tasks ensure their record, note the
 * version unless an update already waits, and fire sig_version_check_done with an "unanswered"
 * flag.
 */
#include "corvel/version_check.h"

#include <sstream>

#include <boost/filesystem.hpp>

#include "base/neo.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "corvel/update_json.h"

version_info& version_info::ins() {
    // Initialising a function-local static is thread-safe. ensure() still runs on every call, so a
    // query that threw is tried again by the next ins().
    static version_info rec{wdra::update_env()};
    rec.ensure();
    return rec;
}

version_info::version_info(const wdra::update_env& env) : env_(env) {}

void version_info::ensure() {
    // The lock is held across the whole query, so concurrent callers wait instead of asking again.
    // If query() throws, the lock_guard releases and built_ stays false.
    std::lock_guard<std::mutex> lock(mutex_);
    if (built_)
        return;
    query();
    built_ = true;
}

std::wstring version_info::query_address() const {
    sys_env& env = env_.sys();
    // The record's own clock version is still empty whenever the address is
    // built, so "clock_ver" goes out without a value.
    return env.get_sys_setting_conf()->upgrade_api + L"&__echo=json&client_ver=" + env.get_version() +
           L"&clock_ver=";
}

// Called with mutex_ held.
void version_info::query() {
    // answered_ stays false until a reply parses, including on a retry after a throw.
    answered_ = false;
    // No update service: nothing to ask.
    if (env_.sys().get_sys_setting_conf()->upgrade_api.empty())
        return;
    wdra::remote::service_base svc(env_.factory(wdra::remote::service_def::level_auto), nullptr);
    std::stringstream reply;
    svc.remote_get(wide_to_mb(query_address(), cp_utf8), reply, true, 10);

    Json::Value root;
    // An empty, non-JSON or non-object reply (for example, from an unreachable service) ends here
    // with answered_ false.
    if (!wdra::update_json::parse_object(reply.str(), root))
        return;
    // A parsed object counts as an answer even when "result" is not "true". The record then stays
    // empty while answered() is true.
    answered_ = true;
    if (wdra::update_json::member_text(root, "result") != "true")
        return;
    Json::Value data;
    // The "data" member is a string holding JSON, so it is parsed a second time.
    if (!wdra::update_json::parse_object(wdra::update_json::member_text(root, "data"), data))
        return;
    // All four are read before any is kept, so a member of the wrong kind
    // leaves the record empty.
    const std::wstring kv = mb_to_wide(wdra::update_json::member_text(data, "knowledge_ver"), cp_utf8);
    const std::wstring ku = mb_to_wide(wdra::update_json::member_text(data, "knowledge_url"), cp_utf8);
    const std::wstring cv = mb_to_wide(wdra::update_json::member_text(data, "clock_ver"), cp_utf8);
    const std::wstring cu = mb_to_wide(wdra::update_json::member_text(data, "clock_url"), cp_utf8);
    knowledge_ver_ = kv;
    knowledge_url_ = ku;
    clock_ver_ = cv;
    clock_url_ = cu;
}

bool version_info::answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

std::wstring version_info::knowledge_ver() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return knowledge_ver_;
}

std::wstring version_info::knowledge_url() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return knowledge_url_;
}

std::wstring version_info::clock_ver() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_ver_;
}

std::wstring version_info::clock_url() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_url_;
}

bool version_info::is_knowledge_newer() {
    return version_less(env_.sys().get_knowledge_version(), knowledge_ver());
}

bool version_info::is_clock_newer() {
    return version_less(current_clock_version(), clock_ver());
}

std::wstring version_info::current_clock_version() {
    sys_env& env = env_.sys();
    const std::wstring program = normalize_path(env.get_exe_path() + L"/wen_clock");
    boost::system::error_code ec;
    if (!boost::filesystem::exists(boost::filesystem::path(wide_to_mb(program, cp_utf8)), ec))
        return L"0.0.0.0";
    return env.get_cur_clock_version();
}

namespace wdra {

namespace {

version_info& record(version_info* rec) {
    // ins() already ensures its record. A caller's own record is ensured here, and any throw from
    // its query escapes execute().
    if (!rec)
        return version_info::ins();
    rec->ensure();
    return *rec;
}

}  // namespace

bool check_knowledge_ver_task::execute(unilog_logger*) {
    version_info& rec = record(rec_);
    sys_env& env = rec.env().sys();
    // A waiting update keeps its file, even when the service now knows a newer one.
    if (!env.is_need_update_knowledge())
        env.update_newest_knowledge_version(rec.knowledge_ver());
    // The flag lives on this stack frame, so handlers may read it through the pointer only during
    // the signal call.
    int unanswered = rec.answered() ? 0 : 1;
    // Reached only when ensure() did not throw, so a failed query fires no signal.
    neo::ins()->sig_version_check_done(&unanswered);
    return true;
}

bool check_clock_ver_task::execute(unilog_logger*) {
    version_info& rec = record(rec_);
    sys_env& env = rec.env().sys();
    if (!env.is_need_update_clock())
        env.update_newest_clock_version(rec.clock_ver());
    int unanswered = rec.answered() ? 0 : 1;
    neo::ins()->sig_version_check_done(&unanswered);
    return true;
}

}  // namespace wdra
