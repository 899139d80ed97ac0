// Fixtures of the cache end-to-end tests: an origin whose replies can be held
// in the middle of the body, and a second proxy in a process of its own that
// shares the cache root.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/process.h"

namespace cache_test {

using std::chrono::milliseconds;

// An origin on 127.0.0.1 that answers every request with the same bytes and
// then closes.  After hold_at(n) each reply stops after n bytes until open()
// sends the rest or cut() closes the connection; replies that started before
// then finish the same way, later ones go out whole.
class gate_origin {
public:
    explicit gate_origin(const std::string& reply);
    ~gate_origin();
    gate_origin(const gate_origin&) = delete;
    gate_origin& operator=(const gate_origin&) = delete;

    std::string host_port() const { return "127.0.0.1:" + std::to_string(_port); }
    void hold_at(std::size_t bytes);
    void open();
    void cut();
    int requests() const;
    bool wait_requests(int n, milliseconds limit = milliseconds(5000)) const;

private:
    struct conn;
    void accept();
    void serve(std::shared_ptr<conn> c);
    void finish(std::shared_ptr<conn> c, bool send_rest);
    // Runs `work` on the origin's thread and returns once it has run.
    void on_origin_thread(const std::function<void()>& work);

    std::string _reply;
    boost::asio::io_context _ios;
    boost::asio::ip::tcp::acceptor _acceptor;
    unsigned short _port = 0;
    enum mode { opened, holding, cut_off };
    mode _mode = opened;    // the mode and the hold are touched on the origin's thread only
    // Finishes every held connection (with or without the rest of the reply), then takes the mode `next`.
    void release(bool send_rest, mode next);
    std::size_t _hold = 0;
    std::vector<std::shared_ptr<conn>> _held;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    int _requests = 0;
    std::thread _thread;
};

// A proxy with the power chain over `root` in a process of its own
// (navi_http_cache_peer).  It goes when this object goes, or at kill().
class peer_proxy {
public:
    explicit peer_proxy(const std::string& root);
    ~peer_proxy();

    unsigned short port() const { return _port; }
    // Ends the process at once (SIGKILL), whatever it is doing.
    bool kill();

private:
    boost::asio::io_context _ios;
    boost::asio::ip::tcp::socket _control;
    platform::process _process;
    unsigned short _port = 0;
};

// "GET" request in proxy form for http://<host_port><path>, closing after it.
std::string get_request(const std::string& host_port, const std::string& path);

}  // namespace cache_test
