#include "navi/http/http_msg.h"

#include <charconv>
#include <cstring>
#include <limits>

#include <boost/lexical_cast.hpp>

#include "navi/http/parse_err.h"
#include "navi/md5.h"

namespace http {

namespace {

header_ptr find_kind(const std::vector<header_ptr>& headers, int kind) {
    for (const header_ptr& h : headers)
        if (h->kind == kind)
            return h;
    return header_ptr();
}

// The one Content-Length of a message, or -1 when there is none (or only empty
// ones).  Repeated headers must agree: two different lengths make the body's
// end ambiguous, and a proxy that guessed would desynchronise the connection.
int32_t length_from_headers(const std::vector<header_ptr>& headers) {
    int32_t found = -1;
    for (const header_ptr& h : headers) {
        if (h->kind != CONTENT_LENGTH || h->value.empty())
            continue;
        const int32_t value = parse_length_value(h->value);
        check_http_parse(found < 0 || found == value, "found < 0 || found == value",
                         "http::content_length", __LINE__, L"conflicting Content-Length");
        found = value;
    }
    return found;
}

// The transfer codings of every Transfer-Encoding header, in order: a comma
// list of tokens, ASCII case ignored (kept lower-case here), parameters after
// ";" and blanks dropped, empty members skipped.
std::vector<std::string> transfer_codings(const std::vector<header_ptr>& headers) {
    std::vector<std::string> codings;
    for (const header_ptr& h : headers) {
        if (h->kind != TRANSFER_ENCODING)
            continue;
        std::string token;
        bool in_params = false;
        auto flush = [&]() {
            if (!token.empty())
                codings.push_back(token);
            token.clear();
            in_params = false;
        };
        for (char c : h->value) {
            if (c == ',') {
                flush();
            } else if (c == ';') {
                in_params = true;
            } else if (!in_params && c != ' ' && c != '\t') {
                token.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            }
        }
        flush();
    }
    return codings;
}

std::string md5_text(const std::string& text) { return md5::hex_of(text); }

void append_field(std::string& out, const std::string& field) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, field.size()).ptr);
    out.push_back(':');
    out += field;
}

// The text a cache key digests: method, target and host, each with its length
// before it, so no two requests that differ in any of them give one text
// ("GET" "/v.pnge2e.f" "arm.test" and "GET" "/v.png" "e2e.farm.test" would
// join alike); with `cookies`, every Cookie header's value the same way (a
// reply may depend on any of them).
std::string key_text(const request& req, const std::string& host, bool cookies) {
    auto h = req.headers.cbegin();
    const auto last = req.headers.cend();
    if (cookies)
        while (h != last && (*h)->kind != COOKIE)
            ++h;
    const bool cookie = cookies && h != last;
    std::string text;
    text.reserve(req.method.size() + req.uri.size() + host.size() + (cookie ? (*h)->value.size() : 0) + 4 * 12);
    append_field(text, req.method);
    append_field(text, req.uri);
    append_field(text, host);
    if (cookie)
        for (; h != last; ++h)
            if ((*h)->kind == COOKIE)
                append_field(text, (*h)->value);
    return text;
}

}  // namespace

int32_t parse_length_value(const std::string& text) {
    // lexical_cast<unsigned> would take "-1" or "+5"; a length is digits only.
    if (text.empty() || text.size() > 10)
        throw boost::bad_lexical_cast(typeid(std::string), typeid(int32_t));
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            throw boost::bad_lexical_cast(typeid(std::string), typeid(int32_t));
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<int32_t>::max())
        throw boost::bad_lexical_cast(typeid(std::string), typeid(int32_t));
    return static_cast<int32_t>(value);
}

namespace {

struct named_kind {
    std::size_t len;
    const char* upper;
    int kind;
};

// Names are told apart by their length first: most headers are none of these,
// and within a table every name has a length of its own.
template <std::size_t N>
int kind_by_name(const named_kind (&table)[N], const char* name, std::size_t len) {
    for (const named_kind& k : table)
        if (k.len == len)
            return iequals_ascii(name, len, k.upper) ? k.kind : OTHER;
    return OTHER;
}

const named_kind request_kinds[] = {{4, "HOST", HOST},
                                    {6, "COOKIE", COOKIE},
                                    {14, "CONTENT-LENGTH", CONTENT_LENGTH},
                                    {13, "AUTHORIZATION", AUTHORIZATION}};
const named_kind response_kinds[] = {{12, "CONTENT-TYPE", CONTENT_TYPE},
                                     {16, "CONTENT-ENCODING", CONTENT_ENCODING},
                                     {14, "CONTENT-LENGTH", CONTENT_LENGTH},
                                     {17, "TRANSFER-ENCODING", TRANSFER_ENCODING},
                                     {10, "CONNECTION", CONNECTION}};

}  // namespace

int request_header_kind(const char* name, std::size_t len) { return kind_by_name(request_kinds, name, len); }

int response_header_kind(const char* name, std::size_t len) { return kind_by_name(response_kinds, name, len); }

