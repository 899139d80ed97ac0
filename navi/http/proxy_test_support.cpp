#include "navi/http/proxy_test_support.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <curl/curl.h>

#include "navi/http/caches_ctrl.h"
#include "navi/http/requ_walle.h"
#include "navi/http/target_radar.h"
#include "unilog/log_def.h"

namespace proxy_test {

typedef boost::asio::ip::tcp tcp;

namespace {

class discard_backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view&) {}
};

// Without any sink Boost.Log prints every record to the console; one sink that
// accepts nothing keeps the test output readable (log_capture adds its own).
void quiet_logs() {
    static std::once_flag once;
    std::call_once(once, []() {
        log_ins(log_def::asp_main);
        typedef boost::log::sinks::synchronous_sink<discard_backend> discard_sink;
        boost::shared_ptr<discard_sink> sink(new discard_sink(boost::make_shared<discard_backend>()));
        sink->set_filter([](const boost::log::attribute_value_set&) { return false; });
        boost::log::core::get()->add_sink(sink);
    });
}

}  // namespace

origin_reply exact(const std::string& bytes, bool close) {
    origin_reply r;
    r.bytes = bytes;
    r.close = close;
    return r;
}

origin_reply reply_of(const std::string& body, bool close) {
    origin_reply r;
    r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: " + (close ? "close" : "keep-alive") + "\r\n\r\n" + body;
    r.close = close;
    return r;
}

// ---- test_origin

test_origin::test_origin(script s, reading r, const std::string& address)
    : _script(std::move(s)), _reading(r), _acceptor(_ios) {
    quiet_logs();
    tcp::endpoint ep(boost::asio::ip::make_address(address), 0);
    _host = ep.address().is_v6() ? "[" + address + "]" : address;
    _acceptor.open(ep.protocol());
    _acceptor.bind(ep);
    _acceptor.listen();
    _port = _acceptor.local_endpoint().port();
    _accept_thread = std::thread([this]() { accept_loop(); });
}

test_origin::~test_origin() {
    _stopping = true;
    // Wakes the blocked accept.
    ::shutdown(_acceptor.native_handle(), SHUT_RDWR);
    _accept_thread.join();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& s : _sockets)
            ::shutdown(s->native_handle(), SHUT_RDWR);
    }
    for (auto& t : _threads)
        t.join();
    boost::system::error_code ignored;
    _acceptor.close(ignored);
}

void test_origin::accept_loop() {
    while (!_stopping) {
        auto s = std::make_shared<tcp::socket>(_ios);
        boost::system::error_code ec;
        _acceptor.accept(*s, ec);
        if (ec || _stopping)
            return;
        std::lock_guard<std::mutex> lock(_mutex);
        ++_accepts;
        ++_open;
        _sockets.push_back(s);
        _threads.emplace_back([this, s]() { serve(s); });
    }
}

namespace {

const std::size_t npos = std::string::npos;

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Content-Length of a raw head, 0 without one.
std::size_t content_length(const std::string& head) {
    const std::string lower = lower_case(head);
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == npos)
        return 0;
    return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

// The length of the first request of `bytes`; npos while it is incomplete.
std::size_t strict_length(const std::string& bytes) {
    const std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == npos)
        return npos;
    const std::size_t total = head_end + 4 + content_length(bytes.substr(0, head_end + 2));
    return bytes.size() >= total ? total : npos;
}

// The next line from `pos` on, ended by a LF (a CR before it dropped); false
// while it is incomplete.
bool next_line(const std::string& bytes, std::size_t& pos, std::string& line) {
    const std::size_t lf = bytes.find('\n', pos);
    if (lf == npos)
        return false;
    line = bytes.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    pos = lf + 1;
    return true;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first == npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::size_t lenient_length(const std::string& bytes) {
    std::size_t pos = 0;
    std::string line;
    bool request_line = true, chunked = false;
    std::size_t length = 0;
    for (;;) {
        if (!next_line(bytes, pos, line))
            return npos;
        if (line.empty()) {
            if (request_line)
                continue;  // empty lines before a request are skipped
            break;
        }
        if (request_line) {
            request_line = false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == npos)
            continue;
        const std::string name = lower_case(trimmed(line.substr(0, colon)));
        const std::string value = lower_case(trimmed(line.substr(colon + 1)));
        if (name == "transfer-encoding" && value.find("chunked") != npos)
            chunked = true;
        if (name == "content-length")
            length = std::strtoul(value.c_str(), nullptr, 10);
    }
    if (!chunked)
        return bytes.size() >= pos + length ? pos + length : npos;
    for (;;) {
        const std::size_t size_at = pos;
        if (!next_line(bytes, pos, line))
            return npos;
        const std::size_t size = std::strtoul(bytes.c_str() + size_at, nullptr, 16);
        if (size == 0) {
            // Trailer lines up to an empty one.
            do {
                if (!next_line(bytes, pos, line))
                    return npos;
            } while (!line.empty());
            return pos;
        }
        pos += size;
        if (bytes.size() < pos || !next_line(bytes, pos, line))
            return npos;
    }
}

}  // namespace

