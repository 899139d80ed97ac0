// The accounts the clock's reminders belong to, as the account box offers them
// for a filter: "全部" first, then each account once, in the order it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace wclk {

struct TUserInfo {
    std::string name;
    std::uint32_t id = 0;  // the record that first brought the account; 0 for "全部"
};
typedef std::vector<TUserInfo> TUserList;

// The filter entry that shows every reminder.
extern const char* const kAllAccounts;  // "全部"

// Names are equal when they are after trimming. Exists, AddUser and RemoveUser
// take constant time: the list is rebuilt from every record of the store.
class TUsersAdmin {
public:
    TUsersAdmin() { Reset(); }
    void Reset();
    bool Exists(const std::string& name) const;
    bool AddUser(const std::string& name, std::uint32_t id);
    // Moves the last entry into the removed one's slot.
    bool RemoveUser(const std::string& name);
    // Entries whose trimmed name, or its pinyin, or its pinyin initials
    // (blanks removed) contain the query; case-sensitive.
    TUserList Search(const std::string& query) const;
    const TUserList& List() const { return userList; }

private:
    TUserList userList;
    std::unordered_map<std::string, std::size_t> _slots;  // each entry's trimmed name and its place in userList
};

}  // namespace wclk
