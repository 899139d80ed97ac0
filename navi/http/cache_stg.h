// Storage strategies: for one exchange, may its reply be stored, may its
// request be answered from a cache, and under which key and prefix.  They are
// plain predicates over the exchange's request and response records; they hold
// no state and touch no file.  One strategy object is made per cache and per
// exchange by the chain kinds.
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "navi/http/http_msg.h"

namespace http {

class cache_stg {
public:
    // May the reply of this exchange be stored.
    virtual bool create_cache() = 0;
    // May this request be answered from the cache.
    virtual bool use_cache() = 0;
    // Fills key and prefix of this exchange's entry; leaves them unchanged when
    // there is nothing to fill.
    virtual void cache_key(std::string& key, std::string& prefix) = 0;
    virtual ~cache_stg() = default;
};
typedef boost::shared_ptr<cache_stg> cache_stg_ptr;

class http_stg_base : public cache_stg {
public:
    http_stg_base(request_ptr req, response_ptr resp) : request(req), response(resp) {}
    void cache_key(std::string&, std::string&) override {}

    request_ptr request;
    response_ptr response;

protected:
    // The local key: the URI up to its first "?" as key, the request's raw
    // host text (request::host_text, or "") as prefix.  The local-file
    // strategies encode the prefix.
    void uri_key(std::string& key, std::string& prefix) const;
    // The file key (method, URI and host text) and the host text as prefix.
    void file_key(std::string& key, std::string& prefix) const;
    // The first Content-Type value of the response, stripped of surrounding
    // white space in the record itself; false without one.
    bool content_type(std::string& type) const;
    bool is_get() const { return request->method == "GET"; }
};

// The relative entry path: prefix, "/", key, as wide text.  The parts are not
// escaped or decoded.
std::wstring caculate_path(cache_stg& stg);
// The same of the key and prefix the strategy gave.
std::wstring caculate_path(const std::string& key, const std::string& prefix);

// A relative cache path may be joined below a cache root: no element is "..",
// no byte is NUL or a backslash, no element is longer than a file name may be,
// and the first element does not name the failed-entries folder.
bool is_safe_relative(const std::string& relative);
// `root` + "/" + `relative` when that stays below the root (checked on the
// text and again after lexical normalisation); "" when it would not.
std::wstring join_below(const std::wstring& root, const std::wstring& relative);
// A joined path as wide text and as the system takes it (UTF-8).
struct joined_path {
    std::wstring wide;
    std::string utf8;
};
// join_below's answer in both forms (both empty where it gives "").
joined_path join_below_both(const std::wstring& root, const std::wstring& relative);

// The folder of failed file-cache entries below the file-cache root.
extern const char* const FAILD_CACHE;

// Hosts for which requests are answered from local files, in list order.
// The list is normalised once, when it is read: each "|" item is cut at its
// first ":", trimmed of blanks, loses one final dot and is lower-cased
// (ASCII); items that come out empty are dropped.
typedef boost::shared_ptr<const std::vector<std::string>> domain_list;
domain_list parse_domain_list(const std::wstring& list);

// The host text (a request's host_text()) names one of the local domains (a
// list made by parse_domain_list): the name after its last "@" and before the
// next ":", trimmed of blanks and one final dot, equals an item but for ASCII
// letter case ("u:p@WENDRA.Local.:80" is local).  A host
// that merely contains an item's name is another one.  No locale, no copy.
bool is_local_host(const std::string& host_text, const std::vector<std::string>& domains);

}  // namespace http

namespace wdra {

// File cache of the power chain: GET, 200, an image or Flash type, or a
// crossdomain.xml.
class qq_file_cstg : public http::http_stg_base {
public:
    using http_stg_base::http_stg_base;
    bool create_cache() override;
    bool use_cache() override { return is_get(); }
    void cache_key(std::string& key, std::string& prefix) override { file_key(key, prefix); }
};

// Memory cache of the power chain: replies 304 and 404, per cookie.
class qq_mem_stg : public http::http_stg_base {
public:
    using http_stg_base::http_stg_base;
    bool create_cache() override;
    bool use_cache() override { return is_get(); }
    void cache_key(std::string& key, std::string& prefix) override;
};

// File cache of the forum chain: GET, 200, image, script, XML or Flash.
class bbs_filec_stg : public http::http_stg_base {
public:
    using http_stg_base::http_stg_base;
    bool create_cache() override;
    bool use_cache() override { return is_get(); }
    void cache_key(std::string& key, std::string& prefix) override { file_key(key, prefix); }
};

// Memory cache of the forum chain: redirects, 304 and 404, and the forum's
// text pages but the first page of a listing.  Keyed without the cookie.
class bbs_memc_stg : public http::http_stg_base {
public:
    // `forum_host`: the forum site's host name (the game address "bbs_domain");
    // empty, no host is the forum's.
    bbs_memc_stg(http::request_ptr req, http::response_ptr resp, const std::string& forum_host = std::string())
        : http_stg_base(req, resp), forum_host(forum_host) {}
    bool create_cache() override;
    bool use_cache() override { return is_get(); }
    void cache_key(std::string& key, std::string& prefix) override { file_key(key, prefix); }

    std::string forum_host;
};

// Local files: requests whose host (request::host_text: the absolute target's,
// else the Host header's) is one item of a domain list.  The list is read by
// the chain kind, not here on every request.
class local_file_stg_base : public http::http_stg_base {
public:
    local_file_stg_base(http::request_ptr req, http::response_ptr resp, http::domain_list domains)
        : http_stg_base(req, resp), domains(domains) {}
    bool create_cache() override { return false; }
    bool use_cache() override;
    void cache_key(std::string& key, std::string& prefix) override;

    http::domain_list domains;

protected:
    virtual bool logs_misses() const { return false; }
};

// Local files of the forum chain and of navi_no_caches_ctrl (the game address
// "local_virtual_domain").
class navi_local_file_stg : public local_file_stg_base {
public:
    using local_file_stg_base::local_file_stg_base;

protected:
    bool logs_misses() const override { return true; }
};

// Local files of the power chain and of qqgame_no_caches_ctrl (the game address
// "qqgame_virtual_domain").
class qqgame_local_file_stg : public local_file_stg_base {
public:
    using local_file_stg_base::local_file_stg_base;
};

}  // namespace wdra
