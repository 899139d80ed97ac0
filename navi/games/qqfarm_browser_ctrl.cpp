/*
 * Implements the farm game's browser control. It decides which addresses the farm window refuses,
 * and binds the farm's commands to the main page's document once that page finishes loading. It
 * answers each command by calling the page's script through invoid_js with the command name,
 * "true" or "false", and data from the farm data service, the catalogs and the stores. A reminder
 * becomes a one-item JSON list sent to the clock program through a process-wide clock_link, which
 * defaults to send_to_clock and to starting wen_clock; set_clock_link replaces it under a mutex.
 * When no clock is found, the player is asked by a box whether to start one.
 */
#include "navi/games/qqfarm_browser_ctrl.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <boost/make_shared.hpp>
#include <jsoncpp/json/json.h>

#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/games/catch_rules.h"
#include "navi/games/farm_catalog.h"
#include "navi/games/farm_stores.h"
#include "navi/games/page_conf.h"
#include "navi/games/qqfarm_data_svc.h"
#include "navi/http/cache_kinds.h"
#include "navi/http/navi_record.h"
#include "navi/navi_env.h"
#include "navi/shell_utls.h"
#include "platform/endpoint.h"
#include "platform/message_box.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/shared_handle.h"
#include "unilog/err_def.h"

// Debug log prefix naming the class and method; `func` must be a string literal, since it is
// pasted between two literals.
#define FARM_LOG(func) UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::qqfarm_browser_ctrl::" func "] : "

namespace wdra {

namespace {

std::string utf8(const std::wstring& text) { return wide_to_mb(text, cp_utf8); }
std::string ansi(const std::wstring& text) { return wide_to_mb(text, cp_acp); }
// atoi gives 0 for text that is not a number and reads only leading digits, so "40x" becomes 40.
int to_int(const std::wstring& text) { return std::atoi(utf8(text).c_str()); }

// Starts wen_clock from the program's own folder with no arguments. A failed start is only logged,
// and the call does not wait for the clock's window to appear.
void default_start() {
    platform::process p = platform::process::start(platform::own_program_path("wen_clock"), {});
    if (!p) {
        UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::qqfarm_browser_ctrl::run_clock] : "
                                                  << "the clock program did not start";
    }
}

// Guarded by g_link_mutex. Fields left empty are filled with defaults when read, so a link set
// with only `send` still starts the default clock.
std::mutex g_link_mutex;
clock_link g_link;

// Returns a copy so that send and start run outside the lock; a callback that calls set_clock_link
// therefore cannot deadlock on g_link_mutex.
clock_link current_link() {
    std::lock_guard<std::mutex> lock(g_link_mutex);
    clock_link link = g_link;
    if (!link.send)
        link.send = [](const std::string& text) { return send_to_clock(text); };
    if (!link.start)
        link.start = default_start;
    return link;
}

}  // namespace

// Looks up the clock's published window by its shared handle name. A missing window gives
// no_clock, and an oversized text gives refused without sending. A send that fails within `bound`
// gives no_answer only on timeout; any other failure gives no_clock.
clock_answer send_to_clock(const std::string& text, std::chrono::milliseconds bound) {
    const platform::window_handle clock = platform::shared_handle::find_live("WENDRA_CLOCK_HANDLE");
    if (!clock)
        return clock_answer::no_clock;
    // A message too large to be sent is not the clock's absence.
    if (text.size() > platform::max_copydata_size)
        return clock_answer::refused;
    // The clock's answer is its receipt (platform::CLOCK_RECEIPT_*).  A clock
    // that was handed the message but did not answer in time runs (busy, or
    // stopped): it is not missing, and may still keep the reminder.
    platform::send_failure failure = platform::send_failure::none;
    const std::optional<std::int64_t> answer =
        platform::send_copydata(clock, 0, 0, text.data(), text.size(), bound, &failure);
    if (!answer)
        return failure == platform::send_failure::timed_out ? clock_answer::no_answer : clock_answer::no_clock;
    // Any receipt other than kept or held, including unknown numbers, counts as refused.
    switch (*answer) {
    case platform::CLOCK_RECEIPT_KEPT: return clock_answer::kept;
    case platform::CLOCK_RECEIPT_HELD: return clock_answer::held;
    default: return clock_answer::refused;
    }
}

