#include "navi/http/mem_store.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace http {
namespace {

typedef std::vector<std::string> keys;

mem_entry_ptr entry(const std::string& bytes = "x") {
    mem_entry_ptr e = boost::make_shared<mem_entry>();
    e->bytes.assign(bytes.begin(), bytes.end());
    return e;
}

TEST(MemStore, StampText) {
    std::tm t{};
    t.tm_year = 110;
    t.tm_mon = 0;
    t.tm_mday = 31;
    t.tm_hour = 8;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    EXPECT_EQ("2010-Jan-31 08:05:09", stamp_text(std::mktime(&t)));
    t.tm_mon = 11;
    t.tm_mday = 1;
    EXPECT_EQ("2010-Dec-01 08:05:09", stamp_text(std::mktime(&t)));
}

TEST(MemStore, MostRecentlyUsedOrderAndEviction) {
    mem_cache_store store(3);
    store.insert("a", entry());
    store.insert("b", entry());
    store.insert("c", entry());
    EXPECT_EQ((keys{"c", "b", "a"}), store.keys());
    // A touching lookup moves the entry to the front; a plain one does not.
    EXPECT_TRUE(store.find("a", true));
    EXPECT_TRUE(store.find("b", false));
    EXPECT_EQ((keys{"a", "c", "b"}), store.keys());
    // One entry leaves per insert, from the back.
    store.insert("d", entry());
    EXPECT_EQ((keys{"d", "a", "c"}), store.keys());
    EXPECT_FALSE(store.find("b", true));
    // Re-inserting a key replaces it at the front.
    store.insert("c", entry("new"));
    EXPECT_EQ((keys{"c", "d", "a"}), store.keys());
    EXPECT_EQ("new", std::string(store.find("c", false)->bytes.data(), 3));
    store.erase("d");
    EXPECT_EQ((keys{"c", "a"}), store.keys());
    EXPECT_EQ(4u, store.bytes());
}

TEST(MemStore, StampsAgeUntouchedEntries) {
    const std::time_t t0 = 1264925109;
    mem_cache_store store(3);
    for (int i = 0; i < 3; ++i)
        store.stamp(t0 + i);
    EXPECT_EQ(3u, store.size());
    EXPECT_FALSE(store.find(stamp_text(t0 + 2), false)) << "a stamp holds no value";
    store.insert("idle", entry());
    store.stamp(t0 + 3);
    store.stamp(t0 + 4);
    EXPECT_TRUE(store.contains("idle"));
    store.stamp(t0 + 5);
    EXPECT_FALSE(store.contains("idle")) << "gone with the third stamp after it";

    // A lookup keeps an entry longer than one made at the same time.
    mem_cache_store four(4);
    four.insert("kept", entry());
    four.insert("idle", entry());
    EXPECT_TRUE(four.find("kept", true));
    four.stamp(t0);
    four.stamp(t0 + 1);
    four.stamp(t0 + 2);
    EXPECT_EQ((keys{stamp_text(t0 + 2), stamp_text(t0 + 1), stamp_text(t0), "kept"}), four.keys());
    four.stamp(t0 + 2);  // the same second replaces itself and ages nothing
    EXPECT_TRUE(four.contains("kept"));
    four.stamp(t0 + 3);
    EXPECT_FALSE(four.contains("kept"));
}

TEST(MemStore, ByteLimits) {
    mem_cache_store store(100, 8, 20);
    mem_entry_ptr a = entry(""), b = entry(""), c = entry("");
    store.insert("a", a);
    EXPECT_TRUE(store.append("a", a, "12345678", 8));
    EXPECT_FALSE(store.append("a", a, "9", 1)) << "the entry would pass its limit";
    EXPECT_FALSE(store.contains("a"));
    EXPECT_EQ(0u, store.bytes());

    store.insert("a", a = entry(""));
    store.insert("b", b);
    store.insert("c", c);
    EXPECT_TRUE(store.append("a", a, "12345678", 8));
    EXPECT_TRUE(store.append("b", b, "12345678", 8));
    // c needs room: the least recently used entry other than c leaves.
    EXPECT_TRUE(store.append("c", c, "12345678", 8));
    EXPECT_EQ((keys{"c", "b"}), store.keys());
    EXPECT_EQ(16u, store.bytes());
    // An entry no longer in the store, or replaced, takes no more bytes.
    EXPECT_FALSE(store.append("a", a, "1", 1));
    store.insert("b", entry(""));
    EXPECT_FALSE(store.append("b", b, "1", 1));
    EXPECT_EQ(8u, store.bytes());
    // erase_if only takes out the entry it is given.
    store.erase_if("c", b);
    EXPECT_TRUE(store.contains("c"));
    store.erase_if("c", c);
    EXPECT_FALSE(store.contains("c"));
    EXPECT_EQ(0u, store.bytes());
}

}  // namespace
}  // namespace http
