// The remote access library: fetches small replies of the product's service.
//
// Each process names the library's cache folder once on its starting thread,
// before any worker or service object exists; that call also sets libcurl up:
//
//   wdra::remote::cache_sgt_admin::init(conf->temp_path());
//
// A fetch builds a service object over a factory bound to an update level and
// drops it afterwards:
//
//   wdra::remote::service_base svc(
//       boost::bind(&wdra::remote::remote_utls::get_acs,
//                   wdra::remote::service_def::level_auto),
//       nullptr);
//   std::stringstream reply;
//   svc.remote_get(url, reply, true, 10);
//   if (reply.str().empty()) ...   // no reply
//
// remote_get never throws: a failed fetch leaves the stream untouched.
#pragma once

#include <ostream>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "remote/remote_accessor.h"

namespace wdra {
namespace remote {

struct service_def {
    // Why a fetch is made.  Every level fetches afresh from the service: the
    // callers' replies are small and must be current.
    enum update_level_t {
        level_manual = 0,  // the user asked for it
        level_1 = 1,
        level_2 = 2,
        level_auto = 3,    // routine check at start
        level_probe = 4,   // probe of an outside site
    };
};

class cache_sgt_admin {
public:
    // Names the library's cache folder (created with mode 0700 when missing) and
    // sets libcurl up.  Once per process, on the starting thread.  A folder that
    // cannot be created is logged; fetching still works.
    static void init(const std::wstring& folder);
    // The folder given to init ("" before it).
    static std::wstring folder();
};

class remote_utls {
public:
    // A new accessor for one fetch at `level`.
    static remote_accessor_ptr get_acs(service_def::update_level_t level);
};

class service_base {
public:
    typedef boost::function<remote_accessor_ptr()> factory_t;

    // `logger` may be null.
    service_base(factory_t factory, unilog_logger* logger);
    virtual ~service_base();

    // Fetches `url` and, when the reply is complete with status 200, writes its
    // body to `out`.  With `only_ok` false the body of any finished reply is
    // written (an error page included).  `timeout` in seconds.  Answers whether
    // a 200 reply arrived; never throws.
    bool remote_get(const std::string& url, std::ostream& out, bool only_ok, int timeout);

private:
    factory_t factory_;
    unilog_logger* logger_;
};

}  // namespace remote
}  // namespace wdra
