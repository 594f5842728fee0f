// Window tracking of the capturing manager: one node per window under its
// desktop's root, every handled event told on after the lock, and the
// structural ones counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CapturingManagerFixture.h"
#include "graphic/PixmanRegion.h"
#include "graphic/RegionTestUtil.h"
#include "support/TestSinks.h"

namespace service_layer::test {
namespace {

using hx::Point;
using hx::Rect;
using hx::Region;
using hx::test::BoxesOf;
using Change = hx::windows::TopLevelWindowInfo::WindowChange;
using WindowInfo = hx::windows::TopLevelWindowInfo;

constexpr unsigned int kWindow = 40;

class WindowTrackingTest : public CapturingManagerFixture {
protected:
    void SetUp() override
    {
        CapturingManagerFixture::SetUp();
        mWindow = mList->Put(kWindow, 3, Point(100, 50), Rect(0, 0, 300, 200));
    }

    void Event(uint32_t change, const hx::smart_ptr::Ptr<WindowInfo>& window)
    {
        mManager->OnWindowEvent(static_cast<Change>(change), window);
    }
    size_t Windows() const
    {
        const ManagedNodePtr root = Root("Workspace1");
        return root ? root->mChildren.size() : 0;
    }

    hx::smart_ptr::Ptr<capture_test::TestWindow> mWindow;
};

TEST_F(WindowTrackingTest, TheDecisionTable)
{
    enum State { kInitial, kActive, kPaused };
    struct Case {
        const char* name;
        uint32_t change;
        bool emptyWindow;
        bool hasNode;
        State state;
        bool listed;
        size_t windowsAfter;
        bool toldOn;
        bool counted;
    };
    const Case cases[] = {
        {"empty window", WindowInfo::WindowCreated, true, false, kActive, true, 0, true, true},
        {"replay begins", WindowInfo::WindowEnumBegin, true, false, kActive, true, 0, true, false},
        {"replay ends", WindowInfo::WindowEnumEnd, true, false, kPaused, true, 0, true, false},
        {"destroyed", WindowInfo::WindowDestroyed, false, true, kActive, true, 0, true, true},
        {"destroyed while paused", WindowInfo::WindowDestroyed, false, true, kPaused, true, 0, true, true},
        {"destroyed without node", WindowInfo::WindowDestroyed, false, false, kActive, true, 0, true, true},
        {"created and destroyed", WindowInfo::WindowCreated | WindowInfo::WindowDestroyed, false, true, kActive,
         true, 0, true, true},
        {"created while paused", WindowInfo::WindowCreated, false, false, kPaused, true, 0, false, false},
        {"created", WindowInfo::WindowCreated, false, false, kActive, true, 1, true, true},
        {"created before grabbing", WindowInfo::WindowCreated, false, false, kInitial, true, 1, true, true},
        {"created but gone from the list", WindowInfo::WindowCreated, false, false, kActive, false, 0, true, true},
        {"created again", WindowInfo::WindowCreated, false, true, kActive, true, 1, true, true},
        {"moved while paused", WindowInfo::WindowMoved, false, true, kPaused, true, 1, false, false},
        {"moved without node", WindowInfo::WindowMoved, false, false, kActive, true, 0, true, false},
        {"moved", WindowInfo::WindowMoved, false, true, kActive, true, 1, true, false},
        {"restacked", WindowInfo::WindowZOrderChanged, false, true, kActive, true, 1, true, true},
        {"passed bits", 0x1280, false, true, kActive, true, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        mManager->mGrabbingState =
            c.state == kInitial ? CaptureManager::GRABBING_INITIAL : CaptureManager::GRABBING_ACTIVE;
        if (c.hasNode) {
            Event(WindowInfo::WindowCreated, mWindow);
            ASSERT_EQ(Windows(), 1u);
        }
        if (c.state == kPaused) {
            mManager->mGrabbingState = CaptureManager::GRABBING_PAUSED;
        }
        if (!c.listed) {
            mList->Remove(kWindow);
        }
        mListener.mEvents.clear();
        const int32_t counted = mManager->mWindowEventCount.load();
        Event(c.change, c.emptyWindow ? hx::smart_ptr::Ptr<WindowInfo>() : hx::smart_ptr::Ptr<WindowInfo>(mWindow));
        EXPECT_EQ(Windows(), c.windowsAfter);
        EXPECT_EQ(mListener.Changes(), c.toldOn ? std::vector<uint32_t>{c.change} : std::vector<uint32_t>{});
        if (c.toldOn) {
            EXPECT_EQ(mListener.mEvents[0].window.get(), c.emptyWindow ? nullptr : mWindow.get());
        }
        EXPECT_EQ(mManager->mWindowEventCount.load() - counted, c.counted ? 1 : 0);
        mManager = nullptr;
        mList->Put(kWindow, 3, Point(100, 50), Rect(0, 0, 300, 200));
        mWindow = hx::smart_ptr::Ptr<capture_test::TestWindow>(
            static_cast<capture_test::TestWindow*>(mList->GetWindow(kWindow).get()));
    }
}

TEST_F(WindowTrackingTest, AnUpdateFollowsTheWindowAndItsStacking)
{
    Make();
    mManager->mGrabbingState = CaptureManager::GRABBING_ACTIVE;
    Event(WindowInfo::WindowCreated, mWindow);
    ManagedNode* node = Root("Workspace1")->FindApplicationWindow(kWindow);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->mWindowProperties.mPosition, Point(100, 50));
    mWindow->SetWindowPosition(Point(20, 30));
    mWindow->SetZ(9);
    Event(WindowInfo::WindowMoved | WindowInfo::WindowZOrderChanged, mWindow);
    EXPECT_EQ(node->mWindowProperties.mPosition, Point(20, 30));
    EXPECT_EQ(node->mWindowProperties.mZLevel, 9);

    // The same stacking again sends no order, the move still goes to the
    // node.
    sl::test::RecordingSink sink;
    ASSERT_EQ(mManager->ConnectSink(mManager->GetPort(), sink), hx::NoError);
    sink.Clear();
    mWindow->SetWindowPosition(Point(25, 30));
    Event(WindowInfo::WindowZOrderChanged | WindowInfo::WindowMoved, mWindow);
    EXPECT_EQ(node->mWindowProperties.mPosition, Point(25, 30));
    EXPECT_EQ(sink.Count(), 1u);
    mManager->DisconnectAll(mManager->GetPort());
}

TEST_F(WindowTrackingTest, ADesktopWithoutRootGetsOneFirstForAnyEvent)
{
    platform::SetDisplays(capture_test::kTwoDisplays);
    DisplayDescription::ReleaseSingleton();
    Make();
    mManager->mGrabbingState = CaptureManager::GRABBING_PAUSED;
    mWindow->SetDesktopName("Elsewhere");
    Event(WindowInfo::WindowDestroyed, mWindow);
    const ManagedNodePtr root = Root("Elsewhere");
    ASSERT_TRUE(root);
    EXPECT_EQ(mManager->mDesktops.count("Elsewhere"), 1u);
    EXPECT_TRUE(root->mChildren.empty());
    EXPECT_EQ(static_cast<uint32_t>(root->mWindowProperties.mSystemWindowType), WindowInfo::IS_DESKTOP);
    EXPECT_EQ(root->mWindowProperties.mShowState, WindowNodeInterface::SHOW_CONTENT);
    EXPECT_TRUE(root->mWindowProperties.mColorFilter.IsDisabled());
    // All displays, moved so that the virtual desktop starts at (0, 0).
    hx::test::PixmanRegion expected;
    for (const auto& display : capture_test::kTwoDisplays) {
        expected.AddRect(Rect(static_cast<int32_t>(display.bounds.origin.x) + 1280,
                              static_cast<int32_t>(display.bounds.origin.y),
                              static_cast<int32_t>(display.bounds.origin.x + display.bounds.size.width) + 1280,
                              static_cast<int32_t>(display.bounds.origin.y + display.bounds.size.height)));
    }
    EXPECT_EQ(BoxesOf(root->mWindowProperties.mRegion), expected.Boxes());
}

TEST_F(WindowTrackingTest, AWindowOnTheInvalidDesktopGetsOneNodeOnly)
{
    Make();
    mManager->mGrabbingState = CaptureManager::GRABBING_ACTIVE;
    mWindow->SetDesktopName("QuorvelInvalidDesktop");
    Event(WindowInfo::WindowCreated, mWindow);
    Event(WindowInfo::WindowCreated, mWindow);
    const ManagedNodePtr root = Root("QuorvelInvalidDesktop");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->mChildren.size(), 1u);
    Event(WindowInfo::WindowDestroyed, mWindow);
    EXPECT_TRUE(root->mChildren.empty());
}

TEST_F(WindowTrackingTest, TheListsEventsAreTracked)
{
    Make();
    mManager->mGrabbingState = CaptureManager::GRABBING_ACTIVE;
    const int32_t counted = mManager->mWindowEventCount.load();
    mList->RaiseEmpty(WindowInfo::WindowEnumBegin);
    mList->Raise(WindowInfo::WindowCreated, kWindow);
    mList->RaiseEmpty(WindowInfo::WindowEnumEnd);
    EXPECT_EQ(Windows(), 1u);
    EXPECT_EQ(mListener.Changes(),
              (std::vector<uint32_t>{WindowInfo::WindowEnumBegin, WindowInfo::WindowCreated, WindowInfo::WindowEnumEnd}));
    EXPECT_EQ(mManager->mWindowEventCount.load() - counted, 1);
}

}  // namespace
}  // namespace service_layer::test
