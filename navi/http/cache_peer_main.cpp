// The second game window of the cache tests: a proxy with the power chain
// over the cache root it is given.  It connects to the test's control port,
// writes its proxy's port as one line, and runs until the test closes that
// connection.
//
//   navi_http_cache_peer <cache root> <control port>
#include <cstdlib>
#include <iostream>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "text/text_utls.h"
#include "navi/http/cache_kinds.h"
#include "navi/http/proxy_test_support.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: navi_http_cache_peer <cache root> <control port>\n";
        return 2;
    }
    const std::wstring root = mb_to_wide(argv[1], 65001);
    proxy_test::proxy_runner proxy(http::target_radar_ptr(), http::record_stg_ptr(), http::proxy_timeouts(),
                                   http::caches_ctrl_ptr(new wdra::qq_game_power_caches_ctrl(root, root, L"")));
    boost::asio::io_context ios;
    boost::asio::ip::tcp::socket control(ios);
    control.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[2]))});
    const std::string line = std::to_string(proxy.port()) + "\n";
    boost::asio::write(control, boost::asio::buffer(line));
    char byte;
    boost::system::error_code ec;
    while (!ec)
        boost::asio::read(control, boost::asio::buffer(&byte, 1), ec);
    return 0;
}