// The word the page receives as the third argument of a reminder's answer. The final return covers
// values outside the enum.
const wchar_t* remind_result_word(remind_result result) {
    switch (result) {
    case remind_result::kept: return L"kept";
    case remind_result::held: return L"held";
    case remind_result::refused: return L"refused";
    case remind_result::no_clock: return L"no_clock";
    case remind_result::clock_started: return L"clock_started";
    case remind_result::no_answer: return L"no_answer";
    }
    return L"refused";
}

// Builds the clock's message as a list holding one item, with act and event base64-encoded.
// jsoncpp writes object keys in sorted order, so for example ("g","a","e",100,"123") yields one
// object with act, event, game "g", tag "123" and time 100, in that order, styled over several
// lines.
std::string remind_text(const std::string& game, const std::string& act, const std::string& event, int time,
                        const std::string& tag) {
    Json::Value item;
    item["game"] = game;
    item["act"] = base64_encode_text(act);
    item["event"] = base64_encode_text(event);
    item["time"] = time;
    item["tag"] = tag;
    Json::Value list(Json::arrayValue);
    list.append(item);
    return Json::StyledWriter().write(list);
}

qqfarm_browser_ctrl::qqfarm_browser_ctrl(browser_signals* signals) : qqgame_browser_ctrl(signals, L"qqfarm") {}

// The names exposed on the page's window.external when the document is bound. Those not in
// handler_of's own table or its three extra cases fall through to qqgame_browser_ctrl::handler_of.
const std::vector<std::wstring>& qqfarm_browser_ctrl::command_names() {
    static const std::vector<std::wstring> names = {
        L"new_blank_navi",   L"update_account",      L"get_account",      L"get_my_farm",     L"get_my_pasture",
        L"get_farm_wait",    L"get_friends",         L"set_farm_help",    L"set_pastrue_help",
        L"get_current_pasture", L"get_current_farm", L"crops_data",       L"animals_data",    L"add_farm_remind",
        L"add_pasture_remind", L"open_wdtv",         L"open_ddt",         L"open_wdfm",       L"open_qzone"};
    return names;
}

void qqfarm_browser_ctrl::set_clock_link(const clock_link& link) {
    std::lock_guard<std::mutex> lock(g_link_mutex);
    g_link = link;
}

// get_current_farm and get_current_pasture share handlers with get_my_farm and get_my_pasture. The
// returned lambdas capture `this`, so a handler must not be called after the control is gone.
wui::cmd_handler qqfarm_browser_ctrl::handler_of(const std::wstring& name) {
    typedef void (qqfarm_browser_ctrl::*cmd)(std::vector<std::wstring>*);
    static const std::pair<const wchar_t*, cmd> own[] = {
        {L"get_my_farm", &qqfarm_browser_ctrl::cmd_get_my_farm},
        {L"get_my_pasture", &qqfarm_browser_ctrl::cmd_get_my_pasture},
        {L"get_current_farm", &qqfarm_browser_ctrl::cmd_get_my_farm},
        {L"get_current_pasture", &qqfarm_browser_ctrl::cmd_get_my_pasture},
        {L"get_farm_wait", &qqfarm_browser_ctrl::cmd_get_farm_wait},
        {L"crops_data", &qqfarm_browser_ctrl::cmd_crops_data},
        {L"animals_data", &qqfarm_browser_ctrl::cmd_animals_data},
        {L"add_farm_remind", &qqfarm_browser_ctrl::cmd_add_farm_remind},
        {L"add_pasture_remind", &qqfarm_browser_ctrl::cmd_add_pasture_remind},
    };
    for (const auto& item : own) {
        if (name == item.first) {
            cmd f = item.second;
            return [this, f](std::vector<std::wstring>* a) { (this->*f)(a); };
        }
    }
    if (name == L"get_friends")
        return [this](std::vector<std::wstring>*) { get_friends(); };
    if (name == L"set_farm_help")
        return [this](std::vector<std::wstring>*) { set_farm_help(); };
    // The page's name set_pastrue_help is answered by set_pasture_help, whose reply carries the
    // name set_pasture_help plus two JSON texts.
    if (name == L"set_pastrue_help")
        return [this](std::vector<std::wstring>*) { set_pasture_help(); };
    return qqgame_browser_ctrl::handler_of(name);
}

