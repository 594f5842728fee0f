// A sharing manager plays a scripted session to a viewer of the painting
// and recording store, which records it into a test movie. Applying each
// frame's commands to a small model of the tree gives the viewer's tree:
// every desktop at each key frame, the active desktop after every frame.
// One session is played by hand, call by call; the other by the full
// store's manager capturing windows of the virtual display. A third is
// recorded into a real recording movie and played in a real Flash player
// (Ruffle in headless Chromium), whose replay must show what the viewer
// paints.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "applicationsharing/CaptureLoopTestSupport.h"
#include "../../flash/FrameRecordingMovie.h"
#include "../../flash/PlayerTestSupport.h"
#include "applicationsharing/BmpContentTestSupport.h"
#include "applicationsharing/CapturingTestSupport.h"
#include "applicationsharing/RecordingTestSupport.h"
#include "time/SteppedLayerTimer.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "bitmap_compression/ClassifyTile.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "session/SessionTestSupport.h"
#include "pointer/ShowOwnMouseSwf.h"
#include "TestSupport.h"
#include "TextPattern.h"
#include "graphic/Bitmap.h"

namespace service_layer::test {
namespace {

using Viewer = WindowTypeStore4Client_w_Paint_Recording::ManagerType;
using ViewerNode = WindowTypeStore4Client_w_Paint_Recording::NodeType;

// A node as the recording describes it: each property as the text of its
// last command, the children by name with their z order.
struct ModelNode {
    std::string region;
    std::string position;
    std::string show;
    std::string filter;
    std::string fill;
    std::string content;
    std::set<std::pair<std::string, int64_t>> children;

