/*
 * Tests that drive file_cache and local_file through whole exchanges with run_exchange, or call
 * one cache object by hand on its own io_context, then look at the files left below a temporary
 * root. file_fixture makes a file_cache for each exchange through one_cache_kind and finds an
 * entry's paths from the request's file_key below the host's folder. local_fixture makes a
 * local_file whose stg names local.test as its local host, with files placed below the Base64 of
 * the host text. An exchange's upstream_reads and upstream_writes tell whether it was answered
 * here or relayed, and files() shows what was stored.
 */
#include "navi/http/file_cache.h"

#include <gtest/gtest.h>

#include "text/text_utls.h"
#include "navi/http/cache_kinds.h"
#include "navi/http/cache_test_support.h"

namespace http {
namespace {

namespace fs = boost::filesystem;
using test::make_request;
using test::run_exchange;

// A 64-byte head and a 10-byte body, 74 bytes in all, as asserted below; the tests split it at 30,
// 40 and 70 bytes.
const std::string IMAGE = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 10\r\n\r\n0123456789";

struct file_fixture : ::testing::Test {
    file_fixture()
        : kind([this](boost::asio::io_service& ios, request_ptr req, response_ptr resp) {
              // Each exchange gets its own file_cache over the same root, so whatever one exchange
              // leaves for the next goes through the root.
              return cache_ptr(new file_cache(ios, boost::make_shared<wdra::qq_file_cstg>(req, resp), root.wide()));
          }) {}

    static request_ptr get(const std::string& uri, const std::string& host = "res.game.test") {
        return make_request("GET", uri, host);
    }
    fs::path entry(const std::string& uri, const std::string& host = "res.game.test") const {
        // The entry's path without a suffix: the root, then the host text as the folder, then the
        // request's file_key.
        return root.path / host / get(uri, host)->file_key();
    }
    // Appends to the last name (key.cache), not as a new path component.
    static fs::path with(fs::path p, const char* ext) { return p += ext; }
    // Every regular file below the root, relative.
    std::vector<std::string> files() const { return http::test::files_below(root.path); }
    // For tests that call the cache by hand: the object runs on the caller's io_context, outside
    // any exchange.
    boost::shared_ptr<file_cache> cache_for(request_ptr req, response_ptr resp, boost::asio::io_context& ios) {
        return boost::make_shared<file_cache>(ios, boost::make_shared<wdra::qq_file_cstg>(req, resp), root.wide());
    }

