// The game window's local proxy as the page controls and the window see it.
//
// proxy_admin (one per process, window thread only) makes the proxy service,
// points this process's browser at it and stops it.  proxy_svc is a task unit
// with one worker, the proxy thread; its single task, http_seer_task, builds
// the server (listening at once, on the thread that calls start) and runs its
// event loop on the proxy thread until the stop.
//
//   wdra::proxy_admin* admin = wdra::proxy_admin::ins();
//   admin->set_browser_setter(set_webview_proxy);   // the program, once
//   admin->start(caches, record);                    // throws when it cannot listen
//   admin->open();                                   // browser setting, then the thread
//   ...
//   admin->close();                                  // the window closes
#pragma once

#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "base/conf_def.h"
#include "base/smith.h"
#include "navi/http/server.h"

namespace wdra {

// The browser side of the proxy setting: points this process's browser at
// `proxy` ("127.0.0.1:<port>", every address through it, no bypass list) and
// answers whether that worked.
typedef std::function<bool(const std::string& proxy)> browser_proxy_setter;

class http_seer_task : public task, public report_task {
public:
    // Reads the user options (`options`, or the environment's when empty),
    // chooses the target and builds the server, which listens at once.
    http_seer_task(const std::string& address, const std::string& port, const http::caches_ctrl_ptr& caches,
                   const http::record_stg_ptr& record,
                   const boost::shared_ptr<user_options>& options = boost::shared_ptr<user_options>(),
                   const http::proxy_timeouts& timeouts = http::proxy_timeouts());

    // With force: the server stops (any thread).  A server whose loop never
    // ran is released here, so its listener closes at once.
    void stop(bool force) override;
    // Proxy thread: runs the loop until the stop, then releases the server.
    bool execute(unilog_logger* logger) override;

    unsigned short port() const { return _port; }

private:
    boost::mutex _mutex;  // guards the server, stopped and running
    http::server_ptr _server;
    bool _stopped = false;
    bool _running = false;
    unsigned short _port = 0;
};

class proxy_svc : public task_exec_unit {
public:
    proxy_svc(const std::string& address, const std::string& port, const http::caches_ctrl_ptr& caches,
              const http::record_stg_ptr& record);
    ~proxy_svc();

    // Stops the workers and the proxy task, whether a worker took it or not.
    void stop_all();
    unsigned short port() const { return _task->port(); }

private:
    boost::shared_ptr<http_seer_task> _task;
};

class proxy_admin {
public:
    static proxy_admin* ins();

    std::string get_address() const { return "127.0.0.1"; }
    // The bound port of the service, or, before there is one, the process id.
    std::string get_port() const;

    // Makes the service (any earlier one is closed and released first); the
    // listener listens when this returns.  A listener failure is thrown and
    // leaves no service.
    void start(const http::caches_ctrl_ptr& caches, const http::record_stg_ptr& record);
    // The browser setting, then the proxy thread (once).
    void open();
    // Points the browser at the service's address and port, when there is a
    // service and the browser does not point there yet; true when this call
    // made the setting.
    bool set_ie_proxy();
    // Asks the proxy to stop; returns at once (the thread ends by itself).
    // A thread still running when the process exits is stopped and joined
    // before the statics it uses are destroyed.
    void close();

    void set_browser_setter(const browser_proxy_setter& setter) { _setter = setter; }

    // Back to the state of a new process: the service is stopped, its thread
    // joined and the service let go; no browser setting is remembered and no
    // setter is kept.  For tests that share the one admin of their process.
    void reset();

    boost::shared_ptr<proxy_svc> service() const { return _svc; }
    bool service_made() const { return _made; }
    bool running() const { return _running; }
    bool browser_set() const { return !_browser_proxy.empty(); }

private:
    boost::shared_ptr<proxy_svc> _svc;
    bool _made = false;
    bool _running = false;
    std::string _browser_proxy;  // what the browser was pointed at
    browser_proxy_setter _setter;
};

}  // namespace wdra
