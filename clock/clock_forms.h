// The clock's smaller windows: the reminder popup, the floating countdown
// window and the dialogs (add and edit, options, export and import, help).
// Each is a thin view over TClockCore and the settings, owned by TClockApp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clock/shown_text.h"
#include "platform/gui/dialog.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"

namespace wclk {

class TClockApp;

// The popup of reminders that fell due: topmost, borderless, dragged by any
// point, shaken to draw attention.
class TRemindFrm {
public:
    explicit TRemindFrm(TClockApp& app);
    void Create();
    // Shows the due reminders, after those it shows while it shows (else in
    // their place): each note and its time, the notes cut so that the lines
    // fit above its buttons (FittedDueLines); Text() answers what it shows.
    void AddLines(const std::vector<TDueLine>& lines);
    std::string Text() const { return _text; }
    void Show();
    void Close();
    bool Showing() const;
    // Five passes of up, left, down, right by 5 pixels, 40 ms each; it ends where it began.
    void Shake();
    bool Shaking() const { return _shake_step > 0; }
    platform::gui::dialog& Dialog() { return _dlg; }

    enum : int { IDC_INFO = 200, IDC_KNOW = 201, IDC_OPEN_MAIN = 202, IDC_SETTINGS = 203 };

private:
    bool handle(const platform::message& msg, int64_t& result);
    void shake_step();

    TClockApp& _app;
    platform::gui::dialog _dlg;
    std::vector<TDueLine> _lines;  // the reminders it shows
    std::string _text;
    int _shake_step = 0;
    platform::gui::rect _shake_home;
};

// The floating window near the bottom right corner that counts down to the
// next reminder.
class TSSForm {
public:
    explicit TSSForm(TClockApp& app);
    ~TSSForm();
    platform::gui::window& Window() { return *_win; }
    // Settings of the floating window (opacity, LED line, colours, topmost).
    void ApplyAlpha(int alpha);
    void ApplyLed(bool on);
    void ApplyColors();
    void ApplyTopmost(bool on);
    // The 1-second update.
    void Timer1Timer();
    const std::string& LedText() const { return _led; }
    const std::string& EventText() const { return _label; }
    // What the window shows of EventText(): without the LED line the
    // countdown and LF, then the note's one line that fits the window's width
    // (OneLine, FittedText), ending in "…" when it is cut.
    const std::wstring& ShownLabel() const { return _shown; }
    bool LedVisible() const { return _led_visible; }

    // Menu command ids.
    enum : std::uint32_t { ID_OPEN = 300, ID_FLOAT = 301, ID_TOPMOST = 302, ID_OPTIONS = 303, ID_EXIT = 304 };

private:
    bool handle(const platform::message& msg, int64_t& result);
    void paint(platform::gui::canvas& c);

    TClockApp& _app;
    std::unique_ptr<platform::gui::window> _win;
    platform::gui::popup_menu _menu;
    std::string _led, _label;
    std::wstring _shown;  // what the window shows of _label, fitted when the label changes, drawn at each paint
    bool _led_visible = true;
    std::uint32_t _from = 0, _to = 0, _led_bg = 0, _led_dark = 0, _led_font = 0, _font = 0;
};

// Adding and editing a reminder.
class TAddFrm {
public:
    explicit TAddFrm(TClockApp& app);
    void ShowAdd();
    void ShowEdit(std::uint32_t id);
    platform::gui::dialog& Dialog() { return _dlg; }

    enum : int {
        IDC_ACCOUNT = 400, IDC_EVENT, IDC_BY_TIME, IDC_BY_LEFT, IDC_DATE, IDC_TIME, IDC_HOUR, IDC_MINUTE, IDC_OK,
        IDC_CANCEL
    };

private:
    bool handle(const platform::message& msg, int64_t& result);
    void reset();
    void update_enabling();
    void confirm();

    TClockApp& _app;
    platform::gui::dialog _dlg;
    bool _add_mode = true;
    std::uint32_t _edit_id = 0;
};

// The settings, on three pages.
class TOptionFrm {
public:
    explicit TOptionFrm(TClockApp& app);
    // Page 0 "常规", 1 "提醒设置", 2 "悬浮窗".
    void ShowPage(int page);
    void LoadControls();
    void StoreControls();
    void SetListenCaption(const std::wstring& caption);
    platform::gui::dialog& Dialog() { return _dlg; }

    enum : int {
        IDC_PAGES = 500, IDC_STATUS, IDC_APPLY, IDC_CANCEL, IDC_OK, IDC_DEFAULTS,
        IDC_RUN_BY_SYS, IDC_HOTKEY, IDC_NOUT_COLOR, IDC_OUT_COLOR,
        IDC_REMIND, IDC_AD_TIME, IDC_RING_AT_TIME, IDC_BUBBLE, IDC_WND, IDC_TRY, IDC_RING, IDC_RFILE, IDC_CHOOSE,
        IDC_LISTEN, IDC_LIMIT, IDC_LIMIT_SEC, IDC_LOOP, IDC_OUT_TIME, IDC_AUTO_DEL,
        IDC_ENABLE_SS, IDC_LED_TIME, IDC_LED_BG, IDC_LED_DARK, IDC_LED_FONT, IDC_ALPHA, IDC_BG_FROM, IDC_BG_TO,
        IDC_TRANSPARENT, IDC_FONT_COLOR
    };

private:
    bool handle(const platform::message& msg, int64_t& result);
    void listen();
    void restore_defaults();

    TClockApp& _app;
    platform::gui::dialog _dlg;
};

// Exporting (page 0) and importing (page 1) reminder files.
class TDataExcFrm {
public:
    explicit TDataExcFrm(TClockApp& app);
    // Modal on page 0 with the reminders of the ids listed and ticked.
    void RunExport(const std::vector<std::uint32_t>& ids);
    // Modal on page 1.
    void RunImport();
    platform::gui::dialog& Dialog() { return _dlg; }

    enum : int {
        IDC_PAGES = 600, IDC_LIST, IDC_EXPORT, IDC_CLOSE_EXPORT, IDC_SUCCESS, IDC_SAVE_PATH, IDC_OPEN_FOLDER,
        IDC_OPEN_PATH, IDC_OPEN, IDC_IMPORT, IDC_CLOSE_IMPORT, IDC_LOG, IDC_IMPORT_STATUS
    };

private:
    bool handle(const platform::message& msg, int64_t& result);
    void do_export();
    void do_import();
    void enable_success(bool on);
    void open_folder();
    // The import page's status line, also written to the import log.
    void import_failed(const std::string& reason);

    TClockApp& _app;
    platform::gui::dialog _dlg;
    std::vector<std::uint32_t> _ids;
    int _page = 0;
};

// Help and version.
class THelpFrm {
public:
    explicit THelpFrm(TClockApp& app);
    void Run(int page);
    platform::gui::dialog& Dialog() { return _dlg; }

    enum : int { IDC_PAGES = 700, IDC_HELP_TEXT, IDC_VERSION, IDC_OK };

private:
    TClockApp& _app;
    platform::gui::dialog _dlg;
};

}  // namespace wclk
