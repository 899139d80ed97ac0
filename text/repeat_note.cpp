/*
 * Keeps one process-wide map, under one mutex, of the last line told per place: first_telling
 * compares and records, and failure_cleared forgets the place.
 */
#include "text/repeat_note.h"

#include <map>
#include <mutex>

namespace wdra {

namespace {

struct told_lines {
    std::mutex mutex;
    std::map<std::string, std::string> last;  // place -> the line told last
};

told_lines& told() {
    static told_lines* all = new told_lines;  // outlives the other statics' destructors
    return *all;
}

}  // namespace

bool first_telling(const std::string& place, const std::string& line) {
    told_lines& t = told();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.last.find(place);
    if (it != t.last.end() && it->second == line)
        return false;
    // A different line replaces the remembered one, so failures that alternate are each told.
    t.last[place] = line;
    return true;
}

void failure_cleared(const std::string& place) {
    told_lines& t = told();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.last.erase(place);
}

}  // namespace wdra
