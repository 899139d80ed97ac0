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

// The popup's reminders: whole while they fit; else each note is cut (to the
// same most characters) and every reminder's time still shows after its note;
// only when not even the times fit is the whole cut from its end.
TEST(FittedDueLines, TheNotesAreCutNotTheTimesAfterThem) {
    monospace_box box{40};
    // The popup measures its text without the CR of its line ends.
    const auto height_of = [&box](const std::string& text) {
        std::string t = text;
        t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
        return box(t);
    };
    const std::string when = "05-01 12:00";
    EXPECT_EQ(FittedDueLines({{"收白萝卜", when}, {"浇水", "05-01 12:01"}}, 50, height_of),
              "收白萝卜  05-01 12:00\n\r浇水  05-01 12:01\n\r");

    // One note of 3 KB in 5 lines (the last the empty line after the line end): 4 lines of 40 characters.
    EXPECT_EQ(FittedDueLines({{std::string(3000, 'n'), when}}, 50, height_of),
              std::string(160 - 1 - 13, 'n') + "…  " + when + "\n\r");
    box.calls = 0;

    // Two long notes and a short one: each long note keeps as much as the other, the short one is whole.
    const std::string shown =
        FittedDueLines({{std::string(3000, 'a'), when}, {"收", "05-01 12:01"}, {std::string(500, 'b'), "05-01 12:02"}},
                       100, height_of);
    EXPECT_LE(height_of(shown), 100);
    EXPECT_LE(box.calls, 16);
    const std::size_t a = shown.find_first_not_of('a'), b_at = shown.find('b');
    ASSERT_NE(b_at, std::string::npos) << shown;
    const std::size_t b = shown.find_first_not_of('b', b_at) - b_at;
    EXPECT_EQ(a, b) << shown;
    EXPECT_EQ(shown.substr(a), "…  05-01 12:00\n\r收  05-01 12:01\n\r" + std::string(b, 'b') + "…  05-01 12:02\n\r");
    // One character more for each note would not fit.
    EXPECT_GT(height_of(std::string(a + 1, 'a') + "…  05-01 12:00\n\r收  05-01 12:01\n\r" + std::string(b + 1, 'b') +
                        "…  05-01 12:02\n\r"),
              100);

    // Sixty reminders in three lines: not even their times fit, and the whole is cut from its end.
    std::vector<TDueLine> many(60, TDueLine{"收白萝卜", when});
    std::string whole;
    for (const TDueLine& l : many)
        whole += l.note + "  " + l.when + "\n\r";
    EXPECT_EQ(FittedDueLines(many, 30, height_of), FittedText(whole, 30, height_of));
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
