#include <algorithm>

#include "clock/clock_app.h"
#include "clock/clock_forms.h"
#include "clock/dialog_table.h"
#include "clock/shown_text.h"
#include "platform/gui/gui_text.h"
#include "platform/message_box.h"
#include "platform/messages.h"

namespace wclk {

namespace gui = platform::gui;
using gui::to_wide;

namespace {

constexpr std::uint32_t kShakeTimer = 7, kFloatTimer = 1;
// The popup text's font: the dialog's family, 12 points, bold.
const char* const kInfoFamily = "";
constexpr double kInfoPoints = 12;
constexpr std::uint32_t kInfoColor = 0x800000, kInfoGround = 0xF0F0F0;
// The floating clock's message: 宋体 (or what stands in for it), 9 points, bold.
const char* const kFloatFamily = "宋体";
constexpr double kFloatPoints = 9;
constexpr int kFloatMargin = 4;

// "\n\r" line ends of the reminder texts as plain line breaks.
std::wstring display_text(const std::string& text) {
    std::string t = text;
    t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
    return to_wide(t);
}

}  // namespace

// ---- the reminder popup ----------------------------------------------------------

gui::dialog_spec RemindSpec() {
    using K = gui::control_kind;
    TDialogTable t(L"Wendra小闹钟--提醒您！", 699, 449);
    t.spec.decorated = false;
    t.spec.topmost = true;
    t.spec.taskbar = false;
    t.add(TRemindFrm::IDC_INFO, K::static_text, L"", 16, 48, 585, 321)
        .add(TRemindFrm::IDC_KNOW, K::push_button, L"我知道了", 360, 415, 100, 28, gui::ctl_default)
        .add(TRemindFrm::IDC_OPEN_MAIN, K::push_button, L"打开小闹钟", 470, 415, 100, 28)
        .add(TRemindFrm::IDC_SETTINGS, K::push_button, L"我要设置", 580, 415, 100, 28);
    return t.spec;
}

TRemindFrm::TRemindFrm(TClockApp& app) : _app(app), _dlg(RemindSpec()) {
    _dlg.set_handler([this](const platform::message& m, int64_t& r) { return handle(m, r); });
}

void TRemindFrm::Create() {
    if (_dlg.exists())
        return;
    _dlg.create();
    // It rings while a box of the clock may wait unseen (one of its start, in the tray): it takes the player's
    // input all the same, as the floating window does.
    gui::take_input_beside_boxes(_dlg.handle());
    _dlg.set_font(IDC_INFO, kInfoFamily, kInfoPoints, gui::font_bold);
    _dlg.set_text_color(IDC_INFO, kInfoColor);
    // Its dark red was chosen for a light ground: the popup brings that ground along, where a dark theme's
    // own would leave the text unreadable.
    if (gui::window* host = _dlg.host())
        host->set_paint([](gui::canvas& c) { c.fill({0, 0, c.width(), c.height()}, kInfoGround); });
}

void TRemindFrm::AddLines(const std::vector<TDueLine>& lines) {
    if (!Showing())
        _lines.clear();
    _lines.insert(_lines.end(), lines.begin(), lines.end());
    // A label grows with its text: a long note would run on behind the
    // buttons below it. The notes are cut to the lines its place holds,
    // measured as the label lays them out.
    const gui::rect box = _dlg.place(IDC_INFO);
    const auto measure = [&](const std::string& t, int width) {
        std::wstring shown = display_text(t);
        // The empty line after the last line end shows nothing: it takes no row of the place.
        if (!shown.empty() && shown.back() == L'\n')
            shown.pop_back();
        return _dlg.measure_text(IDC_INFO, shown, width);
    };
    _text = FittedDueLines(
        _lines, box.width(), box.height(), [&](const std::string& t) { return measure(t, 0).width; },
        [&](const std::string& t) { return measure(t, box.width()).height; });
    _dlg.set_text(IDC_INFO, display_text(_text));
}

void TRemindFrm::Show() {
    Create();
    _dlg.show();
}

void TRemindFrm::Close() { _dlg.hide(); }

bool TRemindFrm::Showing() const { return _dlg.exists() && _dlg.visible(); }

void TRemindFrm::Shake() {
    gui::window* host = _dlg.host();
    if (!host || _shake_step > 0)
        return;
    _shake_home = host->window_rect();
    _shake_step = 1;
    host->set_timer(kShakeTimer, 40);
    shake_step();
}

void TRemindFrm::shake_step() {
    gui::window* host = _dlg.host();
    if (!host)
        return;
    if (_shake_step > 20) {
        host->kill_timer(kShakeTimer);
        host->move(_shake_home);
        _shake_step = 0;
        return;
    }
    // Up, left, down, right: each pass ends where it began.
    gui::rect r = host->window_rect();
    static const int dx[] = {0, -5, 0, 5}, dy[] = {-5, 0, 5, 0};
    const int k = (_shake_step - 1) % 4;
    r.left += dx[k];
    r.right += dx[k];
    r.top += dy[k];
    r.bottom += dy[k];
    host->move(r);
    ++_shake_step;
}

bool TRemindFrm::handle(const platform::message& msg, int64_t& result) {
    result = 0;
    switch (msg.id) {
    case gui::wm::command:
        switch (gui::command_id(msg.wparam)) {
        case IDC_KNOW: case gui::IDCANCEL: case gui::IDOK: Close(); return true;
        case IDC_OPEN_MAIN: _app.ShowMain(); Close(); return true;
        case IDC_SETTINGS: Close(); _app.ShowOptions(1); return true;
        default: return false;
        }
    case gui::wm::lbuttondown:
        if (gui::window* host = _dlg.host())
            host->begin_drag(gui::ht::caption);
        return true;
    case gui::wm::lbuttondblclk:
        _app.ShowMain();
        Close();
        return true;
    case gui::wm::timer:
        if (msg.wparam == kShakeTimer) {
            shake_step();
            return true;
        }
        return false;
    default:
        return false;
    }
}

// ---- the floating window ----------------------------------------------------------

TSSForm::TSSForm(TClockApp& app) : _app(app) {
    const gui::rect area = gui::screen_work_area();
    gui::window_style s;
    s.kind = gui::window_kind::popup;
    s.title = L"SSForm";
    s.decorated = false;
    s.taskbar = false;
    s.topmost = app.config.SS_TOPMOST;
    s.accept_focus = false;
    // The bottom right corner, taken once: the user may move it afterwards.
    // Made as high as the LED setting asks, so that it never shows first at
    // the other height (ApplyLed then changes nothing).
    _led_visible = app.config.SSLEDTime;
    const int top = area.bottom - 60 - 50;
    s.place = {area.right - 160 - 20, top, area.right - 20, top + (_led_visible ? 60 : 30)};
    _win = gui::window::create(s);
    gui::take_input_beside_boxes(_win->handle());  // dragged and its menu opened while a box of the clock waits
    _win->set_handler([this](const platform::message& m, int64_t& r) { return handle(m, r); });
    _win->set_paint([this](gui::canvas& c) { paint(c); });
    _win->accept_drops(true);
    _win->set_color_key(kTransparentColor);
    _menu.add(ID_OPEN, L"打开小闹钟 ", gui::menu_default);
    _menu.add(ID_FLOAT, L"悬浮窗", gui::menu_checkable);
    _menu.add(ID_TOPMOST, L"始终保持在其他窗口前端", gui::menu_checked);
    _menu.add_separator();
    _menu.add(ID_OPTIONS, L"选项");
    _menu.add_separator();
    _menu.add(ID_EXIT, L"退出");
    _win->show();
    _win->set_timer(kFloatTimer, 1000);
}

TSSForm::~TSSForm() { _win->kill_timer(kFloatTimer); }

void TSSForm::ApplyAlpha(int alpha) { _win->set_opacity(static_cast<uint8_t>(std::clamp(alpha, 0, 255))); }

void TSSForm::ApplyLed(bool on) {
    _led_visible = on;
    gui::rect r = _win->window_rect();
    const int height = on ? 60 : 30;
    if (r.bottom - r.top != height) {
        r.bottom = r.top + height;
        _win->move(r);
    }
    _win->invalidate();
}

void TSSForm::ApplyColors() {
    const TConfigSvc& c = _app.config;
    struct entry {
        const std::string* text;
        std::uint32_t* color;
    };
    const entry entries[] = {{&c.SS_BGCOLOR_From, &_from},       {&c.SS_BGCOLOR_To, &_to},
                             {&c.SS_LED_BGColor, &_led_bg},      {&c.SS_LED_DarkColor, &_led_dark},
                             {&c.SS_LED_FontColor, &_led_font}, {&c.SS_FontColor, &_font}};
    for (const entry& e : entries) {
        if (const auto rgb = ColorFromText(*e.text))
            *e.color = *rgb;
        else
            platform::message_box("'" + *e.text + "' is not a valid colour", kClockTitle, platform::box_buttons::ok,
                                  platform::box_icon::error, _app.MainHandle());
    }
    _win->invalidate();
}

void TSSForm::ApplyTopmost(bool on) { _win->set_topmost(on); }

void TSSForm::Timer1Timer() {
    const TFloatText t = _app.core.FloatText(_led_visible);
    if (t.led != _led || t.label != _label) {
        _led = t.led;
        _label = t.label;
        // Without the LED line the label is the countdown, LF CR, and the note.
        std::string countdown, note = _label;
        if (!_led_visible) {
            if (const std::size_t end = _label.find("\n\r"); end != std::string::npos) {
                countdown = _label.substr(0, end);
                note = _label.substr(end + 2);
            }
        }
        // The note takes one line of the window's width (a few pixels of margin each side).
        const int width = _win->window_rect().width() - 2 * kFloatMargin;
        gui::memory_canvas measure(1, 1);
        const std::string line = FittedText(OneLine(ShownText(note, TShownPlace::floating)), width,
                                            [&](const std::string& text) {
                                                return measure.measure(to_wide(text), kFloatFamily, kFloatPoints,
                                                                       gui::font_bold).width;
                                            });
        _shown = (countdown.empty() ? std::wstring() : to_wide(countdown) + L"\n") + display_text(line);
        _win->invalidate();
    }
}

void TSSForm::paint(gui::canvas& c) {
    const int w = c.width(), h = c.height();
    const int top = _led_visible ? 30 : 0;
    // The gradient from top to bottom.
    const int span = std::max(1, h - top - 1);
    for (int y = top; y < h; ++y) {
        auto mix = [&](int shift) {
            const int a = (_from >> shift) & 0xFF, b = (_to >> shift) & 0xFF;
            return static_cast<std::uint32_t>(a + (b - a) * (y - top) / span) << shift;
        };
        c.fill(gui::rect{0, y, w, y + 1}, mix(16) | mix(8) | mix(0));
    }
    const std::string mono = "DejaVu Sans Mono";
    if (_led_visible) {
        c.fill(gui::rect{0, 0, w, top}, _led_bg);
        const std::wstring unlit = L"88:88:88";
        const gui::text_size size = c.measure(unlit, mono, 15, gui::font_bold);
        const int x = (w - size.width) / 2;
        c.text(unlit, mono, 15, gui::font_bold, 0xFF000000u | _led_dark, x, top / 2);
        if (!_led.empty())
            c.text(to_wide(_led), mono, 15, gui::font_bold, 0xFF000000u | _led_font, x, top / 2);
    }
    // The message: centred lines.
    std::vector<std::wstring> lines;
    std::wstring line;
    for (const wchar_t ch : _shown) {
        if (ch == L'\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    lines.push_back(line);
    const int line_h = 15;
    int y = top + (h - top - line_h * static_cast<int>(lines.size())) / 2 + line_h / 2;
    for (const std::wstring& l : lines) {
        const gui::text_size size = c.measure(l, kFloatFamily, kFloatPoints, gui::font_bold);
        c.text(l, kFloatFamily, kFloatPoints, gui::font_bold, 0xFF000000u | _font, std::max(0, (w - size.width) / 2), y);
        y += line_h;
    }
}

bool TSSForm::handle(const platform::message& msg, int64_t& result) {
    result = 0;
    switch (msg.id) {
    case gui::wm::timer:
        if (msg.wparam == kFloatTimer)
            Timer1Timer();
        return true;
    case gui::wm::lbuttondown:
        _win->begin_drag(gui::ht::caption);
        return true;
    case gui::wm::lbuttondblclk:
        _app.ShowMain();
        return true;
    case gui::wm::rbuttondown:
        _menu.set_checked(ID_FLOAT, _app.config.EnableSSForm);
        _menu.set_checked(ID_TOPMOST, _app.config.SS_TOPMOST);
        _menu.track(_win->handle());
        return true;
    case gui::wm::command:
        switch (msg.wparam) {
        case ID_OPEN: _app.ShowMain(); break;
        case ID_FLOAT:
            // Closes this window: leave its handler before it goes.
            platform::post_message(_app.MainHandle(), gui::wm::command, TClockApp::ID_FLOAT);
            break;
        case ID_TOPMOST:
            _app.config.SS_TOPMOST = !_app.config.SS_TOPMOST;
            ApplyTopmost(_app.config.SS_TOPMOST);
            _app.SaveConfig();
            break;
        case ID_OPTIONS: _app.ShowOptions(0); break;
        case ID_EXIT:
            // The quit may ask first: its box runs from the main window, not from this one's handler.
            platform::post_message(_app.MainHandle(), gui::wm::command, TClockApp::ID_EXIT);
            break;
        default: break;
        }
        return true;
    case gui::wm::close:
        return true;  // only the setting closes it
    default:
        return false;
    }
}

}  // namespace wclk
