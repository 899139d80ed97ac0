// The reminder list as the main window shows it, without the window: rows
// with their countdown cells, the account filter, the order by time, the
// account box with its pinyin search, and the export dialog's list. The
// window draws these rows; every row carries its record's id and is drawn
// from the record the store finds for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock/remind_info.h"

namespace wclk {

struct TListItem {
    std::uint32_t id = 0;   // the record's id
    std::string caption;    // "QQ": act
    std::string event;      // "提醒消息", as far as a cell shows it (ShownText), in one line (OneLine)
    std::string countdown;  // "倒计时"
    std::string time;       // "提醒时间", "mm-dd hh:nn"
    bool checked = false;   // the export list's tick
};
typedef std::vector<TListItem> TItemList;

// The countdown texts.
extern const char* const kEnterFarm;  // "进入农场"
extern const char* const kExpired;    // "过期"

// "过期" when now is past the time, else "<h>小时<m>分" of the time left
// (hours not limited to 24; minutes without a leading zero).
std::string FormatCountdown(std::int64_t time_ms, std::int64_t now_ms);

class TViewer {
public:
    TViewer(TDataAdmin& data, const TConfigSvc& config, const TClock& clock);

    void Init();
    // Appends a row for the record (nothing for none).
    void AddItem(const TRemindInfo* record, TItemList& list) const;
    // Rows for the ids whose records pass the filter.
    void AddItems(const TDataIndexList& ids);
    void RemoveItem(std::uint32_t id);
    // The rows of the ids, in one pass and one redraw.
    void RemoveItems(const TDataIndexList& ids);
    void ShowAccount(const std::string& account);
    void Reshow() { ShowAccount(filter); }
    // Earliest time first; equal times keep no particular order.
    void Sort();
    std::string CountdownText(const TRemindInfo* record) const;
    void RefreshAll();
    // The account box from the accounts of the reminders held now (after
    // any add, edit, delete, import or removal), under the search typed: an
    // account stays chosen while it has reminders, else every reminder shows.
    void FillAccounts();
    // The account box after reminders were only added (nothing removed or
    // edited since the last FillAccounts): redrawn when an account came.
    void AccountsAdded();
    void SearchAccounts(const std::string& query);
    // Every id's row, ticked, in the order of the ids.
    void FillExportList(const TDataIndexList& ids, TItemList& list) const;

    // Column widths of "QQ", "提醒消息", "倒计时", "提醒时间" for the filter.
    std::array<int, 4> ColumnWidths() const;
    // The row's background: OutTimeColor for "过期", NOutTimeColor for
    // "进入农场", else empty (the list's own).
    std::optional<std::uint32_t> RowColor(const TListItem& item) const;

    const std::string& Filter() const { return filter; }
    const TItemList& Items() const { return items; }
    const std::vector<std::string>& Accounts() const { return accounts; }

    // Told after the rows or the account box changed (the window redraws).
    std::function<void()> on_items_changed;
    std::function<void()> on_accounts_changed;

private:
    void items_changed();
    void accounts_changed();
    void list_accounts();

    TDataAdmin& _data;
    const TConfigSvc& _config;
    const TClock& _clock;
    std::string filter;
    std::string query;  // the account search typed, empty for every account
    TItemList items;
    std::vector<std::string> accounts;
    std::size_t _listed_users = 0;  // the store's accounts when the box was last listed
};

}  // namespace wclk
