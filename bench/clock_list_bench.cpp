// The clock's reminder list under load: the clock started on a store of N
// reminders (to its first answer: the list filled and nothing left pending on
// the display), and one message of 300 new reminders received and sorted into
// the shown list, as the clock handles a message from a game window (the
// balloons left out).  Wall and CPU milliseconds for each N; the per-reminder
// figures show whether the list grows linearly.  Needs a display (run it under
// scripts/gui-test-env); see README.md.
//   bench_clock_list [N...]      (default: 100 1000 5000)
// The account list on its own, without a display: a store of N reminders in N
// accounts read at start, the account list rebuilt (FillAccounts), and a
// message whose reminder the store holds already (it adds nothing).
//   bench_clock_list --accounts [N...]      (default: 1000 4000 16000)
// Reminders deleted together, without a display: a store of N reminders read
// at start, then every one of them deleted at once (TClockCore::DeleteIds), as
// a check deletes the reminders that expired together.
//   bench_clock_list --delete [N...]      (default: 1000 4000 16000)
// The idle clock, without a display: a store of N reminders, none due nor
// expired, read at start, then the one-second check (TClockCore::DataTimerTimer)
// and the floating window's text (TClockCore::FloatText) again and again.
//   bench_clock_list --tick [N...]      (default: 1000 16000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <glib.h>

#include "clock/clock_app.h"
#include "clock/remind_time.h"
#include "platform/gui/window.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"

