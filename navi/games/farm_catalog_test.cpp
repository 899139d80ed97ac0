#include "navi/games/farm_catalog.h"

#include <string>

#include <gtest/gtest.h>

namespace wdra {
namespace {

TEST(SeedCatalog, LookupsAndReloads) {
    seed_catalog catalog;
    EXPECT_EQ(catalog.grow_hours_of(40), 0);  // empty before the first load
    catalog.reload_text(R"({"data":{"b":{"id":40,"name":"玉米","growHours":"10"},"a":{"id":2,"name":"萝卜","growHours":1}}})");
    EXPECT_EQ(catalog.grow_hours_of(40), 10);
    EXPECT_EQ(catalog.name_of(2), L"萝卜");
    EXPECT_EQ(catalog.grow_hours_of(99), 0);
    EXPECT_EQ(catalog.name_of(99), L"");

    // "data" as an array: records kept, the text is the new one.
    catalog.reload_text(R"({"data":[{"id":40,"growHours":3}]})");
    EXPECT_EQ(catalog.grow_hours_of(40), 10);
    EXPECT_EQ(catalog.text(), LR"({"data":[{"id":40,"growHours":3}]})");

    // A text without crop 2 changes crop 40 and leaves crop 2 as it was.
    catalog.reload_text(R"({"data":{"x":{"id":40,"growHours":12}}})");
    EXPECT_EQ(catalog.grow_hours_of(40), 12);
    EXPECT_EQ(catalog.name_of(2), L"萝卜");

    catalog.reload_text("not json");
    EXPECT_EQ(catalog.grow_hours_of(40), 12);
    EXPECT_EQ(catalog.text(), L"not json");

    // Nested past JsonCpp's limit: as unreadable as any other damaged text.
    ASSERT_NO_THROW(catalog.reload_text(std::string(1001, '[') + std::string(1001, ']')));
    EXPECT_EQ(catalog.grow_hours_of(40), 12);
}

TEST(AnimalCatalog, LifeHoursAndAnOutOfRangeNumber) {
    animal_catalog catalog;
    catalog.reload_text(R"({"data":{"a":{"id":1001,"name":"鸡","lifeHours":48,"pic":7},"b":{"id":5,"price":1e20}}})");
    EXPECT_EQ(catalog.life_hours_of(1001), 48);
    EXPECT_EQ(catalog.name_of(1001), L"鸡");
    EXPECT_EQ(catalog.life_hours_of(5), 0);
}

}  // namespace
}  // namespace wdra
