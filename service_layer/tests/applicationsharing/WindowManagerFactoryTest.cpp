// The window-manager factories: each makes its store's manager; the
// capturing ones start their work threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "../flash/FrameRecordingMovie.h"
#include "EmfContentTestSupport.h"
#include "LogCapture.h"
#include "time/SteppedLayerTimer.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/MapPropertyStore.h"

namespace service_layer::test {
namespace {

TEST(WindowManagerFactoryTest, EachFactoryMakesItsStoresManager)
{
    struct Case {
        WindowManager::Result (*factory)(hx::configuration::PropertyStoreInterface&, uint32_t);
        uint64_t typeId;
        hx::ErrorID painting;
        bool capturing;
        bool recording;
    };
    // The capturing managers' timers run on the test's thread.
    hx::test::SteppedLayerTimer timer;
    timer.Step(1);
    const Case cases[] = {
        {&WindowManager::CreateClient_w_Painting, WindowTypeStore4Client_w_Paint::kManagerTypeId, hx::NoError, false,
         false},
        {&WindowManager::CreateClient_w_Capturing, WindowTypeStore4Client_w_Capturing::kManagerTypeId,
         hx::dl_ServiceNotSupported, true, false},
        {&WindowManager::CreateClient_w_Recording, WindowTypeStore4Client_w_Recording::kManagerTypeId,
         hx::dl_ServiceNotSupported, false, true},
        {&WindowManager::CreateClient_w_Painting_Capturing, WindowTypeStore4Client_w_Paint_Capturing::kManagerTypeId,
         hx::NoError, true, false},
        {&WindowManager::CreateClient_w_Painting_Recording, WindowTypeStore4Client_w_Paint_Recording::kManagerTypeId,
         hx::NoError, false, true},
        {&WindowManager::CreateClient_w_Painting_Capturing_Recording,
         WindowTypeStore4Client_w_Paint_Capturing_Recording::kManagerTypeId, hx::NoError, true, true},
    };
    for (const Case& c : cases) {
        hx::configuration::MapPropertyStore settings;
        for (const uint32_t rate : {sl::SerialDomain::kNoRateLimit, uint32_t{64000}}) {
            const WindowManager::Result made = c.factory(settings, rate);
            ASSERT_TRUE(made);
            EXPECT_EQ(made->GetTypeId(), c.typeId);
            EXPECT_EQ(made->HasPaintingAbilities(), c.painting);
            EXPECT_EQ(made->HasCapturingAbilities(), c.capturing);
            EXPECT_EQ(made->HasRecordingAbilities(), c.recording);
            EXPECT_FALSE(made->IsGrabbing());
            EXPECT_EQ(made->GetOutgoingBandwidth().first, rate == sl::SerialDomain::kNoRateLimit ? 1000000u : rate);
            if (c.recording) {
                EXPECT_TRUE(made->IsRecordingStopped());
                hx::smart_ptr::Ptr<FrameRecordingMovie> movie(new FrameRecordingMovie);
                EXPECT_EQ(made->StartRecording(movie, "sw0"), hx::NoError);
                EXPECT_EQ(made->StopRecording(), hx::NoError);
            }
        }
    }
}

// The client's own viewer, whichever way a peer's nodes come: with its
// first package, in lists of children, lists hung under each other. The
// tree never holds more than the budget, and every node it holds is counted.
TEST(WindowManagerFactoryTest, TheClientsViewerHoldsNoUncountedNodeWhicheverWayTheyCome)
{
    using Store = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording;
    using Sender = EmfSender<PaintingEmfStore>;
    using Node = Sender::Node;
    constexpr uint64_t kLimit = 50;
    const auto nodesOf = [](service_layer::WindowManagerInterface& viewer) {
        size_t nodes = 0;
        std::function<void(const Store::NodeType&)> walk = [&](const Store::NodeType& node) {
            ++nodes;
            for (const auto& child : node.mChildren) {
                walk(*child);
            }
        };
        for (const auto& [name, desktop] : dynamic_cast<service_layer::WindowManagerRMI<Store>&>(viewer).mDesktops) {
            walk(*desktop.root);
        }
        return nodes;
    };
    const auto list = [](Sender& sender, int count) {
        Node::ChildList children;
        for (int n = 0; n < count; ++n) {
            hx::smart_ptr::Ptr<Node> child(new Node(&sender.mManager));
            hx::Region region(hx::Rect(0, 0, 8, 8));
            child->HandleRpcSetRegion(region);
            children.push_back(Node::NodePtr(child));
        }
        return children;
    };
    // The viewer's paint tick is the test's, and goes with it.
    hx::test::SteppedLayerTimer timer;
    timer.Step(1);
    enum class Way { kFirstPackage, kLists, kNestedLists };
    for (const Way way : {Way::kFirstPackage, Way::kLists, Way::kNestedLists}) {
        SCOPED_TRACE(static_cast<int>(way));
        hx::configuration::MapPropertyStore settings;
        const service_layer::WindowManager::Result viewer =
            service_layer::WindowManager::CreateClient_w_Painting_Capturing_Recording(settings,
                                                                                      sl::SerialDomain::kNoRateLimit);
        viewer->mReplicaBudget.SetLimit(service_layer::ReplicaBudget::kNodes, kLimit);
        Sender sender;
        hx::test::LogCapture log;
        if (way == Way::kFirstPackage) {
            Node::ChildList children = list(sender, 200);
            sender.mRoot->HandleRpcAddChilds(children);
        }
        ASSERT_EQ(sender.Connect(*viewer), hx::NoError);
        Node::NodePtr parent = sender.mRoot;
        for (int round = 0; way != Way::kFirstPackage && round < 6; ++round) {
            Node::ChildList children = list(sender, way == Way::kLists ? 20 : 15);
            parent->mRpcAddChilds.Update(-1, children);
            if (way == Way::kNestedLists) {
                parent->HandleRpcAddChilds(children);
                parent = children.back();
            }
            EXPECT_LE(nodesOf(*viewer), kLimit) << round;
            EXPECT_EQ(nodesOf(*viewer), viewer->mReplicaBudget.Held(service_layer::ReplicaBudget::kNodes)) << round;
        }
        EXPECT_LE(nodesOf(*viewer), kLimit);
        EXPECT_EQ(nodesOf(*viewer), viewer->mReplicaBudget.Held(service_layer::ReplicaBudget::kNodes));
        size_t refusals = 0;
        for (const std::string& line : log.lines()) {
            refusals += line.find("window nodes as its budget allows") != std::string::npos ? 1 : 0;
        }
        EXPECT_GE(refusals, 1u);
        sender.Disconnect(*viewer);
    }
}

}  // namespace
}  // namespace service_layer::test