namespace {

namespace fs = boost::filesystem;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double wall_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Everything the display still has to do (the list's layout and drawing).
void settle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

wclk::TRemindInfo reminder(int i, std::int64_t now_s) {
    wclk::TRemindInfo r;
    r.game = "QQ农场";
    r.act = "玩家" + std::to_string(i % 20) + "(" + std::to_string(10000 + i % 20) + ")";
    r.event = "[ 玉米 X " + std::to_string(i % 7 + 1) + " ] 第" + std::to_string(i) + "块地";
    // Shuffled times over the coming days, so that a sort moves rows.
    r.time = wclk::UnixToTimeText(now_s + 600 + (i * 7919L) % (3 * 86400));
    r.tag = std::to_string(1000 + i % 20);
    return r;
}

std::string message_of(int first, int count, std::int64_t now_s) {
    std::string text = "[";
    for (int i = first; i < first + count; ++i) {
        const wclk::TRemindInfo r = reminder(i, now_s);
        if (i > first)
            text += ",";
        text += "{\"game\":\"" + r.game + "\",\"act\":\"" + wclk::Base64Encode(r.act) + "\",\"event\":\"" +
                wclk::Base64Encode(r.event) + "\",\"time\":" +
                std::to_string(now_s + 600 + (i * 7919L) % (3 * 86400)) + ",\"tag\":\"" + r.tag + "\"}";
    }
    return text + "]";
}

struct figures {
    double start_wall, start_cpu, message_wall, message_cpu;
};

// An empty folder for a run's store; answers the path of its Clock.db.
std::string fresh_store(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    return (dir / "Clock.db").string();
}

// A fresh store of the n reminders `make` gives (for the number and the time now); answers its Clock.db.
std::string store_of(int n, const fs::path& dir, const wclk::TClock& clock,
                     wclk::TRemindInfo (*make)(int, std::int64_t)) {
    const std::string data_file = fresh_store(dir);
    const std::int64_t now_s = clock.NowMs() / 1000;
    wclk::TRmdDataList records;
    for (int i = 0; i < n; ++i)
        records.push_back(make(i, now_s));
    wclk::WriteTextFile(wclk::RemindersToText(records), data_file);
    return data_file;
}

figures run(int n, const fs::path& dir) {
    const std::string data_file = fresh_store(dir);
    const wclk::TSystemClock clock;
    const std::int64_t now_s = clock.NowMs() / 1000;
    {
        wclk::TConfigSvc config((dir / "ClockCfg.ini").string(), "");
        wclk::TDataAdmin data(config, clock, data_file);
        data.Init();
        for (int i = 0; i < n; ++i)
            data.AddRecord(reminder(i, now_s));
        data.Save();
    }
    wclk::TClockApp::options o;
    o.paths.ConfigFile = (dir / "ClockCfg.ini").string();
    o.paths.DataFile = data_file;
    o.app_dir = dir.string() + "/";
    o.program_file = (dir / "wen_clock").string();

    figures f{};
    double w = wall_ms(), c = cpu_ms();
    wclk::TClockApp app(o);
    app.Start();
    app.ShowMain();
    settle();
    f.start_wall = wall_ms() - w;
    f.start_cpu = cpu_ms() - c;

    const std::string text = message_of(n, 300, now_s);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    w = wall_ms();
    c = cpu_ms();
    app.core.ReceiveReminders(bytes);
    app.core.SortAndSave();
    settle();
    f.message_wall = wall_ms() - w;
    f.message_cpu = cpu_ms() - c;
    if (app.core.viewer.Items().size() != std::size_t(n) + 300)
        std::fprintf(stderr, "N=%d: the list holds %zu rows\n", n, app.core.viewer.Items().size());
    app.Exit();
    return f;
}

// ---- the account list ----------------------------------------------------------

wclk::TRemindInfo own_account(int i, std::int64_t now_s) {
    wclk::TRemindInfo r = reminder(i, now_s);
    r.act = "玩家" + std::to_string(i) + "(" + std::to_string(10000 + i) + ")";
    return r;
}

struct account_figures {
    double load_ms, fill_ms, duplicate_ms;
};

// The fastest of a few runs: the figures are CPU work, not the machine's load.
template <class F>
double best_ms(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double c = cpu_ms();
        f();
        best = std::min(best, cpu_ms() - c);
    }
    return best;
}

account_figures run_accounts(int n, const fs::path& dir) {
    const wclk::TSystemClock clock;
    const std::string data_file = store_of(n, dir, clock, own_account);
    wclk::TConfigSvc config((dir / "ClockCfg.ini").string(), "");

    account_figures f{};
    std::unique_ptr<wclk::TClockCore> core;
    f.load_ms = best_ms(1, [&] {
        core.reset(new wclk::TClockCore(config, clock, data_file));
        core->LoadData();
    });
    if (core->viewer.Accounts().size() != std::size_t(n) + 1)
        std::fprintf(stderr, "N=%d: %zu accounts listed\n", n, core->viewer.Accounts().size());
    f.fill_ms = best_ms(3, [&] { core->viewer.FillAccounts(); });
    const std::string text = wclk::RemindersToText({core->data.GetAll()[n / 2]});  // held already: a duplicate
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    f.duplicate_ms = best_ms(3, [&] { core->ReceiveReminders(bytes); });
    return f;
}

int run_account_bench(const std::vector<int>& sizes, const fs::path& dir) {
    std::printf("| accounts | start: read and listed, CPU ms | FillAccounts CPU ms | CPU us per account | "
                "a message that adds nothing, CPU ms |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    std::vector<account_figures> all;
    for (int n : sizes) {
        const account_figures f = run_accounts(n, dir);
        all.push_back(f);
        std::printf("| %d | %.1f | %.2f | %.3f | %.3f |\n", n, f.load_ms, f.fill_ms, f.fill_ms * 1000 / n,
                    f.duplicate_ms);
        std::fflush(stdout);
    }
    if (all.size() > 1) {
        // Linear work keeps the cost per account flat: the ratio of the largest store to the smallest is near 1.
        const double grow = double(sizes.back()) / sizes.front();
        std::printf("\n%d / %d accounts: start per account %.2f, FillAccounts per account %.2f, "
                    "a message that adds nothing %.2f (x%.0f the accounts)\n",
                    sizes.back(), sizes.front(), (all.back().load_ms / sizes.back()) / (all.front().load_ms / sizes.front()),
                    (all.back().fill_ms / sizes.back()) / (all.front().fill_ms / sizes.front()),
                    all.back().duplicate_ms / all.front().duplicate_ms, grow);
    }
    fs::remove_all(dir);
    return 0;
}

// ---- reminders deleted together ------------------------------------------------------

// CPU milliseconds of one deletion of every reminder of a store of n, the fastest of three (each on the store as
// a start reads it).
double run_delete(int n, const fs::path& dir) {
    const wclk::TSystemClock clock;
    const std::string data_file = store_of(n, dir, clock, reminder);
    wclk::TConfigSvc config((dir / "ClockCfg.ini").string(), "");
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        wclk::TClockCore core(config, clock, data_file);
        core.LoadData();
        wclk::TDataIndexList ids;
        for (const wclk::TRemindInfo& r : core.data.GetAll())
            ids.push_back(r.id);
        const double c = cpu_ms();
        core.DeleteIds(ids);
        best = std::min(best, cpu_ms() - c);
        if (!core.data.GetAll().empty() || !core.viewer.Items().empty())
            std::fprintf(stderr, "N=%d: %zu records and %zu rows left\n", n, core.data.GetAll().size(),
                         core.viewer.Items().size());
    }
    return best;
}

int run_delete_bench(const std::vector<int>& sizes, const fs::path& dir) {
    std::printf("| reminders deleted together | DeleteIds CPU ms | CPU us per reminder |\n");
    std::printf("|---:|---:|---:|\n");
    std::vector<double> all;
    for (int n : sizes) {
        all.push_back(run_delete(n, dir));
        std::printf("| %d | %.2f | %.3f |\n", n, all.back(), all.back() * 1000 / n);
        std::fflush(stdout);
    }
    if (all.size() > 1) {
        // Linear work keeps the cost per reminder flat: near 1 for the largest store against the smallest.
        std::printf("\n%d / %d reminders: DeleteIds per reminder %.2f (x%.0f the reminders)\n", sizes.back(),
                    sizes.front(), (all.back() / sizes.back()) / (all.front() / sizes.front()),
                    double(sizes.back()) / sizes.front());
    }
    fs::remove_all(dir);
    return 0;
}

// ---- the idle check ------------------------------------------------------------------

struct tick_figures {
    double load_ms, tick_us, float_us;
};

// CPU microseconds of one idle check and of one floating window text on a store of n, the mean of many.
tick_figures run_tick(int n, const fs::path& dir) {
    const wclk::TSystemClock clock;
    const std::string data_file = store_of(n, dir, clock, reminder);
    wclk::TConfigSvc config((dir / "ClockCfg.ini").string(), "");
    tick_figures f{};
    std::unique_ptr<wclk::TClockCore> core;
    f.load_ms = best_ms(1, [&] {
        core.reset(new wclk::TClockCore(config, clock, data_file));
        core->LoadData();
    });
    constexpr int ticks = 200;
    std::size_t busy = 0;
    double c = cpu_ms();
    for (int i = 0; i < ticks; ++i) {
        const wclk::TTickResult r = core->DataTimerTimer();
        busy += r.due.size() + r.removed.size();
    }
    f.tick_us = (cpu_ms() - c) * 1000 / ticks;
    c = cpu_ms();
    std::size_t shown = 0;
    for (int i = 0; i < ticks; ++i)
        shown += core->FloatText(true).label.size();
    f.float_us = (cpu_ms() - c) * 1000 / ticks;
    if (busy != 0 || shown == 0)
        std::fprintf(stderr, "N=%d: %zu reminders due or expired while idle\n", n, busy);
    return f;
}

int run_tick_bench(const std::vector<int>& sizes, const fs::path& dir) {
    std::printf("| reminders | start CPU ms | idle check CPU us | per reminder ns | floating text CPU us |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    for (int n : sizes) {
        const tick_figures f = run_tick(n, dir);
        std::printf("| %d | %.1f | %.1f | %.1f | %.1f |\n", n, f.load_ms, f.tick_us, f.tick_us * 1000 / n, f.float_us);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--tick") {
        std::vector<int> sizes;
        for (int i = 2; i < argc; ++i)
            sizes.push_back(std::atoi(argv[i]));
        if (sizes.empty())
            sizes = {1000, 16000};
        return run_tick_bench(sizes, fs::temp_directory_path() / fs::unique_path("clock-tick-%%%%%%"));
    }
    if (argc > 1 && std::string(argv[1]) == "--delete") {
        std::vector<int> sizes;
        for (int i = 2; i < argc; ++i)
            sizes.push_back(std::atoi(argv[i]));
        if (sizes.empty())
            sizes = {1000, 4000, 16000};
        return run_delete_bench(sizes, fs::temp_directory_path() / fs::unique_path("clock-delete-%%%%%%"));
    }
    if (argc > 1 && std::string(argv[1]) == "--accounts") {
        std::vector<int> sizes;
        for (int i = 2; i < argc; ++i)
            sizes.push_back(std::atoi(argv[i]));
        if (sizes.empty())
            sizes = {1000, 4000, 16000};
        return run_account_bench(sizes, fs::temp_directory_path() / fs::unique_path("clock-accounts-%%%%%%"));
    }
    if (!platform::gui::init()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    platform::set_message_box_service(std::make_shared<platform::recorded_message_boxes>());
    platform::message_loop loop;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {100, 1000, 5000};
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("clock-list-%%%%%%");
    std::printf("| reminders | start wall ms | start CPU ms | CPU us per reminder | 300 more: wall ms | 300 more: CPU ms |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    for (int n : sizes) {
        const figures f = run(n, dir);
        std::printf("| %d | %.0f | %.0f | %.0f | %.0f | %.0f |\n", n, f.start_wall, f.start_cpu, f.start_cpu * 1000 / n,
                    f.message_wall, f.message_cpu);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}