bool iequals_ascii(const char* a, std::size_t len, const char* upper) {
    for (std::size_t i = 0; i < len; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (upper[i] == '\0' || c != upper[i])
            return false;
    }
    return upper[len] == '\0';
}

// ---- small blocks

namespace {

struct small_lists {
    enum { grain = 16, classes = 32, kept = 512 };
    struct node {
        node* next;
    };
    node* head[classes];
    unsigned count[classes];
    bool armed;  // the reaper is registered
    bool gone;   // the thread is ending: blocks go straight back to the heap
};

// Trivially destructible, so it stays usable while the thread's other
// objects are destroyed; the reaper empties it at the thread's end.
thread_local small_lists t_small = {};

struct small_reaper {
    bool armed = false;
    ~small_reaper() {
        t_small.gone = true;
        for (int c = 0; c < small_lists::classes; ++c) {
            while (small_lists::node* n = t_small.head[c]) {
                t_small.head[c] = n->next;
                ::operator delete(n);
            }
            t_small.count[c] = 0;
        }
    }
};
thread_local small_reaper t_reaper;

}  // namespace

void* small_take(std::size_t size) {
    if (size == 0 || size > small_lists::grain * small_lists::classes)
        return ::operator new(size);
    const std::size_t c = (size - 1) / small_lists::grain;
    if (!t_small.armed) {
        t_small.armed = true;
        t_reaper.armed = true;  // registers the reaper for this thread
    }
    if (small_lists::node* n = t_small.head[c]) {
        t_small.head[c] = n->next;
        --t_small.count[c];
        return n;
    }
    return ::operator new((c + 1) * small_lists::grain);
}

void small_give(void* p, std::size_t size) {
    if (!p)
        return;
    const std::size_t c = size == 0 ? 0 : (size - 1) / small_lists::grain;
    if (size == 0 || size > small_lists::grain * small_lists::classes || t_small.gone ||
        t_small.count[c] >= small_lists::kept) {
        ::operator delete(p);
        return;
    }
    small_lists::node* n = static_cast<small_lists::node*>(p);
    n->next = t_small.head[c];
    t_small.head[c] = n;
    ++t_small.count[c];
}

// ---- ring_buf

namespace {

// Storage blocks of the parsers' usual ring size, kept per thread: every
// exchange builds rings, and taking fresh 32 KiB blocks from the system and
// giving them back each time costs more than the parse.
struct ring_store_cache {
    enum { block = 0x8000, kept = 64 };
    ~ring_store_cache() {
        for (char* b : blocks)
            delete[] b;
    }
    char* take(std::size_t size) {
        if (size != block || blocks.empty())
            return new char[size];
        char* b = blocks.back();
        blocks.pop_back();
        return b;
    }
    void give(char* b, std::size_t size) {
        if (size != block || blocks.size() >= kept) {
            delete[] b;
            return;
        }
        blocks.push_back(b);
    }
    std::vector<char*> blocks;
};

ring_store_cache& ring_store() {
    thread_local ring_store_cache cache;
    return cache;
}

}  // namespace

ring_buf::ring_buf(size_type capacity) {
    m_buff = capacity ? ring_store().take(capacity) : nullptr;
    m_end = m_buff + capacity;
    m_first = m_last = m_buff;
}

ring_buf::~ring_buf() {
    if (m_buff)
        ring_store().give(m_buff, capacity());
}

void ring_buf::push_back(char c) {
    if (m_buff == m_end)
        return;
    *m_last = c;
    extend(1);
}

void ring_buf::append(const char* bytes, size_type n) {
    if (m_buff == m_end)
        return;
    if (n > capacity()) {
        bytes += n - capacity();
        n = capacity();
    }
    while (n > 0) {
        const size_type run = n < tail_run() ? n : tail_run();
        std::memcpy(m_last, bytes, run);
        extend(run);
        bytes += run;
        n -= run;
    }
}

void ring_buf::extend(size_type n) {
    if (n == 0)
        return;
    m_last = add(m_last, static_cast<std::ptrdiff_t>(n));
    m_size += n;
    if (m_size > capacity()) {
        m_first = add(m_first, static_cast<std::ptrdiff_t>(m_size - capacity()));
        m_size = capacity();
    }
}

ring_pos ring_buf::erase(ring_pos first, ring_pos last) {
    if (first == last)
        return first;
    char* const p = first.m_it;
    const std::ptrdiff_t tail = end() - first;
    const char* data;
    if (contiguous_run(first, end(), data) == static_cast<std::size_t>(tail)) {
        // The usual case: everything from `first` on lies in one run.
        const std::ptrdiff_t gap = last - first;
        std::memmove(p, p + gap, static_cast<std::size_t>(tail - gap));
        m_last = add(p, tail - gap);
        m_size -= static_cast<size_type>(gap);
        return m_last == p ? end() : ring_pos(this, p);
    }
    while (last.m_it != nullptr)
        *first++ = *last++;
    do {
        if (m_last == m_buff)
            m_last = m_end;
        --m_last;
        --m_size;
    } while (m_last != first.m_it);
    return m_last == p ? end() : ring_pos(this, p);
}

