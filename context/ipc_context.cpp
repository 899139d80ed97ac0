/*
 * Implements the shared map: a boost.interprocess map of wide strings, constructed by name in a
 * managed shared-memory segment, with a named mutex taken around every find and insert. The master
 * side removes any leftover segment and mutex, creates both with mode 0600 and constructs the
 * empty map. The slaver side opens the segment and finds the map by name. Both keep the mapped
 * segment, its allocator, the map pointer and the mutex in one shared_state. The process singleton
 * builds one side on first use, chosen by whether create() ran before.
 */
#include "context/ipc_context.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/containers/map.hpp>
#include <boost/interprocess/containers/string.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/sync/named_mutex.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>

namespace bip = boost::interprocess;

namespace wdra {
namespace ipc {

// geteuid puts the effective user id in the name, so processes of different users open different
// objects.
std::string per_user_name(const std::string& name) {
    return "wendra." + std::to_string(::geteuid()) + "." + name;
}

namespace {

typedef bip::managed_shared_memory::segment_manager segment_manager;
typedef bip::allocator<wchar_t, segment_manager> char_allocator;
typedef bip::basic_string<wchar_t, std::char_traits<wchar_t>, char_allocator> shm_wstring;
typedef std::pair<const shm_wstring, shm_wstring> shm_pair;
typedef bip::allocator<shm_pair, segment_manager> pair_allocator;

// The keys' order of std::less, usable with a std::wstring probe so that a
// lookup allocates nothing in the segment (a full segment still answers get).
struct key_less {
    // is_transparent lets find take a std::wstring directly. The comparison runs element by
    // element over begin/end, which both string types have.
    typedef void is_transparent;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
};
typedef bip::map<shm_wstring, shm_wstring, key_less, pair_allocator> shm_map;

// Our user only: the map may carry anything a program puts in it.
bip::permissions owner_only() { return bip::permissions(0600); }

}  // namespace

// Members are destroyed in reverse order, so the mutex and the allocator go before the segment the
// allocator was made from.
struct context_impl::shared_state {
    std::unique_ptr<bip::managed_shared_memory> segment;
    std::unique_ptr<char_allocator> alloc;
    shm_map* map = nullptr;
    std::unique_ptr<bip::named_mutex> mutex;
};

context_impl::context_impl() : _state(new shared_state) {}

context_impl::~context_impl() = default;

void context_impl::set(const std::wstring& key, const std::wstring& value) {
    bip::scoped_lock<bip::named_mutex> lock(*_state->mutex);
    // Checking before building the shm strings means a present key allocates nothing, so a set of
    // that key succeeds even on a full segment.
    if (_state->map->find(key) != _state->map->end())
        return;  // the first value stays
    // If either allocation throws bip::bad_alloc, the scoped_lock unlocks and nothing is inserted;
    // a key already built is freed by its destructor.
    shm_wstring shm_key(key.begin(), key.end(), *_state->alloc);
    shm_wstring shm_value(value.begin(), value.end(), *_state->alloc);
    _state->map->insert(shm_pair(std::move(shm_key), std::move(shm_value)));
}

bool context_impl::get(const std::wstring& key, std::wstring& value) {
    bip::scoped_lock<bip::named_mutex> lock(*_state->mutex);
    auto it = _state->map->find(key);
    if (it == _state->map->end())
        return false;
    value.assign(it->second.c_str());  // up to the first null character
    return true;
}

context_impl_master::context_impl_master(const context_names& names) : _names(names) {
    // A master that died left its segment and mutex behind (the mutex possibly
    // locked): start from nothing.
    bip::shared_memory_object::remove(_names.segment.c_str());
    bip::named_mutex::remove(_names.mutex.c_str());

    // create_only fails when the name exists, which is why the removal above comes first.
    _state->segment.reset(new bip::managed_shared_memory(
        bip::create_only, _names.segment.c_str(), context_segment_size, nullptr, owner_only()));
    _state->alloc.reset(new char_allocator(_state->segment->get_segment_manager()));
    _state->mutex.reset(
        new bip::named_mutex(bip::open_or_create, _names.mutex.c_str(), owner_only()));
    // construct throws if the name is already in the segment; in a segment just created it is not.
    _state->map = _state->segment->construct<shm_map>(_names.map.c_str())(
        key_less(), pair_allocator(_state->segment->get_segment_manager()));
}

context_impl_master::~context_impl_master() {
    // The map is destroyed inside the segment, then the mapping is closed, and only then are both
    // names removed. After that, a slaver's open_only fails.
    if (_state->segment && _state->map)
        _state->segment->destroy_ptr(_state->map);
    _state.reset();
    bip::shared_memory_object::remove(_names.segment.c_str());
    bip::named_mutex::remove(_names.mutex.c_str());
}

context_impl_slaver::context_impl_slaver(const context_names& names) {
    // open_only throws bip::interprocess_exception when no master has made the segment.
    _state->segment.reset(new bip::managed_shared_memory(bip::open_only, names.segment.c_str()));
    _state->alloc.reset(new char_allocator(_state->segment->get_segment_manager()));
    // open_or_create, so a slaver may create the mutex itself when the master's is absent.
    _state->mutex.reset(
        new bip::named_mutex(bip::open_or_create, names.mutex.c_str(), owner_only()));
    // A segment without the map is not ours to use.
    _state->map = _state->segment->find<shm_map>(names.map.c_str()).first;
    if (!_state->map)
        throw bip::interprocess_exception(bip::error_info(bip::not_found_error));
}

context_impl_slaver::~context_impl_slaver() = default;

// Slaver until create() runs; ins() reads this only when it builds the instance.
context::ins_t context::_impl_type = context::slaver;

void context::create() { _impl_type = master; }

// The casts give both branches of the conditional one type.
context::context(ins_t type)
    : _impl(type == master ? static_cast<context_impl*>(new context_impl_master)
                           : static_cast<context_impl*>(new context_impl_slaver)) {}

context::~context() = default;

context* context::ins() {
    // A function-local static: built once on first call under the language's thread-safe
    // initialisation and destroyed at program exit, which for the master removes the shared names.
    static context instance(_impl_type);
    return &instance;
}

bool context::get_impl(const std::wstring& key, std::wstring& value) {
    return _impl->get(key, value);
}

void context::set_impl(const std::wstring& key, const std::wstring& value) {
    _impl->set(key, value);
}

}  // namespace ipc
}  // namespace wdra
