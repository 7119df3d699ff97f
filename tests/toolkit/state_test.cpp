#include "toolkit/state.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Counter {
    int value = 0;
};

TEST(StateStore, StoresOneValuePerTypeAndReportsWhetherItStored) {
    toolkit::StateStore store;
    EXPECT_EQ(store.try_get<Counter>(), nullptr);
    EXPECT_TRUE(store.manage(Counter{1}));
    EXPECT_FALSE(store.manage(Counter{2}));
    ASSERT_NE(store.try_get<Counter>(), nullptr);
    EXPECT_EQ(store.try_get<Counter>()->value, 1);

    EXPECT_TRUE(store.manage(std::string("other type")));
    EXPECT_EQ(*store.try_get<std::string>(), "other type");
}

TEST(StateStore, LookupsSeeTheSameStoredObject) {
    toolkit::StateStore store;
    ASSERT_TRUE(store.manage(Counter{}));
    store.try_get<Counter>()->value = 7;
    EXPECT_EQ(store.try_get<Counter>()->value, 7);
}

} // namespace