void qqfarm_browser_ctrl::start_browser_svc() {
    FARM_LOG("start_browser_svc") << "  ==== start_browser_svc Begin ====";
    qqgame_browser_ctrl::start_browser_svc();
    FARM_LOG("start_browser_svc") << "  ==== start_browser_svc End ====";
}

// With open_proxy off, the start page is released directly and no window proxy runs. With
// open_record on, replies are captured according to the farm's catch rules; otherwise a not_record
// is used.
void qqfarm_browser_ctrl::start_proxy() {
    std::shared_ptr<const qqfarm_conf> conf = farm_conf();
    if (!conf->is_on("open_proxy")) {
        release_start_page();
        return;
    }
    http::record_stg_ptr record;
    if (conf->is_on("open_record")) {
        qqfarm_rule_manager rules;
        record = boost::make_shared<navi_record>(rules.get_rules());
    } else {
        record = boost::make_shared<http::not_record>();
    }
    start_window_proxy(game_caches(), record);
}

bool qqfarm_browser_ctrl::refuses(const std::wstring& address) {
    std::shared_ptr<const qqfarm_conf> conf = farm_conf();
    auto has = [&address](const std::wstring& text) { return address.find(text) != std::wstring::npos; };
    const std::wstring qzone = conf->get("qzone_host");
    if (!qzone.empty() && has(L"http://" + qzone) && !has(L"http://" + qzone + L"/qqfarm.html"))
        return true;
    for (const char* key : {"user_qzone_host", "xiaoyou_host"}) {
        const std::wstring host = conf->get(key);
        if (!host.empty() && has(L"http://" + host))
            return true;
    }
    const std::wstring image = conf->get("image_host");
    return !image.empty() && has(L"http://" + image + L"/happyfarm/html/check.html");
}

// A fragment of the main address selects the section. Because the loop keeps the last name that
// matches, an address holding several names takes the later one in the list. Memory is trimmed
// only when the section actually changes and the memory option is set.
void qqfarm_browser_ctrl::OnNavigateBefore(bool* cancel, const std::wstring& address) {
    const std::wstring old_section = section;
    if (normal_address(address).find(normal_address(main_url()) + L"#") != std::wstring::npos) {
        section.clear();
        for (const wchar_t* name : {L"qzone_nc", L"qzone_mc", L"xiaoyou_nc", L"xiaoyou_mc"}) {
            if (address.find(name) != std::wstring::npos)
                section = name;
        }
        auto setting = sys_env::ins()->get_sys_setting_conf();
        if (section != old_section && setting->is_optimize_mem())
            trim_memory(setting->mem_min_size);
    }
    // A refused address is cancelled and the window goes back to the main address, unless the main
    // address is itself refused.
    if (refuses(address)) {
        FARM_LOG("OnNavigateBefore") << " qqfarm refuse url :  " << utf8(address);
        if (cancel)
            *cancel = true;
        // A main address that is refused itself would be refused and reloaded without end.
        const std::wstring main = main_url();
        if (refuses(main))
            FARM_LOG("OnNavigateBefore") << " qqfarm main url refused too, not loaded :  " << utf8(main);
        else
            navigate(main);
        return;
    }
    FARM_LOG("OnNavigateBefore") << " qqfarm navigate url :  " << utf8(address);
    if (cancel)
        *cancel = false;
}