    bool operator==(const ModelNode&) const = default;
};

struct TreeModel {
    std::map<std::string, ModelNode> nodes;
    std::set<std::string> desktops;
    std::string active;
};

const std::string kIdentityFilter = "0,0,0,0,256,256,256,256";

// Applies the commands of one frame; the recording is the program's own
// output, read here only to check it.
void Apply(TreeModel& model, const std::string& frame)
{
    static const hx::test::TextPattern call(R"re(<call ref="([^"]*)" foo="([^"]*)">(.*?)</call>)re");
    static const hx::test::TextPattern arg(R"re(<arg (string|int|uint)="([^"]*)"/>)re");
    for (const std::vector<std::string>& c : call.FindAll(frame)) {
        const std::string& ref = c[1];
        const std::string& verb = c[2];
        const std::string& body = c[3];
        std::vector<std::string> args;
        for (const std::vector<std::string>& a : arg.FindAll(body)) {
            args.push_back(a[2]);
        }
        ModelNode& node = model.nodes[ref];
        const auto childOf = [&](const std::string& name) {
            return std::find_if(node.children.begin(), node.children.end(),
                                [&](const auto& child) { return child.first == name; });
        };
        if (verb == "RemoveDesktops") {
            model.desktops.clear();
        } else if (verb == "AddDesktopFS") {
            model.desktops.insert(args.at(0));
            model.nodes[args.at(0)] = ModelNode();
        } else if (verb == "RemoveDesktop") {
            model.desktops.erase(args.at(0));
        } else if (verb == "SelectDesktop") {
            model.active = args.at(0);
        } else if (verb == "AddChildFS") {
            const auto old = childOf(args.at(1));
            if (old != node.children.end()) {
                node.children.erase(old);
            }
            node.children.insert({args.at(1), std::stoll(args.at(0))});
        } else if (verb == "RemoveChild") {
            const auto old = childOf(args.at(0));
            ASSERT_NE(old, node.children.end()) << "RemoveChild of a child never announced";
            node.children.erase(old);
        } else if (verb == "SetZOrder") {
            const auto old = childOf(args.at(1));
            ASSERT_NE(old, node.children.end()) << "SetZOrder of a child never announced";
            node.children.erase(old);
            node.children.insert({args.at(1), static_cast<int32_t>(std::stoul(args.at(0)))});
        } else if (verb == "SetRegionFS") {
            node.region = args.at(0);
        } else if (verb == "SetPosFS") {
            node.position = args.at(0);
        } else if (verb == "ShowContent" || verb == "ShowShape" || verb == "Hide") {
            node.show = verb;
        } else if (verb == "SetColorFilterFS") {
            node.filter = args.at(0);
        } else if (verb == "SetFillColor") {
            node.fill = args.at(0);
        } else if (verb == "CreateBmpContent") {
            node.content = args.at(0);
        } else if (verb == "ClearBmpContent") {
            node.content.clear();
        } else if (verb != "AddContent") {
            ADD_FAILURE() << "unknown verb " << verb;
        }
    }
}

// The same description of a node of the viewer, worked out from its state.
std::string Numbers(const std::vector<int64_t>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        text += (i ? "," : "") + std::to_string(values[i]);
    }
    return text;
}

ModelNode Describe(const ViewerNode& node)
{
    const auto& p = node.mWindowProperties;
    ModelNode d;
    std::vector<int64_t> boxes;
    for (int i = 0; i < p.mRegion.NumRects(); ++i) {
        const hx::BOX& b = p.mRegion.Boxes()[i];
        boxes.insert(boxes.end(), {b.x1, b.y1, b.x2, b.y2});
    }
    d.region = Numbers(boxes);
    d.position = Numbers({p.mPosition.x, p.mPosition.y});
    static const char* const shows[] = {"ShowContent", "ShowShape", "Hide"};
    d.show = shows[p.mShowState];
    const hx::ColorFilter& f = p.mColorFilter;
    d.filter = Numbers({f.offset[2], f.offset[1], f.offset[0], f.offset[3], f.factor[2], f.factor[1], f.factor[0],
                        f.factor[3]});
    char fill[16];
    std::snprintf(fill, sizeof fill, "0x%x", p.mFillColor & 0x00FFFFFFu);
    d.fill = fill;
    d.content = p.mContent ? p.mContent->GetRecordingName() : "";
    for (const auto& child : node.mChildren) {
        d.children.insert({child->GetRecordingName(), child->mWindowProperties.mZLevel});
    }
    return d;
}

// The model's node; what was never written has the player's start value:
// position (0, 0) and the identity filter.
ModelNode Modelled(const TreeModel& model, const std::string& name)
{
    const auto found = model.nodes.find(name);
    ModelNode node = found == model.nodes.end() ? ModelNode() : found->second;
    if (node.position.empty()) {
        node.position = "0,0";
    }
    if (node.filter.empty()) {
        node.filter = kIdentityFilter;
    }
    return node;
}

void ExpectSubtree(const TreeModel& model, const ViewerNode& node, const std::string& where)
{
    EXPECT_EQ(Modelled(model, node.GetRecordingName()), Describe(node))
        << where << ": node " << node.GetRecordingName();
    for (const auto& child : node.mChildren) {
        ExpectSubtree(model, *child, where);
    }
}

// A manager that sends its changes to the viewer as a sharing side does:
// each applied through the node's own handler, then sent as its call.
class Session {
public:
    using Node = RecordStore::NodeType;
    using NodePtr = hx::smart_ptr::Ptr<Node>;

    Session() : mFrame(128, 64, false, 0x00FFFFFF) {}
    ~Session() { mSender.DisconnectAll(mSender.GetPort()); }

    NodePtr AddDesktop(const std::string& name)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        NodePtr root = MakeNode<Node>(&mSender, hx::Rect(0, 0, 128, 64), 0x00204060u, WindowNodeInterface::SHOW_SHAPE);
        std::string desktop = name;
        unsigned char flag = 0;
        hx::RGBQUAD colour;
        mSender.HandleRpcAddDesktop(desktop, root, flag, colour);
        mSender.mRpcAddDesktop.Update(-1, desktop, root, flag, colour);
        return root;
    }
    void Select(const std::string& name)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        std::string desktop = name;
        mSender.HandleRpcSelectDesktop(desktop);
        mSender.mRpcSelectDesktop.Update(-1, desktop);
    }
    void Remove(const std::string& name)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        std::string desktop = name;
        mSender.HandleRpcRemoveDesktop(desktop);
        mSender.mRpcRemoveDesktop.Update(-1, desktop);
    }
    NodePtr AddChild(const NodePtr& parent, const hx::Rect& box, int z, uint32_t fill)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        NodePtr child = MakeNode<Node>(&mSender, box, fill);
        child->mWindowProperties.mZLevel = z;
        NodePtr added = child;
        parent->HandleRpcAddChild(added);
        parent->mRpcAddChild.Update(-1, added);
        return child;
    }
    void RemoveChild(const NodePtr& parent, const NodePtr& child)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        unsigned int id = child->mWindowProperties.mNodeId;
        parent->HandleRpcRemoveChild(id);
        parent->mRpcRemoveChild.Update(-1, id);
    }
    void ClearChildren(const NodePtr& parent)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        parent->HandleRpcClearChilds();
        parent->mRpcClearChilds.Update(-1);
    }
    void Move(const NodePtr& node, const hx::Point& to)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        hx::Point position = to;
        node->HandleRpcMove(position);
        node->mRpcMove.Update(-1, position);
    }
    void Fill(const NodePtr& node, uint32_t colour)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        unsigned int fill = colour;
        node->HandleRpcSetFillColor(fill);
        node->mRpcSetFillColor.Update(-1, fill);
    }
    void Show(const NodePtr& node, unsigned char state)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        node->HandleRpcSetShowState(state);
        node->mRpcSetShowState.Update(-1, state);
    }
    void Filter(const NodePtr& node, const hx::ColorFilter& to)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        hx::ColorFilter filter = to;
        node->HandleRpcSetColorFilter(filter);
        node->mRpcSetColorFilter.Update(-1, filter);
    }
    void ZOrder(const NodePtr& parent, const NodePtr& child, int z)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        unsigned int id = child->mWindowProperties.mNodeId;
        int level = z;
        parent->HandleRpcSetZOrder(id, level);
        parent->mRpcSetZOrder.Update(-1, id, level);
    }
    // A bitmap content with text in it, set on node.
    hx::smart_ptr::Ptr<RecordContent> Content(const NodePtr& node)
    {
        hx::smart_ptr::Ptr<RecordContent> content(new RecordContent(&mSender));
        {
            hx::threading::BasicLock guard(mSender.GetDomainLock());
            Node::ContentPtr shown(content);
            node->HandleRpcSetContent(shown);
            node->mRpcSetContent.Update(-1, shown);
        }
        Text(*content, hx::Rect(0, 0, 64, 32), 1);
        return content;
    }
    // A bitmap content with a photo in it, which travels as JPEG.
    hx::smart_ptr::Ptr<RecordContent> PhotoContent(const NodePtr& node, const hx::Rect& r)
    {
        hx::smart_ptr::Ptr<RecordContent> content(new RecordContent(&mSender));
        {
            hx::threading::BasicLock guard(mSender.GetDomainLock());
            Node::ContentPtr shown(content);
            node->HandleRpcSetContent(shown);
            node->mRpcSetContent.Update(-1, shown);
        }
        FillPhoto(mFrame, r, 7);
        ClassifyInto(*content, mClassifier, mFrame, hx::Region(r));
        content->SendDeltaBitmap(content->mDeltaRects.data(), false);
        return content;
    }
    void Text(RecordContent& content, const hx::Rect& r, uint32_t seed)
    {
        FillText(mFrame, r, 0x102030 + seed * 0x050301, 0xF0E0D0, seed);
        ClassifyInto(content, mClassifier, mFrame, hx::Region(r));
        content.SendDeltaBitmap(content.mDeltaRects.data(), false);
    }
    void ClearContent(const NodePtr& node)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        node->HandleRpcClearContent();
        node->mRpcClearContent.Update(-1);
    }

    RecordManager mSender;
    hx::Bitmap mFrame;
    bmp_processing::ClassifyTile mClassifier;
};