    test::temp_dir root;
    test::one_cache_kind kind;
};

TEST_F(file_fixture, EntryNamesLayoutAndAHitWithoutTheUpstream) {
    ASSERT_FALSE(run_exchange(kind, get("/img/a.png?v=1"), IMAGE).ec);
    const fs::path e = entry("/img/a.png?v=1");
    const std::string key = e.filename().string();
    // After a miss only the whole entry and its empty lock file are left; the part was renamed
    // into place.
    EXPECT_EQ((std::vector<std::string>{"res.game.test/" + key + ".cache", "res.game.test/" + key + ".lock"}), files());
    EXPECT_EQ(IMAGE, test::file_text(with(e, ".cache")));
    EXPECT_EQ("", test::file_text(with(e, ".lock")));

    // An empty upstream reply, so every byte the browser gets must come from the stored entry.
    test::exchange_result hit = run_exchange(kind, get("/img/a.png?v=1"), "");
    EXPECT_FALSE(hit.ec);
    EXPECT_EQ(IMAGE, hit.browser);
    EXPECT_EQ(0, hit.upstream_reads);
    EXPECT_EQ(0, hit.upstream_writes);
    // Read in small pieces: the same bytes, the last read carries the end.
    test::exchange_result again = run_exchange(kind, get("/img/a.png?v=1"), "", std::string::npos, 3);
    EXPECT_EQ(IMAGE, again.browser);
}

// A hit has its bytes at once until its last byte is read.
TEST_F(file_fixture, AHitHasBytesAtOnceUntilItsLastRead) {
    ASSERT_FALSE(run_exchange(kind, get("/img/a.png"), IMAGE).ec);
    boost::asio::io_context ios;
    boost::shared_ptr<file_cache> hit = cache_for(get("/img/a.png"), boost::make_shared<response>(), ios);
    ASSERT_TRUE(hit->use_cache());
    ASSERT_EQ(74u, IMAGE.size());
    // 74 bytes read 40 at a time go as 40 then 34, so the entry is expected to stay ready until
    // the second read takes the last byte.
    EXPECT_EQ((std::vector<bool>{true, true, false}), test::ready_while_reading(*hit, ios, 40));
}

TEST_F(file_fixture, AnErrorInMidBodyLeavesOnlyAFailedCopy) {
    // The reply is cut after 70 of its 74 bytes, and the exchange ends with an error.
    test::exchange_result cut = run_exchange(kind, get("/a.png"), IMAGE, IMAGE.size() - 4);
    EXPECT_TRUE(cut.ec);
    const std::string key = entry("/a.png").filename().string();
    // No data file and no part stay under the host; only the lock file remains beside the failed
    // copy.
    EXPECT_EQ((std::vector<std::string>{"faild_cache/" + key + ".cache", "res.game.test/" + key + ".lock"}), files());
    // What had been forwarded before the error.
    const std::string failed = test::file_text(root.path / "faild_cache" / (key + ".cache"));
    EXPECT_LT(failed.size(), IMAGE.size());
    EXPECT_EQ(IMAGE.substr(0, failed.size()), failed);
    EXPECT_EQ(cut.browser, failed);
    // Nothing servable: the next request goes upstream and stores the entry.
    test::exchange_result next = run_exchange(kind, get("/a.png"), IMAGE);
    EXPECT_GT(next.upstream_reads, 0);
    EXPECT_EQ(IMAGE, test::file_text(with(entry("/a.png"), ".cache")));

    // A writer dropped before the reply ended, without an error (a stop).
    {
        // Declared before the writer, so at the closing brace the writer is destroyed first.
        boost::asio::io_context ios;
        response_ptr resp = test::make_response(200, {{CONTENT_TYPE, {"Content-Type", "image/png"}},
                                                      {CONTENT_LENGTH, {"Content-Length", "10"}}});
        boost::shared_ptr<file_cache> writer = cache_for(get("/b.png"), resp, ios);
        ASSERT_TRUE(writer->create_cache());
        // 30 of the 74 bytes, short of the end; the writer then goes away without set_error.
        writer->write(IMAGE.data(), 30);
    }
    // Dropped before the end, the writer leaves neither an entry nor its part.
    EXPECT_FALSE(fs::exists(with(entry("/b.png"), ".cache")));
    EXPECT_FALSE(fs::exists(with(entry("/b.png"), ".cache.part")));
}

TEST_F(file_fixture, OneWriterAtATimeAndNoReaderBeforeTheEntryIsWhole) {
    boost::asio::io_context ios;
    response_ptr resp = test::make_response(200, {{CONTENT_TYPE, {"Content-Type", "image/png"}},
                                                  {CONTENT_LENGTH, {"Content-Length", "10"}}});
    boost::shared_ptr<file_cache> writer = cache_for(get("/a.png"), resp, ios);
    // From here the writer holds the entry's lock.
    ASSERT_TRUE(writer->create_cache());
    // 40 of the 74 bytes: the entry is still only a part.
    writer->write(IMAGE.data(), 40);

    // A second exchange (its own descriptor, as in another process) neither
    // reads nor writes the entry, and leaves the writer's file alone.
    boost::shared_ptr<file_cache> reader = cache_for(get("/a.png"), resp, ios);
    // Neither call blocks on the writer's lock; both answer false at once.
    EXPECT_FALSE(reader->use_cache());
    EXPECT_FALSE(reader->create_cache());
    reader.reset();
    // Dropping the refused exchange leaves the writer's part where it was.
    EXPECT_TRUE(fs::exists(with(entry("/a.png"), ".cache.part")));

    // The last 34 bytes finish the reply, and the part is already renamed when this write returns,
    // as the next lines check straight away.
    writer->write(IMAGE.data() + 40, static_cast<unsigned>(IMAGE.size() - 40));
    EXPECT_EQ(IMAGE, test::file_text(with(entry("/a.png"), ".cache")));
    EXPECT_FALSE(fs::exists(with(entry("/a.png"), ".cache.part")));
    // Complete: readers are served at once, even while the writer object lives.
    EXPECT_TRUE(cache_for(get("/a.png"), resp, ios)->use_cache());
    // A writer that finds the entry after taking the lock stores nothing.
    EXPECT_FALSE(cache_for(get("/a.png"), resp, ios)->create_cache());
}

// Entries stay open between hits: what another process did to the files in
// between is seen at the next hit, and between hits no lock is held.
TEST_F(file_fixture, AnEntryKeptOpenIsNeverServedStale) {
    const std::string OTHER = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 10\r\n\r\nabcdefghij";
    const fs::path e = entry("/a.png");
    // Each hit offers IMAGE upstream, so a miss stores IMAGE again and the count of upstream reads
    // tells a miss from a hit.
    const auto hit = [&] { return run_exchange(kind, get("/a.png"), IMAGE); };
    ASSERT_FALSE(hit().ec);
    // The first call stored the entry; this one must be served from it.
    ASSERT_EQ(0, hit().upstream_reads);

    // Between hits a writer elsewhere takes the lock at once.
    {
        entry_lock other;
        // Released at the closing brace, so the hits below are not blocked by it.
        EXPECT_TRUE(other.try_lock(with(e, ".lock").string(), true, false));
    }
    // Replaced as a writer does (a part renamed into place): the new bytes.
    test::put_file(with(e, ".cache.part"), OTHER);
    // The expected OTHER shows that the next hit reads the file now under the name, not the one
    // opened at the earlier hit.
    fs::rename(with(e, ".cache.part"), with(e, ".cache"));
    test::exchange_result r = hit();
    EXPECT_EQ(OTHER, r.browser);
    EXPECT_EQ(0, r.upstream_reads);
    // Removed: the request goes upstream and stores it again.
    fs::remove(with(e, ".cache"));
    EXPECT_GT(hit().upstream_reads, 0);
    EXPECT_EQ(IMAGE, test::file_text(with(e, ".cache")));
    ASSERT_EQ(0, hit().upstream_reads);
    // The lock file gone: never served.
    fs::remove(with(e, ".lock"));
    EXPECT_GT(hit().upstream_reads, 0);
    // A new lock file that a writer holds: not served either.
    test::put_file(with(e, ".lock"), "");
    // This lock file is not held, so the data file is served again.
    ASSERT_EQ(0, hit().upstream_reads);
    // Removed and made again, so the lock file is a new file, not the one the kept entry used
    // before.
    fs::remove(with(e, ".lock"));
    test::put_file(with(e, ".lock"), "");
    {
        entry_lock writer;
        // Held until the brace: the hit inside must go upstream instead of reading while a writer
        // holds the lock.
        ASSERT_TRUE(writer.try_lock(with(e, ".lock").string(), true, false));
        EXPECT_GT(hit().upstream_reads, 0);
    }
    // With the writer's lock gone, the entry is served again without the upstream.
    EXPECT_EQ(0, hit().upstream_reads);
}

// Two readers of one entry at once in this process share its kept lock; it
// stays held until both are done.
TEST_F(file_fixture, AKeptEntryStaysLockedWhileAnyReaderReads) {
    ASSERT_FALSE(run_exchange(kind, get("/a.png"), IMAGE).ec);
    const std::string lock = with(entry("/a.png"), ".lock").string();
    boost::asio::io_context ios;
    response_ptr resp = test::make_response(200);
    // Two objects for one entry on one io_context, standing for two exchanges in this process.
    boost::shared_ptr<file_cache> first = cache_for(get("/a.png"), resp, ios);
    boost::shared_ptr<file_cache> second = cache_for(get("/a.png"), resp, ios);
    ASSERT_TRUE(first->use_cache());
    ASSERT_TRUE(second->use_cache());
    // Stands for a writer elsewhere; each try answers at once.
    entry_lock writer;
    first.reset();
    // The first reader is gone, but the second still keeps the lock held.
    EXPECT_FALSE(writer.try_lock(lock, true, false));
    // Read to the end: done with the entry.
    std::string got;
    // 74 bytes in 4-byte reads: 18 full reads, then a last one of 2 bytes with eof.
    for (bool end = false; !end;) {
        char buf[4];
        second->read(buf, sizeof buf, [&](io_over_evt evt) {
            got.append(buf, evt.bytes);
            end = evt.ec == boost::asio::error::eof;
        });
        ios.run();
        // run() returns once the handler has run, and the io_context must be restarted before the
        // next read can complete.
        ios.restart();
    }
    EXPECT_EQ(IMAGE, got);
    // Reading to eof let go of the entry, and with it the lock.
    EXPECT_TRUE(writer.try_lock(lock, true, false));
}

TEST_F(file_fixture, PartsOfDeadWritersGoWhenAChainKindIsMadeAndLiveOnesStay) {
    // Three cases: a lock file nobody holds, no lock file at all, and a lock a writer holds with a
    // whole entry beside it.
    const fs::path unlocked = entry("/a.png"), lockless = entry("/b.png"), live = entry("/c.png");
    test::put_file(with(unlocked, ".lock"), "");
    test::put_file(with(unlocked, ".cache.part"), "half");
    test::put_file(with(lockless, ".cache.part"), "half");
    test::put_file(with(live, ".lock"), "");
    test::put_file(with(live, ".cache.part"), "being written");
    test::put_file(with(live, ".cache"), "whole");
    entry_lock writer;
    ASSERT_TRUE(writer.try_lock(with(live, ".lock").string(), true, false));

    // Making the chain kind sweeps the root: both dead writers' parts go, while the live one
    // stays.
    wdra::qq_game_power_caches_ctrl kind(root.wide(), root.wide(), L"");
    // The unlocked entry's lock file outlives its part; the lockless entry leaves nothing.
    std::vector<std::string> left = {"res.game.test/" + live.filename().string() + ".cache",
                                     "res.game.test/" + live.filename().string() + ".cache.part",
                                     "res.game.test/" + live.filename().string() + ".lock",
                                     "res.game.test/" + unlocked.filename().string() + ".lock"};
    // Sorted to compare with files() as a list.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, files());
    writer.unlock();
    // With the writer released, a direct sweep finds one part to remove, the live one, and keeps
    // the whole entry beside it.
    EXPECT_EQ(1, remove_stale_parts(root.wide()));
    EXPECT_FALSE(fs::exists(with(live, ".cache.part")));
    EXPECT_TRUE(fs::exists(with(live, ".cache")));
}

TEST_F(file_fixture, WhatIsNeverServed) {
    // A data file without its lock file.
    test::put_file(with(entry("/nolock.png"), ".cache"), IMAGE);
    EXPECT_GT(run_exchange(kind, get("/nolock.png"), IMAGE).upstream_reads, 0);
    // The part a killed writer left behind; the next writer replaces it.
    test::put_file(with(entry("/killed.png"), ".cache.part"), IMAGE.substr(0, 30));
    test::put_file(with(entry("/killed.png"), ".lock"), "");
    // Its lock is not held, so the part counts as dead: the exchange stores a new entry and no
    // part remains.
    EXPECT_GT(run_exchange(kind, get("/killed.png"), IMAGE).upstream_reads, 0);
    EXPECT_EQ(IMAGE, test::file_text(with(entry("/killed.png"), ".cache")));
    EXPECT_FALSE(fs::exists(with(entry("/killed.png"), ".cache.part")));
    // A folder where the data file would be.
    fs::create_directories(with(entry("/dir.png"), ".cache"));
    test::put_file(with(entry("/dir.png"), ".lock"), "");
    EXPECT_GT(run_exchange(kind, get("/dir.png"), IMAGE).upstream_reads, 0);
}

TEST_F(file_fixture, RepliesForOneUserAreNotSharedOnDisk) {
    // Each reply keeps itself to one user in a different way: a cookie, Private in mixed case
    // inside a list under a lower-case name, or no-store.
    const char* heads[] = {
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nSet-Cookie: s=1\r\nContent-Length: 1\r\n\r\nx",
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\ncache-control: max-age=5, Private\r\nContent-Length: 1\r\n\r\nx",
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: no-store\r\nContent-Length: 1\r\n\r\nx",
    };
    for (const char* reply : heads) {
        test::exchange_result r = run_exchange(kind, get("/p.png"), reply);
        EXPECT_FALSE(r.ec);
        // Relayed byte for byte, with not even a lock file left behind.
        EXPECT_EQ(reply, r.browser);
        EXPECT_TRUE(files().empty()) << reply;
    }
    // The same reply marked public is stored: a data file and a lock file, 2 files.
    EXPECT_FALSE(run_exchange(kind, get("/p.png"),
                              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: public\r\n"
                              "Content-Length: 1\r\n\r\nx")
                     .ec);
    EXPECT_EQ(2u, files().size());
}

TEST_F(file_fixture, HostsThatWouldLeaveTheRootAreRelayedNotCached) {
    // Parent steps, a host named like the failed-copy folder, and backslash separators: each is
    // relayed, and nothing is written.
    for (const char* host : {"..", "../outside", "a/../../outside", "faild_cache", "a\\..\\b"}) {
        test::exchange_result r = run_exchange(kind, get("/a.png", host), IMAGE);
        EXPECT_FALSE(r.ec) << host;
        EXPECT_EQ(IMAGE, r.browser) << host;
        EXPECT_TRUE(files().empty()) << host;
    }
    // Nothing was made beside the root either.
    EXPECT_FALSE(fs::exists(root.path.parent_path() / "outside"));
    // Without a Host there is no key: nothing is shared under an empty one.
    test::exchange_result bare = run_exchange(kind, make_request("GET", "/a.png", ""), IMAGE);
    EXPECT_EQ(IMAGE, bare.browser);
    EXPECT_TRUE(files().empty());
}

// ---- local files

struct local_fixture : ::testing::Test {
    local_fixture()
        : kind([this](boost::asio::io_service& ios, request_ptr req, response_ptr resp) {
              // The stg's domain list names local.test as the local host.
              return cache_ptr(new local_file(
                  ios, boost::make_shared<wdra::navi_local_file_stg>(req, resp, parse_domain_list(L"local.test")),
                  root.wide()));
          }) {}
    fs::path file(const std::string& host, const std::string& path) const {
        // The folder is the Base64 of the whole host text, with the port when the request has one.
        return root.path / base64_encode_text(host) / path;
    }

