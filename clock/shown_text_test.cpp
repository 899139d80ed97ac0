#include "clock/shown_text.h"

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "clock/config_svc.h"
#include "clock/test_util.h"
#include "clock/viewer.h"

namespace wclk {
namespace {

// The characters of a UTF-8 text (bytes that do not continue a sequence).
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

struct place_row {
    const char* name;
    TShownPlace place;
    std::size_t chars;
};
const place_row kPlaces[] = {
    {"the floating clock", TShownPlace::floating, 128},
    {"a list cell", TShownPlace::list_cell, 1024},
    {"the popup", TShownPlace::popup, 4096},
};

// A text up to the place's bound shows whole; one character more shows the
// first characters and the mark, cut between characters of any width.
TEST(ShownText, EachPlaceShowsATextWholeUpToItsBoundAndCutPastIt) {
    for (const place_row& r : kPlaces) {
        SCOPED_TRACE(r.name);
        const std::size_t n = ShownChars(r.place);
        EXPECT_EQ(n, r.chars);
        EXPECT_EQ(ShownText("", r.place), "");
        EXPECT_EQ(ShownText("收白萝卜  05-01 12:00\n\r", r.place), "收白萝卜  05-01 12:00\n\r");
        const std::string narrow(n, 'a');
        std::string wide, widest;
        for (std::size_t i = 0; i < n; ++i) {
            wide += "萝";     // 3 bytes
            widest += "🌽";  // 4 bytes
        }
        for (const std::string& whole : {narrow, wide, widest}) {
            EXPECT_EQ(ShownText(whole, r.place), whole);
            const std::size_t width = whole.size() / n;
            EXPECT_EQ(ShownText(whole + "b", r.place), whole.substr(0, (n - 1) * width) + "…");
            EXPECT_EQ(ShownText(whole + whole, r.place), whole.substr(0, (n - 1) * width) + "…");
        }
        // Widths mixed: the cut falls between two characters.
        std::string mixed;
        while (characters(mixed) < n + 5)
            mixed += "a萝é🌽";
        const std::string shown = ShownText(mixed, r.place);
        EXPECT_EQ(characters(shown), n);
        EXPECT_EQ(shown.substr(shown.size() - 3), "…");
        EXPECT_EQ(mixed.compare(0, shown.size() - 3, shown, 0, shown.size() - 3), 0);
        EXPECT_NE(static_cast<unsigned char>(mixed[shown.size() - 3]) & 0xC0, 0x80) << "cut inside a character";
    }
}

// A note of 30 MB (a store an old clock or another program wrote) shows as a
// note just over the bound does: what is past it is not looked at.
TEST(ShownText, ANoteOfThirtyMegabytesShowsAsAnyNotePastTheBound) {
    std::string note;
    note.reserve(30u << 20);
    while (note.size() < (30u << 20))
        note += "收白萝卜 [ 玉米 X 3 ] 第12块地\r\n";
    for (const place_row& r : kPlaces) {
        SCOPED_TRACE(r.name);
        const std::string shown = ShownText(note, r.place);
        EXPECT_EQ(characters(shown), r.chars);
        EXPECT_EQ(shown, ShownText(note.substr(0, shown.size() + 16), r.place));
    }
}

// Bytes that are not UTF-8 count too: a run of continuation bytes counts as a
// character of at most four bytes, so that a run of any length is cut.
TEST(ShownText, BytesThatAreNotUtf8AreCutAsWell) {
    const std::string stray(30u << 20, '\x80');
    const std::string shown = ShownText(stray, TShownPlace::floating);
    EXPECT_EQ(shown, std::string((ShownChars(TShownPlace::floating) - 1) * 4, '\x80') + "…");
    // A lead byte without its continuation bytes is a character of its own.
    const std::string leads(200, '\xE8');
    EXPECT_EQ(ShownText(leads, TShownPlace::floating), std::string(127, '\xE8') + "…");
}

// A box of `lines` lines of `width` characters, 10 pixels a line: the height a
// text takes there, lines broken at LF and wrapped at the width.
struct monospace_box {
    std::size_t width;
    int calls = 0;
    int operator()(const std::string& text) {
        ++calls;
        int lines = 1;
        std::size_t in_line = 0;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                continue;
            if (text[at] == '\n') {
                ++lines;
                in_line = 0;
            } else if (++in_line > width) {
                ++lines;
                in_line = 1;
            }
        }
        return lines * 10;
    }
};

// A box shows a text whole while its lines fit; a longer one is cut to the
// characters whose lines fit with "…" after them, never inside a character,
// after a dozen measures of a note of thousands of characters.
TEST(FittedText, ATextTallerThanItsBoxEndsWithTheMarkOnItsLastLine) {
    struct row {
        const char* name;
        std::string text;
        int box_height;
        std::string shown;
    };
    std::string lines;
    for (int i = 0; i < 30; ++i)
        lines += "收白萝卜  05-01 12:00\n\r";
    std::string three_lines;
    for (int i = 0; i < 3; ++i)
        three_lines += "收白萝卜  05-01 12:00\n\r";
    const row rows[] = {
        {"fits", "收白萝卜  05-01 12:00\n\r", 50, "收白萝卜  05-01 12:00\n\r"},
        {"fits exactly", std::string(200, 'n'), 50, std::string(200, 'n')},
        {"a note of 3 KB", std::string(3000, 'n'), 50, std::string(199, 'n') + "…"},
        {"wide characters", [] { std::string t; for (int i = 0; i < 1000; ++i) t += "萝"; return t; }(), 20,
         [] { std::string t; for (int i = 0; i < 79; ++i) t += "萝"; return t + "…"; }()},
        {"lines of reminders", lines, 30, three_lines.substr(0, three_lines.size() - 2) + "…"},
        {"a box too low for a line", "收白萝卜", 5, "…"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        monospace_box box{40};
        const std::string shown = FittedText(r.text, r.box_height, std::ref(box));
        EXPECT_EQ(shown, r.shown);
        EXPECT_LE(box.calls, 14);
    }
}

// A place of one line shows a note's first line, and "…" when more follows.
TEST(OneLine, ANoteOfSeveralLinesShowsItsFirstLineAndTheMark) {
    const struct {
        const char* text;
        const char* shown;
    } rows[] = {
        {"", ""},
        {"收白萝卜 [ 玉米 X 3 ]", "收白萝卜 [ 玉米 X 3 ]"},
        {"第一行\r\n第二行", "第一行…"},
        {"第一行\n第二行\n第三行", "第一行…"},
        {"第一行\r第二行", "第一行…"},
        {"第一行\r\n", "第一行"},           // nothing more to show: no mark
        {"第一行\r\n \t\r\n", "第一行"},
        {"\r\n第二行", "…"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(OneLine(r.text), r.shown) << r.text;
}

// The popup's box as the popup measures it: 20 pixels a row, a character 8
// pixels wide ('i' 4, a character past ASCII 16), lines broken at LF and
// wrapped at the box's width; CR and the empty line after the last LF take
// no room.
struct popup_box {
    int width, height;
    int measures = 0;
    static std::vector<int> line_widths(std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        std::vector<int> widths{0};
        for (const char c : text) {
            const unsigned char b = static_cast<unsigned char>(c);
            if (c == '\n')
                widths.push_back(0);
            else if ((b & 0xC0) != 0x80)
                widths.back() += c == 'i' ? 4 : b < 0x80 ? 8 : 16;
        }
        return widths;
    }
    int width_of(const std::string& text) {
        ++measures;
        const std::vector<int> w = line_widths(text);
        return *std::max_element(w.begin(), w.end());
    }
    int height_of(const std::string& text) {
        ++measures;
        int rows = 0;
        for (const int w : line_widths(text))
            rows += std::max(1, (w + width - 1) / width);
        return rows * 20;
    }
    std::string fitted(const std::vector<TDueLine>& lines) {
        return FittedDueLines(
            lines, width, height, [this](const std::string& t) { return width_of(t); },
            [this](const std::string& t) { return height_of(t); });
    }
};

std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

const std::string kWhen = "05-01 12:00";  // with the blanks before it, 104 pixels of a line

// Due reminders show whole while they fit. When they do not, each note is
// cut to what its own line holds before its time, not to what the widest
// note's line holds; a note of several lines runs on in its line.
TEST(FittedDueLines, EachNoteIsCutToTheWidthOfItsOwnLine) {
    struct row {
        const char* name;
        std::vector<TDueLine> lines;
        int box_rows;
        std::vector<std::string> notes_shown;
    };
    const std::string narrow = std::string(60, 'i');  // 240 pixels: its line holds it
    const row rows[] = {
        {"fits whole", {{"收白萝卜", kWhen}, {"第一行\r\n第二行", kWhen}}, 3, {"收白萝卜", "第一行\r\n第二行"}},
        {"a wide note beside a narrow one", {{repeat("萝", 30), kWhen}, {narrow, kWhen}}, 2,
         {repeat("萝", 17) + "…", narrow}},
        // 14 notes of ten characters in two lines each, in 14 rows: a line each, whole.
        {"notes of two lines", std::vector<TDueLine>(14, TDueLine{"白菜成熟了，\r\n快去收菜", kWhen}), 14,
         std::vector<std::string>(14, "白菜成熟了， 快去收菜")},
        {"line ends around and in runs", {{"\r\n第一行\r\n\r\n第二行\n", kWhen}, {repeat("萝", 30), kWhen}}, 2,
         {"第一行 第二行", repeat("萝", 17) + "…"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        popup_box box{400, r.box_rows * 20};
        std::string expected;
        for (std::size_t i = 0; i < r.lines.size(); ++i)
            expected += r.notes_shown[i] + "  " + r.lines[i].when + "\n\r";
        EXPECT_EQ(box.fitted(r.lines), expected);
    }
}

// Rows to spare go to the notes that were cut, each as many characters as
// the other; only when not even a line each fits is the whole cut from its
// end. A note of 3 KB costs a few dozen measures.
TEST(FittedDueLines, SpareRowsGoToTheCutNotesAlikeAndTooManyLinesAreCutFromTheEnd) {
    popup_box box{400, 6 * 20};
    const std::string shown = box.fitted({{std::string(3000, 'a'), kWhen}, {"收", kWhen}, {std::string(500, 'b'), kWhen}});
    EXPECT_LE(box.measures, 60);
    EXPECT_LE(box.height_of(shown), box.height);
    const std::size_t a = shown.find_first_not_of('a'), b_at = shown.find('b');
    ASSERT_NE(b_at, std::string::npos) << shown;
    const std::size_t b = shown.find_first_not_of('b', b_at) - b_at;
    EXPECT_EQ(a, b) << shown;
    EXPECT_GT(a, std::size_t(296 / 8)) << "no more than a line each";
    EXPECT_EQ(shown.substr(a), "…  " + kWhen + "\n\r收  " + kWhen + "\n\r" + std::string(b, 'b') + "…  " + kWhen + "\n\r");
    // One character more for each note would not fit.
    EXPECT_GT(box.height_of(std::string(a + 1, 'a') + "…  " + kWhen + "\n\r收  " + kWhen + "\n\r" +
                            std::string(b + 1, 'b') + "…  " + kWhen + "\n\r"),
              box.height);

    // Sixty reminders in three rows: a line each is too much, and the lines are cut from their end.
    std::vector<TDueLine> many(60, TDueLine{"收白萝卜\r\n浇水", kWhen});
    many[0].note = repeat("萝", 30);
    std::string line_each = repeat("萝", 17) + "…  " + kWhen + "\n\r";
    for (std::size_t i = 1; i < many.size(); ++i)
        line_each += "收白萝卜 浇水  " + kWhen + "\n\r";
    popup_box low{400, 3 * 20};
    EXPECT_EQ(low.fitted(many), FittedText(line_each, low.height, [&](const std::string& t) { return low.height_of(t); }));
}

// The list's rows (the main window's and the export dialog's) carry the note as a cell shows it.
TEST(ShownText, AListRowCarriesTheNoteAsACellShowsIt) {
    testing::temp_folder dir;
    TConfigSvc config(dir.file("ClockCfg.ini"), "d.wav");
    TFixedClock clock(testing::local_ms("2024-05-01 12:00:00"));
    TDataAdmin data(config, clock, dir.file("Clock.db"));
    TViewer viewer(data, config, clock);
    data.Init();
    viewer.Init();
    const std::string note(1u << 20, 'n');
    const std::uint32_t id = data.AddRecord(testing::reminder("Tom(1)", note, "2024-05-01 15:00:00"));
    viewer.AddItems({id});
    const std::string cell = std::string(ShownChars(TShownPlace::list_cell) - 1, 'n') + "…";
    ASSERT_EQ(viewer.Items().size(), 1u);
    EXPECT_EQ(viewer.Items()[0].event, cell);
    TItemList exported;
    viewer.FillExportList({id}, exported);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].event, cell);
    EXPECT_EQ(data.FindById(id)->event, note) << "the store keeps the whole note";

    // A note of several lines takes one line a row.
    const std::uint32_t lines = data.AddRecord(testing::reminder("Tom(1)", "收白萝卜\r\n再浇水\r\n再除草", "2024-05-01 16:00:00"));
    viewer.AddItems({lines});
    ASSERT_EQ(viewer.Items().size(), 2u);
    EXPECT_EQ(viewer.Items()[1].event, "收白萝卜…");
}

}  // namespace
}  // namespace wclk