// A viewer of the painting and recording store that records what its
// sender sends into a test movie whose frame 0 has passed, and the model
// its frames build.
class RecordedViewer {
public:
    ~RecordedViewer()
    {
        if (mViewer) {
            mViewer->StopRecording();
        }
    }

    void Start(sl::SerialDomain& sender)
    {
        mMade = WindowManager::CreateClient_w_Painting_Recording(mSettings, sl::SerialDomain::kNoRateLimit);
        mViewer = dynamic_cast<Viewer*>(mMade.get());
        ASSERT_NE(mViewer, nullptr);
        ASSERT_EQ(sender.ConnectSink(sender.GetPort(), *mViewer), hx::NoError);
        ASSERT_EQ(mViewer->StartRecording(mMovie, "sw0"), hx::NoError);
        mMovie->NextFrame(false, false);
    }

    // Ends a frame, applies it and compares: the whole tree at a key frame,
    // the active desktop otherwise.
    void Frame(const std::string& step)
    {
        mMovie->NextFrame(false, false);
        const FrameRecordingMovie::Frame frame = mMovie->Frames().back();
        Apply(mModel, frame.commands);
        mKeyFrames += frame.keyFrame ? 1 : 0;
        hx::threading::BasicLock guard(mViewer->GetDomainLock());
        EXPECT_EQ(mModel.active, mViewer->mActiveDesktop) << step;
        std::set<std::string> desktops;
        for (const auto& [name, desktop] : mViewer->mDesktops) {
            desktops.insert(name);
            if (frame.keyFrame || name == mViewer->mActiveDesktop) {
                ExpectSubtree(mModel, *desktop.root, step);
            }
        }
        EXPECT_EQ(mModel.desktops, desktops) << step;
    }

