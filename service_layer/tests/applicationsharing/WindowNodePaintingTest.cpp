#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PaintingTestSupport.h"
#include "applicationsharing/ExportInterface.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"

namespace service_layer::test {
namespace {

constexpr uint32_t kGreen = 0x0000FF00u;
constexpr uint32_t kYellow = 0x00FFFF00u;
constexpr uint32_t kGrey = 0x00404040u;

// A root at (0, 0) of 100 x 100 with one shown child at (10, 10) of
// 20 x 20, connected to a collector of the test's own and made visible.
class NodePaintingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mRoot = MakePaintNode(&mDomain, hx::Rect(0, 0, 100, 100), kGrey);
        mChild = MakePaintNode(&mDomain, hx::Rect(10, 10, 30, 30), kGreen);
        AddPaintChild(*mRoot, mChild);
        mRoot->ConnectPaintingEvents(mRecord);
        Pass(true);
        mCollector.Clear();
    }
    void TearDown() override
    {
        ExportInterface none;
        mRoot->ConnectPaintingEvents(none);
    }

    void Pass(bool visible)
    {
        const auto& p = mRoot->mWindowProperties;
        hx::Region covered;
        mRoot->UpdatePaintingRegion(p.mPosition, p.mRegion, covered, p.mRegion, 0, hx::ColorFilter(), visible);
    }

    int32_t Changes() const { return mCollector.mChanges.value(); }
    int32_t Layouts() const { return mCollector.mLayoutChanges.value(); }

    NodeTreeDomain<PaintingStore> mDomain;
    ExportInterface::ChangeCollector mCollector;
    ExportInterface::SaveCounter mCounter{0};
    ExportInterface mRecord{&mCollector, &mCounter, 0};
    PaintNodePtr mRoot;
    PaintNodePtr mChild;
};

TEST_F(NodePaintingTest, AMoveReportsBothBoxesAndMarksTheLayoutOnce)
{
    hx::Point to(40, 50);
    mChild->HandleRpcMove(to);
    EXPECT_EQ(Changes(), 2);
    EXPECT_EQ(Layouts(), 1);
    hx::Region expected(hx::Rect(10, 10, 30, 30));
    expected.AddRect(hx::Rect(40, 50, 60, 70));
    EXPECT_TRUE(mCollector.GetInvalidRegion().Equals(expected));
}

