/*
 * Runs one game-window process per tab and keeps a registry of their records. create() binds a
 * tab's signals to its record, so the strip's open, close, show, hide and resize drive start,
 * destroy, show, hide and layout. Records are indexed by key, tab id and pid, and a window's
 * announcement pairs it through the pid. Closing emits process_ended, which retires the record;
 * its process waits in ending_ until reap() sees it end or kills it after the grace time, and
 * end_all() kills what is left at exit.
 */
#include "corvel/navi_admin.h"

#include <thread>

#include <boost/bind/bind.hpp>
#include <boost/weak_ptr.hpp>

#include "base/layout_record.h"
#include "text/text_utls.h"
#include "corvel/main_rules.h"
#include "platform/messages.h"
#include "unilog/log_def.h"

namespace wdra {

navi_services default_navi_services(const std::string& view_program) {
    navi_services s;
    // view_program is captured by value, so the services outlive the caller's string; the password
    // rides on the start options' secret, and the argument list holds only the JSON.
    s.start_view = [view_program](const std::string& json, const std::string& password) {
        platform::start_options options;
        options.secret = password;
        started_view v;
        v.process = platform::process::start(view_program, {json}, options);
        v.pid = v.process.id();
        return v;
    };
    return s;
}

// ---- navi_ie ----

navi_ie::navi_ie(navi_admin* admin, const game_account& acc, const std::wstring& k, bool is_fixed,
                 boost::shared_ptr<navi_tab> t, std::unique_ptr<view_slot> s)
    : key(k), account(acc), tab(std::move(t)), fixed(is_fixed), slot(std::move(s)), admin_(admin) {}

std::string navi_ie::command_line_json() const {
    game_account shown = account;
    shown.password.clear();
    return shown.to_string();
}

void navi_ie::start() {
    const navi_services& s = admin_->services();
    started_view v;
    // Without a start_view service the default started_view, pid 0, takes the failure path below.
    if (s.start_view)
        v = s.start_view(command_line_json(), wide_to_mb(account.password, cp_utf8));
    pid = v.pid;
    process = std::move(v.process);
    // A pid of 0 or less counts as a failed start and is stored as 0; on_navi_created refuses a
    // sender pid of 0, so such a tab never pairs.
    if (pid <= 0) {
        pid = 0;
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: wdra::navi_ie::start] : the game window of " << wide_to_mb(key, cp_utf8) << " did not start";
        if (s.start_failed)
            s.start_failed();
    }
}

void navi_ie::hand_over_process() {
    if (process)
        admin_->end_later(std::move(process));
}

void navi_ie::close(bool ask_window) {
    // Without the flag, or when unpaired, the process stays on the record, where end_all finds it
    // through retired_.
    if (ask_window && view) {
        platform::post_message(view, platform::WM_DESTROY);
        hand_over_process();
    }
    // process_ended reaches on_process_exit, which retires the record; retire disconnects that
    // link, so a later close or destroy reaches no listener.
    process_ended(pid);
}

void navi_ie::destroy() {
    if (view)
        platform::post_message(view, platform::WM_DESTROY);
    if (slot)
        slot->hide();
    // A window that never paired cannot be asked: its process ends at once.
    if (!view && process)
        process.terminate(std::chrono::milliseconds(0));
    hand_over_process();
    process_ended(pid);
}

void navi_ie::show(const tab_rect& content) {
    // The layout goes first, so the game window has its area before it is told to show.
    admin_->show_in(content);
    if (slot) {
        slot->place(content);
        slot->show();
    }
    if (view)
        platform::post_message(view, platform::WM_NAVI_SHOW);
}

void navi_ie::hide() {
    if (slot)
        slot->hide();
    if (view)
        platform::post_message(view, platform::WM_NAVI_HIDE);
}

bool navi_ie::send_copydata(std::uint32_t kind, const std::vector<std::uint8_t>& bytes) {
    if (!view)
        return false;
    const auto answer =
        platform::send_copydata(view, 0, kind, bytes.data(), bytes.size(), admin_->services().send_timeout);
    if (!answer) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: wdra::navi_ie::send_copydata] : the game window of " << wide_to_mb(key, cp_utf8)
            << " did not answer";
    }
    return bool(answer);
}

