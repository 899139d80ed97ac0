// Named values of the host process: one map for the whole process and one map
// per thread, both from wide keys to boost::any.
//
// A value holding a pointer does not own its target: the maps never free what
// such pointers point to.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>

#include <boost/any.hpp>
#include <boost/thread/mutex.hpp>

namespace wdra {

// The process-wide map.  It has no lock: it is filled by the main thread at
// start-up, before any worker thread exists, and only read afterwards.
class context {
public:
    context() = delete;

    // A copy of the value under `key`; logic_err when the key was never written.
    static boost::any get(const std::wstring& key);

    // Inserts the key or replaces its value.
    static void set(const std::wstring& key, const boost::any& value) { _impl[key] = value; }

private:
    static std::map<std::wstring, boost::any> _impl;
};

// One map per thread, kept in one table under a mutex so any thread may call
// any operation.  A thread's map lives from its first set() until clear() by
// that thread or clear_all().
class thread_context {
public:
    thread_context() = delete;

    // Stores a copy of the value under the key in the calling thread's map,
    // creating that map on first use.
    static void set(const std::wstring& key, const boost::any& value);

    // A copy of the value under the key.  logic_err when the calling thread has
    // no map; an absent key is entered with an empty value, which is returned.
    static boost::any get(const std::wstring& key);

    // Whether the calling thread has a map holding the key.
    static bool has(const std::wstring& key);

    // False when the calling thread has no map; otherwise erases the key (if
    // present) and returns true.
    static bool remove(const std::wstring& key);

    // Drops the calling thread's map.
    static void clear();

    // Drops the maps of all threads.
    static void clear_all();

private:
    typedef std::map<std::wstring, boost::any> value_map;
    static std::map<std::thread::id, std::shared_ptr<value_map>> _impl;
    static boost::mutex _mutex;
};

}  // namespace wdra
