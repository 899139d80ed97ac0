// Captured farm replies saved per second on one worker.
//
// Builds distinct gzip replies of each captured kind (so no save is skipped as a
// repeat of the last one), then runs their save tasks one after another on this
// thread, as one executor worker would, into a fresh account folder.  Prints one
// line per kind: saves per second, and the reply sizes (gzip / plain bytes).
//
//   farm_bench [replies per kind, default 300]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "navi/games/catch_rules.h"
#include "navi/games/farm_catalog.h"
#include "navi/games/farm_fixture.h"
#include "navi/games/reply_decode.h"

namespace {

using wdra::qqfarm_data_svc;

// Each kind pairs a captured request target and host with a body builder, which gives the plain
// reply text for reply number i at time now, and a factory, which wraps one exchange in that
// kind's save task.
struct kind {
    const char* name;
    const char* host;
    const char* target;
    std::string (*body)(int i, long long now);
    boost::shared_ptr<wdra::task> (*make)(const farm_test::exchange&);
};

// Builds a Task from the exchange's request and response, so that each kind of task can sit in the
// kinds table through one function pointer type.
template <class Task>
boost::shared_ptr<wdra::task> make_task(const farm_test::exchange& ex) {
    return boost::shared_ptr<wdra::task>(new Task(ex.request, ex.response));
}

// Sixty friends. The money field carries i, so reply i differs from every other reply of this kind
// while its size stays nearly the same.
std::string friends(int i, long long) {
    std::string s = "[";
    for (int f = 0; f < 60; ++f) {
        s += f ? "," : "";
        s += "{\"uId\":" + std::to_string(5000 + f) + ",\"uin\":\"" + std::to_string(100000 + f) +
             "\",\"userName\":\"好友" + std::to_string(f) + "\",\"headPic\":\"http://img.test/" + std::to_string(f) +
             ".jpg\",\"yellowlevel\":2,\"yellowstatus\":1,\"money\":" + std::to_string(i) + ",\"exp\":" +
             std::to_string(f * 10) + "}";
    }
    return s + "]";
}

// Eighteen plots. The field a cycles through 2 to 7, f through (i + p) % 3, and q is now - 600 -
// i. For i = 1 and p = 0 that gives a = 2, f = 1 and q = now - 601.
std::string farmland(int i, long long now) {
    std::string s = "{\"user\":{\"uId\":1001,\"uinLogin\":10001},\"dog\":{\"dogId\":1,\"isHungry\":0},\"farmlandStatus\":[";
    for (int p = 0; p < 18; ++p) {
        s += p ? "," : "";
        s += "{\"a\":" + std::to_string(2 + p % 6) + ",\"b\":2,\"f\":" + std::to_string((i + p) % 3) +
             ",\"g\":0,\"h\":1,\"q\":" + std::to_string(now - 600 - i) +
             ",\"k\":20,\"l\":10,\"m\":20,\"i\":100,\"j\":1,\"bitmap\":0,\"pId\":0}";
    }
    return s + "]}";
}

// Twelve animals, bought an hour apart counting back from now. The animalFood field carries i to
// keep each reply distinct.
std::string animals(int i, long long now) {
    std::string s = "{\"user\":{\"uId\":2003},\"animalFood\":" + std::to_string(i) +
                    ",\"serverTime\":{\"time\":" + std::to_string(now) + "},\"animal\":[";
    for (int a = 0; a < 12; ++a) {
        s += a ? "," : "";
        s += "{\"buyTime\":" + std::to_string(now - 3600 * a) + ",\"cId\":1001,\"growTime\":600,\"growTimeNext\":300,"
             "\"hungry\":0,\"serial\":" + std::to_string(a) + ",\"status\":2,\"statusNext\":3,\"totalCome\":0}";
    }
    return s + "]}";
}

// One status entry per friend uin. The field "1" holds now - 60 - i, so a later reply carries an
// earlier time.
std::string farm_status(int i, long long now) {
    std::string s = "{\"status\":{";
    for (int f = 0; f < 60; ++f) {
        s += f ? "," : "";
        s += "\"" + std::to_string(100000 + f) + "\":{\"1\":" + std::to_string(now - 60 - i) + ",\"2\":1}";
    }
    return s + "}}";
}

// One flag per friend uId. The field b alternates with f + i and g carries i.
std::string pasture_status(int i, long long now) {
    std::string s = "{\"serverTime\":" + std::to_string(now) + ",\"msg\":\"success\",\"userFlag\":{";
    for (int f = 0; f < 60; ++f) {
        s += f ? "," : "";
        s += "\"" + std::to_string(5000 + f) + "\":{\"b\":" + std::to_string((f + i) % 2) + ",\"p\":0,\"g\":" +
             std::to_string(i) + ",\"t\":1}";
    }
    return s + "}}";
}

// Joins a request line, a Host header and a form body with a 200 response under a gzip
// Content-Encoding header, then passes the plain body to farm_test::make_exchange.
farm_test::exchange exchange_of(const kind& k, const std::string& body) {
    return farm_test::make_exchange(std::string("POST ") + k.target + " HTTP/1.1\nHost: " + k.host +
                                    "\n\nuinY=10001\n=== response ===\nHTTP/1.1 200 OK\nContent-Encoding: gzip\n\n" +
                                    body);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    const long long now = wdra::unix_now();
    farm_test::temp_dir dir;
    qqfarm_data_svc::install(dir.env());
    // The catalog gives grow hours to seed ids 2 and 3 only. The farmland field a cycles from 2 to
    // 7, so two plots in every six use seeds the catalog knows.
    wdra::seed_catalog::ins().reload_text(R"({"data":{"a":{"id":2,"growHours":1},"b":{"id":3,"growHours":4}}})");

    const kind kinds[] = {
        {"friend list", "nc.qzone.qq.com", "/cgi-bin/cgi_farm_getFriendList?mod=friend", friends,
         make_task<wdra::save_friends_task>},
        {"farmland", "nc.qzone.qq.com", "/cgi-bin/cgi_farm_index?mod=user&act=run", farmland,
         make_task<wdra::save_farmland_task>},
        {"pasture", "mc.qzone.qq.com", "/cgi-bin/cgi_enter", animals, make_task<wdra::save_animals_task>},
        {"farm status", "nc.qzone.qq.com", "/cgi-bin/cgi_farm_getstatus_filter?cmd=1", farm_status,
         make_task<wdra::save_farmstatus_filter_task>},
        {"pasture status", "mc.qzone.qq.com", "/cgi-bin/cgi_get_Exp", pasture_status,
         make_task<wdra::save_pasturestatus_filter_task>},
    };
    std::printf("farm_bench: %d replies per kind, one worker, files in %s\n", count, dir.narrow().c_str());
    double all_seconds = 0;
    int all_saves = 0;
    for (const kind& k : kinds) {
        std::vector<boost::shared_ptr<wdra::task>> tasks;
        // The sizes are measured on reply 0 alone and printed as typical of the kind.
        const std::string sample = k.body(0, now);
        const std::size_t packed = farm_test::gzip_text(sample).size();
        // Every exchange and task is built before the clock starts, so only execute is timed.
        for (int i = 0; i < count; ++i)
            tasks.push_back(k.make(exchange_of(k, k.body(i, now))));
        const auto start = std::chrono::steady_clock::now();
        for (const auto& t : tasks)
            t->execute(nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        all_seconds += seconds;
        all_saves += count;
        std::printf("%-15s %8.0f saves/s  (reply %zu bytes gzip, %zu plain)\n", k.name, count / seconds, packed,
                    sample.size());
    }
    // The combined rate is total saves over total seconds. For example, five kinds of 300 saves in
    // 1.5 s print 1000.
    std::printf("%-15s %8.0f saves/s\n", "all kinds", all_saves / all_seconds);
    // Installs an empty environment after the runs, while the temporary folder from the start of
    // main is still in scope.
    qqfarm_data_svc::install(boost::shared_ptr<wdra::farm_env>());
    return 0;
}
