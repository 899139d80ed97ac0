// The reminder popup on the test desktop as the player sees it: a long note
// ends above its buttons, and the options its 我要设置 opens take the pointer
// while a box of the clock's start waits under them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock/clock_app.h"
#include "clock/test_util.h"
#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/shell.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"

namespace wclk {
namespace {

namespace gui = platform::gui;
using testing::temp_folder;
using testing::write_bytes;

TClockApp::options options_in(const temp_folder& dir, const TClock& clock) {
    TClockApp::options o;
    o.paths = testing::paths_in(dir);
    o.app_dir = dir.path();
    o.program_file = dir.file("wen_clock");
    o.clock = &clock;
    return o;
}

// The place of a control of the dialog on the screen, as the X server has it now.
gui::rect on_screen(gui::dialog& d, int id) {
    const gui::rect r = d.place(id);
    const auto [left, top] = gui_test::client_to_screen(*d.host(), r.left, r.top);
    return {left, top, left + r.width(), top + r.height()};
}

// The popup's text colour (0x800000) as the screen shows it, smoothed edges included.
bool text_red(std::uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return r > g + 60 && r > b + 60;
}

// The lowest row of the popup's text on the screen, looked for from the
// popup's bottom edge up, left of its buttons; -1 when it shows none.
int lowest_text_row(gui::dialog& d) {
    const gui::rect text = on_screen(d, TRemindFrm::IDC_INFO), buttons = on_screen(d, TRemindFrm::IDC_KNOW);
    const gui::rect popup = d.host()->window_rect();
    const gui::rect looked{text.left, text.top, std::min(text.right, buttons.left), popup.bottom};
    const std::vector<std::uint32_t> pixels = gui_test::screen_pixels(looked);
    if (pixels.size() != std::size_t(looked.width()) * looked.height())
        return -1;
    for (int y = looked.height() - 1; y >= 0; --y)
        for (int x = 0; x < looked.width(); ++x)
            if (text_red(pixels[std::size_t(y) * looked.width() + x]))
                return looked.top + y;
    return -1;
}

// A clock on the test desktop whose popup shows the reminders that fall
// due, without a sound or a balloon.
struct popup_clock {
    temp_folder dir;
    TFixedClock clock{TSystemClock().NowMs() / 60000 * 60000 + 5000};
    std::int64_t due = clock.NowMs() / 1000 + 10;  // a time the next check finds due
    std::unique_ptr<TClockApp> app;

