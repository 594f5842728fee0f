#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../flash/FrameRecordingMovie.h"
#include "RecordingTestSupport.h"

namespace service_layer::test {
namespace {

using Strings = std::vector<std::string>;

// One desktop "d" whose root is recorded into a test movie; the first key
// frame has been written, so each Frame() is an ordinary frame.
class NodeRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mRoot = MakeNode<RecordNode>(&mManager, hx::Rect(0, 0, 200, 100), 0x000000FFu);
        AddDesktop(mManager, "d", mRoot);
        SelectDesktop(mManager, "d");
        ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
        mMovie->NextFrame(false, false);
        mMovie->NextFrame(false, false);
        ASSERT_TRUE(mMovie->Frames().back().keyFrame);
    }
    void TearDown() override { mManager.StopRecording(); }

    RecordNodePtr Child(const hx::Rect& box, int z = 0)
    {
        RecordNodePtr child = MakeNode<RecordNode>(&mManager, box, 0x00FF0000u);
        child->mWindowProperties.mZLevel = z;
        return child;
    }

    // Runs change under the domain lock.
    template <class F>
    void Locked(F change)
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        change();
    }

    std::string Frame()
    {
        mMovie->NextFrame(false, false);
        return mMovie->Frames().back().commands;
    }
    std::string KeyFrame()
    {
        mManager.RecordFrame(true);
        const std::string commands = mMovie->PendingCommands();
        mMovie->DropPending();
        return commands;
    }

    // The commands of frame with ref.
    static Strings Of(const std::string& frame, const std::string& ref)
    {
        Strings found;
        for (const std::string& command : SplitCommands(frame)) {
            if (command.find("ref=\"" + ref + "\"") != std::string::npos) {
                found.push_back(command);
            }
        }
        return found;
    }
    static size_t Count(const std::string& frame, const std::string& verb)
    {
        const Strings verbs = Verbs(frame);
        return static_cast<size_t>(std::count(verbs.begin(), verbs.end(), verb));
    }

    RecordManager mManager;
    hx::smart_ptr::Ptr<FrameRecordingMovie> mMovie{new FrameRecordingMovie};
    RecordNodePtr mRoot;
};

TEST_F(NodeRecordingTest, EncodersWriteTheNodeVerbs)
{
    hx::Region twoRects(hx::Rect(0, 0, 100, 20));
    twoRects.AddRect(hx::Rect(0, 20, 50, 40));
    const RecordNodePtr child = Child(hx::Rect(0, 0, 8, 8), 2);
    child->SetRecordingName("C");
    hx::ColorFilter identity;
    hx::ColorFilter filter(10, 1.0f, 20, 2.0f, 30, 0.5f, -40, 1.0f);
    struct Case {
        std::function<void()> encode;
        std::string expected;
    };
    const RecordNode& node = *mRoot;
    const Case cases[] = {
        {[&] { node.EncodeSetShowState("R", WindowNodeInterface::HIDDEN); }, R"(<call ref="R" foo="Hide"></call>)"},
        {[&] { node.EncodeSetShowState("R", WindowNodeInterface::SHOW_CONTENT); },
         R"(<call ref="R" foo="ShowContent"></call>)"},
        {[&] { node.EncodeSetShowState("R", 7); }, ""},
        {[&] { node.EncodeAddChild("R", *child); },
         R"(<call ref="R" foo="AddChildFS"><arg int="2"/><arg string="C"/></call>)"},
        {[&] { node.EncodeSetRegion("R", twoRects); },
         R"(<call ref="R" foo="SetRegionFS"><arg string="0,0,100,20,0,20,50,40"/></call>)"},
        {[&] { node.EncodeSetRegion("R", hx::Region()); }, R"(<call ref="R" foo="SetRegionFS"><arg string=""/></call>)"},
        {[&] { node.EncodeMove("R", hx::Point(-3, 7)); }, R"(<call ref="R" foo="SetPosFS"><arg string="-3,7"/></call>)"},
        {[&] { node.EncodeSetFillColor("R", 0x80FF0000u); },
         R"(<call ref="R" foo="SetFillColor"><arg int="0xff0000"/></call>)"},
        {[&] { node.EncodeSetColorFilter("R", identity); },
         R"(<call ref="R" foo="SetColorFilterFS"><arg string="0,0,0,0,256,256,256,256"/></call>)"},
        // Red, green, blue, then the top byte.
        {[&] { node.EncodeSetColorFilter("R", filter); },
         R"(<call ref="R" foo="SetColorFilterFS"><arg string="10,20,30,-40,256,512,128,256"/></call>)"},
        {[&] { node.EncodeSetContent("R", "_x"); }, R"(<call ref="R" foo="CreateBmpContent"><arg string="_x"/></call>)"},
        {[&] { node.EncodeClearContent("R"); }, R"(<call ref="R" foo="ClearBmpContent"></call>)"},
        {[&] { node.EncodeSetZOrder("R", -1, "C"); },
         R"(<call ref="R" foo="SetZOrder"><arg uint="4294967295"/><arg string="C"/></call>)"},
        {[&] { node.EncodeRemoveChild("R", "C"); }, R"(<call ref="R" foo="RemoveChild"><arg string="C"/></call>)"},
    };
    for (const Case& c : cases) {
        mMovie->DropPending();
        c.encode();
        EXPECT_EQ(mMovie->PendingCommands(), c.expected);
    }
    mMovie->DropPending();
    // Without a movie nothing is written.
    const RecordNodePtr loose = Child(hx::Rect(0, 0, 8, 8));
    loose->EncodeSetShowState("R", WindowNodeInterface::HIDDEN);
    loose->EncodeSetRegion("R", twoRects);
    EXPECT_EQ(mMovie->PendingCommands(), "");
}

