/*
 * Builds the clock's dialogs (add/edit reminder, options, data export and import, help) from
 * control tables and handles their messages, passing the results to the app's core, config and
 * popup. Each form class builds its dialog spec in its constructor and sends window messages
 * through a lambda to its own handler. The add and options dialogs are created on first show and
 * later only hidden, so reset and LoadControls refill them each time they open. The export/import
 * and help dialogs are started with run and closed with end, and pick their page from state set
 * just before run. DialogTables returns every spec, keyed by name.
 */
#include <cctype>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

#include "text/text_utls.h"
#include "clock/clock_app.h"
#include "clock/clock_forms.h"
#include "clock/dialog_table.h"
#include "platform/gui/desktop.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/hot_key_text.h"
#include "platform/message_box.h"
#include "platform/system.h"

namespace wclk {

namespace gui = platform::gui;
using gui::to_utf8;
using gui::to_wide;
using K = gui::control_kind;

namespace {

// Copies each field of the TDateTime into the picker's date_time, and date_time_of below does the
// reverse, so a value read back from a picker round-trips field by field.
gui::date_time picker_value(const TDateTime& t) {
    return gui::date_time{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

TDateTime date_time_of(const gui::date_time& v) { return TDateTime{v.year, v.month, v.day, v.hour, v.minute, v.second}; }

// Asks for a file to open of the patterns (joined with ";" as the filter's name); the title says what for.
std::optional<std::string> ask_file(const std::string& title, const std::vector<std::string>& patterns,
                                    platform::window_handle owner) {
    // The filter's name is the patterns joined with ";", so {"*.mp3", "*.wav"} gives one filter
    // named "*.mp3;*.wav" that matches both; the optional from choose_file is returned as is.
    gui::file_request req;
    req.title = title;
    // The empty check keeps a separator from being put before the first pattern.
    std::string name;
    for (const std::string& p : patterns)
        name += (name.empty() ? "" : ";") + p;
    req.filters = {gui::file_filter{name, patterns}};
    req.owner = owner;
    return gui::choose_file(req);
}

// The export's save dialog proposes a real file name: the filter's pattern as a name would be written as
// a file named "*.wdx".
constexpr char kExportTitle[] = "导出提醒数据";
constexpr char kExportName[] = "提醒数据.wdx";
constexpr char kImportTitle[] = "导入提醒数据";
constexpr char kSoundTitle[] = "选择提醒声音";

// An empty path is rejected before the filesystem is asked; the error_code overload makes a failed
// check return false instead of throwing, and directories also count as absent.
bool file_exists(const std::string& path) {
    boost::system::error_code ec;
    return !path.empty() && boost::filesystem::is_regular_file(path, ec);
}

}  // namespace

// ---- add and edit ------------------------------------------------------------------

namespace {

// The dialog is kept on top and left out of the taskbar. IDC_BY_TIME carries ctl_group, so the two
// radio buttons form one group; the date and time pickers sit on the first row and the hour and
// minute spins on the second. The spins' initial texts "0" and "5" match the positions that reset
// sets.
gui::dialog_spec add_spec() {
    TDialogTable t(L"添加闹钟", 471, 317);
    t.spec.topmost = true;
    t.spec.taskbar = false;
    t.spec.resizable = true;
    t.spec.minimize_box = true;
    t.add(gui::IDC_STATIC, K::group_box, L"添加提醒", 8, 6, 455, 262)
        .label(L"QQ:", 20, 30, 60)
        .add(TAddFrm::IDC_ACCOUNT, K::combo_box, L"", 90, 28, 350, 26, gui::ctl_editable)
        .label(L"提醒消息:", 20, 64, 70)
        .add(TAddFrm::IDC_EVENT, K::edit, L"", 90, 62, 350, 76, gui::ctl_multiline | gui::ctl_vscroll | gui::ctl_want_return)
        .label(L"提醒时间:", 20, 150, 70)
        .add(gui::IDC_STATIC, K::group_box, L"填入方式", 90, 144, 362, 114)
        .add(TAddFrm::IDC_BY_TIME, K::radio_button, L"填入提醒时间", 100, 166, 112, 24, gui::ctl_group)
        .add(TAddFrm::IDC_DATE, K::date_picker, L"", 214, 166, 110, 26)
        .add(TAddFrm::IDC_TIME, K::time_picker, L"", 328, 166, 96, 26)
        .add(TAddFrm::IDC_BY_LEFT, K::radio_button, L"填入剩余时间", 100, 212, 112, 24)
        .add(TAddFrm::IDC_HOUR, K::spin, L"0", 214, 212, 90, 26)
        .label(L"小时", 306, 214, 30)
        .add(TAddFrm::IDC_MINUTE, K::spin, L"5", 338, 212, 90, 26)
        .label(L"分", 430, 214, 20)
        .add(TAddFrm::IDC_OK, K::push_button, L"添加", 280, 280, 84, 28, gui::ctl_default)
        .add(TAddFrm::IDC_CANCEL, K::push_button, L"取消", 372, 280, 84, 28);
    return t.spec;
}

}  // namespace

// Only the spec is built here; the window is created on first ShowAdd or ShowEdit. The handler
// captures this, so the form must outlive its dialog.
TAddFrm::TAddFrm(TClockApp& app) : _app(app), _dlg(add_spec()) {
    _dlg.set_handler([this](const platform::message& m, int64_t& r) { return handle(m, r); });
}

// _add_mode is set before reset because reset picks the OK button's caption from it.
void TAddFrm::ShowAdd() {
    _add_mode = true;
    if (!_dlg.exists())
        _dlg.create(_app.MainHandle());
    reset();
    _dlg.show();
}

// An unknown id returns without showing anything. reset runs first, then the record's fields
// overwrite the cleared controls. If the stored time text doesn't parse, the pickers keep reset's
// values of now and now plus five minutes. The radio stays on IDC_BY_TIME, so the loaded time is
// the one confirmed.
void TAddFrm::ShowEdit(std::uint32_t id) {
    const TRemindInfo* r = _app.core.data.FindById(id);
    if (!r)
        return;
    _add_mode = false;
    _edit_id = id;
    if (!_dlg.exists())
        _dlg.create(_app.MainHandle());
    reset();
    _dlg.set_text(IDC_ACCOUNT, to_wide(r->act));
    _dlg.set_text(IDC_EVENT, to_wide(r->event));
    if (const auto t = TimeTextToDateTime(r->time)) {
        _dlg.set_value(IDC_DATE, picker_value(*t));
        _dlg.set_value(IDC_TIME, picker_value(*t));
    }
    _dlg.show();
}

// The account list is rebuilt from users[1] onward, which skips index 0. NowMs is in milliseconds,
// and dividing by 1000 gives Unix seconds. The two pickers are set separately: at 23:58 the time
// picker gets 00:03 of the next day while the date picker keeps today.
void TAddFrm::reset() {
    _dlg.clear_items(IDC_ACCOUNT);
    const TUserList& users = _app.core.data.Users().List();
    for (std::size_t i = 1; i < users.size(); ++i)
        _dlg.add_item(IDC_ACCOUNT, to_wide(users[i].name));
    _dlg.set_text(IDC_ACCOUNT, L"");
    const std::int64_t now = _app.core.clock.NowMs() / 1000;
    _dlg.set_value(IDC_DATE, picker_value(UnixToLocal(now)));
    _dlg.set_value(IDC_TIME, picker_value(UnixToLocal(now + 5 * 60)));
    _dlg.set_range(IDC_HOUR, 0, 9999);
    _dlg.set_range(IDC_MINUTE, 0, 9999);
    _dlg.set_position(IDC_HOUR, 0);
    _dlg.set_position(IDC_MINUTE, 5);
    // The radio is checked before update_enabling, which reads that state to decide which inputs
    // are enabled.
    _dlg.check_radio(IDC_BY_TIME, IDC_BY_LEFT, IDC_BY_TIME);
    update_enabling();
    _dlg.set_text(IDC_EVENT, L"");
    _dlg.set_text(IDC_OK, _add_mode ? L"添加" : L"确定");
}

// by_time is derived from IDC_BY_LEFT alone, so the state with neither radio checked counts as by
// time: pickers enabled, spins disabled.
void TAddFrm::update_enabling() {
    const bool by_time = !_dlg.checked(IDC_BY_LEFT);
    _dlg.enable(IDC_DATE, by_time);
    _dlg.enable(IDC_TIME, by_time);
    _dlg.enable(IDC_HOUR, !by_time);
    _dlg.enable(IDC_MINUTE, !by_time);
}

// type 1 means remaining time (hours and minutes from the spins) and 0 means the picked date and
// time. ChosenTime receives both forms and the current milliseconds and returns the single time
// handed to ConfirmDialog. ConfirmDialog adds or edits according to _add_mode.
void TAddFrm::confirm() {
    const int type = _dlg.checked(IDC_BY_LEFT) ? 1 : 0;
    const std::int64_t t = ChosenTime(type, date_time_of(_dlg.value(IDC_DATE)), date_time_of(_dlg.value(IDC_TIME)),
                                      _dlg.position(IDC_HOUR), _dlg.position(IDC_MINUTE), _app.core.clock.NowMs());
    std::string error;
    const TAddOutcome outcome = _app.core.ConfirmDialog(_add_mode, _edit_id, to_utf8(_dlg.text(IDC_ACCOUNT)),
                                                        to_utf8(_dlg.text(IDC_EVENT)), t, &error);
    // Only these two outcomes keep the dialog open, with a warning owned by it so the user can
    // correct the input; every other outcome hides the dialog and passes any error text on.
    if (outcome == TAddOutcome::too_early || outcome == TAddOutcome::too_large) {
        platform::message_box(outcome == TAddOutcome::too_early ? "您输入的提醒时间小于现在时间！" : "提醒数据过大！",
                              "提示", platform::box_buttons::ok, platform::box_icon::warning, _dlg.handle());
        return;
    }
    _dlg.hide();
    // The player added or changed it just now: told each time it is not in the file.
    _app.ReportStoreError(error, true);
}

// result is always 0. Clicks on either radio re-run the enabling. Both the cancel button and
// IDCANCEL (the close box or Esc) only hide the window, so it keeps its state for the next show.
bool TAddFrm::handle(const platform::message& msg, int64_t& result) {
    result = 0;
    if (msg.id != gui::wm::command)
        return false;
    switch (gui::command_id(msg.wparam)) {
    case IDC_BY_TIME: case IDC_BY_LEFT: update_enabling(); return true;
    case IDC_OK: confirm(); return true;
    case IDC_CANCEL: case gui::IDCANCEL: _dlg.hide(); return true;
    default: return false;
    }
}

// ---- options ---------------------------------------------------------------------------

namespace {

// Each control on a page passes P and its page index as the last two arguments. The tab items'
// order gives pages 0, 1 and 2, the indexes ShowPage takes. The status text and buttons added last
// have no page, so they stay visible on every tab.
gui::dialog_spec option_spec() {
    using O = TOptionFrm;
    const int P = O::IDC_PAGES;
    TDialogTable t(L"选项", 390, 480);
    t.spec.topmost = true;
    t.spec.taskbar = false;
    t.spec.resizable = true;
    t.add(P, K::tab, L"", 8, 8, 374, 400);
    // items goes to the control added last, the tab, so this line must follow its add directly.
    t.spec.controls.back().items = {L"常规", L"提醒设置", L"悬浮窗"};
    // "常规"
    t.add(gui::IDC_STATIC, K::group_box, L"启动", 18, 40, 354, 56, 0, P, 0)
        .add(O::IDC_RUN_BY_SYS, K::check_box, L"开机时自动启动小闹钟", 30, 62, 300, 24, 0, P, 0)
        .add(gui::IDC_STATIC, K::group_box, L"热键", 18, 104, 354, 56, 0, P, 0)
        .label(L"呼出主界面", 30, 126, 90, P, 0)
        .add(O::IDC_HOTKEY, K::hot_key, L"", 124, 124, 200, 26, 0, P, 0)
        .add(gui::IDC_STATIC, K::group_box, L"高亮显示", 18, 168, 354, 90, 0, P, 0)
        .label(L"正在提醒信息的背景色", 30, 190, 170, P, 0)
        .add(O::IDC_NOUT_COLOR, K::color_button, L"", 210, 188, 80, 26, 0, P, 0)
        .label(L"过期信息的背景色", 30, 222, 170, P, 0)
        .add(O::IDC_OUT_COLOR, K::color_button, L"", 210, 220, 80, 26, 0, P, 0);
    // "提醒设置"
    t.add(O::IDC_REMIND, K::check_box, L"开启提醒", 20, 40, 200, 24, 0, P, 1)
        .label(L"提前", 20, 68, 40, P, 1)
        .add(O::IDC_AD_TIME, K::spin, L"60", 60, 66, 90, 26, 0, P, 1)
        .label(L"秒 ,提醒我", 154, 68, 100, P, 1)
        .add(O::IDC_RING_AT_TIME, K::check_box, L"到提醒时间,再次提醒", 20, 96, 300, 24, 0, P, 1)
        .add(O::IDC_BUBBLE, K::check_box, L"开启气泡提示", 20, 122, 300, 24, 0, P, 1)
        .add(O::IDC_WND, K::check_box, L"开启弹出窗口提示", 20, 148, 200, 24, 0, P, 1)
        .add(O::IDC_TRY, K::push_button, L"体验", 230, 146, 70, 26, 0, P, 1)
        .add(O::IDC_RING, K::check_box, L"开启铃声提醒", 20, 176, 300, 24, 0, P, 1)
        .label(L"声音文件", 20, 204, 70, P, 1)
        .add(O::IDC_RFILE, K::edit, L"", 90, 202, 150, 26, 0, P, 1)
        .add(O::IDC_CHOOSE, K::push_button, L"选择", 244, 202, 56, 26, 0, P, 1)
        .add(O::IDC_LISTEN, K::push_button, L"试听", 304, 202, 60, 26, 0, P, 1)
        .add(O::IDC_LIMIT, K::check_box, L"播放时长限制在", 20, 234, 140, 24, 0, P, 1)
        .add(O::IDC_LIMIT_SEC, K::spin, L"10", 162, 232, 90, 26, 0, P, 1)
        .label(L"秒", 256, 234, 30, P, 1)
        .add(O::IDC_LOOP, K::check_box, L"在播放限定时长内,循环播放", 20, 262, 300, 24, 0, P, 1)
        .add(gui::IDC_STATIC, K::group_box, L"过期设置", 14, 292, 360, 104, 0, P, 1)
        .label(L"提醒", 26, 318, 40, P, 1)
        .add(O::IDC_OUT_TIME, K::spin, L"15", 66, 316, 90, 26, 0, P, 1)
        .label(L"分钟后,视为过期", 160, 318, 160, P, 1)
        .add(O::IDC_AUTO_DEL, K::check_box, L"自动删除过期的提醒", 26, 352, 300, 24, 0, P, 1);
    // "悬浮窗"
    t.add(O::IDC_ENABLE_SS, K::check_box, L"开启悬浮窗", 20, 40, 300, 24, 0, P, 2)
        .add(gui::IDC_STATIC, K::group_box, L"自定义悬浮窗风格", 14, 68, 360, 330, 0, P, 2)
        .add(O::IDC_LED_TIME, K::check_box, L"用LED显示倒计时", 26, 90, 300, 24, 0, P, 2)
        .label(L"LED背景颜色", 26, 120, 120, P, 2)
        .add(O::IDC_LED_BG, K::color_button, L"", 150, 118, 80, 26, 0, P, 2)
        .label(L"LED暗光颜色", 26, 150, 120, P, 2)
        .add(O::IDC_LED_DARK, K::color_button, L"", 150, 148, 80, 26, 0, P, 2)
        .label(L"LED字体颜色", 26, 180, 120, P, 2)
        .add(O::IDC_LED_FONT, K::color_button, L"", 150, 178, 80, 26, 0, P, 2)
        .label(L"悬浮窗透明度", 26, 212, 120, P, 2)
        .add(O::IDC_ALPHA, K::slider, L"", 150, 208, 210, 30, 0, P, 2)
        .label(L"悬浮窗背景色", 26, 246, 120, P, 2)
        .label(L"从 ", 26, 274, 30, P, 2)
        .add(O::IDC_BG_FROM, K::color_button, L"", 58, 272, 80, 26, 0, P, 2)
        .label(L"渐变到", 146, 274, 60, P, 2)
        .add(O::IDC_BG_TO, K::color_button, L"", 208, 272, 80, 26, 0, P, 2)
        .add(O::IDC_TRANSPARENT, K::check_box, L"悬浮窗背景完全透明", 26, 306, 300, 24, 0, P, 2)
        .label(L"悬浮窗字体颜色", 26, 340, 120, P, 2)
        .add(O::IDC_FONT_COLOR, K::color_button, L"", 150, 338, 80, 26, 0, P, 2);
    // The status line is cleared by ShowPage and set by Apply; the five buttons below it are
    // handled in handle.
    t.add(O::IDC_STATUS, K::static_text, L"", 10, 414, 370, 20)
        .add(O::IDC_APPLY, K::push_button, L"应用", 10, 440, 80, 28)
        .add(O::IDC_CANCEL, K::push_button, L"取消", 100, 440, 80, 28)
        .add(O::IDC_OK, K::push_button, L"确定", 190, 440, 80, 28, gui::ctl_default)
        .add(O::IDC_DEFAULTS, K::push_button, L"恢复默认", 290, 440, 90, 28);
    return t.spec;
}

// The colour boxes and the settings they edit.
struct color_box {
    // Pairs a colour button's id with a pointer to the TConfigSvc string it edits, so loading and
    // storing walk one table instead of naming each setting.
    int id;
    std::string TConfigSvc::*setting;
};
// The same table drives LoadControls and StoreControls, so adding a row here is enough to tie a
// new colour box to its setting.
const color_box color_boxes[] = {
    {TOptionFrm::IDC_NOUT_COLOR, &TConfigSvc::NOutTimeColor}, {TOptionFrm::IDC_OUT_COLOR, &TConfigSvc::OutTimeColor},
    {TOptionFrm::IDC_LED_BG, &TConfigSvc::SS_LED_BGColor},     {TOptionFrm::IDC_LED_DARK, &TConfigSvc::SS_LED_DarkColor},
    {TOptionFrm::IDC_LED_FONT, &TConfigSvc::SS_LED_FontColor}, {TOptionFrm::IDC_BG_FROM, &TConfigSvc::SS_BGCOLOR_From},
    {TOptionFrm::IDC_BG_TO, &TConfigSvc::SS_BGCOLOR_To},       {TOptionFrm::IDC_FONT_COLOR, &TConfigSvc::SS_FontColor},
};

struct check_box {
    int id;
    bool TConfigSvc::*setting;
};
const check_box check_boxes[] = {
    {TOptionFrm::IDC_RUN_BY_SYS, &TConfigSvc::RunBySystem}, {TOptionFrm::IDC_REMIND, &TConfigSvc::Remind},
    {TOptionFrm::IDC_RING_AT_TIME, &TConfigSvc::RingAtTime}, {TOptionFrm::IDC_BUBBLE, &TConfigSvc::RemindBubble},
    {TOptionFrm::IDC_WND, &TConfigSvc::RemindWnd},           {TOptionFrm::IDC_RING, &TConfigSvc::RemindRing},
    {TOptionFrm::IDC_LIMIT, &TConfigSvc::LimitRing},         {TOptionFrm::IDC_LOOP, &TConfigSvc::LoopPlay},
    {TOptionFrm::IDC_AUTO_DEL, &TConfigSvc::AutoDeleteOutOfTime}, {TOptionFrm::IDC_ENABLE_SS, &TConfigSvc::EnableSSForm},
    {TOptionFrm::IDC_LED_TIME, &TConfigSvc::SSLEDTime},
};

struct number_box {
    int id;
    int TConfigSvc::*setting;
    // low and high are both the control's range and the clamp applied when loading. For example, a
    // stored LimitRingSec of 5 is shown as 10.
    int low, high;
};
const number_box number_boxes[] = {
    {TOptionFrm::IDC_AD_TIME, &TConfigSvc::AdvanceTime, 0, 9999},
    {TOptionFrm::IDC_LIMIT_SEC, &TConfigSvc::LimitRingSec, 10, 9999},
    {TOptionFrm::IDC_OUT_TIME, &TConfigSvc::OutTime, 0, 100},
    {TOptionFrm::IDC_ALPHA, &TConfigSvc::SSAlpha, 0, 255},
};

}  // namespace

// Like TAddFrm, the window isn't created until the first ShowPage.
TOptionFrm::TOptionFrm(TClockApp& app) : _app(app), _dlg(option_spec()) {
    _dlg.set_handler([this](const platform::message& m, int64_t& r) { return handle(m, r); });
}

// Controls are reloaded from config on every show, so edits left unapplied when the dialog was
// last hidden are dropped. The status line is cleared so an old Apply message doesn't show.
void TOptionFrm::ShowPage(int page) {
    if (!_dlg.exists()) {
        _dlg.create(_app.MainHandle());
        // The popup's 我要设置 opens it while a box of the clock's start may
        // wait unseen, under it: it takes the player's input all the same, as
        // the popup does. (Boxes of its own hold it alone.)
        gui::take_input_beside_boxes(_dlg.handle());
    }
    _dlg.select_page(IDC_PAGES, page);
    _dlg.set_text(IDC_STATUS, L"");
    LoadControls();
    _dlg.show();
}

// A colour text that ColorFromText can't read, or a hot key that doesn't parse, leaves that
// control as it was. The background counts as transparent only when both gradient ends hold
// exactly the text of kTransparentColor, and then the two gradient buttons are disabled.
void TOptionFrm::LoadControls() {
    TConfigSvc& c = _app.config;
    for (const check_box& b : check_boxes)
        _dlg.check(b.id, c.*b.setting);
    for (const number_box& b : number_boxes) {
        _dlg.set_range(b.id, b.low, b.high);
        _dlg.set_position(b.id, std::clamp(c.*b.setting, b.low, b.high));
    }
    for (const color_box& b : color_boxes)
        if (const auto rgb = ColorFromText(c.*b.setting))
            _dlg.set_color(b.id, *rgb);
    if (const auto key = gui::parse_hot_key(c.HotKeyStr))
        _dlg.set_keys(IDC_HOTKEY, gui::key_combo{key->modifiers, key->virtual_key});
    _dlg.set_text(IDC_RFILE, to_wide(TConfigSvc::RingFileOrDefault(c.RingFile, c.DefaultSound())));
    const std::string key_text = ColorToText(kTransparentColor);
    const bool transparent = c.SS_BGCOLOR_From == key_text && c.SS_BGCOLOR_To == key_text;
    _dlg.check(IDC_TRANSPARENT, transparent);
    _dlg.enable(IDC_BG_FROM, !transparent);
    _dlg.enable(IDC_BG_TO, !transparent);
}

// All controls are written into config first, then clamped, applied to the running app and saved,
// in that order, so Apply and SaveConfig see the clamped values. A cleared hot key control
// (virtual key 0) leaves HotKeyStr unchanged.
void TOptionFrm::StoreControls() {
    TConfigSvc& c = _app.config;
    for (const check_box& b : check_boxes)
        c.*b.setting = _dlg.checked(b.id);
    for (const number_box& b : number_boxes)
        c.*b.setting = _dlg.position(b.id);
    for (const color_box& b : color_boxes) {
        // An unchanged box keeps the stored text (a name stays a name).
        const std::uint32_t rgb = _dlg.color(b.id);
        // ColorFromText gives an optional, so an unreadable stored text compares unequal to any
        // rgb and is replaced by ColorToText of the box's colour.
        if (ColorFromText(c.*b.setting) != rgb)
            c.*b.setting = ColorToText(rgb);
    }
    const gui::key_combo keys = _dlg.keys(IDC_HOTKEY);
    if (keys.virtual_key != 0)
        c.HotKeyStr = gui::format_hot_key(gui::hot_key_value{keys.modifiers, keys.virtual_key});
    c.RingFile = TConfigSvc::RingFileOrDefault(to_utf8(_dlg.text(IDC_RFILE)), c.DefaultSound());
    c.ClampToDialogRanges();
    _app.Apply();
    _app.SaveConfig();
}

// Before the dialog is first created there is no button to update, so nothing happens.
void TOptionFrm::SetListenCaption(const std::wstring& caption) {
    if (_dlg.exists())
        _dlg.set_text(IDC_LISTEN, caption);
}

// The button's caption is the playing state: while it reads the listen caption, a click plays the
// trimmed file and switches the caption to the stop caption, and the next click stops playback.
// The file must exist as a regular file, otherwise a notice is shown and the caption stays.
void TOptionFrm::listen() {
    const std::string file = boost::algorithm::trim_copy(to_utf8(_dlg.text(IDC_RFILE)));
    if (!file_exists(file)) {
        platform::message_box("您选择的声音文件不存在！", "提示", platform::box_buttons::ok,
                              platform::box_icon::information, _dlg.handle());
        return;
    }
    if (_dlg.text(IDC_LISTEN) == L"试听") {
        _app.PlayRing(file);
        _dlg.set_text(IDC_LISTEN, L"停止");
    } else {
        _app.StopListening();
        _dlg.set_text(IDC_LISTEN, L"试听");
    }
}

// Nothing happens when no config file exists. Otherwise the file is removed and reloaded, the
// controls are refilled from the result, and it is applied and saved. The error from remove is
// ignored.
void TOptionFrm::restore_defaults() {
    TConfigSvc& c = _app.config;
    if (!file_exists(c.Path()))
        return;
    boost::system::error_code ec;
    boost::filesystem::remove(c.Path(), ec);
    c.Load();  // the defaults, written back; errors are not reported here
    LoadControls();
    _app.Apply();
    c.Save();
}

bool TOptionFrm::handle(const platform::message& msg, int64_t& result) {
    result = 0;
    // Dragging the opacity slider previews it on the running app at once; Cancel's Apply call then
    // restores the stored value.
    if (msg.id == gui::wm::hscroll && msg.lparam == IDC_ALPHA) {
        _app.PreviewAlpha(_dlg.position(IDC_ALPHA));
        return true;
    }
    if (msg.id != gui::wm::command)
        return false;
    switch (gui::command_id(msg.wparam)) {
    // Apply stores and stays open with a success note; OK stores and hides.
    case IDC_APPLY:
        StoreControls();
        _dlg.set_text(IDC_STATUS, L"保存成功!");
        return true;
    case IDC_OK:
        StoreControls();
        _dlg.hide();
        return true;
    case IDC_CANCEL: case gui::IDCANCEL:
        _app.Apply();  // undoes an opacity preview
        _dlg.hide();
        return true;
    case IDC_DEFAULTS: restore_defaults(); return true;
    case IDC_CHOOSE: {
        // The chosen path only fills the edit box; it reaches config when StoreControls runs.
        if (const auto path = ask_file(kSoundTitle, {"*.mp3", "*.wav"}, _dlg.handle()))
            _dlg.set_text(IDC_RFILE, to_wide(*path));
        return true;
    }
    case IDC_LISTEN: listen(); return true;
    // Shows and shakes the popup so the current popup settings can be seen without waiting for a
    // reminder.
    case IDC_TRY:
        _app.popup.Show();
        _app.popup.Shake();
        return true;
    // Turning the box on sets both gradient buttons to kTransparentColor, so a store writes that
    // colour's text and LoadControls detects it again. Turning it off only re-enables the buttons,
    // which keep the transparent colour until changed.
    case IDC_TRANSPARENT: {
        const bool on = _dlg.checked(IDC_TRANSPARENT);
        if (on) {
            _dlg.set_color(IDC_BG_FROM, kTransparentColor);
            _dlg.set_color(IDC_BG_TO, kTransparentColor);
        }
        _dlg.enable(IDC_BG_FROM, !on);
        _dlg.enable(IDC_BG_TO, !on);
        return true;
    }
    default: return false;
    }
}

// ---- export and import ---------------------------------------------------------------------

namespace {

// Page 0 is export and page 1 is import. The success note, save path and open-folder link start
// hidden and are shown only by enable_success(true). IDC_OPEN_FOLDER has ctl_notify so that
// clicking it sends a command.
gui::dialog_spec data_exc_spec() {
    using D = TDataExcFrm;
    const int P = D::IDC_PAGES;
    TDialogTable t(L"数据导出", 562, 411);
    t.add(P, K::tab, L"", 6, 6, 550, 399);
    t.spec.controls.back().items = {L"导出", L"导入"};
    t.add(gui::IDC_STATIC, K::group_box, L"导出提醒数据", 14, 36, 534, 300, 0, P, 0)
        .add(D::IDC_LIST, K::list_view, L"", 22, 56, 518, 272, gui::ctl_checkboxes | gui::ctl_multi_select | gui::ctl_readonly, P, 0)
        .add(D::IDC_SUCCESS, K::static_text, L"导出成功!", 16, 346, 80, 22, gui::ctl_hidden, P, 0)
        .add(D::IDC_SAVE_PATH, K::edit, L"", 98, 344, 250, 26, gui::ctl_readonly | gui::ctl_hidden, P, 0)
        .add(D::IDC_OPEN_FOLDER, K::static_text, L"打开文件目录", 352, 346, 96, 22, gui::ctl_notify | gui::ctl_hidden, P, 0)
        .add(D::IDC_EXPORT, K::push_button, L"导出", 372, 370, 84, 28, gui::ctl_default, P, 0)
        .add(D::IDC_CLOSE_EXPORT, K::push_button, L"关闭", 462, 370, 84, 28, 0, P, 0);
    t.label(L"提醒数据文件", 16, 44, 100, P, 1)
        .add(D::IDC_OPEN_PATH, K::edit, L"", 116, 42, 250, 26, 0, P, 1)
        .add(D::IDC_OPEN, K::push_button, L"打开", 372, 42, 56, 26, gui::ctl_default, P, 1)
        .add(D::IDC_IMPORT, K::push_button, L"导入 ", 432, 42, 56, 26, 0, P, 1)
        .add(D::IDC_CLOSE_IMPORT, K::push_button, L"关闭", 492, 42, 56, 26, 0, P, 1)
        .add(D::IDC_IMPORT_STATUS, K::static_text, L"", 16, 74, 530, 22, 0, P, 1)
        .add(gui::IDC_STATIC, K::group_box, L"数据导入日志", 14, 100, 534, 296, 0, P, 1)
        .add(D::IDC_LOG, K::edit, L"", 22, 120, 518, 268,
             gui::ctl_multiline | gui::ctl_readonly | gui::ctl_vscroll | gui::ctl_auto_scroll, P, 1);
    return t.spec;
}

}  // namespace

TDataExcFrm::TDataExcFrm(TClockApp& app) : _app(app), _dlg(data_exc_spec()) {
    _dlg.set_handler([this](const platform::message& m, int64_t& r) { return handle(m, r); });
}

// _ids and _page must be set before run because the initdialog handler reads them to fill the list
// and pick the page.
void TDataExcFrm::RunExport(const std::vector<std::uint32_t>& ids) {
    _ids = ids;
    _page = 0;
    _dlg.run(_app.MainHandle());
}

// Only _page changes; the list is filled only on page 0, so _ids left from an earlier export goes
// unused.
void TDataExcFrm::RunImport() {
    _page = 1;
    _dlg.run(_app.MainHandle());
}

// Shows or hides the three success controls together.
void TDataExcFrm::enable_success(bool on) {
    _dlg.show(IDC_SUCCESS, on);
    _dlg.show(IDC_SAVE_PATH, on);
    _dlg.show(IDC_OPEN_FOLDER, on);
}

// Each checked row's data is the reminder id stored by the initdialog handler.
void TDataExcFrm::do_export() {
    // The success of an earlier export says nothing about this one.
    enable_success(false);
    std::vector<std::uint32_t> ticked;
    gui::list_view list = _dlg.list(IDC_LIST);
    for (int i = 0; i < list.item_count(); ++i)
        if (list.checked(i))
            ticked.push_back(static_cast<std::uint32_t>(list.data(i)));
    // Asking for a file that would get nothing written would look like an export that failed silently.
    if (ticked.empty()) {
        platform::message_box("请勾选要导出的提醒！", "提示", platform::box_buttons::ok, platform::box_icon::information,
                              _dlg.handle());
        return;
    }
    gui::file_request req;
    req.save = true;
    req.title = kExportTitle;
    req.filters = {gui::file_filter{"*.wdx", {"*.wdx"}}};
    req.name = kExportName;
    req.owner = _dlg.handle();
    auto path = gui::choose_file(req);
    if (!path)
        return;
    // A name typed without an extension gets ".wdx": "notes" becomes "notes.wdx", while
    // "notes.txt" is kept as typed. Declining the replace question returns before anything is
    // written.
    if (boost::filesystem::path(*path).extension().empty()) {
        *path += ".wdx";
        // The save dialog asked about replacing the name typed, not this one.
        if (file_exists(*path) &&
            platform::message_box(boost::filesystem::path(*path).filename().string() + " 已存在，要替换它吗？", "提示",
                                  platform::box_buttons::yes_no, platform::box_icon::warning,
                                  _dlg.handle()) != platform::box_answer::yes)
            return;
    }
    // The path is put in the still hidden box before exporting, so open_folder reads it once the
    // success controls are shown.
    _dlg.set_text(IDC_SAVE_PATH, to_wide(*path));
    std::string error;
    if (!_app.core.data.ExportTo(ticked, *path, &error)) {
        platform::message_box(error, kClockTitle, platform::box_buttons::ok, platform::box_icon::error, _dlg.handle());
        return;
    }
    enable_success(true);
}

// The reason goes to the status line and also replaces the whole log.
void TDataExcFrm::import_failed(const std::string& reason) {
    _dlg.set_text(IDC_IMPORT_STATUS, to_wide(reason));
    _dlg.set_text(IDC_LOG, to_wide(reason + "\n"));
}

// The path is trimmed, so a box holding only spaces counts as empty. Any empty result from Import
// is shown with the not-found message and the path. On success, the last log line becomes the
// status line and the log box is refilled line by line. Any store error is reported after that.
void TDataExcFrm::do_import() {
    const std::string path = boost::algorithm::trim_copy(to_utf8(_dlg.text(IDC_OPEN_PATH)));
    if (path.empty()) {
        import_failed("请先选择要导入的提醒数据文件！");
        return;
    }
    std::string error;
    const auto log = _app.core.Import(path, &error);
    if (!log) {
        import_failed("导入失败，文件不存在：" + path);
        return;
    }
    _dlg.set_text(IDC_IMPORT_STATUS, to_wide(log->back()));
    _dlg.set_text(IDC_LOG, L"");
    for (const std::string& line : *log)
        _dlg.append_text(IDC_LOG, to_wide(line + "\n"));
    _app.ReportStoreError(error, true);
}

// Opens the folder containing the last saved file. If the folder can't be opened, a notice is
// shown.
void TDataExcFrm::open_folder() {
    const std::string path = boost::algorithm::trim_copy(to_utf8(_dlg.text(IDC_SAVE_PATH)));
    if (path.empty())
        return;
    const std::string folder = boost::filesystem::path(path).parent_path().string();
    // Without a file manager on the desktop the click would otherwise do nothing at all.
    if (!gui::open_folder(folder))
        platform::message_box("无法打开文件目录：" + folder, "提示",
                              platform::box_buttons::ok, platform::box_icon::information, _dlg.handle());
}

// initdialog runs on every run, so the page, title and success controls are reset each time.
// Columns are added only when the list has none, which keeps a reused list from getting them
// twice. The rows are cleared, then refilled only on the export page.
bool TDataExcFrm::handle(const platform::message& msg, int64_t& result) {
    result = 0;
    if (msg.id == gui::wm::initdialog) {
        _dlg.select_page(IDC_PAGES, _page);
        _dlg.set_title(_page == 0 ? L"数据导出" : L"数据导入");
        enable_success(false);
        gui::list_view list = _dlg.list(IDC_LIST);
        if (list.column_count() == 0) {
            list.add_column(L"QQ", 120);
            list.add_column(L"提醒消息", 150);
            list.add_column(L"倒计时", 80);
            list.add_column(L"提醒时间", 147);
        }
        list.clear();
        if (_page == 0) {
            TItemList items;
            _app.core.viewer.FillExportList(_ids, items);
            for (const TListItem& item : items) {
                // The reminder id is stored as the row's data, which do_export reads back for the
                // checked rows.
                const int row = list.add_item(to_wide(item.caption), item.id);
                list.set_text(row, 1, to_wide(item.event));
                list.set_text(row, 2, to_wide(item.countdown));
                list.set_text(row, 3, to_wide(item.time));
                list.set_checked(row, item.checked);
            }
        }
        return true;
    }
    // A double-click on a row toggles its check box. Every notify message is reported as handled,
    // whatever its source.
    if (msg.id == gui::wm::notify) {
        const gui::notify_info* n = gui::notify_of(msg);
        if (n && n->id == IDC_LIST && n->code == gui::NM_DBLCLK && n->item >= 0) {
            gui::list_view list = _dlg.list(IDC_LIST);
            list.set_checked(n->item, !list.checked(n->item));
        }
        return true;
    }
    if (msg.id != gui::wm::command)
        return false;
    switch (gui::command_id(msg.wparam)) {
    case IDC_EXPORT: do_export(); return true;
    case IDC_OPEN_FOLDER: open_folder(); return true;
    case IDC_OPEN: {
        if (const auto path = ask_file(kImportTitle, {"*.wdx"}, _dlg.handle()))
            _dlg.set_text(IDC_OPEN_PATH, to_wide(*path));
        return true;
    }
    case IDC_IMPORT: do_import(); return true;
    // Either close button ends the run with IDCANCEL.
    case IDC_CLOSE_EXPORT: case IDC_CLOSE_IMPORT: _dlg.end(gui::IDCANCEL); return true;
    default: return false;
    }
}

// ---- help -----------------------------------------------------------------------------------

namespace {

// Page 0 holds the help text and page 1 the version line, which Run's handler fills.
gui::dialog_spec help_spec() {
    const int P = THelpFrm::IDC_PAGES;
    TDialogTable t(L"帮助", 447, 283);
    t.spec.taskbar = false;
    t.spec.resizable = true;
    t.add(P, K::tab, L"", 6, 6, 435, 232);
    t.spec.controls.back().items = {L"帮助", L"关于我们"};
    t.add(THelpFrm::IDC_HELP_TEXT, K::rich_text,
          L"   Wendra小闹钟\n"
          L"   它是一款与Wendra之窗紧密结合、无缝对接的自动提醒工具。\n"
          L"   在Wendra之窗里查看好友的农场和牧场时，一键即可把提醒加到小闹钟里；\n"
          L"   到了时间，小闹钟会马上提醒您。\n",
          14, 36, 419, 194, 0, P, 0)
        .add(THelpFrm::IDC_VERSION, K::static_text, L"", 24, 60, 400, 24, 0, P, 1)
        .add(THelpFrm::IDC_OK, K::push_button, L"确定", 350, 246, 88, 28, gui::ctl_default);
    return t.spec;
}

}  // namespace

// No handler is set here; Run installs one on each call so that it can capture the requested page.
THelpFrm::THelpFrm(TClockApp& app) : _app(app), _dlg(help_spec()) {}

void THelpFrm::Run(int page) {
    _dlg.set_handler([this, page](const platform::message& msg, int64_t& result) {
        result = 0;
        if (msg.id == gui::wm::initdialog) {
            _dlg.select_page(IDC_PAGES, page);
            // The version comes from the program file's version resource; if loading fails, the
            // line shows only the prefix with an empty version.
            file_version_info info(mb_to_wide(_app.program_file, cp_utf8));
            const std::wstring version = info.load() ? info.file_version() : std::wstring();
            _dlg.set_text(IDC_VERSION, L"Wendra小闹钟：" + version);
            return true;
        }
        if (msg.id == gui::wm::command && gui::command_id(msg.wparam) == IDC_OK) {
            _dlg.end(gui::IDOK);
            return true;
        }
        return false;
    });
    _dlg.run(_app.MainHandle());
}

// Builds a fresh spec for each of the six dialogs, paired with a short name.
std::vector<std::pair<std::string, gui::dialog_spec>> DialogTables() {
    return {{"main", MainSpec()},        {"add", add_spec()},   {"options", option_spec()},
            {"export", data_exc_spec()}, {"help", help_spec()}, {"popup", RemindSpec()}};
}

}  // namespace wclk
