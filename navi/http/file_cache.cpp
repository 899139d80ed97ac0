#include "navi/http/file_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem.hpp>

#include "text/text_utls.h"
#include "navi/http/reply.h"

namespace fs = boost::filesystem;

namespace http {

namespace {

std::string utf8(const std::wstring& path) { return wide_to_mb(path, 65001); }

// fs::exists of the entry's path, a plain stat in the usual cases; unusual
// errors go through fs::exists, which reports them as it always did.
bool exists(const std::string& file, const std::wstring& path) {
    struct stat st;
    if (::stat(file.c_str(), &st) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    return fs::exists(fs::path(path));
}

boost::shared_ptr<file_stream> open_read(const std::wstring& path) {
    boost::shared_ptr<file_stream> s(new file_stream(utf8(path), std::ios::in | std::ios::binary));
    if (!s->is_open())
        s.reset();
    return s;
}

// Reads up to `size` bytes of `in` and posts the handler; the read that
// reaches the end carries end-of-stream.
void read_stream_part(cache_base& c, std::istream& in, char* buffer, unsigned size, const io_handler& handler,
                      unsigned& got) {
    in.read(buffer, size);
    got = static_cast<unsigned>(in.gcount());
    boost::system::error_code code;
    if (in.bad())
        code = boost::system::errc::make_error_code(boost::system::errc::io_error);
    else if (in.eof() || in.peek() == std::char_traits<char>::eof())
        code = boost::asio::error::eof;
    boost::asio::post(c.ios, [handler, code, got]() { handler(io_over_evt(code, got)); });
}

}  // namespace

bool is_shareable(const response& resp) {
    for (const header_ptr& h : resp.headers) {
        if (boost::algorithm::iequals(h->name, "Set-Cookie") || boost::algorithm::iequals(h->name, "Set-Cookie2"))
            return false;
        if (boost::algorithm::iequals(h->name, "Cache-Control") &&
            (boost::algorithm::icontains(h->value, "private") || boost::algorithm::icontains(h->value, "no-store")))
            return false;
    }
    return true;
}

int remove_stale_parts(const std::wstring& root) {
    static const std::string part_ext = ".cache.part";
    // The names first: removing while the walk goes on may skip entries.
    std::vector<fs::path> parts;
    boost::system::error_code ec;
    fs::recursive_directory_iterator it(fs::path(utf8(root)), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        boost::system::error_code st_ec;
        if (name.size() > part_ext.size() &&
            name.compare(name.size() - part_ext.size(), part_ext.size(), part_ext) == 0 &&
            fs::is_regular_file(fs::symlink_status(it->path(), st_ec)))
            parts.push_back(it->path());
    }
    int removed = 0;
    for (const fs::path& part : parts) {
        const std::string name = part.filename().string();
        const fs::path lock = part.parent_path() / (name.substr(0, name.size() - part_ext.size()) + ".lock");
        // The writer holds the entry's lock exclusively for as long as its part
        // is written; holding it ourselves keeps a new writer out meanwhile.
        boost::system::error_code st_ec;
        entry_lock held;
        if (fs::exists(fs::symlink_status(lock, st_ec)) && !held.try_lock(lock.string(), true, false))
            continue;
        if (fs::remove(part, st_ec))
            ++removed;
    }
    return removed;
}

// ---- file_cache

file_cache::file_cache(boost::asio::io_service& ios, boost::shared_ptr<http_stg_base> stg, const std::wstring& root)
    : cache_base(ios, stg), root(root), _records(stg) {}

file_cache::~file_cache() {
    if (_writer && !_settled)
        discard();
    release();
}

bool file_cache::build_paths() {
    if (!_built) {
        _built = true;
        std::string key, prefix;
        stg->cache_key(key, prefix);
        if (key.empty())
            return false;  // no host: no entry every such request would share
        const joined_path base = join_below_both(root, caculate_path(key, prefix));
        if (base.wide.empty()) {
            HTTP_DBG(log_def::asp_fps, "http::file_cache::build_paths") << "not below the cache root: " << prefix;
            return false;
        }
        lock_path = base.wide + L".lock";
        data_path = base.wide + L".cache";
        part_path = data_path + L".part";
        // The suffixes are ASCII: they are added to either form alike.
        _data_file = base.utf8 + ".cache";
        _lock_file = base.utf8 + ".lock";
    }
    return !data_path.empty();
}

bool file_cache::use_cache() {
    if (!stg->use_cache() || carries_credentials(*_records->request) || !build_paths())
        return false;
    // A regular data file, its lock file share-locked, both open: kept open
    // from an earlier hit while they still are the entry's files.
    _entry = open_entries::ins().acquire(_data_file, _lock_file);
    if (!_entry)
        return false;
    _answering = true;
    _offset = 0;
    HTTP_INFO(log_def::asp_fps, "http::file_cache::use_cache") << "use file cache!";
    return true;
}

bool file_cache::create_cache() {
    // A reply this cache answers with is its own entry: nothing to store.
    if (_answering)
        return false;
    if (!stg->create_cache() || carries_credentials(*_records->request) || !is_shareable(*_records->response) ||
        !build_paths())
        return false;
    if (exists(_data_file, data_path))
        return false;
    const fs::path data(data_path);
    fs::create_directories(data.parent_path());
    if (!_lock.try_lock(_lock_file, true, true))
        return false;
    // Another writer may have finished between the look and the lock.
    if (exists(_data_file, data_path)) {
        _lock.unlock();
        return false;
    }
    stream.reset(new file_stream(utf8(part_path), std::ios::out | std::ios::binary | std::ios::trunc));
    if (!stream->is_open()) {
        stream.reset();
        _lock.unlock();
        return false;
    }
    _writer = true;
    _meter.emplace(_records->response, _records->request->method);
    return true;
}

void file_cache::write(const char* data, unsigned size) {
    if (!_writer || _settled)
        return;
    stream->write(data, size);
    stream->flush();
    if (!*stream) {
        discard();
        return;
    }
    _meter->feed(data, size);
    check_complete();
}

void file_cache::check_complete() {
    if (_meter->complete())
        commit();
}

bool file_cache::wants_upstream_end() const { return _writer && !_settled && _meter->until_closed(); }

void file_cache::upstream_ended(unsigned tail) {
    if (!_writer || _settled)
        return;
    _meter->upstream_closed(tail);
    check_complete();
}

// The whole reply is on disk: the entry appears at once, complete.
void file_cache::commit() {
    _settled = true;
    stream->close();
    const bool closed_well = !stream->fail();
    stream.reset();
    boost::system::error_code e;
    if (closed_well)
        fs::rename(fs::path(part_path), fs::path(data_path), e);
    if (!closed_well || e)
        fs::remove(fs::path(part_path), e);
    release();
}

// What was written moves to the failed folder; nothing of it stays servable.
void file_cache::discard() {
    _settled = true;
    if (stream) {
        stream->close();
        stream.reset();
    }
    boost::system::error_code e;
    const fs::path part(part_path);
    if (fs::exists(part, e)) {
        const fs::path failed =
            fs::path(root) / FAILD_CACHE / fs::path(data_path).filename();
        fs::create_directories(failed.parent_path(), e);
        if (!fs::exists(failed, e))
            fs::copy_file(part, failed, e);
        fs::remove(part, e);
        HTTP_INFO(log_def::asp_fps, "http::file_cache::~file_cache") << " clean bad cache file  ";
    }
    release();
}

void file_cache::release() {
    if (stream) {
        stream->close();
        stream.reset();
    }
    _lock.unlock();
    if (_entry) {
        open_entries::ins().done(_entry);
        _entry.reset();
    }
}

void file_cache::set_error(const boost::system::error_code& code) {
    cache_base::set_error(code);
    if (!code)
        return;
    if (_writer && !_settled)
        discard();
    else if (!_writer)
        release();  // a reader's failure leaves the complete entry in place
}

// Straight from the entry's descriptor into the caller's buffer; the read that
// reaches the end carries end-of-stream.
void file_cache::read(char* buffer, unsigned size, io_handler handler) {
    if (!_entry) {
        post_io(handler, boost::asio::error::eof, 0);
        return;
    }
    const std::uint64_t left = _entry->size() > _offset ? _entry->size() - _offset : 0;
    boost::system::error_code code;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    const std::size_t got = want ? _entry->read_at(_offset, buffer, want, code) : 0;
    _offset += got;
    if (code)
        code = boost::system::errc::make_error_code(boost::system::errc::io_error);
    else if (got < want || _offset >= _entry->size())
        code = boost::asio::error::eof;
    if (code)
        release();  // read to the end: the lock is not needed any more
    post_io(handler, code, static_cast<unsigned>(got));
}

// ---- local_file

local_file::local_file(boost::asio::io_service& ios, cache_stg_ptr stg, const std::wstring& root)
    : cache_base(ios, stg), root(root) {}

bool local_file::use_cache() {
    if (!stg->use_cache())
        return false;
    // From here on the request is for a local host: it is answered here
    // whatever becomes of it.  Relayed, it would be answered by whoever holds
    // that name on the network, in the origin of our own pages.
    path = join_below(root, caculate_path(*stg));
    if (path.empty()) {
        HTTP_DBG(log_def::asp_data, "http::local_file::use_cache") << " not below the local root ";
        return true;
    }
    boost::system::error_code ec;  // a path the system refuses (too long, no access) is no file either
    const fs::file_status st = fs::status(fs::path(path), ec);
    if (fs::is_regular_file(st)) {
        stream = open_read(path);
        if (stream) {
            HTTP_INFO(log_def::asp_main, "http::local_file::use_cache") << "use local local!";
            return true;
        }
    }
    if (!fs::exists(st)) {
        HTTP_DBG(log_def::asp_data, "http::local_file::use_cache") << " file not exists: " << utf8(path);
    }
    return true;
}

void local_file::read(char* buffer, unsigned size, io_handler handler) {
    if (!head_sent) {
        head_sent = true;
        _head = (stream ? reply::local_file(path) : reply::not_found()).head_text();
    }
    if (_head_pos < _head.size()) {
        // The head normally goes in this one read; a smaller buffer gets it in parts.
        const std::size_t n = std::min<std::size_t>(size, _head.size() - _head_pos);
        std::memcpy(buffer, _head.data() + _head_pos, n);
        _head_pos += n;
        post_io(handler, boost::system::error_code(), static_cast<unsigned>(n));
        return;
    }
    if (!stream) {
        post_io(handler, boost::asio::error::eof, 0);
        return;
    }
    unsigned got = 0;
    read_stream_part(*this, *stream, buffer, size, handler, got);
    HTTP_DBG(log_def::asp_data, "http::local_file::read") << " read data: " << got;
}

}  // namespace http
