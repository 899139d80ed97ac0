#include "navi/http/walle_base.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "navi/http/main_log.h"
#include "navi/shell_utls.h"

namespace http {

const char* const BLANK = " ";
const std::size_t BLANK_LEN = 1;
const char* const END_LINE = "\r\n";
const std::size_t END_LINE_LEN = 2;

boost::system::error_code parse_failed_code() {
    return boost::system::errc::make_error_code(boost::system::errc::bad_message);
}

std::string event_impl<io_over_evt_tag>::text() const {
    return std::string(" err: ") + ec.category().name() + ":" + std::to_string(ec.value()) +
           " cnt: " + std::to_string(bytes);
}

double seconds_since(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ---- epoch cells

namespace {

// One cell per live machine.  A cell outlives its machine (a handler may look
// at it later) and serves the next machine; epochs are never reused, so a
// handler of an earlier machine or exchange never matches.
struct epoch_cells {
    std::mutex mutex;
    std::deque<std::atomic<std::uint64_t>> cells;  // a deque: cells stay where they are as it grows
    std::vector<std::atomic<std::uint64_t>*> unused;
};

// Never destroyed: handlers may still be around while statics go.
epoch_cells& all_cells() {
    static epoch_cells& cells = *new epoch_cells;
    return cells;
}

std::atomic<std::uint64_t> next_epoch{1};

std::uint64_t new_epoch() { return next_epoch.fetch_add(1, std::memory_order_relaxed); }

std::atomic<std::uint64_t>* take_cell() {
    epoch_cells& all = all_cells();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (!all.unused.empty()) {
        std::atomic<std::uint64_t>* cell = all.unused.back();
        all.unused.pop_back();
        return cell;
    }
    all.cells.emplace_back(0);
    return &all.cells.back();
}

void give_cell(std::atomic<std::uint64_t>* cell) {
    cell->store(new_epoch(), std::memory_order_release);
    epoch_cells& all = all_cells();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.unused.push_back(cell);
}

}  // namespace

// ---- walle_base

walle_base::walle_base(boost::asio::io_service& io) : ios(io), buffer(ring_capacity), _cell(take_cell()) {
    reset_base();
}

walle_base::~walle_base() {
    sig_begin.disconnect_all_slots();
    give_cell(_cell);
}

void walle_base::reset_base() {
    finished = false;
    eof_seen = false;
    waiting = false;
    until_eof = false;
    pass_cut = false;
    _cut.clear();
    over.clear();
    read.clear();
    write.clear();
    record.reset();
    buffer.clear();
    buffer.push_back('\0');
    cur_pos = buffer.begin();
    start_pos = buffer.begin();
    keys.clear();
    _epoch = new_epoch();
    _cell->store(_epoch, std::memory_order_release);
    _reported = false;
    _asked = 0;
    _read_in_ring = false;
    _in_step = 0;
}

void walle_base::finish(const boost::system::error_code& ec) {
    waiting = true;
    if (_reported)
        return;
    if (!over)
        throw boost::bad_function_call();
    _reported = true;
    // Run later from the event loop with its own copy: the owner may destroy the
    // machine in the meantime, and an exception of the owner stays contained.
    over_func done = over;
    boost::asio::post(ios, [done, ec]() {
        wdra::err_hander::call_proc([&]() { done(ec); }, main_log());
    });
}

void walle_base::run() {
    ++_in_step;
    try {
        while (!finished && !waiting && !machine_ended())
            deliver(ana_evt());
    } catch (...) {
        --_in_step;
        throw;
    }
    --_in_step;
}

void walle_base::on_io(const io_over_evt& evt) {
    waiting = false;
    ++_in_step;
    try {
        deliver(evt);
    } catch (...) {
        --_in_step;
        throw;
    }
    --_in_step;
    run();
}

void walle_base::io_entry(const io_over_evt& evt) {
    if (_in_step > 0) {
        // The owner completed inside its own read or write call: take the
        // completion later, never inside the step that started the I/O.
        boost::asio::post(ios, [handler = entry_handler(), evt]() { handler(evt); });
        return;
    }
    guarded([this, &evt]() { on_io(evt); });
}

io_handler walle_base::entry_handler() {
    std::atomic<std::uint64_t>* const cell = _cell;
    const std::uint64_t epoch = _epoch;
    return [this, cell, epoch](io_over_evt evt) {
        if (cell->load(std::memory_order_acquire) == epoch)
            io_entry(evt);
    };
}

void walle_base::guarded(const std::function<void()>& step) {
    if (!wdra::err_hander::call_proc(step, main_log()))
        fail();
}

void walle_base::fail() {
    // A throwing reaction has already terminated the machine (every state left,
    // uncommitted steps rolled back); make sure of it and report the failure.
    _in_step = 0;
    try {
        end_machine();
    } catch (...) {
    }
    if (over)
        finish(parse_failed_code());
    else
        waiting = true;  // nobody to tell; and nothing may leave the event loop
}

unsigned walle_base::room() const {
    const std::ptrdiff_t used = buffer.end() - ring_pos(start_pos);
    return static_cast<unsigned>(ring_capacity - used);
}

void walle_base::append(const char* bytes, unsigned len) {
    if (len == 0)
        return;
    check_http_parse(len <= room(), "len <= room()", "http::walle_base::append", __LINE__);
    // The bytes replace the trailing NUL and a new NUL follows them.  A full ring
    // drops bytes from its front, which room() keeps to handed-on ones.
    buffer.back() = bytes[0];
    buffer.append(bytes + 1, len - 1);
    buffer.push_back('\0');
}

ring_pos walle_base::erase(ring_pos first, ring_pos last) { return buffer.erase(first, last); }

void walle_base::begin_read(const char* func) {
    suspend();
    const unsigned space = room();
    // Nothing fits any more: the unflushed bytes (a message head, a size line)
    // already fill the ring.
    check_http_parse(space > 0, "room() > 0", func, __LINE__);
    // The received bytes replace the trailing NUL: read straight into the ring
    // when the storage from the NUL on holds at least a usual read, and then
    // ask for all that fits there.
    char* const nul = &buffer.back();
    const std::size_t run = nul + 1 == buffer.tail() ? buffer.tail_run() + 1 : 1;
    const unsigned usual = std::min<unsigned>(read_size, space);
    char* target;
    unsigned n;
    if (run >= usual) {
        _read_in_ring = true;
        target = nul;
        n = static_cast<unsigned>(std::min<std::size_t>(run, space));
    } else {
        _read_in_ring = false;
        _scratch.resize(read_size);
        target = _scratch.data();
        n = usual;
    }
    _asked = n;
    read(target, n, entry_handler());
}

walle_base::io_next walle_base::end_read(const io_over_evt& evt, const io_texts& texts,
                                         std::chrono::steady_clock::time_point since) {
    HTTP_DBG(log_def::asp_fps, texts.func) << evt.text() << texts.time_sep << seconds_since(since);
    const boost::system::error_code eof = boost::asio::error::eof;
    const bool in_ring = _read_in_ring;
    _read_in_ring = false;
    // A failed or empty read leaves the ring as it was.
    if (in_ring && (evt.bytes == 0 || (evt.ec && evt.ec != eof)))
        buffer.back() = '\0';
    if (evt.ec && evt.ec != eof) {
        // A reset, or any failed read, in a body: what arrived before it still goes on.
        if (pass_cut && end_pos() != start_pos)
            return pass_cut_bytes(evt.ec);
        finish(evt.ec);
        return io_stop;
    }
    // A read that brings nothing without an error is taken as the end of the
    // stream: reporting success for an unfinished message would be wrong.
    if (evt.ec == eof || evt.bytes == 0)
        eof_seen = true;
    if (evt.bytes > 0) {
        // A channel that reports more than it was asked for must not make us
        // read past the buffer.
        check_http_parse(evt.bytes <= _asked, "evt.bytes <= _asked", texts.func, __LINE__);
        if (in_ring) {
            // The first byte already sits in the NUL's slot: the ring grows by
            // the count and a new NUL follows.
            buffer.extend(evt.bytes);
            buffer.back() = '\0';
        } else {
            append(_scratch.data(), evt.bytes);
        }
        HTTP_DBG(log_def::asp_data, texts.func) << texts.count << evt.bytes;
        return io_resume;
    }
    if (until_eof)
        return io_resume;
    HTTP_ERR(log_def::asp_data, texts.func) << texts.empty;
    if (pass_cut && end_pos() != start_pos)
        return pass_cut_bytes(eof);
    finish(eof);
    return io_stop;
}

walle_base::io_next walle_base::pass_cut_bytes(const boost::system::error_code& ec) {
    // What did arrive still goes on; only it is never taken as complete.
    cur_pos = end_pos();
    _cut = ec;
    return io_flush;
}

void walle_base::begin_write(char* data, unsigned len) {
    suspend();
    write(data, len, entry_handler());
}

void walle_base::write_unflushed() {
    suspend();
    const unsigned len = static_cast<unsigned>(cur_pos - start_pos);
    const char* data;
    // The ring stays untouched until the write completes: the machine waits.
    if (len > 0 && contiguous_run(start_pos, cur_pos, data) == len) {
        begin_write(const_cast<char*>(data), len);
        return;
    }
    _scratch.resize(std::max<std::size_t>(len, read_size));
    copy_range_to(start_pos, cur_pos, _scratch.data());
    begin_write(_scratch.data(), len);
}

walle_base::io_next walle_base::end_write(const io_over_evt& evt, const io_texts& texts,
                                          std::chrono::steady_clock::time_point since) {
    HTTP_DBG(log_def::asp_fps, texts.func) << evt.text() << texts.time_sep << seconds_since(since);
    if (evt.ec) {
        finish(evt.ec);
        return io_stop;
    }
    start_pos = cur_pos;
    HTTP_DBG(log_def::asp_data, texts.func) << texts.count << evt.bytes;
    if (_cut) {
        finish(_cut);
        return io_stop;
    }
    return io_resume;
}

// ---- scanning functions

namespace {

// Looks through [first, last) one contiguous run of the ring at a time:
// `find(data, stop, pos)` answers the first hit in [data, stop), the run that
// lies at `pos`, or `stop` for none.  `last` when no run has one.
template <class Find>
ring_pos find_by_runs(ring_pos first, ring_pos last, Find find) {
    ring_pos pos = first;
    while (true) {
        const char* data;
        const std::size_t run = contiguous_run(pos, last, data);
        if (run == 0)
            return last;
        const char* const hit = find(data, data + run, pos);
        if (hit != data + run)
            return pos + (hit - data);
        pos += static_cast<std::ptrdiff_t>(run);
    }
}

}  // namespace

ring_pos find_first(ring_pos first, ring_pos last, const char* text, std::size_t len) {
    if (len == 0)
        return first;
    return find_by_runs(first, last, [&](const char* data, const char* stop, ring_pos pos) {
        for (const char* from = data; from != stop; ++from) {
            from = static_cast<const char*>(std::memchr(from, text[0], static_cast<std::size_t>(stop - from)));
            if (!from)
                break;
            // A match inside this run is compared in place; one that goes on
            // past it (where the ring wraps) position by position.
            const bool match = static_cast<std::size_t>(stop - from) >= len
                                   ? std::memcmp(from, text, len) == 0
                                   : starts_with(pos + (from - data), last, text, len);
            if (match)
                return from;
        }
        return stop;
    });
}

ring_pos find_nth(ring_pos first, ring_pos last, const char* text, std::size_t len, int n) {
    ring_pos pos = find_first(first, last, text, len);
    for (int i = 0; i < n && pos != last; ++i)
        pos = find_first(pos + static_cast<std::ptrdiff_t>(len), last, text, len);
    return pos;
}

namespace {

// The bytes a head scan stops at: those below `lowest` (but a horizontal tab
// where `tab_ok`), DEL, and `extra`.
struct stop_set {
    unsigned char lowest;
    bool tab_ok;
    char extra;
};

bool stops_at(unsigned char c, const stop_set& s) {
    return (c < s.lowest && !(s.tab_ok && c == '\t')) || c == 0x7f || c == static_cast<unsigned char>(s.extra);
}

// The first stop in [p, end), sixteen bytes a look where there are as many:
// the head of every request passes here once, and a byte-wise loop over it
// would cost more than the rest of the parse's scanning.
const char* first_stop(const char* p, const char* end, const stop_set& s) {
#if defined(__SSE2__)
    if (end - p >= 16) {
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));  // unsigned order by a signed compare
        const __m128i low = _mm_set1_epi8(static_cast<char>(s.lowest ^ 0x80));
        const __m128i tab = _mm_set1_epi8(s.tab_ok ? '\t' : 0x7f);
        const __m128i del = _mm_set1_epi8(0x7f);
        const __m128i extra = _mm_set1_epi8(s.extra);
        const auto stops = [&](const char* q) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const __m128i below = _mm_andnot_si128(_mm_cmpeq_epi8(x, tab), _mm_cmplt_epi8(_mm_xor_si128(x, flip), low));
            const __m128i equal = _mm_or_si128(_mm_cmpeq_epi8(x, del), _mm_cmpeq_epi8(x, extra));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, equal)));
        };
        for (; end - p >= 16; p += 16)
            if (const unsigned hits = stops(p))
                return p + __builtin_ctz(hits);
        if (p == end)
            return end;
        // The last bytes: one more look that ends at `end` and overlaps the one before.
        const char* const q = end - 16;
        const unsigned hits = stops(q) >> (p - q);
        return hits ? p + __builtin_ctz(hits) : end;
    }
