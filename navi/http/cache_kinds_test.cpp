/*
 * Tests which cache answers first in each chain that the caches_ctrl kinds build, and what each
 * chain leaves to the upstream. fill_all gives one GET /a.png answer to each cache kind, each with
 * a distinct body. run_exchange then drives one exchange through the chain against the ORIGIN
 * reply and reports what the browser got and how many writes reached the upstream. The body the
 * browser gets shows which source answered. The tests also check the memory capacity each chain
 * sets and that the memory store grows on the server tick.
 */
#include "navi/http/cache_kinds.h"

#include <gtest/gtest.h>

#include "text/text_utls.h"
#include "navi/http/cache_test_support.h"
#include "navi/http/mem_cache.h"
#include "navi/http/server.h"
#include "navi/md5.h"

namespace http {
namespace {

namespace fs = boost::filesystem;
using test::make_request;
using test::run_exchange;

// Each canned reply has its own body ("origin", "file", "mem"), so the browser's text alone shows
// where an answer came from.
const std::string ORIGIN = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 6\r\n\r\norigin";
const std::string FROM_FILE = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 4\r\n\r\nfile";
const std::string FROM_MEM = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nmem";
// The head the local file cache is expected to put before a local file; its Content-Length of 5
// matches the "local" body that fill_all writes.
const std::string LOCAL_HEAD = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Type: image/x-png\r\n\r\n";

struct kinds_fixture : ::testing::Test {
    // One cache of each kind holds an answer for GET /a.png on `host`.
    void fill_all(const std::string& host, const std::string& cookie) {
        request_ptr req = request(host, cookie);
        // The file cache entry lies under the files root, in a folder named after the host, as the
        // request's file_key with ".cache" added.
        test::put_file(files.path / host / (req->file_key() + ".cache"), FROM_FILE);
        test::put_file(files.path / host / (req->file_key() + ".lock"), "");
        mem_entry_ptr e = boost::make_shared<mem_entry>();
        e->bytes.assign(FROM_MEM.begin(), FROM_MEM.end());
        e->status = 200;
        e->complete = true;
        // Keyed by mem_key, which the power chain finds with the same cookie; the forum test
        // re-keys this entry for its own chain.
        mem_cache_store::ins().insert(req->mem_key(), e);
        // The local file lies under the base64 text of the host, then the path without its query,
        // as local_file_stg_base::cache_key builds it.
        test::put_file(locals.path / base64_encode_text(host) / "a.png", "local");
    }
    static request_ptr request(const std::string& host, const std::string& cookie) {
        return make_request("GET", "/a.png", host, {{COOKIE, {"Cookie", cookie}}});
    }

