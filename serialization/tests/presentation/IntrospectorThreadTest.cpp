#include "presentation/IntrospectorServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "RPC_Server.h"
#include "ReflectedObjects.h"
#include "time/LayerTimer.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::test::GadgetServer;

// The refresh takes the introspector's lock on the layer-timer thread every
// tick while the test thread changes the server's objects and stops and
// starts the publishing, which kills and arms the refresh.
TEST(IntrospectorThreadTest, PublishingChangesWhileTheRefreshRuns)
{
    hx::LayerTimer timer(1);
    ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), &timer);
    {
        sl::test::TestServer server("node/");
        sl::presentation::IntrospectorServer* introspector = server->GetIntrospector();
        // The event itself may carry 0: a refresh every tick.
        introspector->OnSetUpdatePeriodEvent(0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
            sl::test::AddSubscriber(*introspector, 3);
            introspector->StartPublishing();
            Ptr<GadgetServer> gadget(new GadgetServer("gadget" + std::to_string(round % 4)));
            server.Publish(gadget.get());
            server->RemoveObject(gadget.get());
            sl::test::RemoveSubscriber(*introspector, 3);
            introspector->StopPublishingWhenUnsubscribed();
            std::this_thread::yield();
        }
    }
    hx::LayerTimer::ReleaseSingleton();
}

}  // namespace
