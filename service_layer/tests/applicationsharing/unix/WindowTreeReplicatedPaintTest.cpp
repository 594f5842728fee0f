// A sharing side's tree of shape windows and bitmap contents, replicated to
// a viewer's painting manager, against a picture drawn independently: pixman
// computes every window's area (its region moved to its place, cut by its
// ancestors' areas) and fills the opaque shape windows, a plain loop blends
// the transparent ones, and each content's picture, as its replica's layered
// bitmap paints it, is copied in. Contents travel as the sender classifies
// and sends them (SetRegion); after the first paint and after each round of
// moves, recolourings, hidings, new regions, new z levels, closed and
// opened windows, new colour filters and new content pixels the tick leaves
// the paint bitmap equal to the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "applicationsharing/BmpContentTestSupport.h"
#include "ErrorID.h"
#include "applicationsharing/PaintingTestSupport.h"
#include "applicationsharing/PixmanPicture.h"
#include "time/SteppedLayerTimer.h"
#include "WindowTreeTestSupport.h"
#include "bitmap_compression/ClassifyTile.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"

namespace window_tree_replicated_paint_test {

using service_layer::WindowNodeInterface;
using service_layer::test::PaintingBmpStore;
using service_layer::test::PaintManager;
using service_layer::test::PixmanPicture;
using service_layer::test::PixmanRegion;
using SenderManager = PaintingBmpStore::ManagerType;
using SenderNode = PaintingBmpStore::NodeType;
using SenderContent = PaintingBmpStore::BmpContentType;
using NodePtr = hx::smart_ptr::Ptr<SenderNode>;
using service_layer::test::PaintNode;
using service_layer::test::PaintNodePtr;
using ViewerContent = service_layer::test::PaintingStore::BmpContentType;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kCell = 16;
constexpr uint32_t kRootFill = 0x00405060u;
constexpr int kRoot = -1;

// One window of the model, as the sender has it.
struct Window {
    int parent;
    hx::Point position;
    hx::Region region;
    uint32_t fill;
    uint8_t transparency;
    bool hidden;
    // Index into the contents; -1 for a shape window.
    int content;
    int zLevel = 0;
    // Of a content window: the colours its content is painted through.
    hx::ColorFilter filter;
    // Taken out of the tree, with its subtree.
    bool removed = false;
};

struct Source {
    Source(sl::SerialDomain* domain, int width, int height)
        : content(new SenderContent(domain)), frame(width, height, false, 0)
    {
    }

