#include "navi/http/cache_stg.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/path.hpp>

#include "text/text_utls.h"
#include "navi/http/walle_base.h"
#include "navi/shell_utls.h"

namespace http {

const char* const FAILD_CACHE = "faild_cache";

void http_stg_base::uri_key(std::string& key, std::string& prefix) const {
    key = request->uri.substr(0, request->uri.find('?'));
    const std::string* host = request->host_text();
    prefix = host ? *host : std::string();
}

void http_stg_base::file_key(std::string& key, std::string& prefix) const {
    key = request->file_key();
    if (const std::string* host = request->host_text())
        prefix = *host;
}

bool http_stg_base::content_type(std::string& type) const {
    header_ptr h = response->find_header(CONTENT_TYPE);
    if (!h)
        return false;
    boost::algorithm::trim(h->value);
    type = h->value;
    return true;
}

std::wstring caculate_path(cache_stg& stg) {
    std::string key, prefix;
    stg.cache_key(key, prefix);
    return caculate_path(key, prefix);
}

std::wstring caculate_path(const std::string& key, const std::string& prefix) {
    HTTP_DBG(log_def::asp_data, "http::caculate_path") << "key: " << key << "  prefix: " << prefix;
    return mb_to_wide(prefix + "/" + key, 65001);
}

bool is_safe_relative(const std::string& relative) {
    if (relative.find('\0') != std::string::npos || relative.find('\\') != std::string::npos)
        return false;
    std::vector<std::string> parts;
    split_string(relative, "/", parts);
    for (const std::string& p : parts)
        if (p == ".." || p.size() > 255)
            return false;
    return parts.empty() || parts.front() != FAILD_CACHE;
}

namespace {

std::wstring join_checked(const std::wstring& root, const std::wstring& relative) {
    if (root.empty() || relative.find(L'\0') != std::wstring::npos)
        return std::wstring();
    const std::string rel = wide_to_mb(relative, 65001);
    if (!is_safe_relative(rel))
        return std::wstring();
    namespace fs = boost::filesystem;
    const std::wstring joined = root + L"/" + relative;
    const fs::path base = fs::path(root).lexically_normal();
    const fs::path full = fs::path(joined).lexically_normal();
    // Every element of the root must lead the joined path, and something must
    // follow it.
    auto b = base.begin(), f = full.begin();
    for (; b != base.end(); ++b, ++f) {
        if (b->empty() || b->native() == ".")  // the trailing "/" of a root
            break;
        if (f == full.end() || *f != *b)
            return std::wstring();
    }
    for (; f != full.end(); ++f)
        if (!f->empty() && f->native() != "." && f->native() != "/")
            return joined;
    return std::wstring();
}

// The answers for the roots and entries in use, so a hit does not normalise
// or convert the same paths again.  Whole answers only: the check is a pure
// function of its two texts.
struct join_memo {
    struct key_hash {
        std::size_t operator()(const std::pair<std::wstring, std::wstring>& k) const {
            const std::hash<std::wstring> h;
            return h(k.first) * 31 + h(k.second);
        }
    };
    enum { limit = 1024 };

