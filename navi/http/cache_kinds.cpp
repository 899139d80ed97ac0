/*
 * Builds, for each proxied exchange, the chain of caches between the local and remote asynchronous
 * ends, with strategy objects made fresh from that exchange's request and response. Each kind's
 * constructor fixes its roots and local-file host list once, from the process environment unless a
 * list is passed. The two plain kinds add only a local-file cache. The storing kinds go through
 * storing_chain, which sets the shared memory-cache capacity and ties the stamp routine to the
 * server tick before adding file, memory and local-file caches.
 */
#include "navi/http/cache_kinds.h"

#include <mutex>
#include <set>

#include <boost/make_shared.hpp>

#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/http/file_cache.h"
#include "navi/http/mem_cache.h"
#include "navi/http/server.h"

namespace http {

// Connects stamp_mem_cache to server_tick_signal at most once per process; the flag keeps later
// chain builds from adding further connections.
void hook_mem_cache_stamp() {
    static bool hooked = false;
    if (hooked)
        return;
    hooked = true;
    server_tick_signal.connect(&stamp_mem_cache);
}

}  // namespace http

namespace wdra {

namespace {

// The game addresses of this process, read once per chain kind.
std::wstring game_domains(bool qqgame) {
    sys_env* env = sys_env::ins();
    // With no environment instance an empty string is returned, as forum_domain does below.
    if (!env)
        return std::wstring();
    boost::shared_ptr<game_urls> urls = env->get_game_urls();
    return qqgame ? urls->qqgame_virtual_domain : urls->local_virtual_domain;
}

std::string forum_domain() {
    sys_env* env = sys_env::ins();
    // The forum host is converted from wide text to UTF-8 because forum_host is kept as a narrow
    // string.
    return env ? wide_to_mb(env->get_game_urls()->bbs_domain, cp_utf8) : std::string();
}

// Makes a strategy of type Stg from the exchange's request and response alone, for the strategies
// that need nothing else.
template <class Stg>
boost::shared_ptr<Stg> stg_of(const http::request_ptr& req, const http::response_ptr& resp) {
    return boost::make_shared<Stg>(req, resp);
}

}  // namespace

cache_kind_base::cache_kind_base(const std::wstring& file_root, const std::wstring& local_root,
                                 const std::wstring& domain_text)
    : file_root(file_root), local_root(local_root), domains(http::parse_domain_list(domain_text)) {
    // Parts of writers that died: once per root in this process.
    static std::mutex mutex;
    // Roots already cleaned, shared by every kind and guarded by the mutex so concurrent
    // constructions see one set.
    static std::set<std::wstring> cleaned;
    std::lock_guard<std::mutex> lock(mutex);
    // insert's second is true only the first time a root is seen, so two kinds built over the same
    // root remove stale parts on the first construction only. An empty root is never recorded or
    // cleaned.
    if (!file_root.empty() && cleaned.insert(file_root).second)
        http::remove_stale_parts(file_root);
}

navi_no_caches_ctrl::navi_no_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root)
    : cache_kind_base(file_root, local_root, game_domains(false)) {}

qqgame_no_caches_ctrl::qqgame_no_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root)
    : cache_kind_base(file_root, local_root, game_domains(true)) {}

qq_game_power_caches_ctrl::qq_game_power_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root)
    : cache_kind_base(file_root, local_root, game_domains(true)) {}

bbs_caches_ctrl::bbs_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root)
    : cache_kind_base(file_root, local_root, game_domains(false)), forum_host(forum_domain()) {}

namespace {

// The local-file cache over `kind`'s root and host list.
template <class LocalStg>
http::cache_ptr local_files(boost::asio::io_service& ios, const cache_kind_base& kind, const http::request_ptr& req,
                            const http::response_ptr& resp) {
    // Unlike the file and memory strategies, the local-file strategy also receives the kind's host
    // list.
    return boost::make_shared<http::local_file>(ios, boost::make_shared<LocalStg>(req, resp, kind.domains),
                                                kind.local_root);
}

// File, memory and local files, in the order they are added.
template <class FileStg, class LocalStg>
http::io_pair storing_chain(int capacity, const cache_kind_base& kind, boost::asio::io_service& ios,
                            const http::io_pair& channels, const http::request_ptr& req,
                            const http::response_ptr& resp, const boost::shared_ptr<http::http_stg_base>& mem_stg) {
    // mem_cache_capacity is a single global, so each build overwrites it: if a power chain (300)
    // and then a forum chain (120) are built, the value left is 120.
    http::mem_cache_capacity = capacity;
    http::hook_mem_cache_stamp();
    http::io_pair pair = channels;
    // Added first, the file cache answers last, after the local-file and memory caches.
    pair.add_cache(boost::make_shared<http::file_cache>(ios, stg_of<FileStg>(req, resp), kind.file_root));
    pair.add_cache(boost::make_shared<http::mem_cache>(ios, mem_stg));
    pair.add_cache(local_files<LocalStg>(ios, kind, req, resp));
    return pair;
}

}  // namespace

http::io_pair navi_no_caches_ctrl::make_bios(boost::asio::io_service& ios, http::arsync_io_ptr local,
                                             http::arsync_io_ptr remote, http::request_ptr request,
                                             http::response_ptr response) {
    http::io_pair pair(local, remote);
    // Only the local-file cache is added; storing_chain is not used, so the memory capacity and
    // tick hook are left untouched.
    pair.add_cache(local_files<navi_local_file_stg>(ios, *this, request, response));
    return pair;
}

http::io_pair qqgame_no_caches_ctrl::make_bios(boost::asio::io_service& ios, http::arsync_io_ptr local,
                                               http::arsync_io_ptr remote, http::request_ptr request,
                                               http::response_ptr response) {
    http::io_pair pair(local, remote);
    pair.add_cache(local_files<qqgame_local_file_stg>(ios, *this, request, response));
    return pair;
}

http::io_pair qq_game_power_caches_ctrl::make_bios(boost::asio::io_service& ios, http::arsync_io_ptr local,
                                                   http::arsync_io_ptr remote, http::request_ptr request,
                                                   http::response_ptr response) {
    // The memory strategy is built here and passed in because the forum chain needs an extra
    // argument for its own.
    return storing_chain<qq_file_cstg, qqgame_local_file_stg>(300, *this, ios, http::io_pair(local, remote), request,
                                                              response, stg_of<qq_mem_stg>(request, response));
}

http::io_pair bbs_caches_ctrl::make_bios(boost::asio::io_service& ios, http::arsync_io_ptr local,
                                         http::arsync_io_ptr remote, http::request_ptr request,
                                         http::response_ptr response) {
    // The forum chain pairs its file and memory strategies with the navi local-file strategy and
    // sets the memory capacity to 120.
    return storing_chain<bbs_filec_stg, navi_local_file_stg>(
        120, *this, ios, http::io_pair(local, remote), request, response,
        boost::make_shared<bbs_memc_stg>(request, response, forum_host));
}

}  // namespace wdra