void navi_ie::on_resized(const tab_rect& content) { admin_->layout(content); }

void navi_ie::pair(platform::window_handle v, unsigned long plug_id) {
    view = v;
    // A plug id of 0 means there is no plug to adopt; the handle is still kept, so messages reach
    // the window.
    if (slot && plug_id)
        slot->adopt(plug_id);
}

// ---- navi_admin ----

navi_admin* navi_admin::ins() {
    // A function-local static: made on first call and destroyed at program exit, when its
    // destructor ends every remaining game window.
    static navi_admin admin;
    return &admin;
}

navi_admin::~navi_admin() { end_all(); }

navi_ie_ptr navi_admin::create(const game_account& account, const std::wstring& key, bool fixed,
                               boost::shared_ptr<navi_tab> tab) {
    using namespace boost::placeholders;
    // make_slot may be unset, as in tests; the record then has no slot and every slot call on it
    // is skipped.
    std::unique_ptr<view_slot> slot = services_.make_slot ? services_.make_slot() : nullptr;
    navi_ie_ptr record(new navi_ie(this, account, key, fixed, tab, std::move(slot)));
    navi_ie* r = record.get();
    // The record outlives its tab's signals: records are kept until the program ends.
    tab->sig_open.connect(boost::bind(&navi_ie::start, r));
    tab->sig_close.connect(boost::bind(&navi_ie::destroy, r));
    tab->sig_shown.connect(boost::bind(&navi_ie::show, r, _1));
    tab->sig_hidden.connect(boost::bind(&navi_ie::hide, r));
    tab->sig_resized.connect(boost::bind(&navi_ie::on_resized, r, _1));

    // The signals are connected before add, so any open raised while the strip adds the tab
    // reaches start(); the strip's id, or -1 with no strip, keys by_tab_.
    record->tab_id = tab_list_ ? tab_list_->add(tab.get()) : -1;
    by_key_[key] = record;
    by_tab_[record->tab_id] = record;
    // Registered by pid after add, with the pid known at this point; operator[] replaces a record
    // already under the same key, id or pid.
    by_pid_[record->pid] = record;
    record->process_ended_connection =
        record->process_ended.connect(boost::bind(&navi_admin::on_process_exit, this, _1));
    if (has_layout_ && record->slot)
        record->slot->place(layout_);
    if (record->slot) {
        boost::weak_ptr<navi_ie> weak(record);
        // A weak pointer, since the record owns the slot: a strong one held in the slot's callback
        // would keep the record alive through its own slot.
        record->slot->on_gone([this, weak]() {
            if (navi_ie_ptr r = weak.lock())
                on_view_gone(r);
        });
    }
    return record;
}

navi_ie_ptr navi_admin::find(const std::wstring& key) const {
    auto it = by_key_.find(key);
    return it == by_key_.end() ? navi_ie_ptr() : it->second;
}

navi_ie_ptr navi_admin::find_by_pid(pid_t pid) const {
    auto it = by_pid_.find(pid);
    return it == by_pid_.end() ? navi_ie_ptr() : it->second;
}

void navi_admin::activate(const navi_ie_ptr& record) {
    if (record && tab_list_)
        tab_list_->select(record->tab_id);
}

void navi_admin::activate_by_key(const std::wstring& key) { activate(find(key)); }

void navi_admin::focus_selected() {
    if (!tab_list_)
        return;
    auto it = by_tab_.find(tab_list_->current_id());
    if (it != by_tab_.end() && it->second->slot)
        it->second->slot->focus();
}

void navi_admin::broadcast(std::uint32_t kind, const std::vector<std::uint8_t>& bytes) {
    // A copy: a send waits, and messages handled meanwhile may change the maps.
    const std::map<int, navi_ie_ptr> tabs = by_tab_;
    for (const auto& entry : tabs)
        entry.second->send_copydata(kind, bytes);
}

