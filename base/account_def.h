// The two records that cross between the programs as JSON text: the account of
// one game tab (the game window's command line and the "OPEN_NEW_ITEM@"
// payload) and the signed-in user (the "USER_LOGIN@" payload and the shared
// "user" entry).  Both sides write and read them through this header.
//
//   wdra::game_account acc;
//   conf_utls<wdra::game_account>::from_json(acc, text);  // throws wdra::conf_err
//   std::string back = acc.to_string();
#pragma once

#include <string>

#include "base/conf_def.h"

namespace wdra {

struct game_account : conf_base,
                      conf_utls<game_account>,
                      smart_def<game_account>,
                      vector_def<game_account>,
                      sptr_vector<game_account>,
                      sptr_map<game_account> {
    std::wstring isp;       // "wendra" for the product's own pages
    std::wstring game;      // picks the game window's page control
    std::wstring service;   // "default" for the built-in account tab
    std::wstring username;  // QQ number or the page's user name
    std::wstring nickname;  // the tab's title: Base64 of its UTF-8 form
    std::wstring password;  // carried as the opening page handed it in
    std::wstring defaulturl = L"about:blank";

    // Items isp, game, service, username, nickname, defaulturl, password.
    std::string to_string() override;
    // isp, game, service, username and defaulturl joined by "_".
    std::wstring tab_key() const;
};

struct user_profile : conf_base,
                      conf_utls<user_profile>,
                      smart_def<user_profile>,
                      vector_def<user_profile>,
                      sptr_vector<user_profile>,
                      sptr_map<user_profile> {
    int id = 0;  // 0: nobody is signed in; names the user's folders
    std::wstring username;
    std::wstring password;
    std::wstring email;
    std::wstring create;

    // Number item id, then username, email, create, password.
    std::string to_string() override;
};

}  // namespace wdra

// Readers: every member must be present; texts are JSON strings in UTF-8, "id"
// a JSON integer or the decimal text of one.  An empty "defaulturl" reads
// "about:blank".
template <>
void conf_utls<wdra::game_account>::read_json(wdra::game_account& rec, const json::value& root);
template <>
void conf_utls<wdra::user_profile>::read_json(wdra::user_profile& rec, const json::value& root);
