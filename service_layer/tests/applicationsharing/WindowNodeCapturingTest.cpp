#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "CapturingTestSupport.h"
#include "graphic/PixmanRegion.h"
#include "graphic/RegionTestUtil.h"
#include "capture/TopLevelWindowInfoList.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/ExportInterface.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace service_layer::test {
namespace {

using hx::Point;
using hx::Rect;
using hx::Region;
using hx::test::BoxesOf;
using CallLines = std::vector<std::string>;
using Node = CaptureNode;

constexpr auto kWindow = Node::SOURCE_WINDOW;
constexpr auto kContent = Node::SOURCE_CONTENT;
constexpr auto kInterface = Node::SOURCE_INTERFACE;

void AdoptCaptureChild(Node& parent, const CaptureNodePtr& child)
{
    CaptureNodePtr added = child;
    parent.HandleRpcAddChild(added);
}

void SetNodeTransparency(Node& node, int16_t level)
{
    hx::ColorFilter filter;
    filter.offset[3] = level;
    filter.hasOffset = level != 0;
    node.HandleRpcSetColorFilter(filter);
}

// The geometry pass as the capturing manager starts it on a root.
void CaptureGeometryPass(Node& root, bool visible = true)
{
    const auto& p = root.mWindowProperties;
    Region covered;
    root.UpdateCapturingRegion(p.mPosition, p.mRegion, covered, p.mRegion, 0, hx::ColorFilter(), visible);
}

// pixman's answer: box minus the covering boxes, within the desktop, made
// relative to origin.
std::vector<Rect> ExpectedCaptureBoxes(const Rect& box, const std::vector<Rect>& above, const Rect& desktop, const Point& origin)
{
    hx::test::PixmanRegion region;
    region.AddRect(box);
    for (const Rect& r : above) {
        hx::test::PixmanRegion cut;
        cut.AddRect(r);
        pixman_region32_subtract(region.get(), region.get(), cut.get());
    }
    hx::test::PixmanRegion clip;
    clip.AddRect(desktop);
    pixman_region32_intersect(region.get(), region.get(), clip.get());
    pixman_region32_translate(region.get(), -origin.x, -origin.y);
    return region.Boxes();
}

// A sending tree whose root a replica already holds: the calls of the
// root and of the nodes added to it reach the replica, and both sides log
// into one list.
class NodeCapturingTest : public ::testing::Test {
protected:
    NodeCapturingTest()
    {
        CallLog().clear();
        mSender.mRoot = new Node(&mSender);
        EXPECT_EQ(mSender.ConnectSink(mSender.GetPort(), mReceiver), hx::NoError);
        CallLog().clear();
    }
    ~NodeCapturingTest() override
    {
        mSender.DisconnectAll(mSender.GetPort());
        CallLog().clear();
    }

    Node& Root() { return *mSender.mRoot; }

    // A visible record bound to a collector: the layout marks count.
    void ConnectRoot()
    {
        Root().ConnectCapturingEvents(mManagerRecord, &mCapturer);
        Root().mCaptureExport.mVisible = true;
    }

