// The chain kinds a page control chooses from when it starts the proxy.  Each
// builds, for every exchange, the same chain of caches with fresh strategies:
//
//   navi_no_caches_ctrl          local files (local_virtual_domain)
//   qqgame_no_caches_ctrl        local files (qqgame_virtual_domain)
//   qq_game_power_caches_ctrl    file, memory, local files (qqgame_virtual_domain)
//   bbs_caches_ctrl              file, memory, local files (local_virtual_domain)
//
// The cache added last answers first: local file, then memory, then file.  No
// kind blocks or rewrites a request by its host.
//
// The roots are given by the page control: the game's cache folder and the
// resource data folder.  The local-file host list is read from the game
// addresses when the kind is made (the game addresses of a window do not
// change while it runs), not on every request.
#pragma once

#include <string>

#include "navi/http/cache_layer.h"

namespace wdra {

class cache_kind_base : public http::caches_ctrl {
public:
    // `domains`: the "|" list of local-file hosts.
    cache_kind_base(const std::wstring& file_root, const std::wstring& local_root, const std::wstring& domains);

    std::wstring file_root;
    std::wstring local_root;
    http::domain_list domains;
};

class navi_no_caches_ctrl : public cache_kind_base {
public:
    // The host list is the game address "local_virtual_domain".
    navi_no_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root);
    navi_no_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root, const std::wstring& domains)
        : cache_kind_base(file_root, local_root, domains) {}
    http::io_pair make_bios(boost::asio::io_service& ios, http::arsync_io_ptr local, http::arsync_io_ptr remote,
                            http::request_ptr request, http::response_ptr response) override;
};

class qqgame_no_caches_ctrl : public cache_kind_base {
public:
    // The host list is the game address "qqgame_virtual_domain".
    qqgame_no_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root);
    qqgame_no_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root, const std::wstring& domains)
        : cache_kind_base(file_root, local_root, domains) {}
    http::io_pair make_bios(boost::asio::io_service& ios, http::arsync_io_ptr local, http::arsync_io_ptr remote,
                            http::request_ptr request, http::response_ptr response) override;
};

// The power chain of the game-site pages.
class qq_game_power_caches_ctrl : public cache_kind_base {
public:
    qq_game_power_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root);
    qq_game_power_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root,
                              const std::wstring& domains)
        : cache_kind_base(file_root, local_root, domains) {}
    http::io_pair make_bios(boost::asio::io_service& ios, http::arsync_io_ptr local, http::arsync_io_ptr remote,
                            http::request_ptr request, http::response_ptr response) override;
};

// The forum chain.  Its memory rule knows the forum by the game address
// "bbs_domain" (empty: no host is the forum's).
class bbs_caches_ctrl : public cache_kind_base {
public:
    bbs_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root);
    bbs_caches_ctrl(const std::wstring& file_root, const std::wstring& local_root, const std::wstring& domains,
                    const std::string& forum_host = std::string())
        : cache_kind_base(file_root, local_root, domains), forum_host(forum_host) {}
    std::string forum_host;
    http::io_pair make_bios(boost::asio::io_service& ios, http::arsync_io_ptr local, http::arsync_io_ptr remote,
                            http::request_ptr request, http::response_ptr response) override;
};

}  // namespace wdra