TEST_F(NodePaintingTest, EachHandlerReportsAndMarksAsItShould)
{
    struct Case {
        const char* name;
        std::function<void(PaintNode&)> call;
        int32_t changes;
        int32_t layouts;
    };
    const std::vector<Case> cases = {
        {"SetRegion",
         [](PaintNode& n) {
             hx::Region r(hx::Rect(0, 0, 8, 8));
             n.HandleRpcSetRegion(r);
         },
         2, 1},
        {"SetShowState same",
         [](PaintNode& n) {
             unsigned char s = WindowNodeInterface::SHOW_SHAPE;
             n.HandleRpcSetShowState(s);
         },
         1, 1},
        {"SetFillColor",
         [](PaintNode& n) {
             unsigned int c = kYellow;
             n.HandleRpcSetFillColor(c);
         },
         1, 0},
        {"SetColorFilter equal",
         [](PaintNode& n) {
             hx::ColorFilter f = n.mWindowProperties.mColorFilter;
             n.HandleRpcSetColorFilter(f);
         },
         0, 0},
        {"SetColorFilter factor",
         [](PaintNode& n) {
             hx::ColorFilter f(0, 0.5f, 0, 1.0f, 0, 1.0f, 0, 1.0f);
             f.hasFactor = true;
             n.HandleRpcSetColorFilter(f);
         },
         1, 0},
        {"SetColorFilter transparency", [](PaintNode& n) { SetTransparency(n, 128); }, 1, 1},
        {"SetZOrder unknown id",
         [](PaintNode& n) {
             unsigned int id = 0xFFFFFF;
             int z = 3;
             n.HandleRpcSetZOrder(id, z);
         },
         1, 1},
        {"AddChilds empty",
         [](PaintNode& n) {
             PaintNode::ChildList none;
             n.HandleRpcAddChilds(none);
         },
         0, 0},
        {"RemoveChild unknown id",
         [](PaintNode& n) {
             unsigned int id = 0xFFFFFF;
             n.HandleRpcRemoveChild(id);
         },
         0, 0},
        {"AddChild",
         [this](PaintNode& n) { AddPaintChild(n, MakePaintNode(&mDomain, hx::Rect(0, 0, 4, 4), kYellow)); }, 1, 1},
        {"AddChild empty reference",
         [](PaintNode& n) {
             PaintNodePtr none;
             n.HandleRpcAddChild(none);
         },
         0, 0},
        {"AddChilds two",
         [this](PaintNode& n) {
             PaintNode::ChildList two = {MakePaintNode(&mDomain, hx::Rect(0, 0, 4, 4), kYellow),
                                         MakePaintNode(&mDomain, hx::Rect(4, 4, 8, 8), kYellow)};
             n.HandleRpcAddChilds(two);
         },
         1, 1},
        {"AddChilds with an empty reference",
         [this](PaintNode& n) {
             PaintNode::ChildList list = {MakePaintNode(&mDomain, hx::Rect(0, 0, 4, 4), kYellow), PaintNodePtr()};
             n.HandleRpcAddChilds(list);
         },
         0, 0},
        {"SetZOrder known id",
         [](PaintNode& n) {
             unsigned int id = n.mChildren.front()->mWindowProperties.mNodeId;
             int z = 2;
             n.HandleRpcSetZOrder(id, z);
         },
         1, 1},
        {"RemoveChild known id",
         [](PaintNode& n) {
             unsigned int id = n.mChildren.front()->mWindowProperties.mNodeId;
             n.HandleRpcRemoveChild(id);
         },
         1, 1},
        {"ClearChilds", [](PaintNode& n) { n.HandleRpcClearChilds(); }, 1, 1},
        {"SetContent",
         [this](PaintNode& n) {
             PaintNode::ContentPtr content(new PaintingStore::BmpContentType(&mDomain));
             n.HandleRpcSetContent(content);
         },
         1, 1},
        // A content learns its node's fill colour and filters in the pass.
        {"SetFillColor with a content",
         [](PaintNode& n) {
             unsigned int c = kGreen;
             n.HandleRpcSetFillColor(c);
         },
         1, 1},
        {"SetColorFilter factor with a content",
         [](PaintNode& n) {
             hx::ColorFilter f(0, 0.25f, 0, 1.0f, 0, 1.0f, 0, 1.0f);
             f.hasFactor = true;
             n.HandleRpcSetColorFilter(f);
         },
         1, 1},
        {"SetContent empty",
         [](PaintNode& n) {
             PaintNode::ContentPtr none;
             n.HandleRpcSetContent(none);
         },
         1, 1},
        {"ClearContent", [](PaintNode& n) { n.HandleRpcClearContent(); }, 1, 1},
    };
    for (const Case& c : cases) {
        mCollector.Clear();
        const size_t children = mChild->mChildren.size();
        c.call(*mChild);
        EXPECT_EQ(Changes(), c.changes) << c.name;
        EXPECT_EQ(Layouts(), c.layouts) << c.name;
        if (c.changes == 0) {
            EXPECT_EQ(mChild->mChildren.size(), children) << c.name;
        }
    }
    EXPECT_TRUE(mChild->mChildren.empty());
}

TEST_F(NodePaintingTest, AMoveInsideAWindowIsReportedInAbsolutePixels)
{
    const PaintNodePtr inner = MakePaintNode(&mDomain, hx::Rect(2, 3, 6, 7), kYellow);
    AddPaintChild(*mChild, inner);
    Pass(true);
    mCollector.Clear();
    hx::Point to(12, 5);
    inner->HandleRpcMove(to);
    // mChild's origin (10, 10) moves both boxes.
    hx::Region expected(hx::Rect(12, 13, 16, 17));
    expected.AddRect(hx::Rect(22, 15, 26, 19));
    EXPECT_TRUE(mCollector.GetInvalidRegion().Equals(expected));
    EXPECT_EQ(Changes(), 2);
    EXPECT_EQ(Layouts(), 1);
}

TEST_F(NodePaintingTest, ListedChildrenAndAContentReportOnceAPassShowsThem)
{
    PaintNode::ChildList listed = {MakePaintNode(&mDomain, hx::Rect(0, 0, 4, 4), kYellow),
                                   MakePaintNode(&mDomain, hx::Rect(4, 4, 8, 8), kYellow)};
    mChild->HandleRpcAddChilds(listed);
    hx::smart_ptr::Ptr<PaintingStore::BmpContentType> content(new PaintingStore::BmpContentType(&mDomain));
    PaintNode::ContentPtr set(content);
    mRoot->HandleRpcSetContent(set);
    EXPECT_EQ(content->mExport.mChangeCollector, &mCollector);
    Pass(true);
    for (const PaintNodePtr& child : listed) {
        mCollector.Clear();
        unsigned int colour = kGrey;
        child->HandleRpcSetFillColor(colour);
        EXPECT_EQ(Changes(), 1);
    }
}