void navi_admin::layout(const tab_rect& content) {
    has_layout_ = true;
    layout_ = content;
    // Every slot moves, paired or not; unpaired windows get the record later from on_navi_created.
    for (const auto& entry : by_tab_)
        if (entry.second->slot)
            entry.second->slot->place(content);
    layout_record r;
    r.x = content.left;
    r.y = content.top;
    r.width = content.width();
    r.height = content.height();
    broadcast(layout_record_kind, encode_layout_record(r));
}

// A game window learns its area from the layout alone: the area the first tab is shown in is one, also where
// the main window is never moved or resized afterwards.
void navi_admin::show_in(const tab_rect& content) {
    // The first show always lays out, since has_layout_ starts false; later ones do only when the
    // area differs.
    if (!has_layout_ || !(layout_ == content))
        layout(content);
}

bool navi_admin::on_navi_created(pid_t sender_pid, platform::window_handle view, unsigned long plug_id) {
    navi_ie_ptr record = sender_pid > 0 ? find_by_pid(sender_pid) : navi_ie_ptr();
    // An announcement from an already paired process is refused, as is one from an unknown or
    // nonpositive pid.
    if (!record || record->view) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: wdra::navi_admin::on_navi_created] : a game window announcement from process " << sender_pid
            << " that no tab waits for";
        return false;
    }
    record->pair(view, plug_id);
    // A game window starts shown; one whose tab lost the selection meanwhile is told so.
    if (!tab_list_ || tab_list_->current_id() != record->tab_id)
        record->hide();
    if (has_layout_) {
        layout_record r;
        r.x = layout_.left;
        r.y = layout_.top;
        r.width = layout_.width();
        r.height = layout_.height();
        record->send_copydata(layout_record_kind, encode_layout_record(r));
    }
    return true;
}

void navi_admin::on_process_exit(pid_t pid) {
    navi_ie_ptr record = find_by_pid(pid);
    if (record)
        retire(record);
}

void navi_admin::retire(const navi_ie_ptr& record) {
    // An entry is removed only while it still maps to this record, so a newer record that took
    // over the key, id or pid stays registered.
    auto erase_if_same = [&record](auto& map, const auto& k) {
        auto it = map.find(k);
        if (it != map.end() && it->second == record)
            map.erase(it);
    };
    erase_if_same(by_tab_, record->tab_id);
    erase_if_same(by_key_, record->key);
    erase_if_same(by_pid_, record->pid);
    // retired_ keeps the record alive for the raw pointers bound in its tab's signals and for
    // end_all.
    retired_.push_back(record);
    record->process_ended_connection.disconnect();
}

void navi_admin::close_all(bool ask_windows) {
    // A copy, because each close retires its record and erases it from by_tab_; the clears then
    // drop entries reachable only by key or pid.
    const std::map<int, navi_ie_ptr> tabs = by_tab_;
    for (const auto& entry : tabs)
        entry.second->close(ask_windows);
    by_tab_.clear();
    by_key_.clear();
    by_pid_.clear();
}

void navi_admin::close_user_tabs() {
    // Collected in tab id order; fixed tabs, such as the built-in account tab, stay open.
    std::vector<navi_ie_ptr> user_tabs;
    for (const auto& entry : by_tab_)
        if (!entry.second->fixed)
            user_tabs.push_back(entry.second);
    close_next_user_tab(std::move(user_tabs));
}

bool navi_admin::registered(const navi_ie_ptr& record) const {
    // A record counts as live while its pid or its key still maps to it; retire leaves neither
    // mapping to it.
    return find_by_pid(record->pid) == record || find(record->key) == record;
}

void navi_admin::on_view_gone(const navi_ie_ptr& record) {
    // This check makes a second report of the same window, from the slot and from reap, do
    // nothing.
    if (!record || !registered(record))
        return;
    UNILOG(log_def::asp_main, log_def::error)
        << "[err: wdra::navi_admin::on_view_gone] : the game window of " << wide_to_mb(record->key, cp_utf8)
        << " went away; its tab closes";
    close_tab(record);  // as the user's close
}