    // The capturer outlives the nodes that registered with it.
    RecordingCapturer mCapturer;
    ExportInterface::ChangeCollector mCollector;
    ExportInterface::SaveCounter mCounter{0};
    ExportInterface mManagerRecord{&mCollector, &mCounter, 0};
    NodeTreeDomain<CaptureNodeStore> mSender;
    NodeTreeDomain<ReplicaNodeStore> mReceiver;
};

TEST_F(NodeCapturingTest, VotesDecideTheShowState)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, WindowNodeInterface::SHOW_STATE>> requests;
        int32_t expected;
    };
    const Case cases[] = {
        {"no votes", {}, WindowNodeInterface::SHOW_CONTENT},
        {"interface shape over content hide",
         {{kContent, WindowNodeInterface::HIDDEN}, {kInterface, WindowNodeInterface::SHOW_SHAPE}},
         WindowNodeInterface::SHOW_SHAPE},
        {"interface content under content hide",
         {{kContent, WindowNodeInterface::HIDDEN}, {kInterface, WindowNodeInterface::SHOW_CONTENT}},
         WindowNodeInterface::HIDDEN},
        {"window shape alone hides", {{kWindow, WindowNodeInterface::SHOW_SHAPE}}, WindowNodeInterface::HIDDEN},
        {"interface hide beats content shape",
         {{kContent, WindowNodeInterface::SHOW_SHAPE}, {kInterface, WindowNodeInterface::HIDDEN}},
         WindowNodeInterface::HIDDEN},
        {"content shape with interface content",
         {{kContent, WindowNodeInterface::SHOW_SHAPE}, {kInterface, WindowNodeInterface::SHOW_CONTENT}},
         WindowNodeInterface::SHOW_SHAPE},
        {"all content", {{kWindow, WindowNodeInterface::SHOW_CONTENT}, {kInterface, WindowNodeInterface::SHOW_CONTENT}},
         WindowNodeInterface::SHOW_CONTENT},
    };
    for (const Case& c : cases) {
        Node node(&mSender);
        for (const auto& [source, state] : c.requests) {
            node.RequestShowState(static_cast<Node::PROPERTY_SOURCE>(source), state);
        }
        node.SynchronizeShowState();
        EXPECT_EQ(node.mWindowProperties.mShowState, c.expected) << c.name;
    }
}

TEST_F(NodeCapturingTest, ShowingTheContentSendsItsFillColourBeforeTheState)
{
    Root().mContentFillColor = 0x00112233;
    Root().RequestShowState(kContent, WindowNodeInterface::HIDDEN);
    Root().RequestShowState(kInterface, WindowNodeInterface::SHOW_CONTENT);
    EXPECT_EQ(Root().mWindowProperties.mShowState, WindowNodeInterface::HIDDEN);
    EXPECT_TRUE(CallLog().empty());
    Root().RequestShowState(kContent, WindowNodeInterface::SHOW_CONTENT);
    EXPECT_EQ(CallLog(), (CallLines{"local SetFillColor 112233", "sent SetFillColor 112233", "local SetShowState 0",
                              "sent SetShowState 0"}));
}

TEST_F(NodeCapturingTest, HidingSendsOnlyTheStateAndARepeatSendsNothing)
{
    Root().RequestShowState(kInterface, WindowNodeInterface::SHOW_SHAPE);
    CallLog().clear();
    Root().mHideRequests = kInterface;
    Root().mShapeRequests = 0;
    EXPECT_TRUE(Root().SynchronizeShowState());
    EXPECT_EQ(CallLog(), (CallLines{"local SetShowState 2", "sent SetShowState 2"}));
    CallLog().clear();
    EXPECT_FALSE(Root().SynchronizeShowState());
    EXPECT_TRUE(CallLog().empty());
}

TEST_F(NodeCapturingTest, TrackingNeedsEveryVoteAndBringsAContent)
{
    Root().mCaptureWindowInfo.mSystemWindowHandle = 7;
    ConnectRoot();
    Root().TrackContent(false, kInterface);
    Root().TrackContent(true, kWindow);
    EXPECT_FALSE(Root().IsTracking());
    EXPECT_TRUE(mCapturer.mCalls.empty());
    EXPECT_TRUE(CallLog().empty());
    Root().TrackContent(true, kInterface);
    EXPECT_TRUE(Root().IsTracking());
    EXPECT_EQ(mCapturer.mCalls, (CallLines{"register 7"}));
    ASSERT_TRUE(Root().mWindowProperties.mContent);
    EXPECT_EQ(CallLog(), (CallLines{"local SetContent content", "sent SetContent content"}));
}

TEST_F(NodeCapturingTest, StoppingTrackingKeepsTheContentAndDropsPendingChanges)
{
    Root().mCaptureWindowInfo.mSystemWindowHandle = 7;
    ConnectRoot();
    Root().TrackContent(true, kWindow);
    const Node::ContentPtr content = Root().mWindowProperties.mContent;
    Root().mChangedRegion = Region(Rect(0, 0, 5, 5));
    CallLog().clear();
    Root().TrackContent(false, kWindow);
    EXPECT_EQ(Root().mWindowProperties.mContent, content);
    EXPECT_TRUE(Root().mChangedRegion.IsEmpty());
    EXPECT_EQ(mCapturer.mCalls, (CallLines{"register 7", "reset 7"}));
    EXPECT_TRUE(CallLog().empty());
}