TEST_F(NodeRecordingTest, AChildAddedAndRemovedBetweenFramesLeavesNoTrace)
{
    const RecordNodePtr child = Child(hx::Rect(10, 10, 50, 50));
    Locked([&] {
        AddChild(*mRoot, child);
        unsigned int id = child->mWindowProperties.mNodeId;
        mRoot->HandleRpcRemoveChild(id);
    });
    EXPECT_TRUE(mRoot->mAddedChildren.empty());
    EXPECT_TRUE(mRoot->mRemovedChildren.empty());
    const std::string frame = Frame();
    EXPECT_EQ(Count(frame, "AddChildFS"), 0u);
    EXPECT_EQ(Count(frame, "RemoveChild"), 0u);
}

TEST_F(NodeRecordingTest, AnAddedChildIsAnnouncedThenWrittenThenOrdered)
{
    const RecordNodePtr child = Child(hx::Rect(10, 10, 50, 50), 3);
    Locked([&] { AddChild(*mRoot, child); });
    const std::string& name = child->GetRecordingName();
    const Strings verbs = Verbs(Frame());
    EXPECT_EQ(verbs, (Strings{"AddChildFS", "SetRegionFS", "SetPosFS", "ShowShape", "SetFillColor", "ClearBmpContent",
                              "SetZOrder"}));
    EXPECT_EQ(mRoot->mRecordedChildren, (std::list<std::string>{name}));
    // Removed after it was announced: one RemoveChild, before the parent's
    // own commands.
    Locked([&] {
        unsigned int fill = 0x00010203u;
        mRoot->HandleRpcSetFillColor(fill);
        unsigned int id = child->mWindowProperties.mNodeId;
        mRoot->HandleRpcRemoveChild(id);
    });
    const Strings commands = SplitCommands(Frame());
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], R"(<call ref="d" foo="RemoveChild"><arg string=")" + name + R"("/></call>)");
    EXPECT_EQ(VerbOf(commands[1]), "SetFillColor");
    EXPECT_TRUE(mRoot->mRecordedChildren.empty());
}

TEST_F(NodeRecordingTest, ClearingTwiceRemovesEachAnnouncedChildOnceAndKeyFramesAnnounceOnce)
{
    const RecordNodePtr a = Child(hx::Rect(0, 0, 10, 10), 1);
    const RecordNodePtr b = Child(hx::Rect(20, 0, 30, 10), 2);
    Locked([&] {
        AddChild(*mRoot, a);
        AddChild(*mRoot, b);
    });
    Frame();
    // Twice before a frame, and once more after it.
    Locked([&] {
        mRoot->HandleRpcClearChilds();
        mRoot->HandleRpcClearChilds();
    });
    const std::string frame = Frame();
    EXPECT_EQ(Of(frame, "d"), (Strings{R"(<call ref="d" foo="RemoveChild"><arg string=")" + a->GetRecordingName() +
                                           R"("/></call>)",
                                       R"(<call ref="d" foo="RemoveChild"><arg string=")" + b->GetRecordingName() +
                                           R"("/></call>)"}));
    Locked([&] { mRoot->HandleRpcClearChilds(); });
    EXPECT_EQ(Count(Frame(), "RemoveChild"), 0u);

    // Re-announced children are counted once however many key frames pass.
    Locked([&] {
        AddChild(*mRoot, a);
        AddChild(*mRoot, b);
    });
    Frame();
    KeyFrame();
    const std::string key = KeyFrame();
    EXPECT_EQ(Count(key, "AddChildFS"), 2u);
    EXPECT_EQ(Count(key, "SetZOrder"), 2u);
    EXPECT_EQ(mRoot->mRecordedChildren.size(), 2u);
}

TEST_F(NodeRecordingTest, ANodeWithoutAreaWritesNoMoves)
{
    const RecordNodePtr child = Child(hx::Rect(0, 0, 0, 0));
    Locked([&] { AddChild(*mRoot, child); });
    Frame();
    Locked([&] {
        hx::Point position(40, 40);
        child->HandleRpcMove(position);
    });
    EXPECT_EQ(Count(Frame(), "SetPosFS"), 0u);
    EXPECT_EQ(Count(KeyFrame(), "SetPosFS"), 2u);
}

