// The memory cache of one exchange: reads or fills one entry of the process's
// memory store.
//
// An entry is in the store from its creation, so a second exchange for the
// same key does not start a second one; it is served only once the whole reply
// went by.  A writer that fails, or ends before the reply did, erases its
// entry; a reader that fails leaves a good entry alone.  A stored 304 answers
// only a conditional request.  A request with credentials is neither
// answered from the store nor stored.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "navi/http/cache_layer.h"
#include "navi/http/mem_store.h"
#include "navi/http/reply_meter.h"

namespace http {

class mem_cache : public cache_base {
public:
    // `store` defaults to the process's store.
    mem_cache(boost::asio::io_service& ios, boost::shared_ptr<http_stg_base> stg, mem_cache_store* store = nullptr);
    ~mem_cache() override;

    void read(char* buffer, unsigned size, io_handler handler) override;
    bool has_ready_bytes() const override { return _answering && buffer->bytes.size() > pos; }
    void write(const char* data, unsigned size) override;
    bool create_cache() override;
    bool use_cache() override;
    void set_error(const boost::system::error_code& code) override;
    bool wants_upstream_end() const override;
    void upstream_ended(unsigned tail) override;

    mem_entry_ptr buffer;
    std::size_t pos = 0;
    std::string key;

private:
    std::string entry_key();
    void check_complete();
    void drop(const char* why);

    mem_cache_store& _store;
    boost::shared_ptr<http_stg_base> _records;
    boost::optional<reply_meter> _meter;
    bool _answering = false;  // this exchange is answered from the entry
    bool _writer = false;
    bool _settled = false;  // the writer's entry is complete or gone
};

// connects stamp_mem_cache to the server's one-second tick, once per process.
void hook_mem_cache_stamp();

// The request carries If-Modified-Since or If-None-Match.
bool is_conditional(const request& req);

}  // namespace http
