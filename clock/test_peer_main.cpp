// The other side of the clock's two-process tests.
//   clock_test_peer send <json>       hands the text to the running clock, as a game window does, and
//                                     prints "answer <n>" (exit 3: no clock runs)
//   clock_test_peer receive <file>    stands in for the main program's window ("Wendra之窗") and
//                                     writes the first WM_COPYDATA it gets as "<kind>:<text>" to the file
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/endpoint.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/shared_handle.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    if (mode == "send") {
        const platform::window_handle clock = platform::shared_handle::find_live("WENDRA_CLOCK_HANDLE");
        if (!clock)
            return 3;
        const std::string text = argv[2];
        const auto answer = platform::send_copydata(clock, 0, 0, text.data(), text.size());
        if (!answer)
            return 4;
        std::printf("answer %lld\n", static_cast<long long>(*answer));
        return 0;
    }
    if (mode == "receive") {
        const std::string file = argv[2];
        platform::message_loop loop;
        platform::endpoint main_window("Wendra之窗", [&](const platform::message& m) -> std::int64_t {
            if (m.id == platform::WM_COPYDATA && m.copydata) {
                std::ofstream out(file + ".part", std::ios::binary);
                out << m.copydata->kind << ":" << std::string(m.copydata->bytes.begin(), m.copydata->bytes.end());
                out.close();
                std::rename((file + ".part").c_str(), file.c_str());
                platform::post_quit_message(0);
            }
            return 0;
        });
        std::printf("ready\n");
        std::fflush(stdout);
        return loop.run();
    }
    return 2;
}
