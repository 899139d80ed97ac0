// Stands in for a running alarm clock in the update tests: a window published
// under the name given as the only argument, alive until it is ended.
#include <string>

#include "platform/endpoint.h"
#include "platform/message_loop.h"
#include "platform/shared_handle.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    platform::message_loop loop;
    platform::endpoint window("clock stand-in", [](const platform::message&) -> std::int64_t { return 0; });
    platform::shared_handle published(argv[1], window.handle());
    if (!published.ok())
        return 3;
    return loop.run();
}