void test_origin::serve(std::shared_ptr<tcp::socket> s) {
    std::string buffered;
    char chunk[4096];
    int index = 0;
    bool reset = false;
    for (;;) {
        // One request, framed as this origin reads.
        std::size_t total;
        boost::system::error_code ec;
        while ((total = _reading == reading::lenient ? lenient_length(buffered) : strict_length(buffered)) == npos) {
            const std::size_t n = s->read_some(boost::asio::buffer(chunk), ec);
            if (ec)
                break;
            buffered.append(chunk, n);
        }
        if (total == npos)
            break;
        const std::string request = buffered.substr(0, total);
        buffered.erase(0, total);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            index = static_cast<int>(_requests.size());
            _requests.push_back(request);
        }
        _changed.notify_all();
        const origin_reply reply = _script(request, index);
        if (reply.silent)
            continue;
        if (reply.drop) {
            reset = reply.reset;
            break;
        }
        if (reply.delay.count() > 0)
            std::this_thread::sleep_for(reply.delay);
        boost::asio::write(*s, boost::asio::buffer(reply.bytes), ec);
        if (reply.after_gate.valid())
            reply.after_gate.wait();
        if (!reply.after.empty())
            boost::asio::write(*s, boost::asio::buffer(reply.after), ec);
        if (ec || reply.close) {
            reset = reply.reset;
            break;
        }
    }
    {
        // Under the lock: drop_connections and the destructor reach the socket too.
        std::lock_guard<std::mutex> lock(_mutex);
        boost::system::error_code ignored;
        if (reset)
            s->set_option(boost::asio::socket_base::linger(true, 0), ignored);  // the close sends a reset
        else
            s->shutdown(tcp::socket::shutdown_both, ignored);
        s->close(ignored);
        --_open;
        _sockets.erase(std::remove(_sockets.begin(), _sockets.end(), s), _sockets.end());
    }
    _changed.notify_all();
}

int test_origin::accepts() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _accepts;
}

std::vector<std::string> test_origin::requests() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
}

bool test_origin::wait_requests(std::size_t n, milliseconds limit) const {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, limit, [&]() { return _requests.size() >= n; });
}

void test_origin::drop_connections() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (auto& s : _sockets)
        ::shutdown(s->native_handle(), SHUT_RDWR);
    _changed.wait_for(lock, milliseconds(5000), [&]() { return _open == 0; });
}

// ---- upstream_mode

upstream_mode::upstream_mode(bool on) { http::use_upstream_proxy = on; }

upstream_mode::~upstream_mode() { http::use_upstream_proxy = false; }

// ---- proxy_runner

proxy_runner::proxy_runner(http::target_radar_ptr chooser, http::record_stg_ptr record,
                           http::proxy_timeouts timeouts, http::caches_ctrl_ptr caches) {
    quiet_logs();
    if (!chooser)
        chooser.reset(new http::direct_radar);
    if (!record)
        record.reset(new http::not_record);
    if (!caches)
        caches.reset(new http::pass_caches_ctrl);
    _server.reset(new http::server("127.0.0.1", "0", chooser, caches, record, timeouts));
    _thread = std::thread([this]() {
        _server->run();
        std::lock_guard<std::mutex> lock(_mutex);
        _ended = true;
        _ended_cv.notify_all();
    });
}

proxy_runner::~proxy_runner() {
    stop_within(milliseconds(5000));
    _thread.join();
    _server.reset();
}

bool proxy_runner::stop_within(milliseconds limit) {
    _server->stop();
    std::unique_lock<std::mutex> lock(_mutex);
    return _ended_cv.wait_for(lock, limit, [&]() { return _ended; });
}

// ---- log_capture

struct log_capture::store {
    mutable std::mutex mutex;
    mutable std::condition_variable added;
    std::vector<std::pair<int, std::string>> items;
};

namespace {

class capture_backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    explicit capture_backend(std::shared_ptr<log_capture::store> s) : _store(std::move(s)) {}

    void consume(const boost::log::record_view& rec) {
        const auto aspect = boost::log::extract<log_def::aspect_t>("aspect", rec);
        const auto message = boost::log::extract<std::string>("Message", rec);
        if (!aspect || !message)
            return;
        {
            std::lock_guard<std::mutex> lock(_store->mutex);
            _store->items.emplace_back(static_cast<int>(*aspect), *message);
        }
        _store->added.notify_all();
    }

private:
    std::shared_ptr<log_capture::store> _store;
};

}  // namespace

