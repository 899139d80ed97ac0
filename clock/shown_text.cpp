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

// The text whole when it has at most `most` characters, else its first `most` and the mark.
std::string at_most(const std::string& text, std::size_t most) {
    std::size_t chars = 0;
    for (std::size_t at = 0; at < text.size(); at = next_char(text, at), ++chars)
        if (chars == most)
            return text.substr(0, at) + kCutMark;
    return text;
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

std::string FittedDueLines(const std::vector<TDueLine>& lines, int box_height,
                           const std::function<int(const std::string&)>& height_of) {
    std::vector<std::string> notes;
    std::size_t longest = 0;
    for (const TDueLine& l : lines) {
        notes.push_back(ShownText(l.note, TShownPlace::popup));
        longest = std::max(longest, char_count(notes.back()));
    }
    const auto joined = [&](std::size_t most) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += at_most(notes[i], most) + "  " + lines[i].when + "\n\r";
        return text;
    };
    // More characters than the popup can show never fit: they are not measured.
    const auto fits = [&](const std::string& text) {
        return char_count(text) <= ShownChars(TShownPlace::popup) && height_of(text) <= box_height;
    };
    const std::string whole = joined(longest);
    if (fits(whole))
        return whole;
    if (!fits(joined(0)))
        return FittedText(ShownText(whole, TShownPlace::popup), box_height, height_of);
    // The most characters a note keeps: more never take fewer lines, so it is found by halving.
    std::size_t fit = 0, too_many = longest;
    while (too_many - fit > 1) {
        const std::size_t mid = fit + (too_many - fit) / 2;
        if (fits(joined(mid)))
            fit = mid;
        else
            too_many = mid;
    }
    return joined(fit);
}

}  // namespace wclk
