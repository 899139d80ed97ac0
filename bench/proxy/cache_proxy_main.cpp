// Our local proxy with one cache layer, as the cache benchmark runs it: the
// memory cache ("mem") or the file cache ("file", entries below `root`),
// direct targets, nothing recorded, the release log preset.  Every GET answered
// 200 is stored and every GET may be answered from the cache, keyed by method,
// URI and Host as the file caches of the chain kinds key it; the chain kinds'
// own strategies want content types and hosts the benchmark's origin does not
// send.
// "chain" runs the game pages' own chain instead (wdra::qq_game_power_caches_ctrl:
// local files, memory, file cache below `root`), with the shipped local domain
// "wendra.local" (data/res/datas/urls.dat) and its page /1k (1 KiB) written below
// `root` at the start: a request for the origin passes every layer and is relayed
// (the chain stores only images, Flash, 304 and 404, and the origin's replies are
// text), one for http://wendra.local/1k is answered from the local file.
// Prints its port first on stdout and runs until SIGINT or SIGTERM.
//   navi_http_bench_cache_proxy mem|file|chain <cache root> <log dir>
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/filesystem/operations.hpp>

#include "text/text_utls.h"
#include "navi/http/cache_kinds.h"
#include "navi/http/cache_layer.h"
#include "navi/http/file_cache.h"
#include "navi/http/mem_cache.h"
#include "navi/http/mem_store.h"
#include "navi/http/server.h"
#include "unilog/log_def.h"

namespace {

class bench_stg : public http::http_stg_base {
public:
    using http_stg_base::http_stg_base;
    bool create_cache() override { return is_get() && response->status == 200; }
    bool use_cache() override { return is_get(); }
    void cache_key(std::string& key, std::string& prefix) override { file_key(key, prefix); }
};

class bench_caches_ctrl : public http::caches_ctrl {
public:
    bench_caches_ctrl(bool memory, const std::wstring& root) : _memory(memory), _root(root) {
        if (_memory) {
            http::mem_cache_capacity = 120;
            http::hook_mem_cache_stamp();
        }
    }
    http::io_pair make_bios(boost::asio::io_service& ios, http::arsync_io_ptr local, http::arsync_io_ptr remote,
                            http::request_ptr request, http::response_ptr response) override {
        http::io_pair pair(local, remote);
        boost::shared_ptr<bench_stg> stg(new bench_stg(request, response));
        if (_memory)
            pair.add_cache(http::cache_ptr(new http::mem_cache(ios, stg)));
        else
            pair.add_cache(http::cache_ptr(new http::file_cache(ios, stg, _root)));
        return pair;
    }

private:
    bool _memory;
    std::wstring _root;
};

// The chain of the game pages over `root`: its file cache in root/files, its
// local files in root/local, where the local domain's /1k is written.
http::caches_ctrl_ptr game_chain(const std::string& root) {
    const std::string local = root + "/local/" + base64_encode_text("wendra.local");
    boost::filesystem::create_directories(root + "/files");
    boost::filesystem::create_directories(local);
    std::ofstream(local + "/1k", std::ios::binary) << std::string(1024, 'l');
    return http::caches_ctrl_ptr(new wdra::qq_game_power_caches_ctrl(
        mb_to_wide(root + "/files", 65001), mb_to_wide(root + "/local", 65001), L"wendra.local"));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc < 3 ? std::string() : argv[1];
    if (kind != "mem" && kind != "file" && kind != "chain") {
        std::cerr << "usage: " << argv[0] << " mem|file|chain <cache root> [log dir]" << std::endl;
        return 2;
    }
    const bool memory = kind == "mem";
    const std::string log_dir = argc > 3 ? argv[3] : "/tmp";
    log_ins(log_def::asp_main);
    config_logger(mb_to_wide(log_dir, 65001), L"bench_cache_proxy", log_def::env_release);

    const http::caches_ctrl_ptr caches =
        kind == "chain" ? game_chain(argv[2])
                        : http::caches_ctrl_ptr(new bench_caches_ctrl(memory, mb_to_wide(argv[2], 65001)));
    http::server proxy("127.0.0.1", "0", http::target_radar_ptr(new http::direct_radar), caches,
                       http::record_stg_ptr(new http::not_record));
    std::cout << proxy.port() << std::endl;
    std::thread loop([&proxy]() { proxy.run(); });

    boost::asio::io_context waiter;
    boost::asio::signal_set signals(waiter, SIGINT, SIGTERM);
    signals.async_wait([&proxy](boost::system::error_code, int) { proxy.stop(); });
    waiter.run();
    loop.join();
    return 0;
}