    popup_clock() {
        write_bytes(dir.file("ClockCfg.ini"), "[Option]\nRemindWnd=1\nRemindRing=0\nRemindBubble=0\n");
        app = std::make_unique<TClockApp>(options_in(dir, clock));
    }
    // Reminders of the note (each of an account of its own), due at the next check.
    void add_due(const std::string& note, int count = 1) {
        for (int i = 0; i < count; ++i)
            app->core.AddReminder(testing::reminder("Tom(" + std::to_string(10000 + i) + ")", note, UnixToTimeText(due)));
    }
    std::string when() const { return ShortTimeText(UnixToLocal(due)); }
};

// A note of 3 KB: the popup shows the lines that fit above its buttons, the
// note ending in "…" and the reminder's time after it, and nothing of the
// text runs on behind them.
TEST(PopupOnScreen, ALongNoteEndsAboveTheButtonsWithAnEllipsisAndItsTimeAfterIt) {
    ASSERT_TRUE(gui_test::start_gui()) << "the clock needs the test desktop";
    platform::message_loop loop;
    platform::set_message_box_service(std::make_shared<platform::recorded_message_boxes>());
    popup_clock c;
    std::unique_ptr<TClockApp>& app = c.app;
    ASSERT_TRUE(app->Start());
    std::string note;
    while (note.size() < 3000)
        note += "收白萝卜 [ 玉米 X 3 ] 第12块地 and then the pasture; ";
    c.add_due(note);
    app->DataTimerTimer();
    ASSERT_TRUE(app->popup.Showing());
    gui::dialog& d = app->popup.Dialog();
    ASSERT_TRUE(gui_test::run_until([&] { return !app->popup.Shaking(); }));
    ASSERT_TRUE(gui_test::placed_on_screen(*d.host()));

    const std::string shown = app->popup.Text(), when = "  " + c.when();
    const std::string after = "…" + when + "\n\r";
    ASSERT_GT(shown.size(), after.size());
    EXPECT_EQ(shown.substr(shown.size() - after.size()), after) << "the note cut, its time after it";
    EXPECT_EQ(note.compare(0, shown.size() - after.size(), shown, 0, shown.size() - after.size()), 0)
        << "not the note's start";
    const std::wstring on_screen_text = d.text(TRemindFrm::IDC_INFO);
    const std::wstring shown_end = gui::to_wide("…" + when + "\n");  // as the label shows a line end
    EXPECT_EQ(on_screen_text.substr(on_screen_text.size() - std::min(on_screen_text.size(), shown_end.size())),
              shown_end);

    const gui::rect text = on_screen(d, TRemindFrm::IDC_INFO), buttons = on_screen(d, TRemindFrm::IDC_KNOW);
    const int lowest = lowest_text_row(d);
    ASSERT_GE(lowest, 0) << "no text on the screen";
    EXPECT_LT(lowest, buttons.top) << "the text runs on behind the buttons";
    EXPECT_GT(lowest, text.top + text.height() / 2) << "the text stops well short of its place";

    app.reset();
    platform::set_message_box_service(nullptr);
}

// Fourteen due reminders with notes of ten characters, as many as the
// popup's place has rows: each note shows whole in a line of its own, a note
// of two lines run on in its line, and no line wraps below the place.
TEST(PopupOnScreen, ShortNotesShowWholeInALineEachWhileThePlaceHasRowsForThem) {
    ASSERT_TRUE(gui_test::start_gui()) << "the clock needs the test desktop";
    platform::message_loop loop;
    platform::set_message_box_service(std::make_shared<platform::recorded_message_boxes>());
    const struct {
        const char* name;
        int count;  // 0: as many as the place has rows
        std::string note, shown;
    } rows[] = {
        {"fourteen", 14, "白菜成熟了，快去收菜", "白菜成熟了，快去收菜"},
        {"fourteen of two lines", 14, "白菜成熟了，\r\n快去收菜", "白菜成熟了， 快去收菜"},
        {"a row each", 0, "白菜成熟了，快去收菜", "白菜成熟了，快去收菜"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        popup_clock c;
        ASSERT_TRUE(c.app->Start());
        gui::dialog& d = c.app->popup.Dialog();
        const std::string line = r.shown + "  " + c.when() + "\n\r";
        const gui::rect place = d.place(TRemindFrm::IDC_INFO);
        const int row_height = d.measure_text(TRemindFrm::IDC_INFO, gui::to_wide(r.shown + "  " + c.when()), 0).height;
        ASSERT_GT(row_height, 0);
        const int place_rows = place.height() / row_height;
        ASSERT_GE(place_rows, 14) << "the test desktop's font";
        const int count = r.count ? r.count : place_rows;
        c.add_due(r.note, count);
        c.app->DataTimerTimer();
        ASSERT_TRUE(c.app->popup.Showing());
        std::string all;
        for (int i = 0; i < count; ++i)
            all += line;
        EXPECT_EQ(c.app->popup.Text(), all);

        ASSERT_TRUE(gui_test::run_until([&] { return !c.app->popup.Shaking(); }));
        ASSERT_TRUE(gui_test::placed_on_screen(*d.host()));
        int lowest = -1;
        ASSERT_TRUE(gui_test::run_until([&] { return (lowest = lowest_text_row(d)) >= 0; })) << "no text on the screen";
        EXPECT_LT(lowest, on_screen(d, TRemindFrm::IDC_INFO).bottom) << "a line wraps, or runs on below its place";
        c.app.reset();
    }
    platform::set_message_box_service(nullptr);
}

// A popup closed with 我知道了 shows only the reminders that fall due after
// it; one still showing adds them after its own.
TEST(PopupOnScreen, AClosedPopupShowsOnlyTheRemindersDueAfterIt) {
    ASSERT_TRUE(gui_test::start_gui()) << "the clock needs the test desktop";
    platform::message_loop loop;
    platform::set_message_box_service(std::make_shared<platform::recorded_message_boxes>());
    popup_clock c;
    ASSERT_TRUE(c.app->Start());
    TRemindFrm& popup = c.app->popup;
    const std::string when = "  " + c.when() + "\n\r";
    c.add_due("收白萝卜");
    c.app->DataTimerTimer();
    ASSERT_TRUE(popup.Showing());
    c.app->core.AddReminder(testing::reminder("Ann(1)", "浇水", UnixToTimeText(c.due)));
    c.app->DataTimerTimer();
    EXPECT_EQ(popup.Text(), "收白萝卜" + when + "浇水" + when);

    popup.Dialog().click(TRemindFrm::IDC_KNOW);
    ASSERT_FALSE(popup.Showing());
    c.app->core.AddReminder(testing::reminder("Ann(1)", "除草", UnixToTimeText(c.due)));
    c.app->DataTimerTimer();
    ASSERT_TRUE(popup.Showing());
    EXPECT_EQ(popup.Text(), "除草" + when);
    EXPECT_EQ(popup.Dialog().text(TRemindFrm::IDC_INFO), gui::to_wide("除草  " + c.when() + "\n"));
    c.app.reset();
    platform::set_message_box_service(nullptr);
}

// The floating clock's message colour as the screen shows it (clRed over a navy background).
bool message_red(std::uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return r > 120 && r > g + 80 && r > b + 40;
}

// The floating clock under its LED countdown: a note of several lines shows
// its first line and "…", a long note of one line is cut to the window's
// width with "…"; either way one line, below the countdown and inside the window.
TEST(FloatingOnScreen, ANoteShowsOneLineBelowTheCountdownEndedInAnEllipsis) {
    ASSERT_TRUE(gui_test::start_gui()) << "the clock needs the test desktop";
    platform::message_loop loop;
    platform::set_message_box_service(std::make_shared<platform::recorded_message_boxes>());
    struct row {
        const char* name;
        std::string note;
        std::wstring starts;  // what the one line starts with
    };
    std::string long_line;
    while (long_line.size() < 300)
        long_line += "收白萝卜 [ 玉米 X 3 ] 第12块地 ";
    const row rows[] = {
        {"several lines", "第一行\r\n第二行\r\n第三行\r\n第四行", L"第一行"},
        {"one long line", long_line, L"收白萝卜"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder dir;
        TFixedClock clock{TSystemClock().NowMs() / 60000 * 60000 + 5000};
        write_bytes(dir.file("ClockCfg.ini"),
                    "[Option]\nEnableSSForm=1\nSSLEDTime=1\nSSAlpha=255\nSS_FontColor=clRed\nSS_LED_FontColor=clLime\n"
                    "SS_LED_DarkColor=clBlack\nSS_LED_BGColor=clBlack\nSS_BGCOLOR_From=clNavy\nSS_BGCOLOR_To=clNavy\n");
        ASSERT_TRUE(WriteTextFile(
            RemindersToText({testing::reminder("Tom(12345)", r.note, UnixToTimeText(clock.NowMs() / 1000 + 3600))}),
            dir.file("Clock.db")));
        auto app = std::make_unique<TClockApp>(options_in(dir, clock));
        ASSERT_TRUE(app->Start());
        ASSERT_TRUE(app->floating);
        app->floating->Timer1Timer();
        const std::wstring shown = app->floating->ShownLabel();
        EXPECT_EQ(shown.find(L'\n'), std::wstring::npos) << "more than one line";
        EXPECT_EQ(shown.rfind(r.starts, 0), 0u);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), L'…');

        const auto placed = gui_test::placed_on_screen(app->floating->Window());
        ASSERT_TRUE(placed);
        const gui::rect win = *placed;
        // The rows and columns of the message's colour on the screen, once it is drawn.
        int top = -1, bottom = -1, left = -1, right = -1;
        const auto look = [&] {
            const std::vector<std::uint32_t> pixels = gui_test::screen_pixels(win);
            top = bottom = left = right = -1;
            for (int y = 0; y < win.height(); ++y)
                for (int x = 0; x < win.width(); ++x)
                    if (message_red(pixels[std::size_t(y) * win.width() + x])) {
                        top = top < 0 ? y : top;
                        bottom = y;
                        left = left < 0 ? x : std::min(left, x);
                        right = std::max(right, x);
                    }
            return top >= 0;
        };
        ASSERT_TRUE(gui_test::run_until(look)) << "no message on the screen";
        EXPECT_GE(top, 30) << "the message runs over the countdown";
        EXPECT_LE(bottom - top, 16) << "more than one line";
        EXPECT_GE(left, 2) << "the message touches the window's left edge";
        EXPECT_LE(right, win.width() - 3) << "the message runs to the window's right edge";
        app.reset();
    }
    platform::set_message_box_service(nullptr);
}

// The clock starts into the tray, and a box of its start (another program
// holds its hot key) waits unseen. A reminder pops up, and its 我要设置 opens
// the options over the box: a click on them takes effect at once, and their
// 取消 closes them (and tells once more that the key is taken, as it applies
// the settings again); the boxes answer their 确定 after.
TEST(PopupOnScreen, TheOptionsOpenedFromThePopupTakeClicksWhileAStartBoxWaits) {
    ASSERT_TRUE(gui_test::start_gui()) << "the clock needs the test desktop";
    platform::message_loop loop;
    temp_folder dir;
    gui_test::helper_process other({"--grab"});
    ASSERT_TRUE(other.saw("grabbed")) << "the other program holds Alt+Q";
    TFixedClock clock{TSystemClock().NowMs() / 60000 * 60000 + 5000};
    const std::int64_t due = clock.NowMs() / 1000 + 3600;
    ASSERT_TRUE(WriteTextFile(RemindersToText({testing::reminder("Tom(12345)", "收白萝卜", UnixToTimeText(due))}),
                              dir.file("Clock.db")));
    write_bytes(dir.file("ClockCfg.ini"), "[Option]\nRemindWnd=1\nRemindRing=0\n");
    platform::set_message_box_service(std::make_shared<gui::gtk_message_boxes>());
    auto app = std::make_unique<TClockApp>(options_in(dir, clock));

    // The player, on a timer of the main loop while the start waits in its box: once the box shows, the
    // reminder falls due; once its popup stands still, a click on 我要设置; once the options stand still, a
    // click on their 开启铃声提醒, then on their 取消; then a click on each box's 确定, a second apart.
    enum class step { box, popup, options, ticking, cancel, answer };
    struct player {
        TClockApp& app;
        TFixedClock& clock;
        std::int64_t due;
        gint64 deadline;
        step at = step::box;
        gint64 clicked = 0;
        bool ticked = false, timed_out = false;
        int answered = 0;  // boxes
    } p{*app, clock, due, g_get_monotonic_time() + 60 * G_USEC_PER_SEC, step::box, 0, false, false, 0};
    const guint source = g_timeout_add(50, [](gpointer data) -> gboolean {
        player& p = *static_cast<player*>(data);
        const gint64 now = g_get_monotonic_time();
        if (now > p.deadline) {
            if (!p.timed_out)
                platform::post_quit_message(0);  // ends the box as its close box would, and the test fails
            p.timed_out = true;
            return G_SOURCE_CONTINUE;
        }
        // A click on a control's middle (on a check box's box: its left end) once the window manager shows its
        // window where the clock put it: a click before lands elsewhere.
        const auto settle = [](gui::dialog& d, int id, bool left_end) {
            const auto placed = gui_test::placed_on_screen(*d.host(), 0);
            if (!placed || !(*placed == d.host()->window_rect()))
                return false;
            const gui::rect b = d.place(id);
            const auto at = gui_test::client_to_screen(*d.host(), left_end ? b.left + 8 : (b.left + b.right) / 2,
                                                       (b.top + b.bottom) / 2);
            gui_test::click(at.first, at.second);
            return true;
        };
        gui::dialog& options = p.app.option_frm.Dialog();
        switch (p.at) {
        case step::box:
            if (const auto box = gui::shown_box(); box && !box->buttons.empty()) {
                p.clock.Set((p.due - 30) * 1000);
                p.at = step::popup;
            }
            break;
        case step::popup:
            if (p.app.popup.Dialog().host() && p.app.popup.Showing() && !p.app.popup.Shaking() &&
                settle(p.app.popup.Dialog(), TRemindFrm::IDC_SETTINGS, false))
                p.at = step::options;
            break;
        case step::options:
            if (options.exists() && options.visible() && options.page(TOptionFrm::IDC_PAGES) == 1 &&
                settle(options, TOptionFrm::IDC_RING, true)) {
                p.clicked = now;
                p.at = step::ticking;
            }
            break;
        case step::ticking:
            if (options.checked(TOptionFrm::IDC_RING)) {
                p.ticked = true;
                p.at = step::cancel;
            } else if (now - p.clicked > 5 * G_USEC_PER_SEC) {
                p.at = step::answer;  // the click did nothing
            }
            break;
        case step::cancel:
            if (settle(options, TOptionFrm::IDC_CANCEL, false)) {
                p.clicked = now;
                p.at = step::answer;
            }
            break;
        case step::answer:
            // Once the box is on the screen and on top: mapped by the program, it may not be yet.
            if (const auto box = gui::shown_box();
                box && !box->buttons.empty() && gui_test::shows_at(box->place) && now - p.clicked > G_USEC_PER_SEC) {
                const gui::rect r = box->buttons[0].place;
                gui_test::click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
                p.clicked = now;
                ++p.answered;
            }
            break;
        }
        return G_SOURCE_CONTINUE;
    }, &p);
    EXPECT_TRUE(app->Start());
    g_source_remove(source);

    EXPECT_EQ(app->hot_key_error, "Failed to register hot key:该热键已被其他程序占用");
    EXPECT_NE(p.at, step::box) << "no box showed at the start";
    EXPECT_NE(p.at, step::popup) << "the reminder did not pop up, or its 我要设置 opened nothing, while the box waited";
    EXPECT_NE(p.at, step::options) << "the options did not show on their 提醒设置 page";
    EXPECT_TRUE(p.ticked) << "a click on the options did nothing while the box waited";
    EXPECT_FALSE(app->option_frm.Dialog().visible()) << "their 取消 did not close the options";
    EXPECT_FALSE(app->config.RemindRing) << "取消 kept a setting";
    EXPECT_EQ(p.answered, 2) << "the key taken, told again by 取消, and the start's box";
    EXPECT_FALSE(p.timed_out) << "the boxes did not answer clicks on their 确定";
    EXPECT_FALSE(gui::shown_box()) << "a box is still on the screen";
    app.reset();
    EXPECT_EQ(platform::find_window(kClockTitle), 0u) << "a clock window outlived its test";
    platform::set_message_box_service(nullptr);
}

}  // namespace
}  // namespace wclk