#endif
    for (; p != end; ++p)
        if (stops_at(static_cast<unsigned char>(*p), s))
            return p;
    return end;
}

ring_pos find_stop(ring_pos first, ring_pos last, const stop_set& s) {
    return find_by_runs(first, last, [&s](const char* data, const char* stop, ring_pos) {
        return first_stop(data, stop, s);
    });
}

}  // namespace

ring_pos find_name_end(ring_pos first, ring_pos last) { return find_stop(first, last, stop_set{0x21, false, ':'}); }

ring_pos find_control(ring_pos first, ring_pos last, bool tab_ok) {
    return find_stop(first, last, stop_set{0x20, tab_ok, 0x7f});
}

bool starts_with(ring_pos first, ring_pos last, const char* text, std::size_t len) {
    if (last - first < static_cast<std::ptrdiff_t>(len))
        return false;
    for (std::size_t i = 0; i < len; ++i, ++first)
        if (*first != text[i])
            return false;
    return true;
}

bool istarts_with(ring_pos first, ring_pos last, const char* text, std::size_t len) {
    if (last - first < static_cast<std::ptrdiff_t>(len))
        return false;
    // ASCII letters only: no locale look-up for every byte.
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t i = 0; i < len; ++i, ++first)
        if (upper(*first) != upper(text[i]))
            return false;
    return true;
}