TEST_F(NodeCapturingTest, ShowingContentOfAMetafileKeepsTrackingOff)
{
    Root().mMetafile = new hx::Emf();
    Root().TrackContent(true, kWindow);
    Root().CapShowContent(true);
    EXPECT_FALSE(Root().IsTracking());
    Root().mMetafile = nullptr;
    Root().CapShowContent(true);
    EXPECT_TRUE(Root().IsTracking());
}

TEST_F(NodeCapturingTest, ResetContentStartsTheChildrenFirstAndSendsNoClear)
{
    CaptureNodePtr child = MakeCaptureWindow<Node>(&mSender, 2, Rect(0, 0, 10, 10));
    Root().AddChild(child);
    Root().TrackContent(true, kWindow);
    child->TrackContent(true, kWindow);
    ASSERT_TRUE(Root().mWindowProperties.mContent);
    ASSERT_TRUE(child->mWindowProperties.mContent);
    CallLog().clear();
    Root().ResetContent();
    // Tracking stays on, so no new content comes before the capture thread
    // finds changes; the show state goes down and up with the content vote.
    EXPECT_FALSE(Root().mWindowProperties.mContent);
    EXPECT_FALSE(child->mWindowProperties.mContent);
    for (const std::string& line : CallLog()) {
        EXPECT_EQ(line.find("ClearContent"), std::string::npos) << line;
        EXPECT_EQ(line.find("SetContent"), std::string::npos) << line;
    }
    EXPECT_TRUE(Root().IsTracking());
}

TEST_F(NodeCapturingTest, SendersApplyThenSendAndMarkTheLayout)
{
    ConnectRoot();
    struct Case {
        const char* name;
        void (*run)(Node&);
        CallLines expected;
    };
    const Case cases[] = {
        {"move to the same place", [](Node& n) { n.Move(n.mWindowProperties.mPosition); },
         CallLines{"local Move 0,0", "sent Move 0,0"}},
        {"colour filter", [](Node& n) {
             hx::ColorFilter f;
             f.offset[3] = 40;
             f.hasOffset = true;
             n.SetColorFilter(f);
         },
         CallLines{"local SetColorFilter 0,0,0,40", "sent SetColorFilter 0,0,0,40"}},
        {"content on a node without one", [](Node& n) { n.SetContent(Node::ContentPtr(new CaptureNodeStore::BmpContentType(n.mDomain))); },
         CallLines{"local SetContent content", "sent SetContent content"}},
    };
    for (const Case& c : cases) {
        CallLog().clear();
        const int32_t marks = mCollector.mLayoutChanges.value();
        c.run(Root());
        EXPECT_EQ(CallLog(), c.expected) << c.name;
        EXPECT_GT(mCollector.mLayoutChanges.value(), marks) << c.name;
    }
}

TEST_F(NodeCapturingTest, ANewContentClearsTheOldOnTheReplicasFirst)
{
    ConnectRoot();
    Root().SetContent(Node::ContentPtr(new CaptureNodeStore::BmpContentType(&mSender, 1)));
    CallLog().clear();
    const int32_t marks = mCollector.mLayoutChanges.value();
    Root().SetContent(Node::ContentPtr(new CaptureNodeStore::BmpContentType(&mSender, 2)));
    EXPECT_EQ(CallLog(), (CallLines{"sent ClearContent", "local ClearContent", "local SetContent content",
                              "sent SetContent content"}));
    EXPECT_EQ(mCollector.mLayoutChanges.value(), marks + 2);
}

// The replica's metafile tile 0, or null when its node shows none.
const EmfTile* ReplicaTile(NodeTreeDomain<ReplicaNodeStore>& replica)
{
    auto* content = dynamic_cast<ReplicaNodeStore::EmfContentType*>(
        replica.mRoot ? replica.mRoot->mWindowProperties.mContent.get() : nullptr);
    if (!content || content->mEmfTiles.count(0) == 0) {
        return nullptr;
    }
    return &content->mEmfTiles.at(0);
}