TEST_F(NodePaintingTest, ANodeNotYetConnectedChangesButReportsNothing)
{
    const PaintNodePtr loose = MakePaintNode(&mDomain, hx::Rect(0, 0, 10, 10), kGreen);
    hx::Point to(3, 3);
    loose->HandleRpcMove(to);
    SetTransparency(*loose, 64);
    EXPECT_EQ(loose->mWindowProperties.mPosition, to);
    EXPECT_EQ(Changes(), 0);
    EXPECT_EQ(Layouts(), 0);
}

TEST_F(NodePaintingTest, AnAddedChildReportsThroughItsParentUntilAPassShowsIt)
{
    const PaintNodePtr added = MakePaintNode(&mDomain, hx::Rect(50, 50, 60, 60), kYellow);
    AddPaintChild(*mChild, added);
    EXPECT_EQ(Layouts(), 1);
    // The child lies within mChild, whose origin is (10, 10).
    EXPECT_TRUE(mCollector.GetInvalidRegion().Equals(hx::Region(hx::Rect(60, 60, 70, 70))));
    mCollector.Clear();
    unsigned int colour = kGreen;
    added->HandleRpcSetFillColor(colour);
    EXPECT_EQ(Changes(), 0);
    Pass(true);
    EXPECT_EQ(Changes(), 1) << "a node that becomes visible reports its box once";
    Pass(true);
    EXPECT_EQ(Changes(), 1);
    added->HandleRpcSetFillColor(colour);
    EXPECT_EQ(Changes(), 2);
}

TEST_F(NodePaintingTest, ARemovedChildsAreaIsReportedWhereItWas)
{
    unsigned int id = mChild->mWindowProperties.mNodeId;
    mRoot->HandleRpcRemoveChild(id);
    EXPECT_TRUE(mRoot->mChildren.empty());
    EXPECT_TRUE(mCollector.GetInvalidRegion().Equals(hx::Region(hx::Rect(10, 10, 30, 30))));
    EXPECT_EQ(Layouts(), 1);
}

TEST_F(NodePaintingTest, AHiddenAncestorSilencesItsChildren)
{
    unsigned char hidden = WindowNodeInterface::HIDDEN;
    mRoot->HandleRpcSetShowState(hidden);
    Pass(true);
    EXPECT_TRUE(mRoot->mPaintExport.IsVisible());
    EXPECT_FALSE(mChild->mPaintExport.IsVisible());
    mCollector.Clear();
    hx::Point to(1, 1);
    mChild->HandleRpcMove(to);
    EXPECT_EQ(Changes(), 0);
    EXPECT_EQ(Layouts(), 0);
}

TEST_F(NodePaintingTest, EqualZLevelsKeepTheirOrderUntilOneRises)
{
    const PaintNodePtr second = MakePaintNode(&mDomain, hx::Rect(0, 0, 4, 4), kYellow);
    AddPaintChild(*mRoot, second);
    ASSERT_EQ(mRoot->mChildren.front(), mChild);
    unsigned int id = mChild->mWindowProperties.mNodeId;
    int z = 1;
    mRoot->HandleRpcSetZOrder(id, z);
    EXPECT_EQ(mRoot->mChildren.back(), mChild);
}

// Painting into a bitmap whose clip is the whole bitmap.
class NodePaintPassTest : public NodePaintingTest {
protected:
    hx::Bitmap& Painted()
    {
        Pass(true);
        mBitmap.SetClipping(hx::Region(mBitmap.Bounds()));
        mRoot->Paint(mBitmap);
        return mBitmap;
    }
    uint32_t At(int x, int y) const { return mBitmap.GetPixel(hx::Point(x, y)).value; }

    hx::Bitmap mBitmap{128, 128, false, 0};
};

TEST_F(NodePaintPassTest, ChildrenAreDrawnOverTheirParent)
{
    Painted();
    EXPECT_EQ(At(110, 110), 0u);
    EXPECT_EQ(At(6, 6), kGrey);
    EXPECT_EQ(At(20, 20), kGreen);
    EXPECT_EQ(mBitmap.mProperties.size(), 1u) << "the clip stack is as before";
}

TEST_F(NodePaintPassTest, AHiddenNodeDrawsNeitherItselfNorItsChildren)
{
    unsigned char hidden = WindowNodeInterface::HIDDEN;
    unsigned char shown = WindowNodeInterface::SHOW_SHAPE;
    mRoot->HandleRpcSetShowState(hidden);
    mChild->HandleRpcSetShowState(shown);
    Painted();
    EXPECT_EQ(At(6, 6), 0u);
    EXPECT_EQ(At(20, 20), 0u);
}