bool is_crlf(ring_pos& pos) {
    // The trailing NUL makes the look at the byte after a buffered CR safe.
    if (*pos != '\r')
        return false;
    ring_pos next = pos + 1;
    if (*next != '\n')
        return false;
    pos = next + 1;
    return true;
}

void copy_range(ring_pos first, ring_pos last, std::string& out) {
    const std::ptrdiff_t len = last - first;
    const char* data;
    // Usually one run of the ring: taken as it is, without filling the text first.
    if (len > 0 && contiguous_run(first, last, data) == static_cast<std::size_t>(len)) {
        out.assign(data, static_cast<std::size_t>(len));
        return;
    }
    out.resize(static_cast<std::size_t>(len));
    copy_range_to(first, last, &out[0]);
}

bool end_parse(ring_pos& cur, ring_pos end, std::string& out, const char* delim, std::size_t len) {
    ring_pos hit = find_first(cur, end, delim, len);
    if (hit == end)
        return false;
    copy_range(cur, hit, out);
    cur = hit + static_cast<std::ptrdiff_t>(len);
    return true;
}

}  // namespace http

namespace http {

head_step header_name_step(atomic_parse_base& p, header& h) {
    if (is_crlf(p._cur_pos))
        return head_done;
    // The name ends at the first ":" of its line, so "Content-Length:5" is read;
    // a line with no ":" at all carries no header.
    const ring_pos colon = find_first(p._cur_pos, p._end_pos, ":", 1);
    const ring_pos eol = find_first(p._cur_pos, colon, END_LINE, END_LINE_LEN);
    if (eol != colon) {
        p._cur_pos = eol + static_cast<std::ptrdiff_t>(END_LINE_LEN);
        return head_skip;
    }
    if (colon == p._end_pos)
        return head_lack;
    copy_range(p._cur_pos, colon, h.name);
    p._cur_pos = colon + 1;
    return head_name;
}

bool header_value_step(atomic_parse_base& p, header& h) {
    ring_pos pos = p._cur_pos;
    if (*pos == ' ')
        ++pos;
    if (!end_parse(pos, p._end_pos, h.value, END_LINE, END_LINE_LEN))
        return false;
    p._cur_pos = pos;
    return true;
}

}  // namespace http
