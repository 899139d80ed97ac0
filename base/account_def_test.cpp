/*
 * Checks the JSON round trip of game_account and user_profile. It covers the exact text to_string
 * writes, that from_json reads that text back, and which inputs end in conf_err. conf_err_text
 * turns a thrown conf_err into its message, so that failures can be compared as text.
 */
#include "base/account_def.h"

#include <gtest/gtest.h>

namespace {

using wdra::game_account;
using wdra::user_profile;

// Other exception types pass through uncaught.
std::wstring conf_err_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const wdra::conf_err& e) {
        return e.message();
    }
    // Returned when f does not throw, so a later check on the message prefix fails visibly.
    return L"(no conf_err)";
}

TEST(game_account, writes_its_seven_items_and_reads_them_back) {
    game_account fresh;
    // The doubled space after "{" is the opening "{ " followed by the leading space of the first
    // pair. A fresh record already carries the default "about:blank".
    EXPECT_EQ(fresh.to_string(),
              "{  \"isp\" : \"\" , \"game\" : \"\" , \"service\" : \"\" , \"username\" : \"\" ,"
              " \"nickname\" : \"\" , \"defaulturl\" : \"about:blank\" , \"password\" : \"\"  }");

    game_account a;
    a.isp = L"Tencent";
    a.game = L"qqfarm";
    a.service = L"qzone";
    a.username = L"10001";
    a.nickname = L"5bCP5piO";
    // The password holds a quote, a backslash and a non-ASCII character, so the round trip
    // exercises escaping and the UTF-8 widening.
    a.password = L"p\"a\\ss 密";
    a.defaulturl = L"http://x/?a=1";
    game_account b;
    conf_utls<game_account>::from_json(b, a.to_string());
    EXPECT_EQ(b.password, a.password);
    EXPECT_EQ(b.nickname, a.nickname);
    EXPECT_EQ(b.tab_key(), L"Tencent_qqfarm_qzone_10001_http://x/?a=1");
}

TEST(game_account, an_empty_default_url_reads_about_blank_but_a_missing_one_fails) {
    game_account a;
    conf_utls<game_account>::from_json(
        a, R"({"defaulturl": "", "password": "", "nickname": "", "username": "", "service": "default",
              "game": "account", "isp": "wendra", "extra": 1})");
    EXPECT_EQ(a.defaulturl, L"about:blank");
    EXPECT_EQ(a.tab_key(), L"wendra_account_default__about:blank");

    game_account b;
    const std::wstring err = conf_err_text([&] {
        conf_utls<game_account>::from_json(
            b, R"({"isp": "i", "game": "g", "service": "s", "username": "u", "nickname": "n", "password": "p"})");
    });
    EXPECT_EQ(err.rfind(L"解析json内容失败! ", 0), 0u) << err;
    // The read stops at the missing "defaulturl" without undoing the fields assigned before it.
    EXPECT_EQ(b.isp, L"i");  // read before the failing member
}

TEST(user_profile, reads_the_id_as_number_or_text) {
    struct row {
        const char* id;
        int expect;         // when it reads
        const wchar_t* err; // prefix of the conf_err message, or null
    };
    const row rows[] = {
        {"12345", 12345, nullptr},
        {"\"12345\"", 12345, nullptr},
        {"12.5", 0, L"解析json内容失败! "},
        {"true", 0, L"解析json内容失败! "},
        {"\"abc\"", 0, L"解析json内容失败! "},
    };
    for (const row& r : rows) {
        user_profile p;
        // Each id is spliced in unquoted, so the row "\"12345\"" becomes a JSON string and "12345"
        // becomes a JSON number.
        const std::string text = std::string(R"({"id": )") + r.id +
                                 R"(, "username": "u", "email": "e", "create": "c", "password": "x"})";
        if (!r.err) {
            conf_utls<user_profile>::from_json(p, text);
            EXPECT_EQ(p.id, r.expect) << r.id;
        } else {
            EXPECT_EQ(conf_err_text([&] { conf_utls<user_profile>::from_json(p, text); }).rfind(r.err, 0), 0u)
                << r.id;
        }
    }
}

TEST(user_profile, text_form_reads_back) {
    user_profile p;
    p.id = 7;
    p.username = L"名字";
    p.email = L"a@b";
    p.create = L"2010-01-01";
    EXPECT_EQ(p.to_string(),
              "{  \"id\" : 7, \"username\" : \"名字\" , \"email\" : \"a@b\" , \"create\" : \"2010-01-01\" ,"
              " \"password\" : \"\"  }");
    user_profile q;
    conf_utls<user_profile>::from_json(q, p.to_string());
    EXPECT_EQ(q.id, 7);
    EXPECT_EQ(q.username, L"名字");
    // A top-level array is not an object. Its message differs from a member failure and quotes the
    // whole content.
    EXPECT_EQ(conf_err_text([&] { conf_utls<user_profile>::from_json(q, "[1]"); }),
              L"load conf failed! content : [1]");
}

}  // namespace
