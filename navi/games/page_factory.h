// The page control factory: the tab's game name picks the game window's page
// control, by exact, case-sensitive equality with one of twelve names.
//
//   wdra::game_env_svc env(account.game);
//   env.create_browser(&signals);
//   if (!env.browser) ...   // a name outside the table: no control
//
// The entries of the table are filled by the page controls as they are built;
// a name whose control is not built yet makes no control, like an unknown one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "navi/browser_ctrl.h"

namespace wdra {

typedef std::function<browser_ctrl_ptr(browser_signals* signals)> page_maker;

struct page_entry {
    const wchar_t* game;
    page_maker make;  // empty while the control is not built
};

// The twelve entries in their order: "qqfarm", "qqpark", "skyscraper", "rose",
// "bbs", "account", "restaurant", "kaka", "ddt", "wdfm", "blank", "qzone".
const std::vector<page_entry>& page_table();
// Whether the name is one of the twelve.
bool is_page_game(const std::wstring& game);
// The control of the name, or null.
browser_ctrl_ptr make_page_control(const std::wstring& game, browser_signals* signals);

class game_env_svc {
public:
    explicit game_env_svc(const std::wstring& game) : game(game) {}
    // Makes the control for `game` with the process's browser record (not
    // owned) and keeps it in `browser`; a name outside the table leaves
    // `browser` empty.
    void create_browser(browser_signals* signals);

    browser_ctrl_ptr browser;
    std::wstring game;
};

// Hands the game environment to the libraries the page controls use: the
// account's folders to the farm data code and the saved accounts to the page
// commands.  Once at start, after navi_env::init_start.
void install_page_services();

}  // namespace wdra
