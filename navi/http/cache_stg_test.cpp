/*
 * Checks the storage strategies against tables of cases: which replies each strategy stores, which
 * requests it answers, the relative entry paths built from their keys and prefixes, when a host
 * counts as a local domain, and which relative paths may be joined below a cache root. Each case
 * builds fresh request and response records with the shared test builders, makes a new strategy
 * object for them and compares the predicate or path with the expected value. The strategies keep
 * no state between cases. The only shared state checked is join_below_both's memo, which is asked
 * twice for each path.
 */
#include "navi/http/cache_stg.h"

#include <gtest/gtest.h>

#include "text/text_utls.h"
#include "navi/http/cache_test_support.h"

namespace http {
namespace {

using test::make_request;
using test::make_response;

// Only works for strategies built from a request and a response: the inherited http_stg_base
// constructor, or bbs_memc_stg with its forum_host left empty. The local-file strategies also need
// a domain list, so they are built directly.
template <class Stg>
boost::shared_ptr<Stg> stg_for(request_ptr req, response_ptr resp) {
    return boost::make_shared<Stg>(req, resp);
}

// One row of the store table, with one expected create_cache answer for each of the three
// strategies checked in the loop.
struct store_case {
    const char* what;
    std::string method;
    std::string uri;
    int status;
    const char* type;  // nullptr: no Content-Type header
    bool qq_file, qq_mem, bbs_file;
};

// The rows show the matching rules. The type " Image/PNG " is stored, so the type matches despite
// letter case and padding. "/CrossDomain.XML" is stored only by qq_file_cstg, and only when it has
// a Content-Type. A 206 or a POST is not stored as a file, but a 404 to a POST is stored in
// memory.
TEST(CacheStg, StoreRulesOfThePowerAndForumChains) {
    const store_case cases[] = {
        {"padded mixed-case image", "GET", "/a.png", 200, " Image/PNG ", true, false, true},
        {"flash", "GET", "/g.swf", 200, "application/x-shockwave-flash", true, false, true},
        {"crossdomain as text", "GET", "/CrossDomain.XML", 200, "text/xml", true, false, false},
        {"crossdomain without type", "GET", "/crossdomain.xml", 200, nullptr, false, false, false},
        {"script", "GET", "/a.js", 200, "application/x-javascript", false, false, true},
        {"xml", "GET", "/a.xml", 200, "application/xml; charset=utf-8", false, false, true},
        {"html", "GET", "/", 200, "text/html", false, false, false},
        {"image by POST", "POST", "/a.png", 200, "image/png", false, false, false},
        {"image 206", "GET", "/a.png", 206, "image/png", false, false, false},
        {"304", "GET", "/a.png", 304, nullptr, false, true, false},
        {"404 to a POST", "POST", "/x", 404, "text/html", false, true, false},
        {"302", "GET", "/x", 302, nullptr, false, false, false},
    };
    for (const store_case& c : cases) {
        SCOPED_TRACE(c.what);
        response_ptr resp = c.type ? make_response(c.status, {{CONTENT_TYPE, {"Content-Type", c.type}}})
                                   : make_response(c.status);
        // The same host is used for every row, so only method, URI, status and type vary.
        request_ptr req = make_request(c.method, c.uri, "res.game.test");
        // All three strategies share one response record. content_type trims the type in the
        // record itself, so the strategies after the first may already see the trimmed value.
        EXPECT_EQ(c.qq_file, stg_for<wdra::qq_file_cstg>(req, resp)->create_cache());
        EXPECT_EQ(c.qq_mem, stg_for<wdra::qq_mem_stg>(req, resp)->create_cache());
        EXPECT_EQ(c.bbs_file, stg_for<wdra::bbs_filec_stg>(req, resp)->create_cache());
    }
    // The stripped content type stays in the record.
    response_ptr resp = make_response(200, {{CONTENT_TYPE, {"Content-Type", " \tImage/PNG  "}}});
    // The answer is ignored; the call is made only so the next line can check that the trimmed
    // type was written back into the header.
    stg_for<wdra::qq_file_cstg>(make_request("GET", "/a.png", "h"), resp)->create_cache();
    EXPECT_EQ("Image/PNG", resp->find_header(CONTENT_TYPE)->value);
}

// Memory rule of the forum chain. Rows other than 200 are stored for any host. A 200 text page is
// stored only for the forum host, with or without a port. Of the listing pages, only page=2 is
// stored among the rows given.
TEST(CacheStg, ForumMemoryRule) {
    const std::string forum = "bbs.forum.test";  // the game address "bbs_domain"
    struct {
        std::string method, uri, host;
        int status;
        const char* type;
        bool stored;
    } cases[] = {
        {"POST", "/x", "other.test", 302, nullptr, true},
        {"POST", "/x", "other.test", 301, nullptr, true},
        {"GET", "/x", "other.test", 404, nullptr, true},
        {"GET", "/thread.php?tid=3", forum, 200, "text/html", true},
        {"GET", "/thread.php?tid=3", "other.test", 200, "text/html", false},
        {"GET", "/thread.php?tid=3", forum + ":8080", 200, "text/html", true},
        {"GET", "/thread.php?tid=3", forum, 200, nullptr, false},
        {"GET", "/a.png", forum, 200, "image/png", false},
        {"POST", "/thread.php", forum, 200, "text/html", false},
        {"GET", "/post.php?action=edit&tid=3", forum, 200, "text/html", false},
        {"GET", "/forumdisplay.php?fid=2&page=2", forum, 200, "text/html", true},
        {"GET", "/forumdisplay.php?fid=2&page=1", forum, 200, "text/html", false},
        {"GET", "/forumdisplay.php?fid=2&page=12", forum, 200, "text/html", false},
        {"GET", "/forumdisplay.php?fid=2", forum, 200, "text/html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri + " " + c.host + " " + std::to_string(c.status));
        response_ptr resp = c.type ? make_response(c.status, {{CONTENT_TYPE, {"Content-Type", c.type}}})
                                   : make_response(c.status);
        request_ptr req = make_request(c.method, c.uri, c.host);
        // With the forum address, the expectation is the row's own.
        EXPECT_EQ(c.stored, boost::make_shared<wdra::bbs_memc_stg>(req, resp, forum)->create_cache());
        // Without a forum address only the status rules are left.
        const bool by_status = c.status != 200;
        // With an empty forum_host, no host is the forum's, so only rows other than 200 keep their
        // answer. For example, the forum's 200 thread page gives false here, while a 302 still
        // gives true.
        EXPECT_EQ(c.stored && by_status, stg_for<wdra::bbs_memc_stg>(req, resp)->create_cache());
    }
}

// is_get compares the method exactly, so "get" in lower case is not answered from any of the four
// caches. The status of the response plays no part.
TEST(CacheStg, OnlyGetIsAnsweredFromCaches) {
    response_ptr resp = make_response(200);
    for (const char* method : {"GET", "POST", "HEAD", "get"}) {
        request_ptr req = make_request(method, "/a", "h");
        const bool get = std::string(method) == "GET";
        EXPECT_EQ(get, stg_for<wdra::qq_file_cstg>(req, resp)->use_cache()) << method;
        EXPECT_EQ(get, stg_for<wdra::qq_mem_stg>(req, resp)->use_cache()) << method;
        EXPECT_EQ(get, stg_for<wdra::bbs_filec_stg>(req, resp)->use_cache()) << method;
        EXPECT_EQ(get, stg_for<wdra::bbs_memc_stg>(req, resp)->use_cache()) << method;
    }
}

// The Cookie makes mem_key differ from file_key. The ASSERT_NE guarantees the checks below can
// tell the two apart.
TEST(CacheStg, KeysAndPaths) {
    const std::string cookie = "uin=1";
    request_ptr req = make_request("GET", "/img/a.png?v=3", "res.game.test:8080", {{COOKIE, {"Cookie", cookie}}});
    response_ptr resp = make_response(200);
    // The keys' own text is the request record's matter (http_msg_test).
    const std::string file_key = req->file_key(), mem_key = req->mem_key();
    ASSERT_NE(file_key, mem_key);
    const std::wstring host = L"res.game.test:8080";

    // The prefix is the Host text exactly, port included, joined to the key by one "/":
    // "res.game.test:8080/" followed by the key.
    EXPECT_EQ(host + L"/" + mb_to_wide(file_key, 65001), caculate_path(*stg_for<wdra::qq_file_cstg>(req, resp)));
    EXPECT_EQ(host + L"/" + mb_to_wide(file_key, 65001), caculate_path(*stg_for<wdra::bbs_filec_stg>(req, resp)));
    // The forum memory cache does not depend on the cookie.
    EXPECT_EQ(host + L"/" + mb_to_wide(file_key, 65001), caculate_path(*stg_for<wdra::bbs_memc_stg>(req, resp)));
    EXPECT_EQ(host + L"/" + mb_to_wide(mem_key, 65001), caculate_path(*stg_for<wdra::qq_mem_stg>(req, resp)));

    // The path of the local strategy is Base64 of the host, then "/", then the URI cut before "?".
    // The URI begins with "/", hence "//img/a.png". cache_key does not check whether the host is
    // in the list, because "game.test" does not match this host.
    wdra::qqgame_local_file_stg local(req, resp, parse_domain_list(L"game.test"));
    EXPECT_EQ(mb_to_wide(base64_encode_text("res.game.test:8080"), 65001) + L"//img/a.png", caculate_path(local));

    // Without Host: empty keys and an empty local prefix (Base64 of nothing).
    request_ptr bare = make_request("GET", "/x?y", "");
    // The seeded values show which outputs get written. Without a Host, the file key becomes ""
    // but the prefix is left as "p".
    std::string key = "k", prefix = "p";
    stg_for<wdra::qq_file_cstg>(bare, resp)->cache_key(key, prefix);
    EXPECT_EQ("", key);
    EXPECT_EQ("p", prefix);
    // The local strategy always writes both outputs: the key "/x" is cut at "?", and the prefix is
    // Base64 of an empty host text, which is "".
    wdra::navi_local_file_stg bare_local(bare, resp, parse_domain_list(L"x"));
    bare_local.cache_key(key, prefix);
    EXPECT_EQ("/x", key);
    EXPECT_EQ("", prefix);
}

TEST(CacheStg, LocalDomainsAreWholeHostsSkippingEmptyItems) {
    response_ptr resp = make_response(200);
    // Empty items between the bars are dropped, so three bars give two domains.
    const domain_list domains = parse_domain_list(L"wendra.local||b.test|");
    ASSERT_EQ(2u, domains->size());
    // Normalised when read: blanks, a port, one final dot and letter case go.
    EXPECT_EQ((std::vector<std::string>{"wendra.local", "b.test"}),
              *parse_domain_list(L" WENDRA.Local. |\t|:80|.|B.Test:8080"));
    struct {
        const char* host;
        bool local;
    } cases[] = {
        {"wendra.local", true},
        {"WENDRA.Local", true},
        {"wendra.local:8080", true},
        {"wendra.local:", true},
        {"wendra.local.", true},  // the same name, fully qualified
        // User information is no part of the host: the host follows the last "@".
        {"u@wendra.local", true},
        {"u:p@WENDRA.Local.:80", true},
        {"evil.test%5C@wendra.local", true},
        {"evil.test@x@wendra.local", true},
        {"wendra.local@evil.test", false},
        {"wendra.local:80@evil.test", false},
        {"b.test:80", true},
        {"wendra.local.evil.test", false},
        {"evil.wendra.local", false},
        {"xwendra.local", false},
        {"wendra.localhost", false},
        {"wendra", false},
        {"", false},
        {":80", false},
    };
    // The two subclasses differ only in logs_misses, so both must give the same answer for every
    // host.
    for (const auto& c : cases) {
        EXPECT_EQ(c.local, wdra::navi_local_file_stg(make_request("GET", "/", c.host), resp, domains).use_cache())
            << c.host;
        EXPECT_EQ(c.local, wdra::qqgame_local_file_stg(make_request("GET", "/", c.host), resp, domains).use_cache())
            << c.host;
    }
    // An empty list and a null domain_list both mean no host is local.
    EXPECT_FALSE(wdra::navi_local_file_stg(make_request("GET", "/", "a"), resp, parse_domain_list(L"")).use_cache());
    EXPECT_FALSE(wdra::navi_local_file_stg(make_request("GET", "/", "a"), resp, domain_list()).use_cache());
    // Nothing is ever stored by a local-file strategy.
    EXPECT_FALSE(wdra::navi_local_file_stg(make_request("GET", "/", "b.test"), resp, domains).create_cache());
}

// A request has one host: its absolute target's when the request line has one,
// else its Host.  Whether it is local and every key and folder go by that one.
TEST(CacheStg, AnAbsoluteTargetsHostWinsOverTheHostHeader) {
    response_ptr resp = make_response(200);
    const domain_list domains = parse_domain_list(L"wendra.local");
    // Builds a request whose absolute target names `authority`, while the Host header says `host`.
    // The cookie is kept so the qq keys can be compared below.
    const auto absolute = [](const std::string& authority, const std::string& host) {
        request_ptr r = make_request("GET", "/games/x.html?v=1", host, {{COOKIE, {"Cookie", "uin=1"}}});
        r->absolute_target = true;
        r->target_authority = authority;
        return r;
    };
    EXPECT_TRUE(wdra::navi_local_file_stg(absolute("wendra.local", "evil.test"), resp, domains).use_cache());
    EXPECT_TRUE(wdra::qqgame_local_file_stg(absolute("Wendra.Local:80", ""), resp, domains).use_cache());
    EXPECT_FALSE(wdra::navi_local_file_stg(absolute("evil.test", "wendra.local"), resp, domains).use_cache());
    // An absolute target with an empty authority is still used in place of the local Host header,
    // so the request is not local.
    EXPECT_FALSE(wdra::qqgame_local_file_stg(absolute("", "wendra.local"), resp, domains).use_cache());

    request_ptr req = absolute("wendra.local", "evil.test");
    wdra::navi_local_file_stg local(req, resp, domains);
    // The prefix is Base64 of the authority, not of the Host header "evil.test". The key is the
    // URI up to "?".
    EXPECT_EQ(mb_to_wide(base64_encode_text("wendra.local"), 65001) + L"//games/x.html", caculate_path(local));
    // The qq keys of the absolute request must equal those of a plain request whose Host is the
    // authority.
    request_ptr same_host = make_request("GET", "/games/x.html?v=1", "wendra.local", {{COOKIE, {"Cookie", "uin=1"}}});
    EXPECT_EQ(L"wendra.local/" + mb_to_wide(same_host->file_key(), 65001),
              caculate_path(*stg_for<wdra::qq_file_cstg>(req, resp)));
    EXPECT_EQ(L"wendra.local/" + mb_to_wide(same_host->mem_key(), 65001),
              caculate_path(*stg_for<wdra::qq_mem_stg>(req, resp)));
}

// "%2e%2e" is kept because nothing is decoded. Backslash, NUL, "..", an empty path, a bare "/", an
// element of 256 characters, and a first element naming the failed-entries folder are all refused.
TEST(CacheStg, PathsStayBelowTheRoot) {
    const std::wstring root = L"/srv/cache";
    struct {
        std::wstring rel;
        bool kept;
    } cases[] = {
        {L"res.game.test/0123abcd", true},
        {L"aGVsbG8//img/a.png", true},
        {L"aGVsbG8//img/./a.png", true},
        {L"aGVsbG8//img/%2e%2e/a.png", true},
        {L"res.game.test/\u519c\u573a.png", true},
        {L"../etc/0123", false},
        {L"a/../../etc", false},
        {L"aGVsbG8//img/../../../x", false},
        {L"..", false},
        {L"a\\..\\b/k", false},
        {std::wstring(L"a\0b/k", 5), false},
        {L"faild_cache/0123abcd", false},
        {L"/", false},
        {L"", false},
        {L"h/" + std::wstring(256, L'x'), false},
    };
    for (const auto& c : cases) {
        const std::wstring joined = join_below(root, c.rel);
        EXPECT_EQ(c.kept, !joined.empty()) << wide_to_mb(c.rel, 65001);
        if (c.kept) {
            // A kept path is joined as given, without normalisation, so "./" and double slashes
            // stay in the result.
            EXPECT_EQ(root + L"/" + c.rel, joined);
        }
        // Asked again (from the memo), both forms agree with the first answer.
        for (int round = 0; round < 2; ++round) {
            const joined_path both = join_below_both(root, c.rel);
            EXPECT_EQ(joined, both.wide);
            EXPECT_EQ(wide_to_mb(joined, 65001), both.utf8);
        }
    }
    // A trailing slash on the root is not trimmed, which gives a double slash. An empty root
    // refuses every path.
    EXPECT_EQ(L"/srv/cache//h/k", join_below(L"/srv/cache/", L"h/k"));
    EXPECT_EQ(L"", join_below(L"", L"h/k"));
}

}  // namespace
}  // namespace http