TEST_F(NodeCapturingTest, AMetafileTravelsAsOneTileOverTheRegionsBox)
{
    ConnectRoot();
    hx::Region region(Rect(10, 20, 110, 70));
    region.AssignUnion(Region(Rect(50, 60, 150, 90)));
    Root().HandleRpcSetRegion(region);
    Root().TrackContent(true, kWindow);
    Root().TrackContent(true, kInterface);
    ASSERT_TRUE(Root().IsTracking());
    Root().CapHide();
    CallLog().clear();
    const int32_t marks = mCollector.mLayoutChanges.value();
    hx::smart_ptr::Ptr<hx::Emf> metafile(new hx::Emf());
    Root().CapSetEmfContent(metafile, 0x00123456u);

    EXPECT_EQ(CallLog(), (CallLines{"local SetFillColor 123456", "sent SetFillColor 123456", "sent ClearContent",
                                    "local ClearContent", "local SetContent content", "sent SetContent content"}));
    EXPECT_FALSE(Root().IsTracking()) << "captured pixels no longer feed the node";
    EXPECT_EQ(mCollector.mLayoutChanges.value(), marks + 2) << "the clear and the new content; no mark for the colour";
    EXPECT_EQ(Root().mMetafile, metafile);
    const EmfTile* tile = ReplicaTile(mReceiver);
    ASSERT_NE(tile, nullptr) << "the content sent its tile";
    hx::RelativeRectRegion placement;
    placement.topLeft.Set(hx::RelativeCorner::Left, -200, 10, hx::RelativeCorner::Top, -100, 20);
    placement.bottomRight.Set(hx::RelativeCorner::Left, 200, 150, hx::RelativeCorner::Top, 100, 90);
    EXPECT_EQ(tile->mPlacement, placement);
    EXPECT_EQ(tile->mAttribute, 0);
    EXPECT_TRUE(tile->mFlag);

    // The content's vote alone cannot overrule the interface's hide.
    Root().CapShowContent(true);
    EXPECT_FALSE(Root().IsTracking()) << "a node that shows a metafile is never tracked";
    EXPECT_EQ(Root().mWindowProperties.mShowState, WindowNodeInterface::SHOW_CONTENT);

    CallLog().clear();
    Root().CapSetEmfContent(metafile, 0x00FFFFFFu);
    EXPECT_TRUE(CallLog().empty()) << "the metafile held already changes nothing, whatever the colour";
}

TEST_F(NodeCapturingTest, ANullMetafileOnlyTakesTheContentAway)
{
    ConnectRoot();
    hx::smart_ptr::Ptr<hx::Emf> none;
    Root().CapSetEmfContent(none, 0);
    EXPECT_TRUE(CallLog().empty()) << "nothing was held";

    hx::smart_ptr::Ptr<hx::Emf> metafile(new hx::Emf());
    Root().CapSetEmfContent(metafile, Root().mWindowProperties.mFillColor);
    const unsigned char state = Root().mWindowProperties.mShowState;
    CallLog().clear();
    const int32_t marks = mCollector.mLayoutChanges.value();
    Root().CapSetEmfContent(none, 0x00ABCDEFu);
    EXPECT_EQ(CallLog(), (CallLines{"sent ClearContent", "local ClearContent"}));
    EXPECT_EQ(mCollector.mLayoutChanges.value(), marks + 1);
    EXPECT_FALSE(Root().mWindowProperties.mContent);
    EXPECT_EQ(Root().mWindowProperties.mShowState, state) << "the votes stay as they are";
    EXPECT_EQ(ReplicaTile(mReceiver), nullptr);
}

TEST_F(NodeCapturingTest, ChildOrderChangesOnlyForAnotherLevel)
{
    CaptureNodePtr child = MakeCaptureWindow<Node>(&mSender, 2, Rect(0, 0, 10, 10), 3);
    Root().AddChild(child);
    CallLog().clear();
    EXPECT_FALSE(Root().ChangeChildOrder(child.get(), 3));
    EXPECT_TRUE(CallLog().empty());
    EXPECT_TRUE(Root().ChangeChildOrder(child.get(), 9));
    EXPECT_EQ(CallLog(), (CallLines{"local SetZOrder 9", "sent SetZOrder 9"}));
    EXPECT_EQ(child->mWindowProperties.mZLevel, 9);
}