TEST_F(NodeRecordingTest, AFilterBackToIdentityIsWrittenButAKeyFrameSkipsIt)
{
    hx::ColorFilter tinted(0, 1.0f, 0, 1.0f, 0, 1.0f, 0x40, 1.0f);
    Locked([&] { mRoot->HandleRpcSetColorFilter(tinted); });
    EXPECT_EQ(Of(Frame(), "d"),
              (Strings{R"(<call ref="d" foo="SetColorFilterFS"><arg string="0,0,0,64,256,256,256,256"/></call>)"}));
    EXPECT_EQ(Count(KeyFrame(), "SetColorFilterFS"), 1u);
    hx::ColorFilter identity;
    Locked([&] { mRoot->HandleRpcSetColorFilter(identity); });
    EXPECT_EQ(Of(Frame(), "d"),
              (Strings{R"(<call ref="d" foo="SetColorFilterFS"><arg string="0,0,0,0,256,256,256,256"/></call>)"}));
    EXPECT_EQ(Count(KeyFrame(), "SetColorFilterFS"), 0u);
}

TEST_F(NodeRecordingTest, ReplacedAndRemovedContentsAreWritten)
{
    hx::smart_ptr::Ptr<WindowContentInterface> first(new RecordContent(&mManager));
    hx::smart_ptr::Ptr<WindowContentInterface> second(new RecordContent(&mManager));
    Locked([&] { mRoot->HandleRpcSetContent(first); });
    EXPECT_EQ(Of(Frame(), "d"), (Strings{R"(<call ref="d" foo="CreateBmpContent"><arg string=")" +
                                         first->GetRecordingName() + R"("/></call>)"}));
    Locked([&] { mRoot->HandleRpcSetContent(second); });
    EXPECT_EQ(Of(Frame(), "d"), (Strings{R"(<call ref="d" foo="CreateBmpContent"><arg string=")" +
                                         second->GetRecordingName() + R"("/></call>)"}));
    EXPECT_EQ(static_cast<RecordContent&>(*second).mMovie, mMovie.get());
    Locked([&] { mRoot->HandleRpcClearContent(); });
    EXPECT_EQ(Of(Frame(), "d"), (Strings{R"(<call ref="d" foo="ClearBmpContent"></call>)"}));
    EXPECT_EQ(Count(KeyFrame(), "ClearBmpContent"), 0u);
}

TEST_F(NodeRecordingTest, HandlersRaiseTheCountersTheyShould)
{
    ExportInterface::ChangeCollector& collector = mManager.mRecordCollector;
    struct Counts {
        int32_t changes;
        int32_t layout;
    };
    const auto run = [&](auto change) {
        Locked([&] {
            collector.Clear();
            change();
        });
        return Counts{collector.mChanges.value(), collector.mLayoutChanges.value()};
    };
    const auto show = [&](unsigned char state) {
        return run([&] { mRoot->HandleRpcSetShowState(state); });
    };
    Counts c = show(WindowNodeInterface::SHOW_CONTENT);
    c = show(WindowNodeInterface::SHOW_SHAPE);
    EXPECT_EQ(c.changes, 1);
    EXPECT_EQ(c.layout, 0);
    c = show(WindowNodeInterface::HIDDEN);
    EXPECT_EQ(c.changes, 1);
    EXPECT_EQ(c.layout, 1);
    c = run([&] {
        hx::ColorFilter same = mRoot->mWindowProperties.mColorFilter;
        mRoot->HandleRpcSetColorFilter(same);
    });
    EXPECT_EQ(c.changes, 0);
    EXPECT_EQ(c.layout, 0);
    c = run([&] {
        RecordNode::ChildList none;
        mRoot->HandleRpcAddChilds(none);
    });
    EXPECT_EQ(c.layout, 1);
    c = run([&] {
        unsigned int missing = 0xFFFFFFF0u;
        mRoot->HandleRpcRemoveChild(missing);
    });
    EXPECT_EQ(c.changes + c.layout, 0);
    // A node outside every recording keeps its bookkeeping and counts
    // nothing.
    const RecordNodePtr loose = Child(hx::Rect(0, 0, 8, 8));
    const RecordNodePtr child = Child(hx::Rect(0, 0, 4, 4));
    c = run([&] {
        AddChild(*loose, child);
        unsigned int fill = 5;
        loose->HandleRpcSetFillColor(fill);
    });
    EXPECT_EQ(c.changes + c.layout, 0);
    EXPECT_EQ(loose->mAddedChildren.count(child->GetRecordingName()), 1u);
}

TEST_F(NodeRecordingTest, AnEmptyChildReferenceChangesNothing)
{
    Locked([&] {
        RecordNodePtr none;
        mRoot->HandleRpcAddChild(none);
    });
    EXPECT_TRUE(mRoot->mChildren.empty());
    EXPECT_TRUE(mRoot->mAddedChildren.empty());
}

}  // namespace
}  // namespace service_layer::test
