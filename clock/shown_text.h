// What each place of the clock's windows shows of a reminder's text. The
// clock takes messages of at most kMaxEventBytes, but a store written by an
// older clock or another program may hold a note of many megabytes: each
// place cuts the text to what it can show before anything measures or draws
// it, so that a paint or a row costs the same whatever the note's length.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace wclk {

enum class TShownPlace {
    floating,   // the floating clock's message: two lines of a window 160 pixels wide
    list_cell,  // a cell of a reminder list (the main window's, the export dialog's)
    popup,      // the popup's text, every reminder that fell due while it shows
};

// The most characters (code points, the "…" of a cut included) the place shows.
std::size_t ShownChars(TShownPlace place);

// The text as the place shows it: whole when it has at most ShownChars(place)
// characters, else its first characters and "…" in place of the rest, cut on a
// character boundary. It reads no further than that many characters into the
// text, however long the text is. (Bytes that are not UTF-8 count too: a
// run of continuation bytes as characters of at most four bytes.)
std::string ShownText(const std::string& text, TShownPlace place);

// The text as a box of `box_height` pixels shows it: whole when it fits, else
// the most of its first characters, with "…" after them, whose lines fit
// (cut on a character boundary, as ShownText cuts). `height_of` answers the
// height a text takes in the box, its lines wrapped to the box's width; it is
// asked about a dozen times for a text of a few thousand characters (cut by
// ShownText first). Nothing fits: "…" alone.
std::string FittedText(const std::string& text, int box_height, const std::function<int(const std::string&)>& height_of);

// The text's first line (up to its first CR or LF), with "…" after it when
// more with something to show follows: the places of one line (a list's row,
// the floating clock's message) show a note of several lines so.
std::string OneLine(const std::string& text);

// A due reminder as the popup shows it: its note, then its time ("mm-dd hh:nn").
struct TDueLine {
    std::string note;
    std::string when;
};

// The popup's text of the due reminders: "note  when" and LF CR for each, in
// order. When it does not fit the box (`height_of` answers the height a text
// takes, its lines wrapped to the box's width), each reminder first gets a
// line of its own: its note, its lines run on with a blank between them, cut
// to what the line holds before its time (`width_of` answers a line's width,
// unwrapped, in the font the box draws it with); the rows to spare then go to
// the notes cut, each to the same most characters, so that every reminder's
// time still shows after its note. Only when not even a line each fits is the
// whole cut from its end (FittedText). Each note is cut by ShownText first.
std::string FittedDueLines(const std::vector<TDueLine>& lines, int box_width, int box_height,
                           const std::function<int(const std::string&)>& width_of,
                           const std::function<int(const std::string&)>& height_of);

}  // namespace wclk
