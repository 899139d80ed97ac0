// One HTTP exchange with a remote server, as the programs see it.
//
// The remote library's factory (remote_service.h) hands out accessors of this
// interface; curl_accessor (curl_accessor.h) is the implementation over libcurl.
//
//   wdra::curl_accessor acs(nullptr);
//   std::ofstream file(path, std::ios::binary);
//   wdra::access_result r = acs.get(url, file, nullptr, 600);
//   if (!r.ok) log(r.message->str());   // "url:<address>net code : 404"
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>

#include <boost/shared_ptr.hpp>

#include "unilog/log_def.h"

namespace wdra {

// Progress of one download, owned by the caller.  The transfer thread writes it;
// another thread may read it while the transfer runs.
struct transfer_observer {
    // The body length announced by a "Content-Length: " header line (spelled
    // exactly so); untouched when the reply announces none.
    std::atomic<std::int64_t> _total_size{0};
    // Body bytes written to the output stream so far.
    std::atomic<std::int64_t> received{0};
};

// The result of every operation.
struct access_result {
    bool ok = false;  // true only when the transfer finished with status 200
    // 0 on success; the libcurl result code when the transfer failed; the HTTP
    // status when it finished with a status other than 200.
    int code = 0;
    // "url:" and the address, then "curl code : <n>" or "net code : <status>".
    std::shared_ptr<std::stringstream> message;
};

class remote_accessor {
public:
    // Fetches `url` into `out` (the body of the final reply, also of an error
    // reply).  `logger` may be null; `timeout` is in seconds.
    virtual access_result get(const std::string& url, std::ostream& out, unilog_logger* logger,
                              long timeout) = 0;
    // Uploads the file `file_name` as the multipart form field `field`; the reply
    // body goes to `out`.
    virtual access_result post(const std::string& url, const std::string& field,
                               const std::string& file_name, std::ostream& out, long timeout) = 0;
    // Uploads what `in` holds (at most max_stream_post bytes) as the multipart
    // form field `field`; more raises remote_err "stream length is too large".
    virtual access_result post(const std::string& url, const std::string& field, std::istream& in,
                               std::ostream& out, long timeout) = 0;
    virtual ~remote_accessor() = default;

    static constexpr std::size_t max_stream_post = 3145728;  // 3 MiB
};

typedef boost::shared_ptr<remote_accessor> remote_accessor_ptr;

}  // namespace wdra
