/*
 * Keeps the reminder list's rows and the account box's names in step with the store. items holds
 * the rows shown for the current filter, accounts the names, and each change fires
 * on_items_changed or on_accounts_changed when set. Rows carry only ids, so sorting, refreshing
 * and colouring look the record up again by id. _listed_users remembers how many accounts were
 * last listed, which lets AccountsAdded skip a rebuild.
 */
#include "clock/viewer.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "clock/config_svc.h"
#include "clock/shown_text.h"

namespace wclk {

namespace {

// The store's records by id, for a pass over every row (the store finds one id by walking its list).
std::unordered_map<std::uint32_t, const TRemindInfo*> RecordsById(const TDataAdmin& data) {
    // The map points into the store's own records, so it is valid only until the store changes.
    // Each method therefore builds it afresh.
    std::unordered_map<std::uint32_t, const TRemindInfo*> by_id;
    by_id.reserve(data.GetAll().size());
    for (const TRemindInfo& r : data.GetAll())
        by_id.emplace(r.id, &r);
    return by_id;
}

const TRemindInfo* Find(const std::unordered_map<std::uint32_t, const TRemindInfo*>& by_id, std::uint32_t id) {
    const auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
}

}  // namespace

const char* const kEnterFarm = "进入农场";
const char* const kExpired = "过期";

std::string FormatCountdown(std::int64_t time_ms, std::int64_t now_ms) {
    // Only a time strictly past counts as expired; equal times give "0小时0分".
    if (now_ms > time_ms)
        return kExpired;
    // Seconds are truncated. For example, 7,384,000 ms ahead is 7384 s, which gives 2 hours and
    // 184 s, shown as "2小时3分".
    const std::int64_t left = (time_ms - now_ms) / 1000;
    return std::to_string(left / 3600) + "小时" + std::to_string(left % 3600 / 60) + "分";
}

TViewer::TViewer(TDataAdmin& data, const TConfigSvc& config, const TClock& clock)
    : _data(data), _config(config), _clock(clock), filter(kAllAccounts) {}

void TViewer::Init() {
    accounts.clear();
    filter = kAllAccounts;
    query.clear();
    accounts_changed();
}

void TViewer::AddItem(const TRemindInfo* record, TItemList& list) const {
    // A null record adds no row, so callers can pass lookups unchecked.
    if (!record)
        return;
    TListItem item;
    item.id = record->id;
    item.caption = record->act;
    // One line a row: a note of several lines shows its first and "…".
    item.event = OneLine(ShownText(record->event, TShownPlace::list_cell));
    item.countdown = CountdownText(record);
    // A time that cannot be parsed leaves the time cell empty.
    if (const auto dt = TimeTextToDateTime(record->time))
        item.time = ShortTimeText(*dt);
    list.push_back(item);
}

void TViewer::AddItems(const TDataIndexList& ids) {
    // Nothing added, nothing redrawn: a large store's rows cost a redraw.
    if (ids.empty())
        return;
    const auto by_id = RecordsById(_data);
    const std::size_t before = items.size();
    for (std::uint32_t id : ids) {
        const TRemindInfo* r = Find(by_id, id);
        // Ids missing from the store, and records of another account, are skipped. The account is
        // compared untrimmed against the filter.
        if (r && (filter == kAllAccounts || r->act == filter))
            AddItem(r, items);
    }
    if (items.size() != before)
        items_changed();
}

void TViewer::RemoveItem(std::uint32_t id) {
    // Only the first row with this id is removed.
    const auto it = std::find_if(items.begin(), items.end(), [&](const TListItem& i) { return i.id == id; });
    if (it != items.end()) {
        items.erase(it);
        items_changed();
    }
}

void TViewer::RemoveItems(const TDataIndexList& ids) {
    const std::unordered_set<std::uint32_t> gone(ids.begin(), ids.end());
    // remove_if keeps the remaining rows in their order. Notification happens only when at least
    // one row went.
    const auto kept_end =
        std::remove_if(items.begin(), items.end(), [&](const TListItem& i) { return gone.count(i.id) != 0; });
    if (kept_end == items.end())
        return;
    items.erase(kept_end, items.end());
    items_changed();
}

void TViewer::ShowAccount(const std::string& account) {
    filter = account;
    items.clear();
    // The "全部" view shows the store's order. A single account goes through the store's account
    // index, and any id FindById no longer resolves is dropped by AddItem. The change is announced
    // even if the rows are the same.
    if (filter == kAllAccounts) {
        for (const TRemindInfo& r : _data.GetAll())
            AddItem(&r, items);
    } else {
        for (std::uint32_t id : _data.GetIdsOfAccount(filter))
            AddItem(_data.FindById(id), items);
    }
    items_changed();
}

void TViewer::Sort() {
    const auto by_id = RecordsById(_data);
    auto key = [&](const TListItem& i) -> std::optional<std::int64_t> {
        const TRemindInfo* r = Find(by_id, i.id);
        return r ? TimeTextToUnix(r->time) : std::nullopt;
    };
    // Rows without a record or a time count as equal to every row; they are
    // kept where they stand by sorting only the rows that have a time.
    std::vector<std::size_t> timed;
    std::vector<std::pair<std::int64_t, TListItem>> sorted;
    // Example: rows [A t=5, B untimed, C t=3] give timed [0,2] and sorted [(3,C),(5,A)], so the
    // rows become [C,B,A]. The stable sort keeps rows with equal times in their order.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (const auto t = key(items[i])) {
            timed.push_back(i);
            sorted.emplace_back(*t, items[i]);
        }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < timed.size(); ++k)
        items[timed[k]] = sorted[k].second;
    items_changed();
}

