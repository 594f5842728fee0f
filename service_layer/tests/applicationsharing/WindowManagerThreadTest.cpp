// Sinks connect to a manager and leave it on two threads, one of them sending
// desktop calls in between, while a third thread builds managers and
// connects them: nothing deadlocks, and every replica ends as the last stop
// of its port leaves it, empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "Lockable.h"
#include "ThreadTestSupport.h"
#include "WindowManagerTestSupport.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"

namespace window_manager_thread_test {

using hx::smart_ptr::Ptr;
using service_layer::test::ClientManagerStore;
using Manager = ClientManagerStore::ManagerType;
using Node = ClientManagerStore::NodeType;

struct World {
    ~World() { mSender.DisconnectAll(mSender.GetPort()); }

    void AddAndSelect(const std::string& desktop)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        std::string name = desktop;
        Ptr<Node> root(new Node(&mSender));
        unsigned char flag = 0;
        hx::RGBQUAD colour;
        mSender.HandleRpcAddDesktop(name, root, flag, colour);
        mSender.mRpcAddDesktop.Update(-1, name, root, flag, colour);
        mSender.HandleRpcSelectDesktop(name);
        mSender.mRpcSelectDesktop.Update(-1, name);
    }

    Manager mSender;
    Manager mFirst;
    Manager mSecond;
};

TEST(WindowManagerThreadTest, SinksComeAndGoWhileManagersAreBuilt)
{
    service_layer::test::SteppedLazyDeleteClock clock;
    // Left behind should a thread hang: the threads still use it.
    auto* world = new World;
    world->AddAndSelect("start");
    const uint16_t port = world->mSender.GetPort();
    const bool ended = hx::test::RunBounded({
        [world, port] {
            for (int i = 0; i < 150; ++i) {
                EXPECT_EQ(world->mSender.ConnectSink(port, world->mFirst), hx::NoError);
                world->mSender.DisconnectSink(port, world->mFirst);
            }
        },
        [world, port] {
            for (int i = 0; i < 150; ++i) {
                EXPECT_EQ(world->mSender.ConnectSink(port, world->mSecond), hx::NoError);
                world->AddAndSelect(i % 2 ? "odd" : "even");
                world->mSender.DisconnectSink(port, world->mSecond);
            }
        },
        [world, port] {
            for (int i = 0; i < 60; ++i) {
                auto* built = new Manager;
                EXPECT_EQ(world->mSender.ConnectSink(port, *built), hx::NoError);
                world->mSender.DisconnectSink(port, *built);
                delete built;
            }
        },
    });
    ASSERT_TRUE(ended) << "a thread did not return within the bound";
    EXPECT_TRUE(world->mFirst.mDesktops.empty());
    EXPECT_TRUE(world->mSecond.mDesktops.empty());
    EXPECT_EQ(world->mFirst.mActiveDesktop, "QuorvelInvalidDesktop");
    Manager last;
    ASSERT_EQ(world->mSender.ConnectSink(port, last), hx::NoError);
    EXPECT_TRUE(last.Equals(world->mSender));
    world->mSender.DisconnectSink(port, last);
    delete world;
}

}  // namespace window_manager_thread_test
