/*
 * Keeps the ordered account list beside a hash from each trimmed name to its index, and updates
 * both on every change. Reset seeds "全部" at slot 0, so it cannot be added again until it is
 * removed.
 */
#include "clock/users_admin.h"

#include <boost/algorithm/string/trim.hpp>

#include "clock/pinyin.h"

namespace wclk {

const char* const kAllAccounts = "全部";

void TUsersAdmin::Reset() {
    userList.clear();
    _slots.clear();
    userList.push_back(TUserInfo{kAllAccounts, 0});
    _slots.emplace(kAllAccounts, 0);
}

bool TUsersAdmin::Exists(const std::string& name) const {
    return _slots.count(boost::algorithm::trim_copy(name)) != 0;
}

bool TUsersAdmin::AddUser(const std::string& name, std::uint32_t id) {
    // The entry is added only when its trimmed name is new. The list keeps the name exactly as
    // given, blanks included.
    if (!_slots.emplace(boost::algorithm::trim_copy(name), userList.size()).second)
        return false;
    userList.push_back(TUserInfo{name, id});
    return true;
}

bool TUsersAdmin::RemoveUser(const std::string& name) {
    const auto it = _slots.find(boost::algorithm::trim_copy(name));
    if (it == _slots.end())
        return false;
    const std::size_t slot = it->second;
    _slots.erase(it);
    // Swap-remove: in [全部,a,b,c,d], removing b (slot 2) moves d to slot 2, points d's key at 2,
    // then pops, giving [全部,a,d,c]. Removing the last entry only pops.
    if (slot + 1 != userList.size()) {
        userList[slot] = userList.back();
        _slots[boost::algorithm::trim_copy(userList[slot].name)] = slot;
    }
    userList.pop_back();
    return true;
}

TUserList TUsersAdmin::Search(const std::string& query) const {
    TUserList found;
    for (const TUserInfo& u : userList) {
        const std::string name = boost::algorithm::trim_copy(u.name);
        // The query is used as given, untrimmed, so an empty query matches every entry.
        if (name.find(query) != std::string::npos ||
            RemoveSpaces(PinyinOf(name)).find(query) != std::string::npos ||
            RemoveSpaces(PinyinInitialsOf(name)).find(query) != std::string::npos)
            found.push_back(u);
    }
    return found;
}

}  // namespace wclk
