#include "sweep/sweep_targets.h"

#include "text/text_utls.h"
#include "navi/navi_paths.h"

namespace sweep {
namespace {

std::string utf8(const std::wstring& w) { return wide_to_mb(w, cp_utf8); }

std::wstring as_folder(const std::wstring& path) {
    std::wstring p = normalize_path(path);
    if (p.empty() || p.back() != L'/')
        p += L'/';
    return p;
}

// The game windows' folder `root` as a target below the user's data folder;
// an empty data folder, or a root outside it, leaves the base empty (refused).
sweep_target below(const std::wstring& appdata, const std::wstring& root, std::set<std::string> keep) {
    sweep_target t;
    t.keep = std::move(keep);
    const std::wstring base = as_folder(appdata);
    if (!appdata.empty() && root.size() > base.size() && root.compare(0, base.size(), base) == 0) {
        t.base = utf8(base);
        t.relative = utf8(root.substr(base.size()));
    } else {
        t.relative = utf8(root);
    }
    return t;
}

// The first folder name of `path` below `root` ("cookies" of <root>/cookies/<user>/).
std::string first_part_below(const std::wstring& root, const std::wstring& path) {
    if (path.compare(0, root.size(), root) != 0)
        return std::string();
    const std::wstring rest = path.substr(root.size());
    return utf8(rest.substr(0, rest.find(L'/')));
}

}  // namespace

clean_targets product_targets(const wdra::user_folders& folders, const std::string& browser_cache_folder) {
    const std::wstring& data = folders.appdata_path;
    wdra::navi_paths any_account;
    any_account.appdata = data;
    const std::wstring user_temp = wdra::navi_paths::user_temp_root(data);
    // The cookie stores, and the log files the running programs hold open (on
    // Linux an open file is deleted all the same and its lines would be lost).
    const std::set<std::string> kept = {first_part_below(user_temp, any_account.ie_cookies_path()),
                                        first_part_below(user_temp, folders.conf().logs_path())};

    clean_targets t;
    t.temp_data.push_back(below(data, wdra::navi_paths::browser_temp_root(data), {}));
    t.temp_data.push_back(below(data, user_temp, kept));
    const std::size_t slash = browser_cache_folder.rfind('/', browser_cache_folder.find_last_not_of('/'));
    sweep_target cache;
    if (slash != std::string::npos && browser_cache_folder[0] == '/') {
        cache.base = browser_cache_folder.substr(0, slash + 1);
        cache.relative = browser_cache_folder.substr(slash + 1);
    }
    cache.remove_folder = false;  // a running browser keeps using it
    t.browser_cache.push_back(cache);
    t.game_cache.push_back(below(data, wdra::navi_paths::game_cache_root(data), {}));
    return t;
}

}  // namespace sweep
