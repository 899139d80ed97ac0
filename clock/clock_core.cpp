#include "clock/clock_core.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_set>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

#include "text/repeat_note.h"
#include "text/text_utls.h"
#include "clock/shown_text.h"
#include "platform/messages.h"

namespace wclk {

namespace {

const char* const kNotSaved = "提醒未保存!";
const char* const kRetryLater = "无法写入提醒文件，小闹钟稍后自动重试";

TBalloon balloon(const std::string& title, const std::string& text) {
    return TBalloon{utf8_truncate(title, 63), utf8_truncate(text, 255)};
}

std::chrono::milliseconds turn_wait_of(TTurnWait wait) {
    return wait == TTurnWait::once ? std::chrono::milliseconds(0) : wdra::store_file::default_turn_wait;
}

std::string short_time(const std::string& time_text) {
    const auto dt = TimeTextToDateTime(time_text);
    return dt ? ShortTimeText(*dt) : std::string();
}

// What the record adds to the store's file: its object and the comma before
// it, counted at its longest (not yet reminded), as an edit may leave it.
std::size_t record_bytes(const TRemindInfo& record) {
    TRemindInfo longest = record;
    longest.reminded = false;
    return TDataAdmin::RecordBytes(longest) + 1;
}

}  // namespace

TClockCore::TClockCore(TConfigSvc& cfg, const TClock& clk, std::string data_file, std::size_t max_bytes)
    : config(cfg), clock(clk), data(cfg, clk, std::move(data_file), max_bytes), viewer(data, cfg, clk) {
    // The store's log lines go where the settings' go (the clock's error output).
    data.on_note = cfg.on_note;
    // A reminders list put in the file's place is read in at a save: its rows show.
    data.on_joined = [this](const TDataIndexList& ids) {
        viewer.AddItems(ids);
        viewer.AccountsAdded();
        viewer.Sort();
    };
    data.Init();
    viewer.Init();
}

void TClockCore::LoadData() {
    data.LoadDataFile();
    _loaded = !data.ReadFailed();
    viewer.Reshow();
    viewer.FillAccounts();
    viewer.Sort();
}

void TClockCore::read_again() {
    if (!_loaded && data.ReadFailed()) {
        LoadData();
        if (_loaded)
            _retry_after_ms = 0;  // read at last: what waits is saved now
    }
}

std::string TClockCore::aside_notice(const std::string& aside) const {
    if (data.AsideTooLarge())
        return TooLargeNotice(data.DataFile(), aside);
    return SetAsideNotice(data.DataFile(), aside, data.LastSave().aside_read_in);
}

std::string TClockCore::SetAsideUnreadStore() {
    if (!data.FileUnreadable())
        return std::string();
    const bool too_large = data.FileTooLarge();
    std::string error, aside;
    if (!data.Save(&error, &aside, turn_wait_of(TTurnWait::once))) {
        // Told once: the check's retries that fail the same way tell nothing more.
        if (data.on_note && wdra::first_telling(data.DataFile() + " save", error))
            data.on_note(error);
        return "提醒文件 " + data.DataFile() +
               (too_large ? " 中的提醒太多，小闹钟无法把它们写回，" : " 无法读取，") +
               "也无法另存，小闹钟不会写入它，新的提醒暂时无法保存。\n" + SaveTroubleText(data.LastSave());
    }
    if (aside.empty())
        return std::string();  // gone before it could be set aside: nothing is kept, nothing to tell
    return aside_notice(aside);
}

std::string TClockCore::Save(TTurnWait wait) {
    if (!data.Unsaved()) {
        _save_error.clear();
        return std::string();
    }
    std::string error, aside;
    const bool saved = data.Save(&error, &aside, turn_wait_of(wait));
    if (!aside.empty() && on_set_aside)
        on_set_aside(aside_notice(aside));
    const std::string place = data.DataFile() + " save";
    if (saved) {
        wdra::failure_cleared(place);
        _save_error.clear();
        _retry_after_ms = 0;
        _catch_left = 0;
        return std::string();
    }
    // The store's own words for the log, once while they stay the same.
    if (data.on_note && wdra::first_telling(place, error))
        data.on_note(error);
    _save_error = SaveTroubleText(data.LastSave());
    _failed_at_ms = clock.NowMs();
    _retry_after_ms = std::min<std::int64_t>(std::max<std::int64_t>(_retry_after_ms * 2, 1000), 4000);
    // A writer that lets the turn go now and then is caught by short tries;
    // one that does not go on costs them once a retry.
    if (data.LastSave().why == wdra::store_file::trouble::busy && _catch_left == 0)
        _catch_left = kCatchTurnTries;
    return _save_error;
}

bool TClockCore::CatchTurn() {
    if (!CatchingTurn()) {
        _catch_left = 0;
        return false;
    }
    const int left = _catch_left - 1;
    Save(TTurnWait::once);
    // Saved, or kept from the file by something that short tries do not
    // change: the check's retries carry on.
    const bool busy = data.Unsaved() && data.LastSave().why == wdra::store_file::trouble::busy;
    _catch_left = busy ? left : 0;
    return _catch_left > 0;
}

std::string TClockCore::retry_save() {
    // Each try takes the turn at once or leaves it to the next: a writer that
    // holds it and does not go on must not stop the window every few seconds.
    if (!data.Unsaved())
        return Save(TTurnWait::once);
    const std::int64_t now = clock.NowMs();
    // A clock set back does not put the next try off.
    if (_retry_after_ms > 0 && now >= _failed_at_ms && now < _failed_at_ms + _retry_after_ms) {
        data.KeepUnsaved();  // a change since the last try outlives the clock as well
        return _save_error;
    }
    return Save(TTurnWait::once);
}

std::string TClockCore::missing_from_file(std::size_t shown, std::size_t& missing) const {
    // What the file holds now, as a start would read it (nothing when it cannot be read).
    const TRmdDataList in_file = RemindersFromText(ReadTextFile(data.DataFile()));
    std::unordered_set<std::string> kept;
    for (const TRemindInfo& r : in_file)
        kept.insert(r.TextsKey());
    missing = 0;
    std::string lines;
    for (const TRemindInfo& r : data.GetAll()) {
        if (kept.count(r.TextsKey()))
            continue;
        if (++missing <= shown)
            lines += utf8_truncate(r.act, 60) + "  " + short_time(r.time) + "  " + utf8_truncate(r.event, 120) + "\n";
    }
    return lines;
}

std::string TClockCore::EndNote(const std::string& error) const {
    const std::string why = "the reminders could not be saved on the way out: " + error;
    if (data.UnsavedKept())
        return why + "; what " + data.DataFile() + " lacks is kept beside it and read in at the next start";
    std::size_t missing = 0;
    std::string lines = missing_from_file(SIZE_MAX, missing);
    if (missing == 0)
        return why + "; changes (removals, reminded marks) not in " + data.DataFile() + " are lost";
    std::replace(lines.begin(), lines.end(), '\n', ';');
    return why + "; " + data.DataFile() + " lacks " + std::to_string(missing) + " of them, which are lost: " + lines;
}

std::string TClockCore::QuitQuestion(const std::string& error) const {
    constexpr std::size_t kShown = 10;
    std::size_t missing = 0;
    const std::string lines = missing_from_file(kShown, missing);
    std::string text;
    if (missing == 0) {
        // Only removals or reminded marks wait.
        text = "对提醒的更改（删除、已提醒）尚未写入提醒文件 " + data.DataFile() + "，退出后将丢失。\n";
    } else {
        text = "提醒文件 " + data.DataFile() + " 中没有以下提醒，退出后它们将丢失：\n" + lines;
        if (missing > kShown)
            text += "……共 " + std::to_string(missing) + " 条\n";
    }
    return text + "原因：" + error + "\n仍然退出?";
}

TTickResult TClockCore::DataTimerTimer() {
    TTickResult r;
    r.status = "当前时间：" + DateTimeToTimeText(UnixToLocal(clock.NowMs() / 1000));
    read_again();
    if (config.Remind)
        check_due(r);
    // What changed now, and what an earlier save could not write (a folder
    // that was read-only), reaches the file as soon as it can.
    r.save_error = retry_save();
    return r;
}

void TClockCore::check_due(TTickResult& r) {
    if (config.AutoDeleteOutOfTime) {
        r.removed = data.GetExpiredIds();
        if (!r.removed.empty())
            DeleteIds(r.removed);
    }
    r.due = data.GetDueIds();
    if (r.due.empty())
        return;
    viewer.RefreshAll();
    if (config.RemindRing) {
        r.ring = true;
        r.ring_file = config.RingFile;
    }
    for (std::uint32_t id : r.due) {
        const TRemindInfo* rec = data.FindById(id);
        if (!rec)
            continue;
        r.popup_lines.push_back({rec->event, short_time(rec->time)});
        if (config.RemindBubble)
            r.balloons.push_back(balloon(rec->act, rec->event.empty() ? std::string(" ") : rec->event));
    }
    r.popup = config.RemindWnd;
}

bool TClockCore::Fits(const TRemindInfo& record, std::size_t store_bytes) const {
    if (record.act.size() > kMaxActBytes || record.event.size() > kMaxEventBytes)
        return false;
    const std::size_t limit = data.MaxBytes();
    return store_bytes <= limit && record_bytes(record) <= limit - store_bytes;
}

TReceived TClockCore::ReceiveReminders(const std::vector<std::uint8_t>& bytes) {
    TReceived got;
    // Before the store is read, a save would write the reminder over the
    // records it has not read yet: nothing is taken.
    read_again();
    if (!_loaded)
        return got;
    std::string text(bytes.begin(), bytes.end());
    text = text.substr(0, text.find('\0'));
    bool whole = false;
    const TRmdDataList list = data.ReadText(text, &whole);
    // Told against the store as the message found it: the same reminder twice
    // in one message is added once and announced twice.
    std::size_t store_bytes = data.StoreBytes();
    TRmdDataList taken;
    std::vector<std::size_t> added_balloons;
    bool refused = false;
    for (const TRemindInfo& r : list) {
        if (data.IsDuplicate(r)) {
            got.balloons.push_back(balloon("提示", "数据重复!"));
            continue;
        }
        const bool again = std::any_of(taken.begin(), taken.end(), [&](const TRemindInfo& t) { return t.SameTexts(r); });
        if (!again && !Fits(r, store_bytes)) {
            refused = true;
            got.balloons.push_back(balloon("提示", "数据过大!"));
            continue;
        }
        added_balloons.push_back(got.balloons.size());
        got.balloons.push_back(balloon("添加提醒成功!", r.act + "\r\n" + r.time + "\r\n" + r.event));
        if (!again) {
            store_bytes += record_bytes(r);
            taken.push_back(r);
        }
    }
    got.ids = data.AddRecords(taken);
    viewer.AddItems(got.ids);
    viewer.AccountsAdded();
    // The sender takes the answer as the receipt of its reminders: they are in
    // the file before it goes back. A duplicate may be one a failed save left
    // in memory only, so what the file lacks is written for it too; a message
    // that changed nothing writes nothing.
    got.save_error = Save();
    if (data.Unsaved()) {
        // What waits in memory only is not announced as added.
        for (std::size_t i : added_balloons) {
            const std::string shown = got.balloons[i].text;
            got.balloons[i] = balloon(kNotSaved, std::string(kRetryLater) + "\r\n" + shown);
        }
    }
    const bool taken_whole = !list.empty() && whole && !refused;
    got.kept = taken_whole && !data.Unsaved();
    got.held = taken_whole && data.Unsaved();
    return got;
}

std::int64_t ReceiptOf(const TReceived& got) {
    if (got.kept)
        return platform::CLOCK_RECEIPT_KEPT;
    return got.held ? platform::CLOCK_RECEIPT_HELD : platform::CLOCK_RECEIPT_REFUSED;
}

std::string TClockCore::SortAndSave() {
    viewer.Sort();
    return Save(TTurnWait::once);
}

void TClockCore::AddReminder(const TRemindInfo& record) {
    viewer.AddItems(data.AddIfNew(record));
    viewer.AccountsAdded();
    viewer.Sort();
}

TAddOutcome TClockCore::ConfirmDialog(bool add_mode, std::uint32_t edit_id, const std::string& act,
                                      const std::string& event, std::int64_t time_ms, std::string* save_error) {
    if (clock.NowMs() > time_ms)
        return TAddOutcome::too_early;
    TRemindInfo r;
    r.act = boost::algorithm::trim_copy(act);
    r.event = boost::algorithm::trim_copy(event);
    r.time = DateTimeToTimeText(UnixToLocal(time_ms / 1000));
    TAddOutcome outcome;
    if (add_mode) {
        r.game = "QQ游戏";
        outcome = data.IsDuplicate(r) ? TAddOutcome::duplicate : TAddOutcome::added;
        if (outcome == TAddOutcome::added && !Fits(r, data.StoreBytes()))
            return TAddOutcome::too_large;
        AddReminder(r);
    } else if (const TRemindInfo* old = data.FindById(edit_id)) {
        r.game = old->game;
        // The store without the record edited, and its comma.
        const std::size_t others =
            data.StoreBytes() - TDataAdmin::RecordBytes(*old) - (data.GetAll().size() > 1 ? 1 : 0);
        if (!Fits(r, others))
            return TAddOutcome::too_large;
        data.UpdateById(r, edit_id);
        outcome = TAddOutcome::updated;
    } else {
        outcome = TAddOutcome::gone;
    }
    // The player is told it waits to be saved; the check's retry writes it.
    const std::string error = Save(TTurnWait::once);
    if (save_error)
        *save_error = error;
    viewer.Reshow();
    viewer.FillAccounts();  // an edit may change the account
    return outcome;
}

std::optional<std::vector<std::string>> TClockCore::Import(const std::string& path, std::string* save_error) {
    const std::string p = boost::algorithm::trim_copy(path);
    boost::system::error_code ec;
    if (p.empty() || !boost::filesystem::is_regular_file(p, ec))
        return std::nullopt;
    const TRmdDataList list = data.ReadText(ReadTextFile(p));
    // A text file, or an export too damaged to read: said as a missing file is.
    if (list.empty())
        return std::vector<std::string>{"导入失败，文件中没有提醒数据：" + p};
    std::vector<std::string> log;
    std::size_t store_bytes = data.StoreBytes();
    for (const TRemindInfo& r : list) {
        std::string word;
        if (data.IsExpired(r)) {
            word = "失败,已过期！";
        } else if (data.IsDuplicate(r)) {
            word = "失败,数据重复！";
        } else if (!Fits(r, store_bytes)) {
            word = "失败,数据过大！";
        } else {
            data.AddRecord(r);
            store_bytes += record_bytes(r);
            word = "成功！";
        }
        log.push_back("导入数据： \"" + r.act + " " + r.event + " " + r.time + "\" " + word);
    }
    log.push_back("导入完成!");
    // Saved at once: imported reminders must not wait for the next change to reach the file.
    const std::string error = Save(TTurnWait::once);
    if (save_error)
        *save_error = error;
    viewer.Reshow();
    viewer.FillAccounts();
    return log;
}

TDataIndexList TClockCore::ExpiredRows() const {
    TDataIndexList ids;
    for (const TListItem& item : viewer.Items())
        if (item.countdown == kExpired)
            ids.push_back(item.id);
    return ids;
}

void TClockCore::DeleteIds(const TDataIndexList& ids) {
    // One pass over the rows and one over the records, whatever the number of ids.
    viewer.RemoveItems(ids);
    data.RemoveIds(ids);
    viewer.FillAccounts();
}

bool TClockCore::DeleteAccount(const std::string& account) {
    const std::string a = boost::algorithm::trim_copy(account);
    const TDataIndexList ids = data.GetIdsOfAccount(a);
    if (ids.empty())
        return false;
    data.RemoveIds(ids);  // one pass over the records, however many the account has
    data.Users().RemoveUser(a);
    return true;
}

TFloatText TClockCore::FloatText(bool led_visible) const {
    TFloatText t;
    const TRemindInfo* next = data.NextUpcoming();
    if (!next) {
        t.label = "暂无提醒!";
        return t;
    }
    const std::int64_t left = std::llabs(TimeTextToUnix(next->time).value_or(0) * 1000 - clock.NowMs()) / 1000 % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(left / 3600), int(left % 3600 / 60), int(left % 60));
    // Only what the floating clock can show is copied, once a second, of a note of any length.
    const std::string event = ShownText(next->event, TShownPlace::floating);
    if (led_visible) {
        t.led = buf;
        t.label = event;
    } else {
        t.label = std::string(buf) + "\n\r" + event;
    }
    return t;
}