TEST_F(NodeCapturingTest, AddChildAppliesConnectsAndSends)
{
    ConnectRoot();
    CaptureNodePtr child = MakeCaptureWindow<Node>(&mSender, 5, Rect(0, 0, 10, 10));
    child->TrackContent(true, kWindow);
    CallLog().clear();
    mCapturer.mCalls.clear();
    Root().AddChild(child);
    ASSERT_GE(CallLog().size(), 2u);
    EXPECT_EQ(CallLog()[0], "local AddChild");
    EXPECT_EQ(CallLog()[1], "sent AddChild");
    EXPECT_EQ(child->mSystemCapturing, &mCapturer);
    EXPECT_EQ(child->mCaptureExport.mChangeCollector, &mCollector);
    EXPECT_EQ(mCapturer.mCalls, (CallLines{"register 5"}));
    ASSERT_EQ(mReceiver.mRoot->mChildren.size(), 1u);
}

TEST_F(NodeCapturingTest, TheCaptureFilterAddsToEveryFilterSentClamped)
{
    SetNodeTransparency(Root(), 30);
    hx::ColorFilter capture;
    capture.offset[0] = 200;
    capture.offset[3] = 100;
    capture.hasOffset = true;
    CallLog().clear();
    Root().CapSetColorFilter(capture, 0xDEADBEEF);
    EXPECT_EQ(CallLog(), (CallLines{"local SetColorFilter 200,0,0,130", "sent SetColorFilter 200,0,0,130"}));
    hx::ColorFilter more;
    more.offset[0] = 100;
    more.offset[3] = 200;
    more.hasOffset = true;
    CallLog().clear();
    Root().SetColorFilter(more);
    EXPECT_EQ(CallLog(), (CallLines{"local SetColorFilter 255,0,0,255", "sent SetColorFilter 255,0,0,255"}));
}

TEST_F(NodeCapturingTest, OpaqueWindowsCutWhatLiesBelowThem)
{
    const Rect desktop(0, 0, 300, 200);
    CaptureNodePtr root = MakeCaptureWindow<Node>(&mSender, 0, desktop);
    const Rect boxA(50, 40, 170, 120);
    const Rect boxB(100, 80, 290, 260);
    CaptureNodePtr a = MakeCaptureWindow<Node>(&mSender, 1, boxA, 2);
    CaptureNodePtr b = MakeCaptureWindow<Node>(&mSender, 2, boxB, 1);
    AdoptCaptureChild(*root, a);
    AdoptCaptureChild(*root, b);
    CaptureGeometryPass(*root);
    EXPECT_EQ(BoxesOf(a->mCaptureRegion), ExpectedCaptureBoxes(boxA, {}, desktop, boxA.TopLeft()));
    EXPECT_EQ(BoxesOf(b->mCaptureRegion), ExpectedCaptureBoxes(boxB, {boxA}, desktop, boxB.TopLeft()));
}

TEST_F(NodeCapturingTest, ASeeThroughWindowCutsOnlyWithoutSingleWindowCapturing)
{
    const Rect desktop(0, 0, 300, 200);
    const Rect boxA(50, 40, 170, 120);
    const Rect boxB(100, 80, 290, 190);
    for (const bool single : {true, false}) {
        CaptureNodePtr root = MakeCaptureWindow<Node>(&mSender, 0, desktop);
        CaptureNodePtr a = MakeCaptureWindow<Node>(&mSender, 1, boxA, 2);
        CaptureNodePtr b = MakeCaptureWindow<Node>(&mSender, 2, boxB, 1);
        SetNodeTransparency(*a, 50);
        a->mAllowsSingleWindowCapturing = single;
        AdoptCaptureChild(*root, a);
        AdoptCaptureChild(*root, b);
        CaptureGeometryPass(*root);
        const std::vector<Rect> above = single ? std::vector<Rect>{} : std::vector<Rect>{boxA};
        EXPECT_EQ(BoxesOf(b->mCaptureRegion), ExpectedCaptureBoxes(boxB, above, desktop, boxB.TopLeft())) << single;
    }
}

