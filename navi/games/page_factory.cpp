/*
 * Builds the browser page control for a tab's game name and hands the process environment to the
 * libraries those controls use. page_table pairs names with makers; is_page_game and
 * make_page_control scan it in order, and create_browser keeps make_page_control's result.
 * install_page_services sets the account phrase, gives one farm environment to both farm installs
 * and registers the saved-name reader.
 */
#include "navi/games/page_factory.h"

#include <boost/make_shared.hpp>

#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/encypt.h"
#include "navi/games/account_browser_ctrl.h"
#include "navi/games/account_store.h"
#include "navi/games/farm_env.h"
#include "navi/games/qqfarm_browser_ctrl.h"
#include "navi/games/qqfarm_data_svc.h"
#include "navi/games/site_browser_ctrls.h"
#include "navi/navi_env.h"

namespace wdra {

namespace {

// The farm data code's folders are the account's.
class navi_farm_env : public farm_env {
public:
    std::wstring db_file_path(const std::wstring& name) const override {
        return navi_env::ins()->db_file_path(name);
    }
    std::wstring log_file_path(const std::wstring& name) const override {
        return navi_env::ensure_dir(navi_env::ins()->log_path() + name);
    }
    std::wstring userconf_file_path(const std::wstring& name) const override {
        return navi_env::ins()->userconf_file_path(name);
    }
};

template <class Ctrl>
page_maker maker() {
    // Each maker passes only the signals pointer to the control's constructor.
    return [](browser_signals* s) -> browser_ctrl_ptr { return std::make_shared<Ctrl>(s); };
}

page_maker qqgame_maker(const wchar_t* game) {
    // Only the game pointer is captured, so it must outlive the maker; the literals in page_table
    // do. row_of runs each time a control is made, not when the table is built.
    return [game](browser_signals* s) -> browser_ctrl_ptr {
        return std::make_shared<qqgame_page_ctrl>(s, *qqgame_page_ctrl::row_of(game));
    };
}

}  // namespace

const std::vector<page_entry>& page_table() {
    // A function-local static is built once, on the first call, with thread-safe initialisation,
    // so every caller shares the same makers.
    static const std::vector<page_entry> table = {
        {L"qqfarm", maker<qqfarm_browser_ctrl>()},
        {L"qqpark", qqgame_maker(L"qqpark")},
        {L"skyscraper", qqgame_maker(L"skyscraper")},
        {L"rose", qqgame_maker(L"rose")},
        {L"bbs", maker<bbs_browser_ctrl>()},
        {L"account", maker<account_browser_ctrl>()},
        {L"restaurant", qqgame_maker(L"restaurant")},
        {L"kaka", qqgame_maker(L"kaka")},
        {L"ddt", maker<ddt_browser_ctrl>()},
        {L"wdfm", maker<fm_browser_ctrl>()},
        {L"blank", maker<blank_browser_ctrl>()},
        {L"qzone", qqgame_maker(L"qzone")},
    };
    return table;
}

bool is_page_game(const std::wstring& game) {
    for (const page_entry& e : page_table()) {
        if (game == e.game)
            return true;
    }
    return false;
}

browser_ctrl_ptr make_page_control(const std::wstring& game, browser_signals* signals) {
    for (const page_entry& e : page_table()) {
        // The first entry that matches and has a non-empty maker wins, so "QQFarm" matches nothing
        // and gives null.
        if (game == e.game && e.make)
            return e.make(signals);
    }
    return browser_ctrl_ptr();
}

void game_env_svc::create_browser(browser_signals* signals) { browser = make_page_control(game, signals); }

void install_page_services() {
    // The saved accounts' cipher takes its phrase from the installation's settings.
    set_account_pass_phrase(wide_to_mb(sys_env::ins()->get_sys_setting_conf()->account_phrase, cp_utf8));
    // One shared object goes to both installs below.
    boost::shared_ptr<farm_env> env = boost::make_shared<navi_farm_env>();
    install_farm_env(env);
    qqfarm_data_svc::install(env);
    browser_ctrl::set_saved_name_reader([](const std::wstring& qq) {
        // Each lookup builds a fresh store, so it reads the saved file as it is at call time.
        account_store store;  // loads the file
        return store.find(qq)->name;
    });
}

}  // namespace wdra