    hx::configuration::MapPropertyStore mSettings;
    WindowManager::Result mMade;
    Viewer* mViewer = nullptr;
    hx::smart_ptr::Ptr<FrameRecordingMovie> mMovie{new FrameRecordingMovie(5, 1)};
    TreeModel mModel;
    int mKeyFrames = 0;
};

class RecordingEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mTimer.Step(1);
        mRecorded.Start(mSession.mSender);
    }
    void TearDown() override { mSession.mSender.DisconnectAll(mSession.mSender.GetPort()); }

    void Frame(const std::string& step) { mRecorded.Frame(step); }

    hx::test::SteppedLayerTimer mTimer;
    Session mSession;
    RecordedViewer mRecorded;
    hx::smart_ptr::Ptr<FrameRecordingMovie>& mMovie = mRecorded.mMovie;
    int& mKeyFrames = mRecorded.mKeyFrames;
};

TEST_F(RecordingEndToEndTest, TheRecordedCommandsRebuildTheViewersTree)
{
    using NodePtr = Session::NodePtr;
    const NodePtr a = mSession.AddDesktop("a");
    mSession.Select("a");
    Frame("the first key frame");
    ASSERT_EQ(mKeyFrames, 1);
    const NodePtr one = mSession.AddChild(a, hx::Rect(0, 0, 64, 32), 1, 0x00FF0000u);
    const NodePtr two = mSession.AddChild(a, hx::Rect(32, 16, 96, 48), 2, 0x0000FF00u);
    Frame("two windows");
    const auto content = mSession.Content(one);
    Frame("a content");
    mSession.Move(two, hx::Point(40, 20));
    mSession.Fill(one, 0x80123456u);
    Frame("a move and a fill");
    mSession.ZOrder(a, one, 3);
    hx::ColorFilter tinted(0, 1.0f, 0, 1.0f, 0, 1.0f, 0x30, 1.0f);
    mSession.Filter(two, tinted);
    Frame("z order and a filter");
    mSession.Text(*content, hx::Rect(16, 0, 32, 16), 2);
    const NodePtr three = mSession.AddChild(two, hx::Rect(2, 2, 10, 10), 0, 0x00000001u);
    mSession.RemoveChild(two, three);
    Frame("a picture, a child added and removed");
    mSession.Filter(two, hx::ColorFilter());
    mSession.Show(one, WindowNodeInterface::SHOW_CONTENT);
    Frame("the identity filter again and a shown content");
    const NodePtr b = mSession.AddDesktop("b");
    mSession.AddChild(b, hx::Rect(0, 0, 20, 20), 0, 0x00ABCDEFu);
    mSession.Select("b");
    Frame("a switch to a new desktop");
    Frame("the key frame the switch asks for");
    mSession.ClearContent(one);
    mSession.RemoveChild(a, two);
    mSession.Select("a");
    Frame("back to a, changed while hidden");
    mSession.ClearChildren(a);
    Frame("cleared");
    mSession.ClearChildren(a);
    mSession.AddChild(a, hx::Rect(8, 8, 24, 24), 5, 0x00999999u);
    Frame("cleared again and a new child");
    mSession.Remove("b");
    Frame("a desktop removed");
    for (int i = 0; i < 6; ++i) {
        mSession.Move(one, hx::Point(i, i));
        mMovie->PretendMovieData();
        Frame("frames until a key frame");
    }
    EXPECT_GE(mKeyFrames, 3);
}