TEST_F(NodeCapturingTest, AHiddenNodeAndItsChildrenCoverNothing)
{
    const Rect desktop(0, 0, 300, 200);
    CaptureNodePtr root = MakeCaptureWindow<Node>(&mSender, 0, desktop);
    CaptureNodePtr hidden = MakeCaptureWindow<Node>(&mSender, 1, Rect(0, 0, 200, 150), 2, WindowNodeInterface::HIDDEN);
    CaptureNodePtr inner = MakeCaptureWindow<Node>(&mSender, 3, Rect(10, 10, 60, 60), 0);
    CaptureNodePtr below = MakeCaptureWindow<Node>(&mSender, 2, Rect(0, 0, 300, 200), 1);
    AdoptCaptureChild(*hidden, inner);
    AdoptCaptureChild(*root, hidden);
    AdoptCaptureChild(*root, below);
    root->ConnectCapturingEvents(mManagerRecord, &mCapturer);
    inner->TrackContent(true, kWindow);
    CaptureGeometryPass(*root);
    EXPECT_FALSE(inner->mCaptureExport.IsVisible());
    EXPECT_EQ(BoxesOf(below->mCaptureRegion), ExpectedCaptureBoxes(Rect(0, 0, 300, 200), {}, desktop, Point(0, 0)));
    EXPECT_TRUE(mCapturer.HasCapturingRegion(3));
    EXPECT_FALSE(mCapturer.HasCapturingRegion(2));
}

TEST_F(NodeCapturingTest, AParentsMoveRegistersItsChildrenAgain)
{
    const Rect desktop(0, 0, 400, 300);
    CaptureNodePtr root = MakeCaptureWindow<Node>(&mSender, 0, desktop);
    CaptureNodePtr parent = MakeCaptureWindow<Node>(&mSender, 1, Rect(10, 10, 200, 200), 1);
    CaptureNodePtr child = MakeCaptureWindow<Node>(&mSender, 2, Rect(5, 5, 50, 50), 0);
    CaptureNodePtr other = MakeCaptureWindow<Node>(&mSender, 3, Rect(300, 200, 350, 250), 2);
    AdoptCaptureChild(*parent, child);
    AdoptCaptureChild(*root, parent);
    AdoptCaptureChild(*root, other);
    root->ConnectCapturingEvents(mManagerRecord, &mCapturer);
    for (const CaptureNodePtr& n : {parent, child, other}) {
        n->TrackContent(true, kWindow);
    }
    CaptureGeometryPass(*root);
    mCapturer.mCalls.clear();
    CaptureGeometryPass(*root);
    EXPECT_TRUE(mCapturer.mCalls.empty());

    Point moved(20, 30);
    parent->HandleRpcMove(moved);
    CaptureGeometryPass(*root);
    EXPECT_EQ(mCapturer.mCalls, (CallLines{"register 2"}));

    // Moving by itself, clear of everything: its own region stays.
    mCapturer.mCalls.clear();
    Point aside(310, 210);
    other->HandleRpcMove(aside);
    CaptureGeometryPass(*root);
    EXPECT_TRUE(mCapturer.mCalls.empty());
    // Sliding under the parent's window changes what is left of it.
    Point under(150, 150);
    parent->HandleRpcMove(moved);
    other->mWindowProperties.mZLevel = 0;
    root->mChildren.sort(Node::Sort4ZLevel());
    other->HandleRpcMove(under);
    CaptureGeometryPass(*root);
    EXPECT_EQ(mCapturer.mCalls, (CallLines{"register 3"}));
}