log_capture::log_capture() : _store(std::make_shared<store>()) {
    quiet_logs();
    typedef boost::log::sinks::synchronous_sink<capture_backend> capture_sink;
    boost::shared_ptr<capture_sink> sink(new capture_sink(boost::make_shared<capture_backend>(_store)));
    _sink = sink;
    boost::log::core::get()->add_sink(_sink);
}

log_capture::~log_capture() { boost::log::core::get()->remove_sink(_sink); }

std::vector<std::string> log_capture::messages(int aspect) const {
    std::lock_guard<std::mutex> lock(_store->mutex);
    std::vector<std::string> out;
    for (const auto& item : _store->items)
        if (item.first == aspect)
            out.push_back(item.second);
    return out;
}

int log_capture::count(int aspect, const std::string& text) const {
    int n = 0;
    for (const std::string& m : messages(aspect))
        n += m.find(text) != std::string::npos;
    return n;
}

bool log_capture::contains(int aspect, const std::string& text) const { return count(aspect, text) > 0; }

bool log_capture::wait_for(int aspect, const std::string& text, milliseconds limit) const {
    std::unique_lock<std::mutex> lock(_store->mutex);
    return _store->added.wait_for(lock, limit, [&]() {
        for (const auto& item : _store->items)
            if (item.first == aspect && item.second.find(text) != std::string::npos)
                return true;
        return false;
    });
}

// ---- curl_client

namespace {

std::size_t append_to(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct curl_global {
    curl_global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

curl_client::curl_client(const std::string& proxy) : _proxy(proxy) {
    static curl_global once;
    _curl = curl_easy_init();
}

curl_client::~curl_client() { curl_easy_cleanup(static_cast<CURL*>(_curl)); }

curl_result curl_client::get(const std::string& url) { return perform(url, nullptr); }

curl_result curl_client::post(const std::string& url, const std::string& body) { return perform(url, &body); }

curl_result curl_client::post_expecting_continue(const std::string& url, const std::string& body, long wait_ms) {
    return perform(url, &body, "Expect: 100-continue", wait_ms);
}

curl_result curl_client::perform(const std::string& url, const std::string* body, const char* extra_header,
                                 long expect_wait_ms) {
    CURL* c = static_cast<CURL*>(_curl);
    curl_result r;
    curl_slist* headers = extra_header ? curl_slist_append(nullptr, extra_header) : nullptr;
    if (expect_wait_ms > 0)
        curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS, expect_wait_ms);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY, _proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_to);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append_to);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    if (body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    r.curl_code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &r.new_connections);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return r;
}

// ---- raw clients

raw_client::raw_client(unsigned short port) : _socket(_ios) {
    _socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
}

void raw_client::send(const std::string& bytes) { boost::asio::write(_socket, boost::asio::buffer(bytes)); }

std::string raw_client::read_until(const std::function<bool(const std::string&)>& enough,
                                  boost::system::error_code& last, milliseconds limit) {
    std::string out;
    char chunk[4096];
    bool done = false;
    last = boost::asio::error::timed_out;
    std::function<void()> next = [&]() {
        _socket.async_read_some(boost::asio::buffer(chunk), [&](const boost::system::error_code& ec, std::size_t got) {
            out.append(chunk, got);
            if (ec || enough(out)) {
                done = true;
                last = ec;
            } else {
                next();
            }
        });
    };
    next();
    _ios.restart();
    _ios.run_for(limit);
    if (!done) {
        _socket.cancel();
        _ios.restart();
        _ios.run();
        last = boost::asio::error::timed_out;
    }
    return out;
}

std::string raw_client::read_n(std::size_t n, milliseconds limit) {
    boost::system::error_code last;
    return read_until([n](const std::string& out) { return out.size() >= n; }, last, limit);
}

std::string raw_client::read_to_close(bool& closed, milliseconds limit) {
    boost::system::error_code last;
    const std::string out = read_until([](const std::string&) { return false; }, last, limit);
    closed = last == boost::asio::error::eof || last == boost::asio::error::connection_reset;
    return out;
}

std::string raw_exchange(unsigned short port, const std::string& bytes, milliseconds limit) {
    raw_client c(port);
    c.send(bytes);
    bool closed = false;
    return c.read_to_close(closed, limit);
}

// ---- process counts

namespace {
int entries(const char* dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}
}  // namespace

int open_fds() { return entries("/proc/self/fd"); }
int thread_count() { return entries("/proc/self/task"); }

}  // namespace proxy_test