// Only the main address's completion binds commands; frames and other pages get none. The catalogs
// are reloaded before binding, so crops_data, animals_data and reminder names read fresh data.
void qqfarm_browser_ctrl::OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) {
    if (!same_address(address, main_url()))
        return;
    FARM_LOG("OnDocumentComplete") << "  ==== inject Javascript Begin ====";
    FARM_LOG("OnDocumentComplete") << " inject Javascript URL:" << utf8(address);
    seed_catalog::ins().reload();
    animal_catalog::ins().reload();
    bind_document(doc, std::make_shared<wui::game_ie_plugin>(), command_names());
    FARM_LOG("OnDocumentComplete") << "  ==== inject Javascript End ====";
}

void qqfarm_browser_ctrl::on_notice(notice_data* notice) {
    if (!notice)
        return;
    // The notice carries the owner's uid as a pointer-sized integer, which is narrowed here to
    // int. Notices with other names are ignored.
    const int data = static_cast<int>(reinterpret_cast<std::intptr_t>(notice->data));
    if (notice->name == L"set_farm_help")
        set_farm_help();
    else if (notice->name == L"set_pasture_help")
        set_pasture_help();
    else if (notice->name == L"get_current_farm")
        get_farm(data);
    else if (notice->name == L"get_current_pasture")
        get_pasture(data);
    else if (notice->name == L"friends_update")
        get_friends();
}

// Records the owner being viewed before answering the page with that owner's farm JSON.
void qqfarm_browser_ctrl::get_farm(int owner) {
    owner_uid = owner;
    const std::wstring json = qqfarm_data_svc::ins()->farm_json(owner);
    FARM_LOG("get_farm") << "get_my_farm JSON:" << utf8(json);
    invoid_js({L"get_current_farm", L"true", json});
}

void qqfarm_browser_ctrl::get_pasture(int owner) {
    owner_uid = owner;
    const std::wstring json = qqfarm_data_svc::ins()->pasture_json(owner);
    FARM_LOG("get_pasture") << "get_my_pasture JSON:" << utf8(json);
    invoid_js({L"get_current_pasture", L"true", json});
}

void qqfarm_browser_ctrl::get_friends() {
    const std::wstring json = qqfarm_data_svc::ins()->friends_json();
    FARM_LOG("get_friends") << "get_friends JSON:" << utf8(json);
    invoid_js({L"get_friends", L"true", json});
}

void qqfarm_browser_ctrl::set_farm_help() {
    const std::wstring json = qqfarm_data_svc::ins()->farm_help_json();
    FARM_LOG("set_farm_help") << "set_farm_help JSON:" << utf8(json);
    invoid_js({L"set_farm_help", L"true", json});
}

void qqfarm_browser_ctrl::set_pasture_help() {
    boost::shared_ptr<qqfarm_data_svc> svc = qqfarm_data_svc::ins();
    const std::wstring help = svc->pasture_help_json();
    const std::wstring birth = svc->pasture_daichan_json();
    FARM_LOG("set_pasture_help") << "set_pasture_help JSON:" << utf8(help) << utf8(birth);
    invoid_js({L"set_pasture_help", L"true", help, birth});
}

// "xiaoyou" selects site 0 and any other text selects site 1. The first argument is echoed back
// ahead of the JSON.
void qqfarm_browser_ctrl::cmd_get_farm_wait(std::vector<std::wstring>* args) {
    if (!args || args->empty()) {
        invoid_js({L"get_farm_wait", L"false"});
        return;
    }
    const int site = (*args)[0] == L"xiaoyou" ? 0 : 1;
    invoid_js({L"get_farm_wait", L"true", (*args)[0], will_ripe_store::ins().farm_wait_json(site)});
}

void qqfarm_browser_ctrl::cmd_crops_data(std::vector<std::wstring>*) {
    invoid_js({L"crops_data", L"true", seed_catalog::ins().text()});
}

void qqfarm_browser_ctrl::cmd_animals_data(std::vector<std::wstring>*) {
    invoid_js({L"animals_data", L"true", animal_catalog::ins().text()});
}

void qqfarm_browser_ctrl::cmd_add_farm_remind(std::vector<std::wstring>* args) { add_remind(args, true); }

void qqfarm_browser_ctrl::cmd_add_pasture_remind(std::vector<std::wstring>* args) { add_remind(args, false); }

