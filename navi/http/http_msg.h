// The HTTP message model of the local proxy: one request and one response record
// per exchange, filled by the parsers while the bytes themselves flow on.
//
// Records are made and written on the proxy thread only; once an exchange is over
// they may be read by capture tasks on other threads, and nobody writes them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace http {

// Small blocks (the parsers' states, header and message records) come from
// free lists kept per thread: an exchange makes and drops dozens of them, and
// the general heap is slower at that.  Blocks may be given back on any thread.
void* small_take(std::size_t size);
void small_give(void* p, std::size_t size);

template <class T>
struct small_alloc {
    typedef T value_type;
    template <class U>
    struct rebind {
        typedef small_alloc<U> other;
    };
    small_alloc() = default;
    template <class U>
    small_alloc(const small_alloc<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(small_take(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { small_give(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const small_alloc<U>&) const { return true; }
    template <class U>
    bool operator!=(const small_alloc<U>&) const { return false; }
};

class ring_buf;

// A position in the parsers' input ring.  It keeps pointing at the same byte
// while bytes are appended or dropped from the front; the ring's end is the
// null position.  Distances and order are taken from the ring's front.
class ring_pos {
public:
    typedef std::random_access_iterator_tag iterator_category;
    typedef char value_type;
    typedef std::ptrdiff_t difference_type;
    typedef char* pointer;
    typedef char& reference;

    ring_pos() = default;
    ring_pos(const ring_buf* ring, char* p) : m_buff(ring), m_it(p) {}

    char& operator*() const { return *m_it; }
    char& operator[](difference_type n) const { return *(*this + n); }
    inline ring_pos& operator++();
    ring_pos operator++(int) {
        ring_pos old = *this;
        ++*this;
        return old;
    }
    inline ring_pos& operator--();
    inline ring_pos& operator+=(difference_type n);
    inline ring_pos& operator-=(difference_type n);
    ring_pos operator+(difference_type n) const { return ring_pos(*this) += n; }
    ring_pos operator-(difference_type n) const { return ring_pos(*this) -= n; }
    inline difference_type operator-(const ring_pos& other) const;

    bool operator==(const ring_pos& o) const { return m_it == o.m_it; }
    bool operator!=(const ring_pos& o) const { return m_it != o.m_it; }
    bool operator<(const ring_pos& o) const { return *this - o < 0; }
    bool operator>(const ring_pos& o) const { return o < *this; }
    bool operator<=(const ring_pos& o) const { return !(o < *this); }
    bool operator>=(const ring_pos& o) const { return !(*this < o); }

    const ring_buf* m_buff = nullptr;
    char* m_it = nullptr;  // null: the end
};

// The parsers' input ring: a fixed capacity of bytes; appending to a full ring
// drops bytes from its front.  Bytes are copied in and out in bulk over the
// (at most two) contiguous runs of its storage.  Storage of the usual capacity
// is kept per thread for the next ring once a ring is gone.
class ring_buf {
public:
    typedef ring_pos iterator;
    typedef char value_type;
    typedef std::size_t size_type;
    typedef std::pair<const char*, size_type> const_array_range;

    explicit ring_buf(size_type capacity = 0);
    ~ring_buf();
    ring_buf(const ring_buf&) = delete;
    ring_buf& operator=(const ring_buf&) = delete;

    size_type size() const { return m_size; }
    size_type capacity() const { return static_cast<size_type>(m_end - m_buff); }
    bool empty() const { return m_size == 0; }
    bool full() const { return m_size == capacity(); }
    bool is_linearized() const { return m_first < m_last || m_last == m_buff; }

    ring_pos begin() const { return ring_pos(this, m_size == 0 ? nullptr : m_first); }
    ring_pos end() const { return ring_pos(this, nullptr); }
    char& front() { return *m_first; }
    char& back() { return *(m_last == m_buff ? m_end - 1 : m_last - 1); }

    void push_back(char c);
    // Appends `n` bytes (a full ring drops as many from its front).
    void append(const char* bytes, size_type n);
    // The storage where the next appended byte goes, and how many slots follow
    // it before the storage wraps.
    char* tail() const { return m_last; }
    size_type tail_run() const { return static_cast<size_type>(m_end - m_last); }
    // Takes `n` bytes already written at tail() as appended (at most tail_run()).
    void extend(size_type n);
    // Removes [first, last); answers the position of the byte that followed.
    ring_pos erase(ring_pos first, ring_pos last);
    void clear() { m_first = m_last = m_buff; m_size = 0; }

    const_array_range array_one() const;
    const_array_range array_two() const;
    // Bytes from the stored byte at `p` to the end of its run of storage (the
    // run ends where the bytes wrap around or end).
    size_type run_from(const char* p) const {
        const bool wraps = m_last <= m_first && m_size != 0;
        return static_cast<size_type>((wraps && p >= m_first ? m_end : m_last) - p);
    }

private:
    friend class ring_pos;
    char* add(char* p, std::ptrdiff_t n) const { return p + (n < (m_end - p) ? n : n - (m_end - m_buff)); }
    char* sub(char* p, std::ptrdiff_t n) const { return p - (n > (p - m_buff) ? n - (m_end - m_buff) : n); }
    char* linear(const char* p) const {
        return p == nullptr ? m_buff + m_size
                            : (p < m_first ? const_cast<char*>(p) + (m_end - m_first) : m_buff + (p - m_first));
    }

    char* m_buff;
    char* m_end;
    char* m_first;
    char* m_last;  // one past the last byte (wrapped); equals m_first when full
    size_type m_size = 0;
};

inline ring_pos& ring_pos::operator++() {
    if (++m_it == m_buff->m_end)
        m_it = m_buff->m_buff;
    if (m_it == m_buff->m_last)
        m_it = nullptr;
    return *this;
}

inline ring_pos& ring_pos::operator--() {
    if (m_it == nullptr)
        m_it = m_buff->m_last;
    if (m_it == m_buff->m_buff)
        m_it = m_buff->m_end;
    --m_it;
    return *this;
}

inline ring_pos& ring_pos::operator+=(difference_type n) {
    if (n > 0) {
        m_it = m_buff->add(m_it, n);
        if (m_it == m_buff->m_last)
            m_it = nullptr;
    } else if (n < 0) {
        *this -= -n;
    }
    return *this;
}

inline ring_pos& ring_pos::operator-=(difference_type n) {
    if (n > 0)
        m_it = m_buff->sub(m_it == nullptr ? m_buff->m_last : m_it, n);
    else if (n < 0)
        *this += -n;
    return *this;
}

inline ring_pos::difference_type ring_pos::operator-(const ring_pos& other) const {
    return m_buff->linear(m_it) - m_buff->linear(other.m_it);
}

// The contiguous bytes of the ring starting at `pos`, at most up to `last`.
std::size_t contiguous_run(ring_pos pos, ring_pos last, const char*& data);
// Copies the ring bytes [first, last) to `out`, which has room for them.
void copy_range_to(ring_pos first, ring_pos last, char* out);

// Classification of a header name.  The request parser assigns HOST, COOKIE,
// CONTENT_LENGTH and AUTHORIZATION; the response parser CONTENT_LENGTH to
// CONNECTION.
enum header_kind {
    OTHER = 0,
    HOST = 1,
    COOKIE = 2,
    CONTENT_LENGTH = 3,
    CONTENT_ENCODING = 4,
    CONTENT_TYPE = 5,
    TRANSFER_ENCODING = 6,
    CONNECTION = 7,
    AUTHORIZATION = 8,
};

// One header line: the name as sent (case kept) and the value as sent.
struct header {
    int kind = OTHER;
    std::string name;
    std::string value;
};
typedef boost::shared_ptr<header> header_ptr;

// Appends a header the parser has just read.  Messages carry about a dozen
// headers: the list takes room for 16 at its first header, while the
// exchange's memory is being touched anyway.
inline void add_parsed(std::vector<header_ptr>& headers, header_ptr&& h) {
    if (headers.capacity() == 0)
        headers.reserve(16);
    headers.push_back(std::move(h));
}

// A fixed 256 KiB capture buffer.  It never grows and is never emptied; a piece
// that does not fit whole is not captured at all.
struct fix_buf_t {
    enum { capacity = 0x40000 };

    fix_buf_t() : end(data) {}
    fix_buf_t(const fix_buf_t&) = delete;
    fix_buf_t& operator=(const fix_buf_t&) = delete;

    // Copies the ring bytes [first, last) to `end` when they all fit; else copies
    // nothing and answers false.
    bool append(ring_pos first, ring_pos last);
    // The same for plain bytes.
    bool append(const char* bytes, std::size_t len);

    std::size_t size() const { return static_cast<std::size_t>(end - data); }
    std::size_t space() const { return capacity - size(); }

    char data[capacity] = {};
    char* end;
};
typedef boost::shared_ptr<fix_buf_t> fix_buf_ptr;

struct request {
    // Linear scan, arrival order; empty pointer when no header has the kind.
    header_ptr find_header(int kind) const;
    void add_header(const header_ptr& h) { headers.push_back(h); }
    void add_header(header_ptr&& h) { add_parsed(headers, std::move(h)); }

    // Body length, computed once: 0 without a Content-Length (or with an empty
    // one), else its value.  A value that is not plain decimal digits, is above
    // 2^31-1, or conflicts with another Content-Length throws; `length` then
    // stays 0.
    int content_length();
    // The request's one host, which every decision about it goes by: whether
    // it is answered from local files, its cache keys and entries, where it is
    // sent and the address its reply is recorded under.  The authority of an
    // absolute-form target when the request line has one (HTTP/1.1: it wins
    // over Host), else the value of the first Host header; null with neither.
    const std::string* host_text() const;
    // Host and port from host_text(): a bracketed IPv6 address ("[::1]:8080")
    // is the address without its brackets and the port after them; another
    // host is the text before its ":" and the port after it (80 unless the
    // text has exactly one ":").  False, outputs untouched, without a host.
    // A port that is not a number throws boost::bad_lexical_cast.
    bool host_port(std::string& host, int& port) const;
    // host_text() followed by the target (no scheme); the target alone without it.
    std::string target_url() const;

    // Cache keys: MD5 (lower-case hex) of method, uri and host_text(), each
    // as its decimal length, ":" and its bytes ("3:GET6:/a.png6:x.test"), then
    // for the memory key every Cookie header's value the same way, in order.
    // Requests that differ in method, target, host or (memory key) cookies
    // never share a key.  Nothing is built without a host.
    void build_mem_key();
    void build_file_key();
    std::string mem_key();
    std::string file_key();

    int32_t length = -2;
    std::string mem_md5;
    std::string file_md5;
    std::vector<header_ptr> headers;
    std::string method;
    // The path and query: an absolute-form target loses its scheme and authority.
    std::string uri;
    std::string version;
    // The target was in absolute form ("scheme://authority/path"), and its
    // authority (host and port as sent, "" when empty).
    bool absolute_target = false;
    std::string target_authority;
    // A head line broke the field syntax and the parse failed on it: a bare
    // CR or LF, a blank or control byte in a name (a folded line too), a line
    // without ":", a control byte in a value or in the request line.
    bool malformed_head = false;
    fix_buf_ptr body;
};
typedef boost::shared_ptr<request> request_ptr;

struct response {
    header_ptr find_header(int kind) const;
    void add_header(const header_ptr& h) { headers.push_back(h); }
    void add_header(header_ptr&& h) { add_parsed(headers, std::move(h)); }

    // Body length, computed once: 0 for 1xx, 204 and 304; -1 with a transfer
    // coding (chunks, or until the upstream closes); the Content-Length when
    // there is a non-empty one; else -1 (the body runs until the upstream closes).
    // Bad or conflicting values throw as for the request; `length` then stays -1.
    int content_length();
    // The last transfer coding of the Transfer-Encoding headers is "chunked"
    // (a comma list of tokens over all such headers, case ignored, parameters
    // and blanks dropped): "Chunked", "gzip, chunked".  Another last coding
    // ("chunked, gzip") leaves the body running until the upstream closes.
    bool is_chunked() const;
    // Some Transfer-Encoding header names a coding.
    bool has_transfer_coding() const;

    int32_t length = -2;
    std::vector<header_ptr> headers;
    std::string version;
    int32_t status = 0;
    std::string message;
    fix_buf_ptr body;
};
typedef boost::shared_ptr<response> response_ptr;

// The record strategy: which exchanges are recorded, and what happens to them.
class record_stg {
public:
    virtual bool need_record(boost::shared_ptr<request> req) = 0;
    virtual void proc_record(boost::shared_ptr<request> req, boost::shared_ptr<response> resp) = 0;
    virtual ~record_stg() = default;
};
typedef boost::shared_ptr<record_stg> record_stg_ptr;

// The strategy of every page that records nothing.
class not_record : public record_stg {
public:
    bool need_record(boost::shared_ptr<request>) override { return false; }
    void proc_record(boost::shared_ptr<request>, boost::shared_ptr<response>) override {}
};

// The capture decision of one exchange, shared by its two parsers and its relay.
struct record_unit {
    record_unit() = default;
    explicit record_unit(const record_stg_ptr& s) : stg(s) {}

    // need := stg->need_record(req); false without a strategy.
    void ask(const request_ptr& req);
    void proc(const request_ptr& req, const response_ptr& resp);

    bool need = false;
    record_stg_ptr stg;
};
typedef boost::shared_ptr<record_unit> record_unit_ptr;

// [text, text + len) equals `upper` (upper-case ASCII), ASCII case ignored.
bool iequals_ascii(const char* text, std::size_t len, const char* upper);

// Header kinds by name as each parser classifies them (whole name, ASCII case
// ignored).
int request_header_kind(const char* name, std::size_t len);
int response_header_kind(const char* name, std::size_t len);

// Strict Content-Length conversion: one or more decimal digits, at most 2^31-1;
// anything else throws boost::bad_lexical_cast.
int32_t parse_length_value(const std::string& text);

}  // namespace http