std::string TViewer::CountdownText(const TRemindInfo* record) const {
    if (!record)
        return std::string();
    // "进入农场" wins only while the reminder is in its advance window and not yet expired. Otherwise
    // the countdown runs from the clock's current time.
    if (_data.InAdvanceWindow(*record) && !_data.IsExpired(*record))
        return kEnterFarm;
    const auto t = TimeTextToUnix(record->time);
    return t ? FormatCountdown(*t * 1000, _clock.NowMs()) : std::string();
}

void TViewer::RefreshAll() {
    bool changed = false;
    const auto by_id = RecordsById(_data);
    for (TListItem& item : items) {
        // A row whose record has left the store gets an empty countdown. Listeners are told only
        // when some row's text changed.
        const std::string text = CountdownText(Find(by_id, item.id));
        if (text != item.countdown) {
            item.countdown = text;
            changed = true;
        }
    }
    if (changed)
        items_changed();
}

void TViewer::FillAccounts() {
    // The store adds an account with its first reminder but an edit or a removal leaves the old one behind.
    TUsersAdmin& users = _data.Users();
    // Rebuilding in store order drops accounts that no longer have a reminder. The filter falls
    // back to "全部" before the box is listed, so the box never offers a filter that shows nothing.
    users.Reset();
    for (const TRemindInfo& r : _data.GetAll())
        users.AddUser(r.act, r.id);
    if (filter != kAllAccounts && _data.GetIdsOfAccount(filter).empty())
        ShowAccount(kAllAccounts);
    list_accounts();
}

void TViewer::AccountsAdded() {
    // The store adds an account with its first reminder, at the end of the
    // list, where a rebuild would put it too.
    if (_data.Users().List().size() != _listed_users)
        list_accounts();
}

void TViewer::SearchAccounts(const std::string& query_text) {
    query = query_text;
    list_accounts();
}

void TViewer::list_accounts() {
    // The full list's length is stored, not the search result's, so AccountsAdded compares like
    // with like.
    _listed_users = _data.Users().List().size();
    accounts.clear();
    for (const TUserInfo& u : query.empty() ? _data.Users().List() : _data.Users().Search(query))
        accounts.push_back(u.name);
    accounts_changed();
}

void TViewer::FillExportList(const TDataIndexList& ids, TItemList& list) const {
    list.clear();
    for (std::uint32_t id : ids)
        AddItem(_data.FindById(id), list);
    for (TListItem& item : list)
        item.checked = true;
}

std::array<int, 4> TViewer::ColumnWidths() const {
    if (filter == kAllAccounts)
        return {120, 180, 80, 100};
    // With one account shown, the first column gets width 0, since every row would carry the same
    // account, and the second widens to 290.
    return {0, 290, 80, 100};
}

std::optional<std::uint32_t> TViewer::RowColor(const TListItem& item) const {
    // The colour is chosen from the countdown text already in the row, so it follows the last
    // AddItem or RefreshAll. Other rows keep the default colour.
    if (item.countdown == kExpired)
        return ColorFromText(_config.OutTimeColor);
    if (item.countdown == kEnterFarm)
        return ColorFromText(_config.NOutTimeColor);
    return std::nullopt;
}

void TViewer::items_changed() {
    if (on_items_changed)
        on_items_changed();
}

void TViewer::accounts_changed() {
    if (on_accounts_changed)
        on_accounts_changed();
}

}  // namespace wclk
