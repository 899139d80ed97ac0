#include "sweep/sweep_targets.h"

#include "base/text_utls.h"

namespace sweep {
namespace {

std::string utf8(const std::wstring& w) { return wide_to_mb(w, cp_utf8); }

}  // namespace

clean_targets product_targets(const wdra::user_folders& folders, const std::string& browser_cache_folder) {
    const std::string data = utf8(folders.appdata_path);
    clean_targets t;
    t.temp_data.push_back({data, "_temp", {}, true});
    t.temp_data.push_back({data, "_userdata/_temp", {"cookies", "logs"}, true});
    const std::size_t slash = browser_cache_folder.rfind('/', browser_cache_folder.find_last_not_of('/'));
    if (slash != std::string::npos)
        t.browser_cache.push_back(
            {browser_cache_folder.substr(0, slash + 1), browser_cache_folder.substr(slash + 1), {}, false});
    else
        t.browser_cache.push_back({std::string(), browser_cache_folder, {}, false});  // refused: no base
    t.game_cache.push_back({data, "cache", {}, true});
    return t;
}

}  // namespace sweep
