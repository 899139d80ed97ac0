#include "clock/shown_text.h"

#include <algorithm>
#include <vector>

namespace wclk {

namespace {

const char* const kCutMark = "…";

// Where the character after the one that begins at `at` begins: a lead
// byte and up to three continuation bytes after it; a continuation byte past
// those (or at the start) stands alone.
std::size_t next_char(const std::string& text, std::size_t at) {
    std::size_t end = at + 1;
    for (int run = 0; run < 3 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++run)
        ++end;
    return end;
}

// Where each character of the text begins, and the text's end.
std::vector<std::size_t> character_starts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); at = next_char(text, at))
        starts.push_back(at);
    starts.push_back(text.size());
    return starts;
}

// A note's lines run on in one line: a blank for each run of line ends, none at its ends.
std::string run_on(const std::string& text) {
    std::string line;
    for (std::size_t at = text.find_first_not_of("\r\n"); at != std::string::npos;) {
        const std::size_t end = text.find_first_of("\r\n", at);
        if (!line.empty())
            line += ' ';
        line.append(text, at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? end : text.find_first_not_of("\r\n", end);
    }
    return line;
}

// The most of 0..most that `fits` (it holds for 0, and for none past one that fails): counted up in
// doubling steps first, so that a note of a line costs a few measures however long the note is.
std::size_t most_that_fit(std::size_t most, const std::function<bool(std::size_t)>& fits) {
    std::size_t fit = 0, too_many = 0;
    for (std::size_t probe = 16;; probe *= 2) {
        if (probe >= most) {
            if (most == 0 || fits(most))
                return most;
            too_many = most;
            break;
        }
        if (!fits(probe)) {
            too_many = probe;
            break;
        }
        fit = probe;
    }
    while (too_many - fit > 1) {
        const std::size_t mid = fit + (too_many - fit) / 2;
        (fits(mid) ? fit : too_many) = mid;
    }
    return fit;
}

std::size_t char_count(const std::string& text) {
    std::size_t chars = 0;
    for (std::size_t at = 0; at < text.size(); at = next_char(text, at))
        ++chars;
    return chars;
}

}  // namespace

std::size_t ShownChars(TShownPlace place) {
    // Each bound is above what the place can show in its narrowest glyphs
    // (about 3 pixels at 9 points, 4 at 12), so that no text that would show
    // whole is cut.
    switch (place) {
    // Two lines of 160 pixels: about 2 x 53 characters.
    case TShownPlace::floating: return 128;
    // A cell as wide as a wide screen: about 640 characters.
    case TShownPlace::list_cell: return 1024;
    // 585 by 321 pixels of wrapped lines at 12 points: about 16 lines of 146 characters.
    case TShownPlace::popup: return 4096;
    }
    return 0;
}

std::string ShownText(const std::string& text, TShownPlace place) {
    const std::size_t most = ShownChars(place);
    std::size_t chars = 0, last = 0;  // `last`: where the last character counted begins
    for (std::size_t at = 0; at < text.size(); at = next_char(text, at)) {
        if (chars == most)  // a character past the bound: the last one counted gives way to the mark
            return text.substr(0, last) + kCutMark;
        last = at;
        ++chars;
    }
    return text;
}

std::string FittedText(const std::string& text, int box_height, const std::function<int(const std::string&)>& height_of) {
    if (height_of(text) <= box_height)
        return text;
    // The most characters that fit with the mark after them: a longer start
    // never takes fewer lines, so the count is found by halving.
    const std::vector<std::size_t> starts = character_starts(text);
    std::size_t fits = 0, too_many = starts.size() - 1;  // characters kept
    while (too_many - fits > 1) {
        const std::size_t mid = fits + (too_many - fits) / 2;
        if (height_of(text.substr(0, starts[mid]) + kCutMark) <= box_height)
            fits = mid;
        else
            too_many = mid;
    }
    return text.substr(0, starts[fits]) + kCutMark;
}

std::string OneLine(const std::string& text) {
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string::npos)
        return text;
    const bool more = text.find_first_not_of(" \t\r\n", end) != std::string::npos;
    return text.substr(0, end) + (more ? kCutMark : "");
}

std::string FittedDueLines(const std::vector<TDueLine>& lines, int box_width, int box_height,
                           const std::function<int(const std::string&)>& width_of,
                           const std::function<int(const std::string&)>& height_of) {
    const auto joined = [&](const std::function<std::string(std::size_t)>& note) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += note(i) + "  " + lines[i].when + "\n\r";
        return text;
    };
    // More characters than the popup can show never fit: they are not measured.
    const auto fits = [&](const std::string& text) {
        return char_count(text) <= ShownChars(TShownPlace::popup) && height_of(text) <= box_height;
    };
    std::vector<std::string> notes;
    for (const TDueLine& l : lines)
        notes.push_back(ShownText(l.note, TShownPlace::popup));
    const std::string whole = joined([&](std::size_t i) { return notes[i]; });
    if (fits(whole))
        return whole;

    // A line each: the note's first `keep` characters, run on in one line, and the mark when that cuts it.
    struct run_on_note {
        std::string line;
        std::vector<std::size_t> starts;
        std::size_t chars() const { return starts.size() - 1; }
        std::string first(std::size_t keep) const {
            return keep >= chars() ? line : line.substr(0, starts[keep]) + kCutMark;
        }
    };
    std::vector<run_on_note> run;
    std::vector<std::size_t> keep;  // the characters each note's line holds before its time
    std::size_t longest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        run_on_note n{run_on(notes[i]), {}};
        n.starts = character_starts(n.line);
        keep.push_back(most_that_fit(n.chars(), [&](std::size_t k) {
            return width_of(n.first(k) + "  " + lines[i].when) <= box_width;
        }));
        longest = std::max(longest, n.chars());
        run.push_back(std::move(n));
    }
    const auto cut_to = [&](std::size_t most) {
        return joined([&](std::size_t i) { return run[i].first(std::max(keep[i], most)); });
    };
    const std::string line_each = cut_to(0);
    if (!fits(line_each))
        return FittedText(ShownText(line_each, TShownPlace::popup), box_height, height_of);
    // Rows to spare go to the notes cut, each as many characters as the others: more never take fewer
    // lines, so the count is searched for as a line's is.
    return cut_to(most_that_fit(longest, [&](std::size_t most) { return fits(cut_to(most)); }));
}

}  // namespace wclk