ring_buf::const_array_range ring_buf::array_one() const {
    const bool wraps = m_last <= m_first && m_size != 0;
    return const_array_range(m_first, static_cast<size_type>((wraps ? m_end : m_last) - m_first));
}

ring_buf::const_array_range ring_buf::array_two() const {
    const bool wraps = m_last <= m_first && m_size != 0;
    return const_array_range(m_buff, wraps ? static_cast<size_type>(m_last - m_buff) : 0);
}

std::size_t contiguous_run(ring_pos pos, ring_pos last, const char*& data) {
    const std::ptrdiff_t left = last - pos;
    if (left <= 0) {
        data = nullptr;
        return 0;
    }
    data = pos.m_it;
    const std::size_t run = pos.m_buff->run_from(pos.m_it);
    return run < static_cast<std::size_t>(left) ? run : static_cast<std::size_t>(left);
}

void copy_range_to(ring_pos first, ring_pos last, char* out) {
    while (first != last) {
        const char* data;
        const std::size_t run = contiguous_run(first, last, data);
        std::memcpy(out, data, run);
        out += run;
        first += static_cast<std::ptrdiff_t>(run);
    }
}

// ---- fix_buf_t

bool fix_buf_t::append(ring_pos first, ring_pos last) {
    const std::ptrdiff_t len = last - first;
    if (len < 0 || static_cast<std::size_t>(len) > space())
        return false;
    copy_range_to(first, last, end);
    end += len;
    return true;
}

bool fix_buf_t::append(const char* bytes, std::size_t len) {
    if (len > space())
        return false;
    std::memcpy(end, bytes, len);
    end += len;
    return true;
}

// ---- request

header_ptr request::find_header(int kind) const { return find_kind(headers, kind); }

int request::content_length() {
    if (length == -2) {
        length = 0;
        const int32_t found = length_from_headers(headers);
        if (found >= 0)
            length = found;
    }
    return length;
}

const std::string* request::host_text() const {
    if (absolute_target)
        return &target_authority;
    header_ptr h = find_header(HOST);
    return h ? &h->value : nullptr;
}

bool request::host_port(std::string& host_out, int& port_out) const {
    const std::string* text = host_text();
    if (!text)
        return false;
    const std::string& v = *text;
    std::string host;
    int port = 80;
    const std::size_t bracket = v.empty() || v[0] != '[' ? std::string::npos : v.find(']');
    if (bracket != std::string::npos) {
        // An IPv6 address: its own ":"s are no port's.
        host = v.substr(1, bracket - 1);
        if (bracket + 1 < v.size()) {
            if (v[bracket + 1] != ':')
                throw boost::bad_lexical_cast(typeid(std::string), typeid(int));
            port = boost::lexical_cast<int>(v.substr(bracket + 2));
        }
    } else {
        // Split at every ":" (empty parts kept): exactly two parts carry a port.
        const std::size_t colon = v.find(':');
        host = v.substr(0, colon);
        if (colon != std::string::npos && v.find(':', colon + 1) == std::string::npos)
            port = boost::lexical_cast<int>(v.substr(colon + 1));
    }
    host_out = host;
    port_out = port;
    return true;
}

std::string request::target_url() const {
    const std::string* host = host_text();
    return host ? *host + uri : uri;
}

void request::build_mem_key() {
    const std::string* host = host_text();
    if (!host)
        return;
    mem_md5 = md5_text(key_text(*this, *host, true));
}

void request::build_file_key() {
    const std::string* host = host_text();
    if (!host)
        return;
    file_md5 = md5_text(key_text(*this, *host, false));
}

std::string request::mem_key() {
    if (mem_md5.empty())
        build_mem_key();
    return mem_md5;
}

std::string request::file_key() {
    if (file_md5.empty())
        build_file_key();
    return file_md5;
}

// ---- response

header_ptr response::find_header(int kind) const { return find_kind(headers, kind); }

int response::content_length() {
    if (length == -2) {
        length = -1;
        if ((status >= 100 && status <= 199) || status == 204 || status == 304)
            length = 0;
        else if (has_transfer_coding()) {
            // A transfer coding decides the framing; any Content-Length is
            // ignored, as HTTP asks.
        } else {
            const int32_t found = length_from_headers(headers);
            if (found >= 0)
                length = found;
        }
    }
    return length;
}

bool response::is_chunked() const {
    const std::vector<std::string> codings = transfer_codings(headers);
    return !codings.empty() && codings.back() == "chunked";
}

bool response::has_transfer_coding() const { return !transfer_codings(headers).empty(); }

// ---- record_unit

void record_unit::ask(const request_ptr& req) { need = stg ? stg->need_record(req) : false; }

void record_unit::proc(const request_ptr& req, const response_ptr& resp) {
    if (stg)
        stg->proc_record(req, resp);
}

}  // namespace http