TEST_F(NodePaintPassTest, AnOpaqueFillClearsTheTopByteAndATransparentOneBlends)
{
    unsigned int red = 0xFFFF0000u;
    mChild->HandleRpcSetFillColor(red);
    Painted();
    EXPECT_EQ(At(20, 20), 0x00FF0000u);
    SetTransparency(*mChild, 128);
    mBitmap.FillRect(mBitmap.Bounds(), hx::RGBQUAD(0));
    Painted();
    // 128 of 255 red over the grey parent
    const uint32_t expectedRed = (0xFFu * 128 + 0x40u * 127) >> 8;
    const uint32_t expectedOther = (0x40u * 127) >> 8;
    EXPECT_EQ(At(20, 20), expectedRed << 16 | expectedOther << 8 | expectedOther);
}

TEST_F(NodePaintPassTest, AHigherOpaqueSiblingCoversTheLowerOne)
{
    const PaintNodePtr above = MakePaintNode(&mDomain, hx::Rect(20, 20, 40, 40), kYellow);
    AddPaintChild(*mRoot, above);
    Pass(true);
    EXPECT_TRUE(mChild->mPaintExport.mCoveredRegion.Equals(hx::Region(hx::Rect(20, 20, 40, 40))));
    // The lower one's covered part stays as it was when only it is repainted.
    mBitmap.FillRect(mBitmap.Bounds(), hx::RGBQUAD(0));
    mBitmap.SetClipping(hx::Region(mBitmap.Bounds()));
    mChild->Paint(mBitmap);
    EXPECT_EQ(At(15, 15), kGreen);
    EXPECT_EQ(At(25, 25), 0u);
}

// A window is drawn only inside all its ancestors: what sticks out of one
// of them covers nothing below, whether it is a window of shape or one
// with a content, however deep it lies.
TEST_F(NodePaintPassTest, WhatSticksOutOfAnAncestorCoversNothing)
{
    struct Case {
        const char* name;
        bool content;
        int depth;  // of the window that sticks out, below mChild
    };
    for (const Case& c : {Case{"child of shape", false, 1}, Case{"grandchild of shape", false, 2},
                          Case{"child with content", true, 1}, Case{"grandchild with content", true, 2}}) {
        SCOPED_TRACE(c.name);
        // mChild spans (10, 10)-(30, 30); each level below it starts 10
        // pixels further in and reaches to (70, 70).
        PaintNode* parent = mChild.get();
        std::vector<PaintNodePtr> added;
        for (int level = 1; level <= c.depth; ++level) {
            const bool last = level == c.depth;
            const PaintNodePtr node = MakePaintNode(
                &mDomain, hx::Rect(10, 10, 70 - 10 * level, 70 - 10 * level), kYellow,
                last && c.content ? WindowNodeInterface::SHOW_CONTENT : WindowNodeInterface::SHOW_SHAPE);
            if (last && c.content) {
                PaintNode::ContentPtr content(new PaintingStore::BmpContentType(&mDomain));
                node->HandleRpcSetContent(content);
            }
            AddPaintChild(*parent, node);
            added.push_back(node);
            parent = node.get();
        }
        mBitmap.FillRect(mBitmap.Bounds(), hx::RGBQUAD(0));
        Painted();
        // The root is drawn where the windows stick out of mChild.
        EXPECT_EQ(At(40, 40), kGrey);
        EXPECT_EQ(At(29, 50), kGrey);
        EXPECT_FALSE(mRoot->mPaintExport.mCoveredRegion.PointInRegion(hx::Point(40, 40)));
        unsigned int id = added.front()->mWindowProperties.mNodeId;
        mChild->HandleRpcRemoveChild(id);
    }
}

TEST_F(NodePaintPassTest, AShapeStateFillsEvenWithAContent)
{
    PaintNode::ContentPtr content(new PaintingStore::BmpContentType(&mDomain));
    mChild->HandleRpcSetContent(content);
    Painted();
    EXPECT_EQ(At(20, 20), kGreen);
}

TEST_F(NodePaintPassTest, NothingIsDrawnOutsideTheClip)
{
    Pass(true);
    mBitmap.SetClipping(hx::Region(hx::Rect(110, 110, 120, 120)));
    mRoot->Paint(mBitmap);
    for (int y = 0; y < 128; y += 4) {
        for (int x = 0; x < 128; x += 4) {
            ASSERT_EQ(At(x, y), 0u) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace service_layer::test