// Expects at least six arguments: site, base64 note, owner, crop or animal id, count and due time;
// with fewer, the page hears only "false". For example, ("qzone", btoa("abc"), "123", "40", "2",
// t) gives owner 123, an event of "[ <name of 40> X 2 ] abc", time t and tag "123".
void qqfarm_browser_ctrl::add_remind(std::vector<std::wstring>* args, bool farm) {
    const std::wstring name = farm ? L"add_farm_remind" : L"add_pasture_remind";
    FARM_LOG("add_remind") << "  ==== " << utf8(name) << " Begin ====";
    if (!args || args->size() < 6) {
        invoid_js({name, L"false"});
        return;
    }
    const std::vector<std::wstring>& a = *args;
    const std::wstring note = mb_to_wide(base64_decode_text(utf8(a[1])), cp_utf8);
    const int owner = to_int(a[2]);
    const int id = to_int(a[3]);
    const int due = to_int(a[5]);
    const std::wstring thing = farm ? seed_catalog::ins().name_of(id) : animal_catalog::ins().name_of(id);
    const game_account account = navi_env::ins()->account();
    const std::wstring nick = mb_to_wide(base64_decode_text(utf8(account.nickname)), cp_utf8);
    // act and event go to the clock in the ANSI code page, while the game name is UTF-8.
    const std::string act = ansi(nick + L"(" + account.username + L")");
    const std::string event = ansi(L"[ " + thing + L" X " + a[4] + L" ] " + note);
    const remind_result result = send_remind(farm ? utf8(L"QQ农场") : utf8(L"QQ牧场"), act, event, due, utf8(a[2]));
    // A crop marked reminded loses its 填入提醒: only a reminder the clock kept
    // (or holds to save later: it rings it, and a second one would be a
    // duplicate) may mark it, and before the page hears "true" and lists the
    // crops again.  A clock that did not answer in time may not have it.
    const bool taken = result == remind_result::kept || result == remind_result::held;
    // Here "qzone" maps to site 1 and any other text to 0.
    if (farm && taken)
        will_ripe_store::ins().set_reminded(a[0] == L"qzone" ? 1 : 0, owner, id, due);
    invoid_js({name, taken ? L"true" : L"false", remind_result_word(result)});
    FARM_LOG("add_remind") << "  ==== " << utf8(name) << " End ====";
}

// Translates the clock's answer. Only no_clock reaches the question box, and the reminder is not
// sent again after a start, so the page hears "false" with clock_started.
remind_result qqfarm_browser_ctrl::send_remind(const std::string& game, const std::string& act,
                                               const std::string& event, int time, const std::string& tag) {
    const clock_link link = current_link();
    switch (link.send(remind_text(game, act, event, time, tag))) {
    case clock_answer::kept: return remind_result::kept;
    case clock_answer::held: return remind_result::held;
    case clock_answer::refused: return remind_result::refused;
    // Not "no clock": asking to start one would start a second clock.
    case clock_answer::no_answer: return remind_result::no_answer;
    case clock_answer::no_clock: break;
    }
    // Not kept for later: the page hears "false" and the player adds it again.  The box runs the
    // window's loop, so further reminders of the page arrive while it is open: they are not asked
    // again (a box on top of a box for each), they share the open question's answer.
    if (_asking_clock)
        return remind_result::no_clock;
    platform::box_answer start;
    {
        struct asking {
            bool& flag;
            explicit asking(bool& f) : flag(f) { flag = true; }
            ~asking() { flag = false; }
        } open(_asking_clock);
        start = platform::message_box(utf8(L"您没有开启Wendra小闹钟,是否启动？"), utf8(L"提醒"),
                                      platform::box_buttons::ok_cancel);
    }
    // Any answer but OK, including closing the box, leaves the clock unstarted.
    if (start != platform::box_answer::ok)
        return remind_result::no_clock;
    run_clock();
    return remind_result::clock_started;
}

// Uses the link's start, which defaults to launching wen_clock.
void qqfarm_browser_ctrl::run_clock() { current_link().start(); }

}  // namespace wdra
