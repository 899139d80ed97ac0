/*
 * Reads the two shared account records from parsed JSON and writes them back as JSON text. Each
 * reader casts the root to a JSON object and fills the fields by member name: text fields go
 * through read_text, which turns the member into a UTF-8 string and widens it. The to_string
 * methods write the same member names through write_json_pair, so their output is what the readers
 * take back.
 */
#include "base/account_def.h"

#include <sstream>

#include "json/jsoncpp_write.h"
#include "text/text_utls.h"

namespace {

// The tests show that a missing member ends the read with conf_err, and fields assigned before it
// keep their new values.
std::wstring read_text(const json::object& obj, const char* key) {
    std::string s;
    any_to_string(json::member(obj, key), s);
    return mb_to_wide(s, cp_utf8);
}

}  // namespace

template <>
void conf_utls<wdra::game_account>::read_json(wdra::game_account& rec, const json::value& root) {
    const json::object& obj = boost::any_cast<const json::object&>(*root);
    rec.isp = read_text(obj, "isp");
    rec.game = read_text(obj, "game");
    rec.service = read_text(obj, "service");
    rec.username = read_text(obj, "username");
    rec.nickname = read_text(obj, "nickname");
    rec.password = read_text(obj, "password");
    rec.defaulturl = read_text(obj, "defaulturl");
    // An empty "defaulturl" is read as "about:blank", so tab_key's last piece is never empty.
    if (rec.defaulturl.empty())
        rec.defaulturl = L"about:blank";
}

template <>
void conf_utls<wdra::user_profile>::read_json(wdra::user_profile& rec, const json::value& root) {
    const json::object& obj = boost::any_cast<const json::object&>(*root);
    // The tests show that any_to_int takes a JSON integer or its decimal text, such as "12345",
    // and rejects 12.5, true and "abc".
    any_to_int(json::member(obj, "id"), rec.id);
    rec.username = read_text(obj, "username");
    rec.email = read_text(obj, "email");
    rec.create = read_text(obj, "create");
    rec.password = read_text(obj, "password");
}

namespace wdra {

std::string game_account::to_string() {
    std::ostringstream out;
    out << "{ ";
    write_json_pair(out, "isp", isp) << ",";
    write_json_pair(out, "game", game) << ",";
    write_json_pair(out, "service", service) << ",";
    write_json_pair(out, "username", username) << ",";
    write_json_pair(out, "nickname", nickname) << ",";
    write_json_pair(out, "defaulturl", defaulturl) << ",";
    // The readers look members up by name, so this writing order does not have to match the
    // reading order.
    write_json_pair(out, "password", password) << " }";
    return out.str();
}

std::wstring game_account::tab_key() const {
    // The key leaves out nickname and password. For example, wendra, account, default, an empty
    // username and about:blank give "wendra_account_default__about:blank".
    return isp + L"_" + game + L"_" + service + L"_" + username + L"_" + defaulturl;
}

std::string user_profile::to_string() {
    std::ostringstream out;
    out << "{ ";
    // The id is written as a bare JSON number, not as a quoted string.
    out << " \"id\" : " << id << ",";
    write_json_pair(out, "username", username) << ",";
    write_json_pair(out, "email", email) << ",";
    write_json_pair(out, "create", create) << ",";
    write_json_pair(out, "password", password) << " }";
    return out.str();
}

}  // namespace wdra
