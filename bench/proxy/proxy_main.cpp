// Our local proxy alone, as the benchmark runs it: direct targets, no cache
// layer, nothing recorded, the release log preset.  Prints its port first on
// stdout and runs until SIGINT or SIGTERM.
#include <csignal>
#include <iostream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "text/text_utls.h"
#include "navi/http/caches_ctrl.h"
#include "navi/http/server.h"
#include "unilog/log_def.h"

int main(int argc, char** argv) {
    const std::string log_dir = argc > 1 ? argv[1] : "/tmp";
    log_ins(log_def::asp_main);
    config_logger(mb_to_wide(log_dir, 65001), L"bench_proxy", log_def::env_release);

    http::server proxy("127.0.0.1", "0", http::target_radar_ptr(new http::direct_radar),
                       http::caches_ctrl_ptr(new http::pass_caches_ctrl), http::record_stg_ptr(new http::not_record));
    std::cout << proxy.port() << std::endl;
    std::thread loop([&proxy]() { proxy.run(); });

    boost::asio::io_context waiter;
    boost::asio::signal_set signals(waiter, SIGINT, SIGTERM);
    signals.async_wait([&proxy](boost::system::error_code, int) { proxy.stop(); });
    waiter.run();
    loop.join();
    return 0;
}
