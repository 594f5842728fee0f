// A partner that sends far more window nodes than a tree may hold, in
// lists as long as one list can carry, over the in-memory stack pair to B's
// desktop provider as the client makes it: B keeps its tree within the
// budget, refuses the rest with a log line, and what it holds does not grow
// with what A sends. A's nodes go once they are sent, so that what the
// process holds afterwards is B's.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "LogCapture.h"
#include "ProviderPairTestSupport.h"
#include "providers/DomainAttachment.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/MapPropertyStore.h"
#include "threading/ThreadPool.h"

#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define HX_SANITIZER_HEAP 1
#endif

namespace al::test {
namespace {

using ViewerStore = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording;
using SenderStore = service_layer::WindowTypeStore4Client_w_Paint;
using SenderNode = SenderStore::NodeType;
using service_layer::ReplicaBudget;

constexpr size_t kFullList = SenderNode::ChildList::kMaxCount;

// The heap the process holds; the sanitizers keep their own.
int64_t HeapInUse()
{
#ifdef HX_SANITIZER_HEAP
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

size_t Refusals(const hx::test::LogCapture& log)
{
    size_t refusals = 0;
    for (const std::string& line : log.lines()) {
        refusals += line.find("window nodes as its budget allows") != std::string::npos ? 1 : 0;
    }
    return refusals;
}

class DesktopTransferNodeBudgetTest : public ProviderPairTest {
protected:
    void SetUp() override
    {
        ProviderPairTest::SetUp();
        mViewer.emplace(nullptr, nullptr, varno::Handle(), mViewerSettings);
        ASSERT_EQ(mViewer->AddPeerConnection(*mViewerPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
        ASSERT_EQ(mViewer->SetPropertyAsString("ViewerMode", "SharedMemory"), hx::NoError);
        ASSERT_EQ(mViewer->StartReceiving(), hx::NoError);
        mSender = service_layer::WindowManager::CreateClient_w_Painting(mSenderSettings,
                                                                       sl::SerialDomain::kNoRateLimit);
        ASSERT_TRUE(mSender);
        {
            hx::threading::BasicLock guard(Sender().GetDomainLock());
            mRoot = hx::smart_ptr::Ptr<SenderNode>(new SenderNode(&Sender()));
            hx::Region region(hx::Rect(0, 0, 640, 480));
            mRoot->HandleRpcSetRegion(region);
            std::string name = kDesktop;
            SenderStore::ManagerType::NodePtr root(mRoot);
            unsigned char flag = 0;
            hx::RGBQUAD colour;
            Sender().HandleRpcAddDesktop(name, root, flag, colour);
        }
        ASSERT_EQ(AttachDomain(*mPartnerPeer, ServiceNodeInterface::SEND, *mSender), hx::NoError);
        ASSERT_TRUE(TickUntil([&] { return Received([](const ViewerStore::NodeType*) { return true; }); }));
    }
    void TearDown() override
    {
        if (mSender) {
            DetachDomain(*mPartnerPeer, ServiceNodeInterface::SEND, *mSender);
        }
        mRoot = nullptr;
        mSender = nullptr;
        if (mViewer) {
            mViewer->StopReceiving();
            mViewer->RemovePeerConnection(*mViewerPeer, ServiceNodeInterface::RECEIVE);
        }
        mViewer.reset();
        hx::threading::ThreadPool::ReleaseSingleton();
        ProviderPairTest::TearDown();
    }

    SenderStore::ManagerType& Sender() { return dynamic_cast<SenderStore::ManagerType&>(*mSender); }
    service_layer::WindowManagerRMI<ViewerStore>& Viewer()
    {
        return dynamic_cast<service_layer::WindowManagerRMI<ViewerStore>&>(mViewer->GetWindowManager());
    }
    // Whether the viewer has the desktop and its root passes the check.
    bool Received(const std::function<bool(const ViewerStore::NodeType*)>& check)
    {
        hx::threading::BasicLock guard(Viewer().GetDomainLock());
        const auto root = Viewer().RootOf(kDesktop);
        return root && check(root.get());
    }
    size_t ViewerNodes()
    {
        hx::threading::BasicLock guard(Viewer().GetDomainLock());
        size_t nodes = 0;
        std::function<void(const ViewerStore::NodeType&)> walk = [&](const ViewerStore::NodeType& node) {
            ++nodes;
            for (const auto& child : node.mChildren) {
                walk(*child);
            }
        };
        for (const auto& [name, desktop] : Viewer().mDesktops) {
            walk(*desktop.root);
        }
        return nodes;
    }
    // One list of new nodes under A's root, which A lets go once it is
    // sent; then the root's fill colour behind it, awaited at B.
    bool SendList(size_t count)
    {
        {
            hx::threading::BasicLock guard(Sender().GetDomainLock());
            SenderNode::ChildList children;
            for (size_t n = 0; n < count; ++n) {
                children.push_back(SenderNode::NodePtr(new SenderNode(&Sender())));
            }
            if (mRoot->mRpcAddChilds.Update(-1, children) != hx::NoError) {
                return false;
            }
            ++mMark;
            mRoot->mRpcSetFillColor.Update(-1, mMark);
        }
        return TickUntil(
            [&] { return Received([&](const ViewerStore::NodeType* root) {
                return root->mWindowProperties.mFillColor == mMark;
            }); },
            20000);
    }

    static inline const std::string kDesktop = "desk";
    hx::configuration::MapPropertyStore mViewerSettings;
    hx::configuration::MapPropertyStore mSenderSettings;
    std::optional<ServiceProviderForDesktopTransfer> mViewer;
    service_layer::WindowManager::Result mSender;
    hx::smart_ptr::Ptr<SenderNode> mRoot;
    unsigned int mMark = 0;
};

TEST_F(DesktopTransferNodeBudgetTest, NodesBeyondTheBudgetAreRefusedAndWhatTheViewerHoldsStaysFlat)
{
    const uint64_t limit = Viewer().mReplicaBudget.Limit(ReplicaBudget::kNodes);
    ASSERT_LT(limit, kFullList);
    hx::test::LogCapture log;
    // The root and a list that fills the rest of the budget are held whole.
    ASSERT_TRUE(SendList(static_cast<size_t>(limit) - 1));
    EXPECT_EQ(ViewerNodes(), limit);
    EXPECT_EQ(Viewer().mReplicaBudget.Held(ReplicaBudget::kNodes), limit);
    EXPECT_EQ(Refusals(log), 0u);

    // Full lists beyond it are refused, each with one line, and the tree
    // stays as it was; a second round leaves B holding what it held.
    ASSERT_TRUE(SendList(kFullList));
    const int64_t held = HeapInUse();
    ASSERT_TRUE(SendList(kFullList));
    ASSERT_TRUE(SendList(kFullList));
    EXPECT_EQ(ViewerNodes(), limit);
    EXPECT_EQ(Viewer().mReplicaBudget.Held(ReplicaBudget::kNodes), limit);
    EXPECT_EQ(Refusals(log), 3u);
    EXPECT_LT(HeapInUse() - held, int64_t{1} << 20) << "bytes held after two more lists of " << kFullList << " nodes";
}

}  // namespace
}  // namespace al::test
