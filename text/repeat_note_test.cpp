/*
 * Walks one place through both calls: a repeated line is refused, the same line at another place
 * counts apart, and any change of line is told, even back to an earlier one.
 */
#include "text/repeat_note.h"

#include <gtest/gtest.h>

namespace wdra {

TEST(RepeatNote, ALineIsToldOnceUntilItChangesOrClears) {
    const std::string place = "/data/a.db";
    EXPECT_TRUE(first_telling(place, "a.db cannot be opened: Too many open files"));
    EXPECT_FALSE(first_telling(place, "a.db cannot be opened: Too many open files"));
    EXPECT_TRUE(first_telling("/data/b.db", "a.db cannot be opened: Too many open files"))
        << "another place is told apart";
    EXPECT_TRUE(first_telling(place, "a.db cannot be opened: Permission denied")) << "a new failure is told";
    // Told because Permission denied was the line remembered last.
    EXPECT_TRUE(first_telling(place, "a.db cannot be opened: Too many open files"));
    failure_cleared(place);
    EXPECT_TRUE(first_telling(place, "a.db cannot be opened: Too many open files")) << "told again once it cleared";
}

}  // namespace wdra