    test::temp_dir root;
    test::one_cache_kind kind;
};

TEST_F(local_fixture, AnswersWithItsOwnHeadAndTheFileBytes) {
    const std::string body(20000, 'p');
    test::put_file(file("local.test:8080", "img/a.png"), body);
    // The query does not reach the path: /img/a.png?v=3 reads img/a.png below the folder for
    // local.test:8080.
    test::exchange_result r = run_exchange(kind, make_request("GET", "/img/a.png?v=3", "local.test:8080"), "");
    EXPECT_FALSE(r.ec) << r.ec.message();
    // The head is made here: HTTP/1.0, the file's size, and a type taken from the extension.
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 20000\r\nContent-Type: image/x-png\r\n\r\n" + body, r.browser);
    EXPECT_EQ(0, r.upstream_reads);
    EXPECT_EQ(0, r.upstream_writes);
    EXPECT_FALSE(r.resp->find_header(CONNECTION)) << "the browser connection is not kept";

    // A host without a port: a different folder from the one above.
    test::put_file(file("local.test", "empty.txt"), "");
    r = run_exchange(kind, make_request("GET", "/empty.txt", "local.test"), "");
    // An empty file gives a head with Content-Length 0 and no body.
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent-Type: text/plain\r\n\r\n", r.browser);
}

TEST_F(local_fixture, TheLastReadOfTheFileCarriesTheEnd) {
    test::put_file(file("local.test", "a.js"), "abcdef");
    boost::asio::io_context ios;
    // Built by hand so that each read's event can be watched on its own io_context.
    local_file lf(ios,
                  boost::make_shared<wdra::navi_local_file_stg>(make_request("GET", "/a.js", "local.test"),
                                                                test::make_response(0),
                                                                parse_domain_list(L"local.test")),
                  root.wide());
    ASSERT_TRUE(lf.use_cache());
    EXPECT_FALSE(lf.create_cache());
    EXPECT_TRUE(lf.has_ready_bytes());
    std::vector<io_over_evt> evts;
    std::string got;
    char buf[256];
    auto keep = [&](io_over_evt e) {
        evts.push_back(e);
        got.append(buf, e.bytes);
    };
    // The head is 69 bytes and the body 6, 75 in all; the third read brings the last 2 with eof,
    // so the first two bring 73.
    lf.read(buf, sizeof buf, keep);
    ios.run();
    lf.read(buf, 4, keep);
    ios.restart();
    ios.run();
    // The stream has not yet met its end, so bytes still count as ready.
    EXPECT_TRUE(lf.has_ready_bytes());
    lf.read(buf, 4, keep);
    ios.restart();
    ios.run();
    EXPECT_FALSE(lf.has_ready_bytes()) << "the end was read";
    ASSERT_EQ(3u, evts.size());
    EXPECT_FALSE(evts[0].ec);
    EXPECT_FALSE(evts[1].ec);
    EXPECT_EQ(boost::system::error_code(boost::asio::error::eof), evts[2].ec);
    EXPECT_EQ(2u, evts[2].bytes);
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 6\r\nContent-Type: text/javascript\r\n\r\nabcdef", got);
}

// A local host is answered here whatever its path: only other hosts reach
// the upstream.
TEST_F(local_fixture, ALocalHostWithoutTheFileIsANotFoundHereOthersAreRelayed) {
    // A file one level above the root, the target of the two paths that climb out of it.
    test::put_file(root.path.parent_path() / "secret.txt", "secret");
    fs::create_directories(file("local.test", "folder.png"));
    test::put_file(file("other.test", "a.png"), "x");
    // A host whose text begins with local.test but is a different host; its file exists, yet it
    // must be relayed.
    test::put_file(file("local.test.other.test", "a.png"), "x");
    const struct {
        const char* uri;
        const char* host;
        bool local;
    } cases[] = {
        {"/folder.png", "local.test", true},                 // a folder
        {"/missing.png", "local.test", true},                // no file
        {"/../../secret.txt", "local.test", true},           // leaves the root
        {"/x/../../../secret.txt", "local.test", true},
        {"/a.png", "other.test", false},                     // not a local host
        {"/a.png", "local.test.other.test", false},          // holds the name, is another host
    };
    for (const auto& c : cases) {
        test::exchange_result r = run_exchange(kind, make_request("GET", c.uri, c.host), IMAGE);
        EXPECT_FALSE(r.ec) << c.uri << ": " << r.ec.message();
        if (c.local) {
            // A 404 with an empty body, and no byte sent to or read from the upstream.
            EXPECT_EQ("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", r.browser) << c.uri;
            EXPECT_EQ(0, r.upstream_writes) << c.uri;
            EXPECT_EQ(0, r.upstream_reads) << c.uri;
        } else {
            EXPECT_EQ(IMAGE, r.browser) << c.host;
            EXPECT_GT(r.upstream_writes, 0) << c.host;
        }
    }
}

}  // namespace
}  // namespace http