    test::temp_dir files, locals;
};

const std::string NOT_FOUND = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";

TEST_F(kinds_fixture, ThePowerChainAsksLocalFilesThenMemoryThenFiles) {
    const std::string host = "res.power.test", cookie = "uin=power";
    fill_all(host, cookie);
    // The last argument is a "|" separated host list; "res.power.test" matches one entry exactly,
    // so this host counts as local.
    wdra::qq_game_power_caches_ctrl kind(files.wide(), locals.wide(), L"nothing|res.power.test");
    test::exchange_result r = run_exchange(kind, request(host, cookie), ORIGIN);
    EXPECT_EQ(300, mem_cache_capacity) << "set for every chain it builds";
    EXPECT_EQ(LOCAL_HEAD + "local", r.browser);
    // No upstream writes: the answering layer swallowed the request.
    EXPECT_EQ(0, r.upstream_writes);

    // A local host has its local files only: what the other caches hold for it is not asked.
    fs::remove_all(locals.path / base64_encode_text(host));
    r = run_exchange(kind, request(host, cookie), ORIGIN);
    // Still no upstream writes, so the 404 is the chain's own answer, not the origin's.
    EXPECT_EQ(NOT_FOUND, r.browser);
    EXPECT_EQ(0, r.upstream_writes);

    // The local files of this chain follow the game hosts list only; the other hosts ask memory, then files.
    wdra::qq_game_power_caches_ctrl other(files.wide(), locals.wide(), L"elsewhere.test|power.test");
    test::put_file(locals.path / base64_encode_text(host) / "a.png", "local");
    r = run_exchange(other, request(host, cookie), ORIGIN);
    EXPECT_EQ(FROM_MEM, r.browser);
    EXPECT_EQ(0, r.upstream_writes);

    // With the memory entry gone, the file cache is the next to answer.
    mem_cache_store::ins().erase(request(host, cookie)->mem_key());
    r = run_exchange(other, request(host, cookie), ORIGIN);
    EXPECT_EQ(FROM_FILE, r.browser);
    EXPECT_EQ(0, r.upstream_writes);
}

TEST_F(kinds_fixture, TheForumChainAsksInTheSameOrderWithItsOwnKeys) {
    const std::string host = "res.forum.test";
    fill_all(host, "");
    // The forum's memory entries are keyed without the cookie.
    mem_cache_store::ins().erase(request(host, "")->mem_key());
    mem_entry_ptr e = boost::make_shared<mem_entry>();
    e->bytes.assign(FROM_MEM.begin(), FROM_MEM.end());
    e->complete = true;
    // Stored under file_key, the key without the cookie, with no status set; the three different
    // cookies below all find it.
    mem_cache_store::ins().insert(request(host, "")->file_key(), e);

    wdra::bbs_caches_ctrl kind(files.wide(), locals.wide(), L"res.forum.test");
    EXPECT_EQ(LOCAL_HEAD + "local", run_exchange(kind, request(host, "uin=1"), ORIGIN).browser);
    // The forum chain sets its own capacity, 120, where the power chain sets 300.
    EXPECT_EQ(120, mem_cache_capacity);
    wdra::bbs_caches_ctrl other(files.wide(), locals.wide(), L"forum.test");
    EXPECT_EQ(FROM_MEM, run_exchange(other, request(host, "uin=2"), ORIGIN).browser);
    // Once the memory entry is gone, the file cache answers, as in the power chain.
    mem_cache_store::ins().erase(request(host, "")->file_key());
    EXPECT_EQ(FROM_FILE, run_exchange(other, request(host, "uin=3"), ORIGIN).browser);
}

TEST_F(kinds_fixture, ChainsWithoutCachesOnlyServeLocalFiles) {
    const std::string host = "img.plain.test";
    test::put_file(locals.path / base64_encode_text(host) / "a.png", "local");
    wdra::navi_no_caches_ctrl navi(files.wide(), locals.wide(), L"img.plain.test");
    wdra::qqgame_no_caches_ctrl qqgame(files.wide(), locals.wide(), L"img.plain.test");
    // Both kinds are held to the same expectations.
    for (caches_ctrl* kind : std::initializer_list<caches_ctrl*>{&navi, &qqgame}) {
        EXPECT_EQ(LOCAL_HEAD + "local", run_exchange(*kind, request(host, ""), ORIGIN).browser);
        // "store.test" is not in the host list, so the exchange goes to the origin.
        test::exchange_result r = run_exchange(*kind, request("store.test", ""), ORIGIN);
        EXPECT_EQ(ORIGIN, r.browser);
        EXPECT_TRUE(fs::is_empty(files.path)) << "nothing is stored";
        // A repeat exchange still writes upstream, so the first reply was not kept in memory
        // either.
        EXPECT_GT(run_exchange(*kind, request("store.test", ""), ORIGIN).upstream_writes, 0);
    }
}

TEST_F(kinds_fixture, TheMemoryStoreAgesWithTheServerTick) {
    wdra::qq_game_power_caches_ctrl kind(files.wide(), locals.wide(), L"");
    boost::asio::io_context ios;
    // Building one chain's channels is what hooks the memory store to server_tick_signal.
    kind.make_bios(ios, arsync_io_ptr(new test::fake_channel(ios)), arsync_io_ptr(new test::fake_channel(ios)),
                   request("h", ""), test::make_response(0));
    // Removing any entry for the current stamp first lets the tick's addition show as a size
    // increase of exactly one.
    mem_cache_store::ins().erase(stamp_text(std::time(nullptr)));
    const std::size_t before = mem_cache_store::ins().size();
    server_tick_signal();
    EXPECT_EQ(before + 1, mem_cache_store::ins().size());
    EXPECT_EQ(1u, server_tick_signal.num_slots()) << "hooked once however many chains are built";
}

}  // namespace
}  // namespace http
