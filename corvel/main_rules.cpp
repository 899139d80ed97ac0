/*
 * Pure functions behind the main program's choices: the built-in account, tab titles and icons,
 * whether a second tab may open, the window's place and its fit to the work area, and the start
 * checks. File and folder lookups come in as callbacks, so each result depends only on its
 * arguments.
 */
#include "corvel/main_rules.h"

#include <algorithm>

#include "base/conf_def.h"
#include "text/text_utls.h"

namespace wdra {

const wchar_t* const default_tab_key = L"wendra_account_default_navi_about:blank";

game_account default_account() {
    game_account acc;
    acc.isp = L"wendra";
    acc.game = L"account";
    acc.service = L"default";
    acc.username = L"navi";
    acc.nickname = L"account";
    // A placeholder: the account page needs no real password.
    acc.password = L"welcome";
    acc.defaulturl = L"about:blank";
    return acc;
}

std::wstring tab_title(const std::wstring& nickname) {
    // Wide text goes to UTF-8 bytes, those bytes are Base64-decoded, and the result comes back as
    // wide text; an empty nickname gives an empty title.
    return mb_to_wide(base64_decode_text(wide_to_mb(nickname, cp_utf8)), cp_utf8);
}

std::wstring tab_icon_file(const std::wstring& res_data_path, const std::wstring& skins_path,
                           const game_account& account,
                           const std::function<bool(const std::wstring&)>& file_exists) {
    // The game "blank" has no icon of its own, so its username picks one: game "blank" with
    // username "wdtv" looks for app_icos/wdtv.png.
    const std::wstring name = account.game == L"blank" ? account.username : account.game;
    // A name that could leave the icon folder never names a file.
    if (!name.empty() && name.find(L'/') == std::wstring::npos && name.find(L"..") == std::wstring::npos) {
        const std::wstring icon = normalize_path(res_data_path + L"/app_icos/" + name + L".png");
        if (file_exists(icon))
            return icon;
    }
    return normalize_path(skins_path + L"/common/wendra.png");
}

open_action decide_open(const std::wstring& game, const std::wstring& can_repeat, bool key_open) {
    // Only an open request for an unlisted game reuses the existing tab; with key_open false a new
    // tab always opens.
    if (key_open && !game_urls::is_listed(can_repeat, game))
        return open_action::select_open;
    return open_action::open_new;
}

window_place place_window(int screen_width, int screen_height) {
    const int width = screen_width >= 1120 ? 1120 : 1020;
    // A 1280x800 screen gives x = (1280 - 1120) / 2 = 80 and y = (800 - 768) / 2 = 16; small
    // screens give negative coordinates, which fit_work_area deals with.
    return window_place{(screen_width - width) / 2, (screen_height - 768) / 2, width, 740};
}

window_place fit_work_area(const window_place& place, const window_place& work) {
    if (work.width <= 0 || work.height <= 0)
        return place;
    window_place p = place;
    p.width = std::min(p.width, work.width);
    p.height = std::min(p.height, work.height);
    // Size is clipped first, so the bound work.x + work.width - p.width never falls below work.x;
    // a 1120-wide window at x = 80 in an area spanning 0..1280 stays at 80.
    p.x = std::max(work.x, std::min(p.x, work.x + work.width - p.width));
    p.y = std::max(work.y, std::min(p.y, work.y + work.height - p.height));
    return p;
}

bool is_in_temp_folder(const std::string& program_path, const std::string& temp_folder) {
    // compare() over a program path shorter than the folder text never matches, and an empty
    // folder text is rejected before any compare.
    return !temp_folder.empty() && program_path.compare(0, temp_folder.size(), temp_folder) == 0;
}

std::wstring knowledge_folder(const std::wstring& versioned_folder, const std::wstring& res_path,
                              const std::function<bool(const std::wstring&)>& folder_exists) {
    if (folder_exists(versioned_folder))
        return versioned_folder;
    // With res_path "/h/res/" this is "/h/res//datas" collapsed to "/h/res/datas".
    const std::wstring plain = normalize_path(res_path + L"/datas");
    return folder_exists(plain) ? plain : std::wstring();
}

}  // namespace wdra
