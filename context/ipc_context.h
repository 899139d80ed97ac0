// A map of wide texts in named shared memory, shared by the processes of the
// installation.  One process creates it (the master side), the others open it
// (the slaver side); the master must exist first.  Values are never changed
// once inserted: a second set() of a key keeps the first value.
//
// The named objects ("wendra.<uid>.ipc_context", "shared_map",
// "wendra.<uid>.ipc_context_mutex") belong to our user only (mode 0600); each
// user of the machine has a map of their own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace wdra {
namespace ipc {

// "wendra.<effective user id>.<name>": a machine-wide name of this user's own.
std::string per_user_name(const std::string& name);

// The names of the shared objects.  The singleton always uses the defaults;
// other names exist so that tests and tools can use a private set.
struct context_names {
    std::string segment = per_user_name("ipc_context");
    std::string map = "shared_map";
    std::string mutex = per_user_name("ipc_context_mutex");
};

// Size of the segment, its own bookkeeping included.
const std::size_t context_segment_size = 0x20000;

// The common part of both sides: the opened segment, the map in it and the
// named mutex that guards every read and write of the map across processes.
class context_impl {
public:
    virtual ~context_impl();

    // Inserts the pair unless the key is present.  The library's allocation
    // error leaves a full segment unchanged.
    virtual void set(const std::wstring& key, const std::wstring& value);

    // True with the stored text in `value`; false, `value` untouched, when the
    // key is absent.
    virtual bool get(const std::wstring& key, std::wstring& value);

    context_impl(const context_impl&) = delete;
    context_impl& operator=(const context_impl&) = delete;

protected:
    // The mapped segment, its allocator, the map in it and the named mutex.
    struct shared_state;
    context_impl();

    std::unique_ptr<shared_state> _state;
};

// Creating side: removes what an earlier run left, creates the segment, the
// mutex and an empty map; removes them all again when destroyed.
class context_impl_master : public context_impl {
public:
    explicit context_impl_master(const context_names& names = context_names());
    ~context_impl_master() override;

private:
    context_names _names;
};

// Opening side: opens the master's segment and finds its map; the library's
// interprocess error when the segment or the map does not exist.
class context_impl_slaver : public context_impl {
public:
    explicit context_impl_slaver(const context_names& names = context_names());
    ~context_impl_slaver() override;
};

// The process's map.  Call create() before the first use to make this process
// the master; every other process is a slaver by default.
class context {
public:
    enum ins_t { master = 0, slaver = 1 };

    // Makes the first use build the master side; no effect once built.
    static void create();

    static void set(const std::wstring& key, const std::wstring& value) {
        ins()->set_impl(key, value);
    }
    static bool get(const std::wstring& key, std::wstring& value) {
        return ins()->get_impl(key, value);
    }

    context(const context&) = delete;
    context& operator=(const context&) = delete;

private:
    explicit context(ins_t type);
    ~context();

    // Built on first call with the side chosen by _impl_type; a failed build
    // leaves nothing, so a later call tries again.
    static context* ins();
    bool get_impl(const std::wstring& key, std::wstring& value);
    void set_impl(const std::wstring& key, const std::wstring& value);

    static ins_t _impl_type;
    std::unique_ptr<context_impl> _impl;
};

}  // namespace ipc
}  // namespace wdra
