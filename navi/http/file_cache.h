// The caches on disk.
//
// file_cache keeps replies below the game cache folder, which every game
// window of the game shares:
//   <root>/<prefix>/<key>.cache       a complete entry: the bytes forwarded to
//                                     the browser, head and body as received
//   <root>/<prefix>/<key>.cache.part  the entry being written
//   <root>/<prefix>/<key>.lock        locked shared by readers, exclusive by
//                                     the writer, never waited for
//   <root>/faild_cache/<key>.cache    what a failed writer had written
// The writer renames the part into place only once the whole reply went by, so
// an error, a stop or a crash never leaves a partial entry that is served.
// Replies that set a cookie or are private or not to be stored stay out, and
// so do requests with credentials (neither answered nor stored).
//
// local_file answers requests for the virtual hosts from files below the
// resource data folder, <root>/<Base64 of the host>/<URI path> (the host the
// request goes by, request::host_text), with a reply head of its own, and
// stores nothing.  A request for a virtual host never goes
// upstream: no such file, a folder, or a path that would leave the root is
// answered 404 here.
//
// Paths that would leave their root are not used: the file cache relays the
// request.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "navi/http/cache_layer.h"
#include "navi/http/entry_lock.h"
#include "navi/http/open_entries.h"
#include "navi/http/file_stream.h"
#include "navi/http/reply_meter.h"

namespace http {

class file_cache : public cache_base {
public:
    file_cache(boost::asio::io_service& ios, boost::shared_ptr<http_stg_base> stg, const std::wstring& root);
    ~file_cache() override;

    void read(char* buffer, unsigned size, io_handler handler) override;
    bool has_ready_bytes() const override { return _entry && _entry->size() > _offset; }
    void write(const char* data, unsigned size) override;
    bool create_cache() override;
    bool use_cache() override;
    void set_error(const boost::system::error_code& code) override;
    bool wants_upstream_end() const override;
    void upstream_ended(unsigned tail) override;

    boost::shared_ptr<file_stream> stream;
    std::wstring root;
    std::wstring data_path;  // <key>.cache
    std::wstring lock_path;  // <key>.lock
    std::wstring part_path;  // <key>.cache.part

private:
    bool build_paths();
    void check_complete();
    void commit();
    void discard();
    void release();

    boost::shared_ptr<http_stg_base> _records;
    entry_lock _lock;                 // the writer's
    open_entry_ptr _entry;            // the reader's, until read to the end
    std::uint64_t _offset = 0;        // of the reader's next byte
    std::string _data_file, _lock_file;  // the paths as the system takes them
    boost::optional<reply_meter> _meter;
    bool _built = false;
    bool _answering = false;  // this exchange is answered from the entry
    bool _writer = false;
    bool _settled = false;  // the writer's part is in place or gone
};

class local_file : public cache_base {
public:
    local_file(boost::asio::io_service& ios, cache_stg_ptr stg, const std::wstring& root);

    void read(char* buffer, unsigned size, io_handler handler) override;
    // A read that found the end sets the stream's end mark; without a stream
    // (the 404) the head is all there is.
    bool has_ready_bytes() const override {
        return !head_sent || _head_pos < _head.size() || (stream && stream->good());
    }
    void write(const char*, unsigned) override {}
    bool create_cache() override { return false; }
    bool use_cache() override;

    boost::shared_ptr<file_stream> stream;  // empty: the answer is 404
    std::wstring root;
    std::wstring path;
    bool head_sent = false;

private:
    std::string _head;
    std::size_t _head_pos = 0;
};

// Removes below `root` the parts a writer that died left behind: every
// "<key>.cache.part" whose entry lock no writer holds (or whose lock file is
// gone).  Answers how many went.  The chain kinds call it once per root and
// process, when they are made.
int remove_stale_parts(const std::wstring& root);

// May this reply go into a cache that other accounts share: no Set-Cookie, and
// no Cache-Control private or no-store.
bool is_shareable(const response& resp);

}  // namespace http