TEST_F(NodeCapturingTest, FindApplicationWindowPrefersTheTopMostDepthFirst)
{
    CaptureNodePtr root = MakeCaptureWindow<Node>(&mSender, 0, Rect(0, 0, 100, 100));
    CaptureNodePtr low = MakeCaptureWindow<Node>(&mSender, 9, Rect(0, 0, 10, 10), 1);
    CaptureNodePtr high = MakeCaptureWindow<Node>(&mSender, 4, Rect(0, 0, 10, 10), 2);
    CaptureNodePtr inner = MakeCaptureWindow<Node>(&mSender, 9, Rect(0, 0, 5, 5), 0);
    AdoptCaptureChild(*high, inner);
    AdoptCaptureChild(*root, low);
    AdoptCaptureChild(*root, high);
    EXPECT_EQ(root->FindApplicationWindow(9), inner.get());
    EXPECT_EQ(root->FindApplicationWindow(4), high.get());
    EXPECT_EQ(root->FindApplicationWindow(0), root.get());
    EXPECT_EQ(root->FindApplicationWindow(77), nullptr);
}

TEST_F(NodeCapturingTest, ConnectingTheSameCapturerAgainOnlyConnectsTheRecords)
{
    CaptureNodePtr root = MakeCaptureWindow<Node>(&mSender, 0, Rect(0, 0, 100, 100));
    CaptureNodePtr child = MakeCaptureWindow<Node>(&mSender, 4, Rect(0, 0, 10, 10));
    AdoptCaptureChild(*root, child);
    child->TrackContent(true, kWindow);
    root->ConnectCapturingEvents(mManagerRecord, &mCapturer);
    EXPECT_EQ(mCapturer.mCalls, (CallLines{"register 4"}));
    mCapturer.mCalls.clear();
    ExportInterface::ChangeCollector other;
    ExportInterface otherRecord(&other, &mCounter, 1);
    root->ConnectCapturingEvents(otherRecord, &mCapturer);
    EXPECT_TRUE(mCapturer.mCalls.empty());
    EXPECT_EQ(child->mCaptureExport.mChangeCollector, &other);
    ExportInterface none;
    root->ConnectCapturingEvents(none, nullptr);
    EXPECT_EQ(mCapturer.mCalls, (CallLines{"reset 0", "reset 4"}));
}

TEST_F(NodeCapturingTest, ANodeThatGoesTakesItsRegistrationWithIt)
{
    CaptureNodePtr node = MakeCaptureWindow<Node>(&mSender, 6, Rect(0, 0, 10, 10));
    node->ConnectCapturingEvents(mManagerRecord, &mCapturer);
    node->TrackContent(true, kWindow);
    ASSERT_TRUE(mCapturer.HasCapturingRegion(6));
    node = nullptr;
    EXPECT_FALSE(mCapturer.HasCapturingRegion(6));
}

TEST_F(NodeCapturingTest, TheDebugTextAddsTheCaptureLines)
{
    CaptureNodePtr node = MakeCaptureWindow<Node>(&mSender, 0xAB, Rect(3, 4, 10, 10));
    node->mSentContentBytes = 1234;
    std::ostringstream text;
    node->Print(text);
    const std::string s = text.str();
    EXPECT_NE(s.find("\n\n<-- capturing specific stuff --> \n"), std::string::npos) << s;
    EXPECT_NE(s.find("window handle: 0xab\n"), std::string::npos) << s;
    EXPECT_NE(s.find("abs offset: "), std::string::npos) << s;
    EXPECT_NE(s.find("Paint Region Bounding-Rect: "), std::string::npos) << s;
    EXPECT_NE(s.find("Covered Region Bounding-Rect: "), std::string::npos) << s;
    EXPECT_NE(s.find("Sent Content-Data in Bytes: 1234\n"), std::string::npos) << s;
}

// Nodes bound to windows of the test window list, on one 1440 x 900
// display.
class WindowFollowingTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}}});
        CallLog().clear();
        mSender.mRoot = new Node(&mSender);
        ASSERT_EQ(mSender.ConnectSink(mSender.GetPort(), mReceiver), hx::NoError);
        mWindow = mList.Put(11, 3, Point(100, 50), Rect(0, 0, 300, 200));
        mNode = Node::CreateWindowNode(*mWindow, &mSender);
        Root().AddChild(mNode);
        CallLog().clear();
    }
    void TearDown() override
    {
        mSender.DisconnectAll(mSender.GetPort());
        mNode = nullptr;
        mSender.mRoot = nullptr;
        CallLog().clear();
        CaptureTest::TearDown();
    }

    Node& Root() { return *mSender.mRoot; }

    NodeTreeDomain<CaptureNodeStore> mSender;
    NodeTreeDomain<ReplicaNodeStore> mReceiver;
    capture_test::TestWindowList mList;
    hx::smart_ptr::Ptr<capture_test::TestWindow> mWindow;
    CaptureNodePtr mNode;
};

