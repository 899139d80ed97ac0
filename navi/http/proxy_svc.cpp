#include "navi/http/proxy_svc.h"

#include <unistd.h>

#include <cstdlib>

#include "base/neo.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/http/requ_walle.h"

namespace wdra {

// ---- http_seer_task

http_seer_task::http_seer_task(const std::string& address, const std::string& port,
                               const http::caches_ctrl_ptr& caches, const http::record_stg_ptr& record,
                               const boost::shared_ptr<user_options>& options,
                               const http::proxy_timeouts& timeouts) {
    boost::shared_ptr<user_options> opts = options ? options : sys_env::ins()->get_user_options();
    http::target_radar_ptr chooser;
    if (opts && opts->open_proxy) {
        http::use_upstream_proxy = true;
        chooser.reset(new http::proxy_radar(wide_to_mb(opts->proxy_address, 65001),
                                            http::port_from_text(wide_to_mb(opts->proxy_port, 65001))));
    } else {
        http::use_upstream_proxy = false;
        chooser.reset(new http::direct_radar);
    }
    _server.reset(new http::server(address, port, chooser, caches, record, timeouts));
    _port = _server->port();
}

void http_seer_task::stop(bool force) {
    if (!force)
        return;
    http::server_ptr s;
    {
        boost::lock_guard<boost::mutex> lock(_mutex);
        _stopped = true;
        s = _server;
        if (!_running)
            _server.reset();
    }
    if (s)
        s->stop();
}

bool http_seer_task::execute(unilog_logger*) {
    http::server_ptr s;
    {
        boost::lock_guard<boost::mutex> lock(_mutex);
        if (_stopped || !_server)
            return true;
        _running = true;
        s = _server;
    }
    {
        // The start page opens once the loop runs; the link ends with the loop.
        boost::signals2::scoped_connection link =
            http::server_start_signal.connect([]() { neo::ins()->sig_start_page(); });
        s->run();
    }
    {
        boost::lock_guard<boost::mutex> lock(_mutex);
        _server.reset();
        _running = false;
    }
    // The loop, its descriptors and its resolver thread go here, on the proxy
    // thread (unless a stop still holds the server for a moment).
    s.reset();
    return true;
}

// ---- proxy_svc

proxy_svc::proxy_svc(const std::string& address, const std::string& port, const http::caches_ctrl_ptr& caches,
                     const http::record_stg_ptr& record)
    : _task(new http_seer_task(address, port, caches, record)) {
    join_task(_task);
}

proxy_svc::~proxy_svc() {
    stop_all();
    join();
}

void proxy_svc::stop_all() {
    stop();
    _task->stop(true);
}

// ---- proxy_admin

namespace {

// close() lets the proxy thread end by itself; at process exit it must have
// ended before the statics it uses (loggers, signals) are destroyed.  Those
// made before the thread started are destroyed after this hook runs.
void end_proxy_thread_at_exit() {
    boost::shared_ptr<proxy_svc> svc = proxy_admin::ins()->service();
    if (svc) {
        svc->stop_all();
        svc->join();
    }
}

}  // namespace

proxy_admin* proxy_admin::ins() {
    static proxy_admin admin;
    return &admin;
}

std::string proxy_admin::get_port() const {
    if (_svc)
        return std::to_string(_svc->port());
    return std::to_string(static_cast<long>(::getpid()));
}

void proxy_admin::start(const http::caches_ctrl_ptr& caches, const http::record_stg_ptr& record) {
    // The old listener goes first, so the new one may take the same port.
    close();
    _svc.reset();
    _made = false;
    _running = false;
    boost::shared_ptr<proxy_svc> svc(new proxy_svc(get_address(), get_port(), caches, record));
    _svc = svc;
    _made = true;
}

bool proxy_admin::set_ie_proxy() {
    if (!_made || !_svc)
        return false;
    const std::string proxy = get_address() + ":" + get_port();
    if (proxy == _browser_proxy)
        return false;
    if (!_setter) {
        // Pages would load past the proxy without a word: say so.
        HTTP_ERR(log_def::asp_main, "wdra::proxy_admin::set_ie_proxy")
            << "no browser proxy setter is installed; pages bypass the proxy at " << proxy;
        return false;
    }
    if (!_setter(proxy))
        return false;
    _browser_proxy = proxy;
    return true;
}

void proxy_admin::open() {
    set_ie_proxy();
    if (_made && _svc && !_running) {
        static const bool hooked = [] {
            // Made now, so they outlive the hook.
            log_ins(log_def::asp_main);
            neo::ins();
            return std::atexit(&end_proxy_thread_at_exit) == 0;
        }();
        (void)hooked;
        _svc->start(nullptr, nullptr, 1);
        _running = true;
    }
}

void proxy_admin::reset() {
    if (_svc) {
        _svc->stop_all();
        _svc->join();
    }
    _svc.reset();
    _made = false;
    _running = false;
    _browser_proxy.clear();
    _setter = browser_proxy_setter();
}

void proxy_admin::close() {
    if (_made && _svc && _running) {
        _svc->stop_all();
        _running = false;
    }
}

}  // namespace wdra
