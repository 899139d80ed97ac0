#include "corvel/gamedata_task.h"

#include <ctime>
#include <sstream>

#include <boost/regex.hpp>

#include "base/neo.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "corvel/update_json.h"

namespace wdra {

namespace {

const char* const gamedata_fn = "wdra::upgrade_gamedatas_task::update";

std::string fetch(const update_env& env, remote::service_def::update_level_t level,
                  const std::wstring& url, int timeout) {
    remote::service_base svc(env.factory(level), nullptr);
    std::stringstream reply;
    svc.remote_get(wide_to_mb(url, cp_utf8), reply, true, timeout);
    return reply.str();
}

// The styled form of "data", with whether the text carries a usable one and,
// when asked, whether it is a JSON object at all.
std::string data_form(const std::string& text, bool& usable, bool* object = nullptr) {
    Json::Value root;
    usable = false;
    const bool parsed = update_json::parse_object(text, root);
    if (object)
        *object = parsed;
    if (!parsed)
        return std::string();
    const Json::Value& data = root["data"];
    usable = !data.isNull();
    return update_json::styled(data);
}

}  // namespace

bool upgrade_gamedatas_task::execute(unilog_logger*) {
    unanswered_ = false;
    update_crops();
    update_animals();
    // Tells the dialog whether the service was reached: a failure never reads as done.
    int unanswered = unanswered_ ? 1 : 0;
    neo::ins()->sig_gamedata_updated(&unanswered);
    return true;
}

bool upgrade_gamedatas_task::update_crops() {
    sys_env& env = env_.sys();
    return update(L"crops", env.get_game_urls()->cropdatas_url, env.get_cropdatas());
}

bool upgrade_gamedatas_task::update_animals() {
    sys_env& env = env_.sys();
    return update(L"animals", env.get_game_urls()->animaldatas_url, env.get_animaldatas());
}

bool upgrade_gamedatas_task::update(const wchar_t* kind, const std::wstring& url,
                                    const std::string& stored) {
    const auto level = manual ? remote::service_def::level_manual : remote::service_def::level_auto;
    const std::string reply = fetch(env_, level, url, 10);

    bool reply_usable = false, reply_object = false, stored_usable = false;
    const std::string fresh = data_form(reply, reply_usable, &reply_object);
    if (!reply_object)
        unanswered_ = true;
    const std::string old = data_form(stored, stored_usable);
    // A reply without data (empty, not JSON, no or a null "data") never
    // replaces a stored catalogue.
    if (!reply_usable || fresh == old)
        return false;

    sys_env& env = env_.sys();
    const std::wstring folder = env.get_gamedata_path();
    const std::wstring tag = mb_to_wide(std::to_string(static_cast<long long>(std::time(nullptr))), cp_utf8);
    // The catalogue first: game windows read the version file to find it.
    if (!write_file(folder + kind + L"_" + tag + L".db", db_encode(reply)) ||
        !write_file(folder + kind + L"_version.dat", wide_to_mb(tag, cp_utf8))) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: " << gamedata_fn << "] : " << "cannot write the catalogue " << wide_to_mb(kind, cp_utf8)
            << " into " << wide_to_mb(folder, cp_utf8);
        return false;
    }
    return true;
}

std::string check_qzone_env_task::env_line(const std::string& page) {
    static const boost::regex pattern(
        "g_Set=\"([a-zA-Z0-9_.]+)?\".*,g_SPrefix=\"([a-zA-Z0-9_.]+)?\",.*g_DPrefix=\"([a-zA-Z0-9_\\.]+)?\"",
        boost::regex::perl);
    std::string a, b, c;
    boost::smatch m;
    try {
        if (boost::regex_search(page, m, pattern)) {
            a = m[1].str();
            b = m[2].str();
            c = m[3].str();
        }
    } catch (const std::runtime_error& e) {
        // A page too large or odd for the search counts as one without settings.
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: " << "wdra::check_qzone_env_task::env_line" << "] : " << e.what();
    }
    return "g_set=" + a + "&g_sprefix=" + b + "&g_dprefix=" + c;
}

bool check_qzone_env_task::execute(unilog_logger*) {
    sys_env& env = env_.sys();
    const std::string page =
        fetch(env_, remote::service_def::level_probe, env.get_game_urls()->net_env_url, 5);
    if (!write_file(env.get_qzone_env_file(), env_line(page))) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: " << "wdra::check_qzone_env_task::execute" << "] : " << "cannot write "
            << wide_to_mb(env.get_qzone_env_file(), cp_utf8);
    }
    return true;
}

}  // namespace wdra