using FullStore = WindowTypeStore4Client_w_Paint_Capturing_Recording;
using FullManager = FullStore::ManagerType;
using FullNode = FullStore::NodeType;
using FullNodePtr = hx::smart_ptr::Ptr<FullNode>;

class CapturedRecordingEndToEndTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{320, 240}}}});
        mTimer = std::make_unique<hx::test::SteppedLayerTimer>();
        mTimer->Step(1);
        mList = std::make_unique<capture_test::TestWindowList>();
        mList->Put(1, 2, hx::Point(0, 0), hx::Rect(0, 0, 192, 240));
        mList->Put(2, 1, hx::Point(128, 0), hx::Rect(0, 0, 192, 240));
        hx::Bitmap screen(320, 240, false);
        FillFlat(screen, hx::Rect(0, 0, 320, 240), 0x00F0F0F0);
        FillText(screen, hx::Rect(16, 96, 176, 224), 0x00101010, 0x00FFFFFF, 3);
        platform::WriteDisplayPixels(1, 0, 0, 320, 240, screen.Pixels(), static_cast<size_t>(screen.Stride()));
    }
    void TearDown() override
    {
        mList.reset();
        mTimer.reset();
        CaptureTest::TearDown();
    }

    std::unique_ptr<hx::test::SteppedLayerTimer> mTimer;
    std::unique_ptr<capture_test::TestWindowList> mList;
};

TEST_F(CapturedRecordingEndToEndTest, ACapturedSessionIsRecordedAsTheViewerHoldsIt)
{
    hx::configuration::MapPropertyStore settings;
    const WindowManager::Result made =
        WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, sl::SerialDomain::kNoRateLimit);
    auto* sender = dynamic_cast<FullManager*>(made.get());
    ASSERT_NE(sender, nullptr);
    // The test makes the loop's steps itself.
    StopWorkThread(*sender);
    EXPECT_TRUE(sender->HasRecordingAbilities());
    EXPECT_TRUE(sender->HasCapturingAbilities());
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread(new hx::threading::ThreadInfo());
    sender->mSystemCapturing->Init(mList.get(), thread);
    std::vector<FullNodePtr> windows;
    {
        RecordedViewer recorded;
        recorded.Start(*sender);
        ASSERT_EQ(sender->ActivateVisualGrabbing(true, nullptr), hx::NoError);
        {
            hx::threading::BasicLock guard(sender->GetDomainLock());
            FullNodePtr root(new FullNode(sender));
            hx::Region desktop(hx::Rect(0, 0, 320, 240));
            root->HandleRpcSetRegion(desktop);
            root->RequestShowState(FullNode::SOURCE_CONTENT, WindowNodeInterface::SHOW_CONTENT);
            sender->AddDesktop("Workspace1", root, 0, hx::RGBQUAD());
            sender->SelectDesktop("Workspace1");
            for (unsigned int id : {1u, 2u}) {
                windows.push_back(FullNode::CreateWindowNode(*mList->GetWindow(id), sender));
                root->AddChild(windows.back());
                windows.back()->CapShowContent(true);
            }
        }
        mTimer->Step(3);
        recorded.Frame("the first key frame of the captured desktop");
        ASSERT_EQ(recorded.mKeyFrames, 1);

        // The capture step of each window, as the capture loop makes it.
        bmp_processing::ClassifyTile classifier;
        SystemCapturing& capturer = *sender->mSystemCapturing;
        {
            capturer.TriggerCapturing();
            for (const FullNodePtr& window : windows) {
                const uint32_t handle = window->mCaptureWindowInfo.GetSystemWindowHandle();
                hx::Region changed;
                capturer.GetChangedWindowRegion(changed, handle);
                const hx::smart_ptr::Ptr<hx::Bitmap> content =
                    capturer.GetWindowRegionContent(changed, handle, 0, true);
                ASSERT_TRUE(content) << handle;
                auto* bitmapContent =
                    dynamic_cast<FullStore::BmpContentType*>(window->mWindowProperties.mContent.get());
                ASSERT_TRUE(bitmapContent) << handle;
                ClassifyInto(*bitmapContent, classifier, *content, content->GetClipping());
                bitmapContent->SendDeltaBitmap(bitmapContent->mDeltaRects.data(), false);
            }
        }
        recorded.Frame("the captured pictures");
        EXPECT_FALSE(recorded.mMovie->Frames().back().pictures.empty());
        for (int i = 0; i < 6; ++i) {
            recorded.mMovie->PretendMovieData();
            mTimer->Step(3);
            recorded.Frame("frames until a key frame");
        }
        EXPECT_GE(recorded.mKeyFrames, 2);
        sender->DisconnectAll(sender->GetPort());
    }
    hx::threading::BasicLock guard(sender->GetDomainLock());
    windows.clear();
}

