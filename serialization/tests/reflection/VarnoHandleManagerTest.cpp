#include <gtest/gtest.h>

#include <cstdint>

#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"

namespace {

using hx::VarnoHandleManager;
using varno::Handle;

TEST(VarnoHandleManagerTest, StartsUnsetWithCounterOne)
{
    VarnoHandleManager manager;
    EXPECT_EQ(manager.GetId(), 0xFFFFFFFFu);
    EXPECT_EQ(manager.GetOwnHandle(), Handle());
    EXPECT_EQ(manager.PeekCount(), 1u);
    EXPECT_EQ(manager.NewBlockHandle(), Handle(0x7FFFFFF, 1));
}

TEST(VarnoHandleManagerTest, OwnHandleGivesTheIdFromTheLowBitsOfWordOne)
{
    VarnoHandleManager manager;
    manager.SetOwnHandle(Handle(0x01000005, 0xAB123456));
    EXPECT_EQ(manager.GetOwnHandle(), Handle(0x01000005, 0xAB123456));
    EXPECT_EQ(manager.GetId(), 0x123456u);
    EXPECT_EQ(manager.NewBlockHandle(), Handle(0x7123456, 1));
}

TEST(VarnoHandleManagerTest, EveryKindDrawsFromOneCounter)
{
    VarnoHandleManager manager;
    manager.SetId(0x42);
    EXPECT_EQ(manager.NewBlockHandle(), Handle(0x7000042, 1));
    EXPECT_EQ(manager.NewHandle(VarnoHandleManager::kRoom), Handle(0x3000042, 2));
    EXPECT_EQ(manager.NewServicePointHandle(5), Handle(0x4000042, 0x05000003));
    EXPECT_EQ(manager.NewHandle(VarnoHandleManager::kTransfer), Handle(0x5000042, 4));
    EXPECT_EQ(manager.NewBlockHandle(), Handle(0x7000042, 5));
}

TEST(VarnoHandleManagerTest, IdAndCounterKeepTheirLowTwentyFourBits)
{
    VarnoHandleManager manager;
    manager.SetId(0xFF000001);
    while (manager.PeekCount() < 0x1000000) {
        manager.TakeCount();
    }
    EXPECT_EQ(manager.PeekCount(), 0x1000000u);
    EXPECT_EQ(manager.NewBlockHandle(), Handle(0x7000001, 0));
    EXPECT_EQ(manager.NewBlockHandle(), Handle(0x7000001, 1));
}

}  // namespace