std::string QQOfAct(const std::string& act) {
    if (act.find(')') == std::string::npos || act.size() < 2 || act[act.size() - 2] == ')')
        return std::string();
    const std::string::size_type open = act.rfind('(', act.size() - 2);
    if (open == std::string::npos)
        return std::string();
    return act.substr(open + 1, act.size() - 1 - (open + 1));
}

std::optional<std::string> FarmTabCommand(const std::string& qq) {
    if (qq.empty() || !std::all_of(qq.begin(), qq.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return "WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_" + qq;
}

TBalloon MinimizeBalloon(const std::string& hot_key) {
    const std::string greeting = "Hi,Wendra小闹钟在此继续为您服务！";
    if (hot_key.empty())
        return TBalloon{"提示", greeting};
    return TBalloon{"提示", greeting + "\r\n按 [" + hot_key + "] 呼叫我吧! ^_^  "};
}

std::int64_t ChosenTime(int input_type, const TDateTime& date, const TDateTime& time_of_day, int hours, int minutes,
                        std::int64_t now_ms) {
    if (input_type == 1)
        return now_ms + std::int64_t(minutes) * 60000 + std::int64_t(hours) * 3600000;
    TDateTime t = date;
    t.hour = time_of_day.hour;
    t.minute = time_of_day.minute;
    t.second = time_of_day.second;
    return LocalToUnix(t) * 1000;
}

std::string DeleteExpiredQuestion(std::size_t count) {
    return "您确定要删除 " + std::to_string(count) + " 条过期提醒？";
}

std::string SetAsideNotice(const std::string& data_file, const std::string& aside, bool read_in) {
    if (read_in)
        return "提醒文件 " + data_file + " 有一部分无法读取，原文件已另存为 " + aside +
               "，其中能读出的提醒已经载入。";
    return "提醒文件 " + data_file + " 无法读取，原文件已另存为 " + aside + "，其中的提醒没有载入。";
}

std::string TooLargeNotice(const std::string& data_file, const std::string& aside) {
    return "提醒文件 " + data_file + " 中的提醒太多，小闹钟无法把它们写回（会超过启动时能读取的大小），原文件已另存为 " +
           aside + "，其中的提醒没有载入。";
}

std::string SaveTroubleText(const wdra::store_file::saved& save) {
    using trouble = wdra::store_file::trouble;
    const std::string& where = save.where;
    const bool folder = !where.empty() && where.back() == '/';
    const std::string what = (folder ? "文件夹 " : "提醒文件 ") + where;
    switch (save.why) {
    case trouble::none: return std::string();
    case trouble::no_permission: return "无法写入" + what + "：没有写入权限";
    case trouble::no_space: return "无法写入" + what + "：磁盘已满";
    case trouble::no_folder: return "无法写入" + what + "：文件夹不存在";
    case trouble::busy: return "无法写入" + what + "：另一个程序正在使用它";
    case trouble::too_large: return "无法写入" + what + "：文件太大，小闹钟启动时无法读回";
    case trouble::not_read: return "无法写入" + what + "：它还没能读出，小闹钟不会覆盖其中的提醒";
    case trouble::other: break;
    }
    return "无法写入" + what + "：写入时出错（详情见日志）";
}

std::string NotSavedText(const std::string& error) {
    return std::string(kNotSaved) + "\n" + kRetryLater + "\n" + error;
}

TBalloon SavedAgainBalloon(const std::string& data_file) {
    return balloon("提醒已保存", "之前未能保存的提醒已写入提醒文件 " + data_file);
}

}  // namespace wclk