// A session replicated to the viewer over the in-memory stack pair and
// recorded by the viewer into a real recording movie on the pair's stepped
// timer, with the pointer recorder beside it; after every frame the
// viewer's painted desktop is kept, to be compared with the replay of that
// frame in the player.
class PlayedRecordingTest : public sl::test::StackPairFixture<sl::test::QoSChain> {
protected:
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 64;
    static constexpr int kTicksPerFrame = 12;

    void SetUp() override
    {
        StackPairFixture::SetUp();
        ASSERT_FALSE(mDir.path().empty());
        ConnectBoth();
        ASSERT_TRUE(mClient->IsConnected());
        mMovie = new SWF_Movie(5, 4, 10, 1024000, hx::io::Path(mDir.path().string() + "/", false));
        ASSERT_EQ(mMovie->Start(hx::io::Path(mDir.File("rec.swf"), true), hx::Point(kWidth, kHeight)), hx::NoError);
        mMade = WindowManager::CreateClient_w_Painting_Recording(mSettings, sl::SerialDomain::kNoRateLimit);
        mViewer = dynamic_cast<Viewer*>(mMade.get());
        ASSERT_NE(mViewer, nullptr);
        const uint16_t port = mSession.mSender.GetPort();
        ASSERT_EQ(mServer->ConnectSink(port, *mViewer), hx::NoError);
        ASSERT_EQ(mSession.mSender.ConnectSink(port, *mClient), hx::NoError);
        ASSERT_EQ(mViewer->StartRecording(mMovie, "sw0"), hx::NoError);
        ASSERT_EQ(mPointer.StartRecording(mMovie), hx::NoError);
    }
    void TearDown() override
    {
        if (mViewer) {
            mViewer->StopRecording();
        }
        mPointer.StopRecording();
        mSession.mSender.DisconnectAll(mSession.mSender.GetPort());
        if (mMovie && mMovie->IsStarted()) {
            mMovie->Stop();
        }
        StackPairFixture::TearDown();
    }

    // Lets the pair deliver what was sent, then ends the frame in progress
    // on the timer and keeps what the viewer paints; returns the frame's
    // number.
    int Frame()
    {
        const int frame = mMovie->GetCurrentFrame();
        Tick(kTicksPerFrame);
        EXPECT_EQ(mMovie->GetCurrentFrame(), frame + 1);
        mPainted[frame] = Painted();
        return frame;
    }
    // The children of the viewer's desktop, 0 while it has none.
    size_t ViewerWindows(const std::string& desktop)
    {
        hx::threading::BasicLock guard(mViewer->GetDomainLock());
        const auto found = mViewer->mDesktops.find(desktop);
        return found == mViewer->mDesktops.end() || !found->second.root ? 0 : found->second.root->mChildren.size();
    }
    flash::test::Bytes Painted()
    {
        hx::Bitmap bitmap(kWidth, kHeight, false);
        mViewer->Paint(bitmap);
        return flash::test::RgbOf(bitmap);
    }
    void PointerAt(const hx::Point& at)
    {
        uint64_t time = 0;
        varno::Handle first{};
        varno::Handle second{};
        unsigned char shape = 0;
        hx::Point position = at;
        InputEvents::MODIFIERS modifiers{};
        mPointer.HandleRcpShowOwnMouse(time, first, second, shape, position, modifiers);
    }

