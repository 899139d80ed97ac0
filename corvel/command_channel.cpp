/*
 * Other windows send payloads, and this code runs them one at a time. on_copydata appends each
 * payload and asks the main window for a turn through post_command. Each on_ipc_command call takes
 * the oldest payload, parses it and dispatches on its word to a tab action in navi_admin or a
 * sign-in change in run_env_impl. A farm key with no open tab is looked up in the signed-in user's
 * myqq.json, and a match re-enters the queue as a new OPEN_NEW_ITEM payload. Any error thrown
 * while a command runs is logged with its word and goes no further.
 */
#include "corvel/command_channel.h"

#include <exception>

#include <jsoncpp/json/json.h>

#include "base/account_def.h"
#include "text/text_utls.h"
#include "corvel/main_rules.h"
#include "corvel/navi_admin.h"
#include "corvel/run_env.h"
#include "unilog/err_def.h"
#include "unilog/log_def.h"

namespace wdra {
namespace {

void log_dropped(const std::string& word, const std::string& why) {
    UNILOG(log_def::asp_main, log_def::error)
        << "[err: wdra::command_channel::on_ipc_command] : command " << word << " dropped: " << why;
}

// Empty pieces are kept: "a__b" gives "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string> split_at(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

}  // namespace

command_channel::command_channel(navi_admin* admin, run_env_impl* env, channel_env channel)
    : admin_(admin), env_(env), channel_(std::move(channel)) {}

void command_channel::on_copydata(ipc_copydata_ptr copy) {
    commands_.push_back(std::move(copy));
    // Without post_command the payload stays queued until something else calls on_ipc_command.
    if (channel_.post_command)
        channel_.post_command();
}

void command_channel::on_ipc_command() {
    if (commands_.empty())
        return;
    ipc_copydata_ptr copy = commands_.front();
    commands_.pop_front();
    // The payload is already off the queue, so one that parse_command rejects is simply dropped.
    const boost::optional<ipc_command> cmd = parse_command(*copy);
    if (!cmd)
        return;
    // Catching here means a failing command never escapes on_ipc_command. The wide wdra_err
    // message is converted to UTF-8 for the log.
    try {
        run(*cmd);
    } catch (const wdra_err& e) {
        log_dropped(cmd->word, wide_to_mb(e.message(), cp_utf8));
    } catch (const std::exception& e) {
        log_dropped(cmd->word, e.what());
    }
}

void command_channel::run(const ipc_command& cmd) {
    // USER_LOGOUT is checked before the payload test, so it runs with or without a payload. An
    // unknown word is ignored without any log.
    if (cmd.word == "USER_LOGOUT")
        return user_logout();
    const bool known = cmd.word == "OPEN_NEW_ITEM" || cmd.word == "WORK_ACTIVE_TAB" || cmd.word == "USER_LOGIN";
    if (!known)
        return;
    if (!cmd.has_payload)
        return log_dropped(cmd.word, "no payload");
    if (cmd.word == "OPEN_NEW_ITEM")
        open_new_item(cmd.payload);
    else if (cmd.word == "WORK_ACTIVE_TAB")
        work_active_tab(cmd.payload);
    else
        user_login(cmd.payload);
}

void command_channel::open_new_item(const std::string& payload) {
    game_account account;
    conf_utls<game_account>::from_json(account, payload);
    const std::wstring key = account.tab_key();
    const std::wstring can_repeat = channel_.can_repeat ? channel_.can_repeat() : std::wstring();
    // decide_open weighs the game, the can_repeat list and whether a tab with this key is already
    // open. On select_open the existing tab is selected and no new tab is made.
    if (decide_open(account.game, can_repeat, bool(admin_->find(key))) == open_action::select_open) {
        admin_->activate_by_key(key);
        return;
    }
    // When no file_exists is given, every icon file counts as missing when tab_icon_file chooses
    // one.
    const auto exists = channel_.file_exists ? channel_.file_exists
                                             : std::function<bool(const std::wstring&)>([](const std::wstring&) {
                                                   return false;
                                               });
    boost::shared_ptr<navi_tab> tab(new navi_tab(
        tab_title(account.nickname), tab_icon_file(channel_.res_data_path, channel_.skins_path, account, exists), true));
    admin_->activate(admin_->create(account, key, false, tab));
}

void command_channel::work_active_tab(const std::string& payload) {
    const std::wstring key = mb_to_wide(payload, cp_utf8);
    if (admin_->find(key))
        admin_->activate_by_key(key);
    else
        open_account_tab(key);
}

void command_channel::open_account_tab(const std::wstring& key) {
    // The key is read as isp_game_service_qq. For example, "Tencent_qqfarm_qzone_555" gives qq
    // "555". A key with fewer than four pieces, nobody signed in, or a game other than qqfarm ends
    // the lookup here.
    const std::vector<std::string> pieces = split_at(wide_to_mb(key, cp_utf8), '_');
    if (pieces.size() < 4 || !env_->is_signed_in() || pieces[1] != "qqfarm")
        return;
    const std::string& qq = pieces[3];
    const std::wstring file = env_->main_conf()->userconf_path(env_->get_profile()->id) + L"myqq.json";
    Json::Value root;
    // An unreadable file, bad JSON or a root that is not an array opens nothing.
    if (!Json::Reader().parse(read_file(file), root, false) || !root.isArray())
        return;
    for (const Json::Value& item : root) {
        // Only a string qq can match, so a numeric qq entry is skipped. The first matching entry
        // is used and any later ones are ignored.
        if (!item.isObject() || !item["qq"].isString() || item["qq"].asString() != qq)
            continue;
        game_account account;
        account.isp = mb_to_wide(pieces[0], cp_utf8);
        account.game = mb_to_wide(pieces[1], cp_utf8);
        account.service = mb_to_wide(pieces[2], cp_utf8);
        account.username = mb_to_wide(qq, cp_utf8);
        // The nickname carries the tab's title as Base64 of its UTF-8 text.
        const std::string name = item["name"].isString() ? item["name"].asString() : std::string();
        account.nickname = mb_to_wide(base64_encode_text(name), cp_utf8);
        // The account is not opened directly. It is queued as if it had been received, so it later
        // runs through the same select-or-create path as OPEN_NEW_ITEM.
        const std::wstring text = L"OPEN_NEW_ITEM@" + mb_to_wide(account.to_string(), cp_utf8);
        ipc_copydata_ptr copy(new ipc_copydata());
        copy->kind = 0;
        copy->data = kind0_payload(text);
        on_copydata(copy);
        return;
    }
}

void command_channel::user_login(const std::string& payload) {
    // A login while someone is signed in is ignored. Otherwise restart is given the parsed
    // profile.
    if (env_->is_signed_in())
        return;
    user_profile profile;
    conf_utls<user_profile>::from_json(profile, payload);
    env_->restart(profile);
}

void command_channel::user_logout() {
    admin_->close_user_tabs();
    env_->clear_profile();
}

}  // namespace wdra