TEST_F(WindowFollowingTest, ANewNodeIsHiddenUntrackedAndHoldsAContent)
{
    EXPECT_EQ(mNode->mWindowProperties.mShowState, WindowNodeInterface::HIDDEN);
    EXPECT_FALSE(mNode->IsTracking());
    EXPECT_TRUE(mNode->mWindowProperties.mContent);
    EXPECT_EQ(mNode->mCaptureWindowInfo.GetSystemWindowHandle(), 11u);
    EXPECT_EQ(mNode->mWindowProperties.mPosition, Point(100, 50));
    EXPECT_EQ(mNode->mWindowProperties.mZLevel, 3);
    EXPECT_EQ(mNode->mWindowProperties.mFillColor, 0x007F7F7Fu);
    EXPECT_EQ(mNode->GetTopLevelWindowInfo().get(), mWindow.get());
    EXPECT_EQ(mNode->CapGetWindowInfoPtr(), &mNode->mCaptureWindowInfo);
}

TEST_F(WindowFollowingTest, UnchangedGeometryAndColoursSendNothing)
{
    mNode->CapShowContent(true);
    CallLog().clear();
    mWindow->SetSyntheticColor(0x123456);
    mNode->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange(0x30), mWindow);
    EXPECT_TRUE(CallLog().empty());
}

TEST_F(WindowFollowingTest, MovesAndNewRegionsAreSent)
{
    mWindow->SetWindowPosition(Point(120, 60));
    mWindow->SetWindowRegion(Region(Rect(0, 0, 50, 40)));
    mNode->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange(0x30), mWindow);
    EXPECT_EQ(CallLog(), (CallLines{"local Move 120,60", "sent Move 120,60", "local SetRegion 0,0,50,40",
                              "sent SetRegion 0,0,50,40"}));
}

TEST_F(WindowFollowingTest, GeometryVotedOffIgnoresMovesButNotTransparency)
{
    ExportInterface::ChangeCollector collector;
    ExportInterface::SaveCounter counter{0};
    ExportInterface record(&collector, &counter, 0);
    mNode->ConnectCapturingEvents(record, nullptr);
    mNode->mCaptureExport.mVisible = true;
    mNode->mFollowGeometry.Vote(false, kInterface);
    mNode->mFollowTransparency.Vote(false, kInterface);
    mWindow->SetWindowPosition(Point(500, 500));
    mNode->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange(0x110), mWindow);
    EXPECT_EQ(mNode->mWindowProperties.mPosition, Point(100, 50));
    EXPECT_EQ(collector.mLayoutChanges.value(), 1);
    for (const std::string& line : CallLog()) {
        EXPECT_EQ(line.find("Move"), std::string::npos) << line;
        EXPECT_EQ(line.find("SetColorFilter"), std::string::npos) << line;
    }
}

TEST_F(WindowFollowingTest, AWindowOutOfSightStopsTrackingAndKeepsItsState)
{
    struct Case {
        const char* name;
        uint8_t transparency;
        Point position;
    };
    const Case cases[] = {
        {"fully transparent", 255, Point(100, 50)},
        {"off the display", 0, Point(2000, 50)},
    };
    for (const Case& c : cases) {
        mWindow->SetTransparency(0);
        mWindow->SetWindowPosition(Point(100, 50));
        mNode->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange(0x110), mWindow);
        mNode->CapShowContent(true);
        ASSERT_TRUE(mNode->IsTracking()) << c.name;
        const int32_t state = mNode->mWindowProperties.mShowState;
        mWindow->SetTransparency(c.transparency);
        mWindow->SetWindowPosition(c.position);
        mNode->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange(0x110), mWindow);
        EXPECT_FALSE(mNode->IsTracking()) << c.name;
        EXPECT_EQ(mNode->mWindowProperties.mShowState, state) << c.name;
    }
}

}  // namespace
}  // namespace service_layer::test
