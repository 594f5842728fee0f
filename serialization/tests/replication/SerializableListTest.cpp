#include "replication/SerializableList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <vector>

#include "ErrorID.h"
#include "LogCapture.h"
#include "support/LoopbackDomain.h"
#include "SmartPtr.h"
#include "reflection/Handle.h"
#include "replication/SerialScatterGather.h"

namespace {

using HandleList = sl::SerializableList<std::list<varno::Handle>>;
using ListPtr = hx::smart_ptr::Ptr<HandleList>;
using sl::test::Bytes;

TEST(SerializableListTest, ACountedListOfHandlesTravelsAsCountThenWords)
{
    sl::SerialScatterGather package;
    const ListPtr list(new HandleList({varno::Handle(1, 2), varno::Handle(3, 4)}));
    package << list;
    EXPECT_EQ(Bytes(package), (std::vector<uint8_t>{2, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
    ListPtr read;
    package >> read;
    ASSERT_NE(read, nullptr);
    EXPECT_NE(read, list) << "a new list";
    EXPECT_EQ(*read, *list);
    EXPECT_EQ(package.mError, hx::NoError);
}

TEST(SerializableListTest, AMissingListIsWrittenEmpty)
{
    sl::SerialScatterGather package;
    package << ListPtr();
    EXPECT_EQ(Bytes(package), (std::vector<uint8_t>{0, 0}));
}

TEST(SerializableListTest, ANegativeOrOverlongCountLeavesTheListAsItWas)
{
    const std::vector<std::vector<uint8_t>> cases = {{0xFF, 0xFF}, {3, 0, 1, 0, 0, 0, 2, 0, 0, 0}, {1}};
    for (const auto& bytes : cases) {
        sl::SerialScatterGather package;
        package.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        const ListPtr before(new HandleList({varno::Handle(9, 9)}));
        ListPtr read = before;
        hx::test::LogCapture log;
        package >> read;
        EXPECT_NE(package.mError, hx::NoError);
        EXPECT_EQ(read, before);
        EXPECT_EQ(read->size(), 1u);
        EXPECT_EQ(log.count(), 1);
    }
}

}  // namespace
