#include "clock/users_admin.h"

#include <gtest/gtest.h>

namespace wclk {
namespace {

std::vector<std::string> names(const TUsersAdmin& users) {
    std::vector<std::string> n;
    for (const TUserInfo& u : users.List())
        n.push_back(u.name);
    return n;
}

// A removal moves the last entry into the removed one's slot; the moved entry
// is still found under its name, and a removed name may come again at the end.
TEST(UsersAdmin, RemovalsMoveTheLastEntryAndLeaveEveryNameFindable) {
    TUsersAdmin users;
    for (const char* n : {"a", "b", "c", "d"})
        EXPECT_TRUE(users.AddUser(n, 1));
    EXPECT_FALSE(users.AddUser(" c\t", 2)) << "blanks around a name make no other account";
    EXPECT_TRUE(users.RemoveUser(" b"));
    EXPECT_EQ(names(users), (std::vector<std::string>{"全部", "a", "d", "c"}));
    EXPECT_TRUE(users.RemoveUser("d"));  // the moved entry, at its new slot
    EXPECT_EQ(names(users), (std::vector<std::string>{"全部", "a", "c"}));
    EXPECT_FALSE(users.RemoveUser("d"));
    EXPECT_TRUE(users.RemoveUser("c"));  // the last entry
    EXPECT_FALSE(users.Exists("c"));
    EXPECT_TRUE(users.AddUser("d", 3));
    EXPECT_TRUE(users.Exists(" a "));
    EXPECT_EQ(names(users), (std::vector<std::string>{"全部", "a", "d"}));
    users.Reset();
    EXPECT_EQ(names(users), (std::vector<std::string>{"全部"}));
    EXPECT_FALSE(users.Exists("a"));
    EXPECT_FALSE(users.AddUser(" 全部", 4));
}

}  // namespace
}  // namespace wclk