    hx::smart_ptr::Ptr<SenderContent> content;
    hx::Bitmap frame;
    service_layer::bmp_processing::ClassifyTile classifier;
};

hx::Region LShape(int width, int height)
{
    hx::Region region(hx::Rect(0, 0, width, height / 2));
    region.AddRect(hx::Rect(0, height / 2, width / 2, height));
    return region;
}

class TreeReplicatedPaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mTimer.Step(1);
        mRoot = NewNode(hx::Point(0, 0), hx::Region(hx::Rect(0, 0, kWidth, kHeight)), kRootFill, false);
        // Contents: a full rectangle, an L-shaped view of one, one that
        // holds a shape window of its own, and a window larger than its
        // content, which shows the window's fill colour around it.
        AddContent(kRoot, hx::Point(20, 30), 96, 64, hx::Region(hx::Rect(0, 0, 96, 64)));
        AddContent(kRoot, hx::Point(150, 100), 128, 96, LShape(128, 96));
        const int withChild = AddContent(kRoot, hx::Point(-16, 150), 112, 80, hx::Region(hx::Rect(0, 0, 112, 80)));
        AddContent(kRoot, hx::Point(200, 10), 64, 48, hx::Region(hx::Rect(0, 0, 100, 70)));
        std::vector<int> shapes;
        for (int i = 0; i < 13; ++i) {
            shapes.push_back(AddShape(kRoot, i % 4 == 3 ? static_cast<uint8_t>(1 + mRandom() % 254) : 0, i % 5 == 2));
        }
        // Windows inside windows: clipped by their parents' areas.
        AddShape(shapes[0], 0, false);
        AddShape(shapes[1], 0, true);
        AddShape(withChild, 0, false);
        for (int i = 0; i < 4; ++i) {
            AddShape(kRoot, 0, false);
        }
        {
            std::string name = "desk";
            SenderManager::NodePtr root(mRoot);
            unsigned char flag = 0;
            hx::RGBQUAD colour(0);
            mSender.HandleRpcAddDesktop(name, root, flag, colour);
            mSender.HandleRpcSelectDesktop(name);
        }
        ASSERT_EQ(mSender.ConnectSink(mSender.GetPort(), mViewer), hx::NoError);
        mConnected = true;
        // The first pictures travel only now that a viewer is there.
        for (size_t i = 0; i < mSources.size(); ++i) {
            ChangeContent(i, hx::Rect(0, 0, mSources[i].frame.Width(), mSources[i].frame.Height()));
        }
        mTimer.Step(3);
    }

    void TearDown() override { mSender.DisconnectAll(mSender.GetPort()); }

    NodePtr NewNode(const hx::Point& position, const hx::Region& region, uint32_t fill, bool hidden)
    {
        NodePtr node(new SenderNode(&mSender));
        hx::Point p = position;
        node->HandleRpcMove(p);
        hx::Region r = region;
        node->HandleRpcSetRegion(r);
        unsigned int colour = fill;
        node->HandleRpcSetFillColor(colour);
        unsigned char state = hidden ? WindowNodeInterface::HIDDEN : WindowNodeInterface::SHOW_SHAPE;
        node->HandleRpcSetShowState(state);
        return node;
    }

    SenderNode& ParentNode(int parent) { return parent == kRoot ? *mRoot : *mNodes[static_cast<size_t>(parent)]; }

    // Added to its parent, and sent once the viewer is connected; a new
    // child goes after the siblings of lower or equal z level.
    int Add(const Window& w, const NodePtr& node)
    {
        NodePtr child = node;
        SenderNode& parent = ParentNode(w.parent);
        parent.HandleRpcAddChild(child);
        if (mConnected) {
            Sent(parent.mRpcAddChild.Update(-1, child));
        }
        mWindows.push_back(w);
        mNodes.push_back(node);
        const int index = static_cast<int>(mWindows.size()) - 1;
        mOrder[w.parent].push_back(index);
        SortChildren(w.parent);
        return index;
    }

    void SortChildren(int parent)
    {
        std::vector<int>& order = mOrder[parent];
        std::stable_sort(order.begin(), order.end(),
                         [this](int a, int b) { return mWindows[a].zLevel < mWindows[b].zLevel; });
    }

    void MarkRemoved(int i)
    {
        mWindows[static_cast<size_t>(i)].removed = true;
        for (const int child : mOrder[i]) {
            MarkRemoved(child);
        }
    }

    // A window of region showing a content of width x height.
    int AddContent(int parent, const hx::Point& position, int width, int height, const hx::Region& region)
    {
        const uint32_t fill = static_cast<uint32_t>(mRandom()) & 0x00FFFFFFu;
        const NodePtr node = NewNode(position, region, fill, false);
        Source& source = mSources.emplace_back(&mSender, width, height);
        service_layer::test::FillFlat(source.frame, source.frame.Bounds(), static_cast<uint32_t>(mRandom()));
        SenderNode::ContentPtr content(source.content);
        node->HandleRpcSetContent(content);
        unsigned char state = WindowNodeInterface::SHOW_CONTENT;
        node->HandleRpcSetShowState(state);
        return Add(Window{parent, position, region, fill, 0, false, static_cast<int>(mSources.size()) - 1, 0, {}, false},
                   node);
    }

    // Inside a window the position lies near its parent's origin.
    int AddShape(int parent, uint8_t transparency, bool lShaped)
    {
        const int spanX = parent == kRoot ? kWidth - 10 : 60;
        const int spanY = parent == kRoot ? kHeight - 10 : 40;
        const hx::Point position(Number(-30, spanX), Number(-30, spanY));
        const int width = Number(8, 130);
        const int height = Number(8, 100);
        const hx::Region region = lShaped ? LShape(width, height) : hx::Region(hx::Rect(0, 0, width, height));
        const uint32_t fill = static_cast<uint32_t>(mRandom()) & 0x00FFFFFFu;
        const NodePtr node = NewNode(position, region, fill, false);
        if (transparency != 0) {
            hx::ColorFilter filter;
            filter.offset[3] = transparency;
            filter.hasOffset = true;
            node->HandleRpcSetColorFilter(filter);
        }
        return Add(Window{parent, position, region, fill, transparency, false, -1, 0, {}, false}, node);
    }

    int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(mRandom); }

    static void Sent(hx::ErrorID result) { EXPECT_EQ(result, hx::NoError); }

    // New pixels in area of content i's frame, classified and sent.
    void ChangeContent(size_t i, const hx::Rect& area)
    {
        Source& s = mSources[i];
        switch (Number(0, 2)) {
        case 0:
            service_layer::test::FillFlat(s.frame, area, static_cast<uint32_t>(mRandom()));
            break;
        case 1:
            service_layer::test::FillPhoto(s.frame, area, static_cast<uint32_t>(mRandom()), 4);
            break;
        default:
            service_layer::test::FillText(s.frame, area, static_cast<uint32_t>(mRandom()) & 0x7F7F7F, 0xF0F0F0,
                                          static_cast<uint32_t>(mRandom()));
            break;
        }
        service_layer::test::ClassifyInto(*s.content, s.classifier, s.frame, hx::Region(area));
        s.content->SendDeltaBitmap(s.content->mDeltaRects.data(), Number(0, 1) == 1);
    }

    // One random change, applied to the sender and sent, and to the model.
    void Change()
    {
        size_t i = 0;
        do {
            i = static_cast<size_t>(Number(0, static_cast<int>(mWindows.size()) - 1));
        } while (mWindows[i].removed);
        Window& w = mWindows[i];
        SenderNode& node = *mNodes[i];
        switch (Number(0, 7)) {
        case 0: {
            hx::Point to(Number(-40, kWidth), Number(-40, kHeight));
            node.HandleRpcMove(to);
            Sent(node.mRpcMove.Update(-1, to));
            w.position = to;
            break;
        }
        case 1: {
            unsigned int colour = static_cast<uint32_t>(mRandom()) & 0x00FFFFFFu;
            node.HandleRpcSetFillColor(colour);
            Sent(node.mRpcSetFillColor.Update(-1, colour));
            w.fill = colour;
            break;
        }
        case 2: {
            w.hidden = !w.hidden;
            unsigned char state = w.hidden          ? WindowNodeInterface::HIDDEN
                                  : w.content >= 0 ? WindowNodeInterface::SHOW_CONTENT
                                                   : WindowNodeInterface::SHOW_SHAPE;
            node.HandleRpcSetShowState(state);
            Sent(node.mRpcSetShowState.Update(-1, state));
            break;
        }
        case 3: {
            if (w.content >= 0) {
                ChangeRandomContent();
                break;
            }
            const int width = Number(8, 130);
            const int height = Number(8, 100);
            hx::Region region = Number(0, 1) ? LShape(width, height) : hx::Region(hx::Rect(0, 0, width, height));
            node.HandleRpcSetRegion(region);
            Sent(node.mRpcSetRegion.Update(-1, region));
            w.region = region;
            break;
        }
        case 4: {
            // A new z level among its siblings.
            SenderNode& parent = ParentNode(w.parent);
            unsigned int id = node.mWindowProperties.mNodeId;
            int z = Number(-2, 2);
            parent.HandleRpcSetZOrder(id, z);
            Sent(parent.mRpcSetZOrder.Update(-1, id, z));
            w.zLevel = z;
            SortChildren(w.parent);
            break;
        }
        case 6: {
            // A content window's colours scaled down.
            if (w.content < 0) {
                ChangeRandomContent();
                break;
            }
            hx::ColorFilter filter;
            filter.hasFactor = true;
            for (int k = 0; k < 3; ++k) {
                filter.factor[k] = static_cast<uint16_t>(Number(96, 256));
            }
            node.HandleRpcSetColorFilter(filter);
            Sent(node.mRpcSetColorFilter.Update(-1, filter));
            w.filter = filter;
            break;
        }
        case 5: {
            // A shape window closes and another opens.
            if (w.content >= 0) {
                ChangeRandomContent();
                break;
            }
            SenderNode& parent = ParentNode(w.parent);
            unsigned int id = node.mWindowProperties.mNodeId;
            parent.HandleRpcRemoveChild(id);
            Sent(parent.mRpcRemoveChild.Update(-1, id));
            std::vector<int>& siblings = mOrder[w.parent];
            siblings.erase(std::find(siblings.begin(), siblings.end(), static_cast<int>(i)));
            MarkRemoved(static_cast<int>(i));
            const int parentOfNew = Number(0, 3) == 0 && !mWindows[0].removed ? 0 : kRoot;
            AddShape(parentOfNew, Number(0, 2) == 0 ? static_cast<uint8_t>(Number(1, 254)) : 0, Number(0, 1) == 1);
            break;
        }
        default:
            ChangeRandomContent();
            break;
        }
    }

    void ChangeRandomContent()
    {
        const size_t i = static_cast<size_t>(Number(0, static_cast<int>(mSources.size()) - 1));
        const hx::Bitmap& frame = mSources[i].frame;
        const int columns = frame.Width() / kCell;
        const int rows = frame.Height() / kCell;
        const int left = Number(0, columns - 1);
        const int top = Number(0, rows - 1);
        ChangeContent(i, hx::Rect(left * kCell, top * kCell, Number(left + 1, columns) * kCell,
                                  Number(top + 1, rows) * kCell));
    }

    // The viewer's replica of window w's content: in the viewer's tree,
    // under the sender's node id.
    static const ViewerContent* ReplicaContent(const PaintNode& node, uint32_t id)
    {
        if (node.mWindowProperties.mNodeId == id) {
            return dynamic_cast<const ViewerContent*>(node.mWindowProperties.mContent.get());
        }
        for (const PaintNodePtr& child : node.mChildren) {
            if (const ViewerContent* found = child ? ReplicaContent(*child, id) : nullptr) {
                return found;
            }
        }
        return nullptr;
    }

    // The picture window i's replica shows, painted by its layered bitmap
    // at (0, 0) over the window's fill colour, as large as the window.
    hx::smart_ptr::Ptr<hx::Bitmap> ContentPicture(size_t i) const
    {
        const Window& w = mWindows[i];
        const hx::Bitmap& frame = mSources[static_cast<size_t>(w.content)].frame;
        const hx::Rect box = w.region.GetRgnBox();
        hx::smart_ptr::Ptr<hx::Bitmap> picture(
            new hx::Bitmap(std::max(frame.Width(), static_cast<int>(box.right)),
                           std::max(frame.Height(), static_cast<int>(box.bottom)), false, 0));
        const auto desktop = mViewer.mDesktops.find("desk");
        const ViewerContent* replica =
            desktop == mViewer.mDesktops.end() || !desktop->second.root
                ? nullptr
                : ReplicaContent(*desktop->second.root, mNodes[i]->mWindowProperties.mNodeId);
        EXPECT_NE(replica, nullptr) << "window " << i;
        if (replica) {
            hx::threading::ReaderLock read(replica->mContentBitmap);
            replica->mContentBitmap.Paint(*picture, hx::Point(0, 0), w.filter, w.fill);
        }
        return picture;
    }

    // Draws the children of parent, from the lowest z level up, within
    // clip, parent's origin at origin.
    void DrawChildren(PixmanPicture& picture, int parent, const PixmanRegion& clip, const hx::Point& origin) const
    {
        const auto order = mOrder.find(parent);
        if (order == mOrder.end()) {
            return;
        }
        for (const int index : order->second) {
            const size_t i = static_cast<size_t>(index);
            const Window& w = mWindows[i];
            if (w.hidden) {
                continue;
            }
            const hx::Point at(origin.x + w.position.x, origin.y + w.position.y);
            const PixmanRegion area = PixmanRegion(w.region, at).Intersect(clip);
            if (w.content >= 0) {
                picture.Copy(area, *ContentPicture(i), at);
            } else if (w.transparency != 0) {
                picture.Blend(area, w.fill, w.transparency);
            } else {
                picture.Fill(area, w.fill);
            }
            DrawChildren(picture, static_cast<int>(i), area, at);
        }
    }

    void ExpectPaintedAsTheReference(const std::string& when)
    {
        PixmanPicture expected(kWidth, kHeight);
        expected.Fill(expected.Bounds(), kRootFill);
        DrawChildren(expected, kRoot, expected.Bounds(), hx::Point(0, 0));
        const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = mViewer.GetBitmap();
        ASSERT_EQ(bitmap->Width(), kWidth) << when;
        ASSERT_EQ(bitmap->Height(), kHeight) << when;
        const long first = expected.FirstDifference(*bitmap, 0x00FFFFFFu);
        EXPECT_EQ(first, -1) << when << ": pixel (" << first % kWidth << ", " << first / kWidth << ")";
    }

    service_layer::test::SteppedLazyDeleteClock mLazyClock;
    service_layer::test::SteppedStreamClock mStreamClock;
    std::mt19937 mRandom{4711};
    hx::test::SteppedLayerTimer mTimer;
    hx::configuration::MapPropertyStore mSettings;
    PaintManager mViewer{mSettings, sl::SerialDomain::kNoRateLimit};
    SenderManager mSender;
    NodePtr mRoot;
    std::vector<Window> mWindows;
    std::vector<NodePtr> mNodes;
    std::deque<Source> mSources;
    // The children of each window (kRoot: of the root) in the order the
    // painting layer keeps them.
    std::map<int, std::vector<int>> mOrder;
    bool mConnected = false;
};

TEST_F(TreeReplicatedPaintTest, TheFirstPaintEqualsTheReference)
{
    ExpectPaintedAsTheReference("first paint");
    const auto replica = mViewer.mDesktops.find("desk");
    ASSERT_NE(replica, mViewer.mDesktops.end());
    EXPECT_EQ(replica->second.root->mChildren.size(), 21u) << "the tree arrived whole";
}

TEST_F(TreeReplicatedPaintTest, RepaintsAfterReplicatedChangesEqualTheReference)
{
    for (int round = 0; round < 30; ++round) {
        for (int change = Number(1, 4); change > 0; --change) {
            Change();
        }
        mTimer.Step(3);
        ExpectPaintedAsTheReference("round " + std::to_string(round));
        if (HasFailure()) {
            return;
        }
    }
}

}  // namespace window_tree_replicated_paint_test
