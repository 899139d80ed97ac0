// A second process for the shared-memory map tests: opens the map named on
// its command line and runs one command on it.
//
//   context_ipc_peer <segment> <map> <mutex> get <key>          prints the value
//   context_ipc_peer <segment> <map> <mutex> set <key> <value>
//
// Exit status: 0 done, 1 key not found, 2 the map could not be opened, 3 usage.
// Keys and values are ASCII here.
#include <iostream>
#include <string>

#include <boost/interprocess/exceptions.hpp>

#include "context/ipc_context.h"

namespace {
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 6)
        return 3;
    wdra::ipc::context_names names;
    names.segment = argv[1];
    names.map = argv[2];
    names.mutex = argv[3];
    const std::string command = argv[4];
    try {
        wdra::ipc::context_impl_slaver map(names);
        if (command == "get") {
            std::wstring value;
            if (!map.get(widen(argv[5]), value))
                return 1;
            std::cout << narrow(value) << std::flush;
            return 0;
        }
        if (command == "set" && argc == 7) {
            map.set(widen(argv[5]), widen(argv[6]));
            return 0;
        }
        return 3;
    } catch (const boost::interprocess::interprocess_exception& e) {
        std::cerr << e.what() << std::endl;
        return 2;
    }
}