    std::mutex mutex;
    std::unordered_map<std::pair<std::wstring, std::wstring>, joined_path, key_hash> answers;
};

}  // namespace

std::wstring join_below(const std::wstring& root, const std::wstring& relative) {
    return join_below_both(root, relative).wide;
}

joined_path join_below_both(const std::wstring& root, const std::wstring& relative) {
    static join_memo& memo = *new join_memo;  // never destroyed: a proxy thread may outlive static destruction
    std::pair<std::wstring, std::wstring> key(root, relative);
    {
        std::lock_guard<std::mutex> lock(memo.mutex);
        auto it = memo.answers.find(key);
        if (it != memo.answers.end())
            return it->second;
    }
    joined_path joined;
    joined.wide = join_checked(root, relative);
    joined.utf8 = wide_to_mb(joined.wide, 65001);
    std::lock_guard<std::mutex> lock(memo.mutex);
    if (memo.answers.size() >= join_memo::limit)
        memo.answers.clear();
    memo.answers.emplace(std::move(key), joined);
    return joined;
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The host name a host text leads to, as [first, last) inside it: what comes
// after its last "@" (user information is no part of the host) and before the
// next ":", without surrounding blanks and without the one final dot a fully
// qualified name may carry.
void host_name_of(const std::string& text, const char*& first, const char*& last) {
    first = text.data();
    last = first + text.size();
    for (const char* p = last; p != first; --p)
        if (p[-1] == '@') {
            first = p;
            break;
        }
    if (const void* colon = std::memchr(first, ':', static_cast<std::size_t>(last - first)))
        last = static_cast<const char*>(colon);
    while (first != last && blank(*first))
        ++first;
    while (last != first && blank(last[-1]))
        --last;
    if (last != first && last[-1] == '.')
        --last;
}

}  // namespace

domain_list parse_domain_list(const std::wstring& list) {
    boost::shared_ptr<std::vector<std::string>> items(new std::vector<std::string>);
    std::vector<std::string> parts;
    split_string(wide_to_mb(list, 65001), "|", parts);
    for (const std::string& p : parts) {
        const char *first, *last;
        host_name_of(p, first, last);
        std::string name(first, last);
        for (char& c : name)
            c = ascii_lower(c);
        if (!name.empty())
            items->push_back(std::move(name));
    }
    return items;
}

bool is_local_host(const std::string& host_text, const std::vector<std::string>& domains) {
    const char *first, *last;
    host_name_of(host_text, first, last);
    const std::size_t len = static_cast<std::size_t>(last - first);
    if (len == 0)
        return false;
    for (const std::string& domain : domains) {
        if (domain.size() != len)
            continue;
        std::size_t i = 0;
        while (i < len && ascii_lower(first[i]) == domain[i])
            ++i;
        if (i == len)
            return true;
    }
    return false;
}

}  // namespace http

namespace wdra {

namespace {

bool istarts(const std::string& text, const char* head) { return boost::algorithm::istarts_with(text, head); }

}  // namespace

bool qq_file_cstg::create_cache() {
    if (!is_get() || response->status != 200)
        return false;
    std::string type;
    if (!content_type(type))
        return false;
    return istarts(type, "image") || istarts(type, "application/x-shockwave-flash") ||
           boost::algorithm::iends_with(request->uri, "crossdomain.xml");
}

bool qq_mem_stg::create_cache() { return response->status == 304 || response->status == 404; }

void qq_mem_stg::cache_key(std::string& key, std::string& prefix) {
    key = request->mem_key();
    if (const std::string* host = request->host_text())
        prefix = *host;
}

bool bbs_filec_stg::create_cache() {
    if (!is_get() || response->status != 200)
        return false;
    std::string type;
    if (!content_type(type))
        return false;
    return istarts(type, "image") || istarts(type, "application/x-javascript") ||
           istarts(type, "application/xml") || istarts(type, "application/x-shockwave-flash");
}

bool bbs_memc_stg::create_cache() {
    const int status = response->status;
    if (status == 304 || status == 404 || status == 301 || status == 302)
        return true;
    const std::string* host = request->host_text();
    if (forum_host.empty() || !host || host->find(forum_host) == std::string::npos || status != 200)
        return false;
    std::string type;
    if (!content_type(type) || !is_get())
        return false;
    const std::string& uri = request->uri;
    if (uri.find("post.php?action=edit") != std::string::npos)
        return false;
    // Keeps the first page of every listing out (a plain text test, so page=10
    // and the like stay out as well).
    if (uri.find("forumdisplay.php?fid=") != std::string::npos &&
        (uri.find("page=1") != std::string::npos || uri.find("page=") == std::string::npos))
        return false;
    return istarts(type, "text");
}

bool local_file_stg_base::use_cache() {
    const std::string* host = request->host_text();
    if (!host) {
        if (logs_misses()) {
            HTTP_ERR(log_def::asp_data, "wdra::navi_local_file_stg::use_cache") << "no host";
        }
        return false;
    }
    // The whole host, not a part of it: "wendra.local.example" is somebody
    // else's site, and must not be answered in our pages' origin.  The host is
    // the request's one (its absolute target's, else its Host), the one it
    // would be sent to.
    if (domains && http::is_local_host(*host, *domains))
        return true;
    if (logs_misses()) {
        HTTP_DBG(log_def::asp_data, "wdra::navi_local_file_stg::use_cache") << " false! ";
    }
    return false;
}

void local_file_stg_base::cache_key(std::string& key, std::string& prefix) {
    std::string host;
    uri_key(key, host);
    prefix = base64_encode_text(host);
}

}  // namespace wdra
