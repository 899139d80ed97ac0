// One account change on a large "myqq.json": the store's upsert beside the
// least a change must do.
//
// Writes a file of N accounts, then times M upserts through one account_store
// (each takes the store's turn, reads the file, applies the change, writes,
// syncs and puts the new file in place by an exchange), and M changes made the
// plainest safe way on the same file: read it, parse it with JsonCpp, change
// one account, write a temporary file, sync it, rename it over the file and
// sync the folder. Prints the median milliseconds of each and their ratio.
//
//   account_bench [accounts, default 16000] [changes, default 50]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <jsoncpp/json/json.h>

#include "navi/games/account_store.h"
#include "text/text_utls.h"

namespace {

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

wdra::account_store::info_ptr account(int i, int round) {
    wdra::account_store::info_ptr a(new wdra::account_info);
    a->qq = std::to_wstring(100000 + i);
    a->uid = 1;
    a->pwd = L"cGFzcw==";
    a->name = L"帐号" + std::to_wstring(i) + L"-" + std::to_wstring(round);
    a->headpic = L"http://img.test/" + std::to_wstring(i);
    a->lasttime = 1700000000 + round;
    return a;
}

// The plainest safe change: read, parse, change, write, sync, rename, sync the folder.
void plain_change(const std::string& path, int i, int round) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value root;
    Json::CharReaderBuilder b;
    std::string why;
    std::istringstream is(text.str());
    Json::parseFromStream(b, is, &root, &why);
    for (Json::Value& v : root)
        if (v["qq"].asString() == std::to_string(100000 + i)) {
            v["name"] = "plain" + std::to_string(round);
            v["lasttime"] = 1700000000 + round;
        }
    const std::string out = Json::StyledWriter().write(root);
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    (void)!::write(fd, out.data(), out.size());
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), path.c_str());
    const std::string folder = boost::filesystem::path(path).parent_path().string();
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dfd);
    ::close(dfd);
}

}  // namespace

int main(int argc, char** argv) {
    const int accounts = argc > 1 ? std::atoi(argv[1]) : 16000;
    const int changes = argc > 2 ? std::atoi(argv[2]) : 50;
    const boost::filesystem::path dir = boost::filesystem::temp_directory_path() /
                                        boost::filesystem::unique_path("account_bench-%%%%%%");
    boost::filesystem::create_directories(dir);
    const std::string path = (dir / "myqq.json").string();
    {
        Json::Value all(Json::arrayValue);
        for (int i = 0; i < accounts; ++i) {
            Json::Value v(Json::objectValue);
            v["qq"] = std::to_string(100000 + i);
            v["uid"] = 1;
            v["pwd"] = "cGFzcw==";
            v["name"] = "帐号" + std::to_string(i);
            v["headpic"] = "http://img.test/" + std::to_string(i);
            v["lasttime"] = 1700000000;
            all.append(v);
        }
        std::ofstream(path, std::ios::binary) << Json::StyledWriter().write(all);
    }
    std::vector<double> ours, plain;
    wdra::account_store store(mb_to_wide(path, cp_utf8));
    for (int round = 0; round < changes; ++round) {
        const int i = (round * 7919) % accounts;
        auto at = clock_type::now();
        if (!store.upsert(account(i, round))) {
            std::fprintf(stderr, "upsert %d failed\n", round);
            return 1;
        }
        ours.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - at).count());
        at = clock_type::now();
        plain_change(path, i, round);
        plain.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - at).count());
    }
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
    const double o = median(ours), p = median(plain);
    std::printf("accounts %d, changes %d: upsert %.2f ms, plain change %.2f ms, ratio %.2f\n", accounts, changes, o, p,
                p > 0 ? o / p : 0.0);
    return 0;
}