void navi_admin::close_tab(const navi_ie_ptr& record) {
    // The strip selects a neighbour and calls the tab's close, which ends the game window.
    if (tab_list_ && record->tab_id >= 0)
        tab_list_->close(record->tab_id);
    // A tab the strip never took (or no longer knows) is ended here.
    if (registered(record))
        record->destroy();
}

void navi_admin::close_next_user_tab(std::vector<navi_ie_ptr> rest) {
    if (rest.empty())
        return;
    // Tabs close one at a time: the front one now, the rest after a 200 ms gap, each step getting
    // its own copy of what remains.
    navi_ie_ptr record = rest.front();
    rest.erase(rest.begin());
    close_tab(record);
    if (rest.empty())
        return;
    const auto gap = std::chrono::milliseconds(200);
    if (services_.defer) {
        services_.defer(gap, [this, rest]() { close_next_user_tab(rest); });
    } else {
        std::this_thread::sleep_for(gap);
        close_next_user_tab(std::move(rest));
    }
}

navi_ie_ptr navi_admin::open_default_tab(const std::wstring& skins_path) {
    // The false argument builds the tab as not closable, and create's fixed flag keeps
    // close_user_tabs from closing it.
    boost::shared_ptr<navi_tab> tab(
        new navi_tab(L"Wendra", normalize_path(skins_path + L"/common/wendra.png"), false));
    navi_ie_ptr record = create(default_account(), default_tab_key, true, tab);
    // The strip's first tab is its current one: its game window shows.
    activate(record);
    return record;
}

void navi_admin::end_later(platform::process process) {
    if (process)
        ending_.push_back(ending_process{std::move(process), std::chrono::steady_clock::now() + services_.close_grace});
}

void navi_admin::reap() {
    // Game windows that ended by themselves (closing a tab changes the maps).
    std::vector<navi_ie_ptr> gone;
    for (const auto& entry : by_pid_)
        if (entry.second->process && entry.second->process.wait_for(std::chrono::milliseconds(0)))
            gone.push_back(entry.second);
    for (const auto& record : gone)
        on_view_gone(record);

    const auto now = std::chrono::steady_clock::now();
    // Ended processes are dropped; overdue ones are terminated and dropped; the rest wait for a
    // later reap.
    for (auto it = ending_.begin(); it != ending_.end();) {
        if (it->process.wait_for(std::chrono::milliseconds(0))) {
            it = ending_.erase(it);
        } else if (now >= it->deadline) {
            it->process.terminate(std::chrono::milliseconds(500));
            it = ending_.erase(it);
        } else {
            ++it;
        }
    }
}

void navi_admin::release_view() {
    // Slots belong to the main window, so every record reachable here drops its slot before the
    // window goes; afterwards create makes no slot, start failures tell no one,
    // close_next_user_tab sleeps instead of deferring, and activate and focus_selected skip the
    // strip.
    for (const auto& r : retired_)
        r->slot.reset();
    for (const auto& entry : by_tab_)
        entry.second->slot.reset();
    for (const auto& entry : by_pid_)
        entry.second->slot.reset();
    services_.make_slot = nullptr;
    services_.defer = nullptr;
    services_.start_failed = nullptr;
    tab_list_ = nullptr;
}

void navi_admin::end_all() {
    // Every process the registry still holds, waiting, retired or live, is gathered first and then
    // terminated with a 2000 ms argument each; the destructor runs this at exit.
    std::vector<platform::process> all;
    for (auto& e : ending_)
        all.push_back(std::move(e.process));
    ending_.clear();
    auto take = [&all](const navi_ie_ptr& r) {
        if (r->process)
            all.push_back(std::move(r->process));
    };
    for (const auto& r : retired_)
        take(r);
    for (const auto& entry : by_tab_)
        take(entry.second);
    for (const auto& entry : by_pid_)
        take(entry.second);
    for (auto& p : all)
        if (p)
            p.terminate(std::chrono::milliseconds(2000));
}

}  // namespace wdra
