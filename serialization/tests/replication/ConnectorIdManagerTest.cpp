#include "replication/ConnectorIdManager.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using sl::ConnectorIdManager;

TEST(ConnectorIdManagerTest, FreshIdsCountUpInBlocks)
{
    ConnectorIdManager ids;
    for (int32_t expected = 0; expected < 10; ++expected) {
        EXPECT_EQ(ids.Take(0), expected);
    }
    EXPECT_EQ(ids.Take(0), 10);
    ASSERT_EQ(ids.mFreeIds.size(), 49u);
    EXPECT_EQ(ids.mFreeIds.front(), 59);
    EXPECT_EQ(ids.mFreeIds.back(), 11);
    for (int32_t expected = 11; expected < 60; ++expected) {
        EXPECT_EQ(ids.Take(0), expected);
    }
    EXPECT_EQ(ids.Take(0), 60);
}

TEST(ConnectorIdManagerTest, ReleasedIdReturnsOnlyAfterItsHoldBack)
{
    ConnectorIdManager ids;
    const int32_t first = ids.Take(100);
    ids.Release(first, 1000);
    EXPECT_NE(ids.Take(1000), first);
    EXPECT_NE(ids.Take(3000), first) << "due at 3000, not before it";
    EXPECT_EQ(ids.Take(3001), first);
    EXPECT_TRUE(ids.mReleasedIds.empty());
}

TEST(ConnectorIdManagerTest, OneReleasedIdPerNewSinkOldestFirst)
{
    ConnectorIdManager ids;
    const int32_t a = ids.Take(0);
    const int32_t b = ids.Take(0);
    ids.Release(b, 0);
    ids.Release(a, 10);
    EXPECT_EQ(ids.Take(5000), b);
    EXPECT_EQ(ids.Take(5000), a);
    EXPECT_EQ(ids.Take(5000), 2) << "then fresh ids again";
}

}  // namespace