    // The replay of each frame of shown (the frame and whether the photo
    // shows in it), in one browser run, against the viewer's picture of it.
    void ExpectReplays(const flash::test::Bytes& movie, const std::map<int, bool>& shown, const hx::Rect& jpeg)
    {
        using namespace flash::test;
        TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        std::vector<int> frames;
        for (const auto& [n, jpegShown] : shown) {
            frames.push_back(n);
        }
        const std::map<int, Played> plays = PlayFrames(dir, movie, kWidth, kHeight, frames);
        for (const auto& [n, jpegShown] : shown) {
            ExpectReplay(dir, plays.at(n), n, jpeg, jpegShown);
        }
    }
    // The replay of frame n against the viewer's picture of it, outside the
    // pointer; the photo's area is a JPEG area while it is shown.
    void ExpectReplay(const flash::test::TempDir& dir, const flash::test::Played& played, int n, const hx::Rect& jpeg,
                      bool jpegShown)
    {
        using namespace flash::test;
        ASSERT_EQ(mPainted.count(n), 1u) << n;
        ASSERT_TRUE(played.ready) << played.raw;
        EXPECT_EQ(played.errors, "[]") << "frame " << n;
        EXPECT_EQ(played.shows, n);
        const std::string painted = "painted" + std::to_string(n) + ".ppm";
        dir.Write(painted, Ppm(kWidth, kHeight, mPainted[n]));
        // left of the JPEG area, below it, above it and right of it below
        // the pointer (which lies top right)
        std::vector<hx::Rect> palette = {hx::Rect(0, 0, jpeg.left, kHeight),
                                         hx::Rect(jpeg.left, jpeg.bottom, kWidth, kHeight),
                                         hx::Rect(jpeg.left, 0, kPointer.left, jpeg.top),
                                         hx::Rect(jpeg.right, kPointer.bottom, kWidth, jpeg.bottom)};
        std::vector<hx::Rect> photo;
        (jpegShown ? photo : palette).push_back(jpeg);
        flash::test::ExpectShot(dir, painted, n, palette, photo, flash::test::ShotOf(n));
    }

    static constexpr hx::Rect kPointer{112, 0, 128, 24};
    hx::test::TempDir mDir;
    hx::smart_ptr::Ptr<SWF_Movie> mMovie;
    Session mSession;
    hx::configuration::MapPropertyStore mSettings;
    WindowManager::Result mMade;
    Viewer* mViewer = nullptr;
    ShowOwnMouseSwf mPointer{"sw0"};
    std::map<int, flash::test::Bytes> mPainted;
};

TEST_F(PlayedRecordingTest, TheReplayOfEveryKeyFrameAndOfTheLastFrameShowsWhatTheViewerPainted)
{
    REQUIRE_PLAYER();
    using NodePtr = Session::NodePtr;
    EXPECT_EQ(Frame(), 0);
    PointerAt(hx::Point(114, 2));
    const NodePtr a = mSession.AddDesktop("a");
    mSession.Select("a");
    const NodePtr text = mSession.AddChild(a, hx::Rect(0, 0, 64, 32), 1, 0x00FF0000u);
    const NodePtr photo = mSession.AddChild(a, hx::Rect(64, 8, 112, 40), 2, 0x0000FF00u);
    mSession.Content(text);
    mSession.PhotoContent(photo, hx::Rect(0, 0, 48, 32));
    mSession.Show(text, WindowNodeInterface::SHOW_CONTENT);
    mSession.Show(photo, WindowNodeInterface::SHOW_CONTENT);
    const int keyFrame = Frame();
    ASSERT_EQ(ViewerWindows("a"), 2u) << "the pair did not deliver the tree";
    mSession.Move(text, hx::Point(8, 28));
    const int moved = Frame();
    mSession.Show(photo, WindowNodeInterface::HIDDEN);
    const int hidden = Frame();
    mSession.AddChild(a, hx::Rect(80, 44, 124, 60), 3, 0x000000FFu);
    const int added = Frame();
    EXPECT_EQ(ViewerWindows("a"), 3u);
    const int last = mMovie->GetCurrentFrame();
    ASSERT_EQ(mViewer->StopRecording(), hx::NoError);
    ASSERT_EQ(mPointer.StopRecording(), hx::NoError);
    mPainted[last] = Painted();
    ASSERT_EQ(mMovie->Stop(), hx::NoError);
    const std::string file = hx::test::ReadFile(mDir.File("rec.swf"));
    const flash::test::Bytes movie(file.begin(), file.end());
    const hx::Rect jpeg(64, 8, 112, 40);
    ASSERT_EQ(std::set<int>({keyFrame, moved, hidden, added, last}).size(), 5u);
    ExpectReplays(movie, {{keyFrame, true}, {moved, true}, {hidden, false}, {added, false}, {last, false}}, jpeg);
}

}  // namespace
}  // namespace service_layer::test
