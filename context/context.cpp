/*
 * Defines the static maps of the process-wide and per-thread contexts and the per-thread
 * operations. The per-thread table is keyed by std::this_thread::get_id(), and each of these
 * operations holds the one mutex for its whole run, including the copy it returns.
 */
#include "context/context.h"

#include "json/err_def.h"

namespace wdra {

std::map<std::wstring, boost::any> context::_impl;

std::map<std::thread::id, std::shared_ptr<thread_context::value_map>> thread_context::_impl;
boost::mutex thread_context::_mutex;

boost::any context::get(const std::wstring& key) {
    auto it = _impl.find(key);
    if (it == _impl.end())
        throw logic_err((L"can't found data from context, key:" + key + L"\n").c_str());
    return it->second;
}

void thread_context::set(const std::wstring& key, const boost::any& value) {
    boost::mutex::scoped_lock lock(_mutex);
    // operator[] enters a null pointer for a thread seen for the first time, so the thread's map
    // is made here.
    auto& inner = _impl[std::this_thread::get_id()];
    if (!inner)
        inner = std::make_shared<value_map>();
    (*inner)[key] = value;
}

boost::any thread_context::get(const std::wstring& key) {
    boost::mutex::scoped_lock lock(_mutex);
    auto it = _impl.find(std::this_thread::get_id());
    if (it == _impl.end())
        throw logic_err((L"不存在 [" + key + L"]变量").c_str());
    // operator[] on the thread's map enters an absent key with an empty boost::any and returns
    // that.
    return (*it->second)[key];
}

bool thread_context::has(const std::wstring& key) {
    boost::mutex::scoped_lock lock(_mutex);
    auto it = _impl.find(std::this_thread::get_id());
    return it != _impl.end() && it->second->count(key) != 0;
}

bool thread_context::remove(const std::wstring& key) {
    boost::mutex::scoped_lock lock(_mutex);
    auto it = _impl.find(std::this_thread::get_id());
    if (it == _impl.end())
        return false;
    it->second->erase(key);
    // True even when the key was not present.
    return true;
}

void thread_context::clear() {
    boost::mutex::scoped_lock lock(_mutex);
    _impl.erase(std::this_thread::get_id());
}

void thread_context::clear_all() {
    boost::mutex::scoped_lock lock(_mutex);
    _impl.clear();
}

}  // namespace wdra
