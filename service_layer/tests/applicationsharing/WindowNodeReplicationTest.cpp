// A random script of node calls on a sending domain, each applied to the
// sender's own node and then sent, as the capturing layer does: every
// receiver's tree must equal the sender's after every step, a receiver that
// connects late included.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "WindowNodeTestSupport.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"

namespace window_node_replication_test {

using hx::smart_ptr::Ptr;
using service_layer::WindowContentInterface;
using service_layer::test::ClientNodeStore;
using service_layer::test::NodeTreeDomain;
using Node = ClientNodeStore::NodeType;
using Content = ClientNodeStore::BmpContentType;

// Every replicated field of the subtree, which Equals does not all compare.
void Describe(const Node& node, std::ostringstream& out)
{
    const Node::WindowProperties& p = node.mWindowProperties;
    out << p.mNodeId << "@" << p.mPosition.x << "," << p.mPosition.y << " z" << p.mZLevel << " s" << p.mShowState
        << " f" << p.mFillColor << " t" << p.mSystemWindowType << ":" << p.mSystemWindowName << " c"
        << p.mColorFilter << " r" << p.mRegion << " k";
    if (p.mContent) {
        out << static_cast<const Content&>(*p.mContent).mValue;
    }
    out << "[";
    for (const Ptr<Node>& child : node.mChildren) {
        Describe(*child, out);
        out << ";";
    }
    out << "]";
}

std::string Describe(const Node& node)
{
    std::ostringstream out;
    Describe(node, out);
    return out.str();
}

class Script {
public:
    explicit Script(uint32_t seed) : mRandom(seed)
    {
        mSender.mRoot = new Node(&mSender);
        EXPECT_EQ(mSender.ConnectSink(mSender.GetPort(), mEarly), hx::NoError);
    }
    ~Script() { mSender.DisconnectAll(mSender.GetPort()); }

    void Step()
    {
        Node& node = RandomNode();
        switch (mRandom() % 16) {
        case 0: {
            hx::Point position(Number(-40000, 40000), Number(-40000, 40000));
            // Coordinates travel in 16 bits.
            position = hx::Point(static_cast<int16_t>(position.x), static_cast<int16_t>(position.y));
            node.HandleRpcMove(position);
            Sent(node.mRpcMove.Update(-1, position));
            break;
        }
        case 1: {
            hx::Region region;
            for (int i = Number(0, 4); i > 0; --i) {
                const int x = Number(-100, 100);
                const int y = Number(-100, 100);
                region.AddRect(hx::Rect(x, y, x + Number(1, 50), y + Number(1, 50)));
            }
            node.HandleRpcSetRegion(region);
            Sent(node.mRpcSetRegion.Update(-1, region));
            break;
        }
        case 2: {
            unsigned int color = mRandom();
            node.HandleRpcSetFillColor(color);
            Sent(node.mRpcSetFillColor.Update(-1, color));
            break;
        }
        case 3: {
            unsigned char state = static_cast<unsigned char>(Number(0, 2));
            node.HandleRpcSetShowState(state);
            Sent(node.mRpcSetShowState.Update(-1, state));
            break;
        }
        case 4: {
            Node::WindowType type{static_cast<uint32_t>(Number(0, 5))};
            std::string name(static_cast<size_t>(Number(0, 12)), static_cast<char>('a' + Number(0, 25)));
            node.HandleRpcSetSystemWindowState(type, name);
            Sent(node.mRpcSetSystemWindowState.Update(-1, type, name));
            break;
        }
        case 5: {
            hx::ColorFilter filter;
            filter.hasOffset = Number(0, 1) == 1;
            filter.hasFactor = Number(0, 1) == 1;
            for (int k = 0; k < 4; ++k) {
                filter.offset[k] = static_cast<int16_t>(Number(-300, 300));
                filter.factor[k] = static_cast<uint16_t>(Number(0, 512));
            }
            if (!filter.hasOffset) {
                std::fill(std::begin(filter.offset), std::end(filter.offset), int16_t{0});
            }
            if (!filter.hasFactor) {
                std::fill(std::begin(filter.factor), std::end(filter.factor), uint16_t{256});
            }
            node.HandleRpcSetColorFilter(filter);
            Sent(node.mRpcSetColorFilter.Update(-1, filter));
            break;
        }
        case 6: {
            unsigned int id = ChildId(node);
            int z = Number(-3, 3);
            node.HandleRpcSetZOrder(id, z);
            Sent(node.mRpcSetZOrder.Update(-1, id, z));
            break;
        }
        case 7:
        case 8: {
            if (Depth(node) < 6) {
                Ptr<Node> child = NewSubtree(2);
                node.HandleRpcAddChild(child);
                Sent(node.mRpcAddChild.Update(-1, child));
            }
            break;
        }
        case 9: {
            if (Depth(node) < 6) {
                Node::ChildList children;
                for (int i = Number(0, 3); i > 0; --i) {
                    children.push_back(NewSubtree(1));
                }
                node.HandleRpcAddChilds(children);
                Sent(node.mRpcAddChilds.Update(-1, children));
            }
            break;
        }
        case 10:
        case 11: {
            unsigned int id = ChildId(node);
            node.HandleRpcRemoveChild(id);
            Sent(node.mRpcRemoveChild.Update(-1, id));
            break;
        }
        case 12: {
            if (Number(0, 3) == 0) {
                node.HandleRpcClearChilds();
                Sent(node.mRpcClearChilds.Update(-1));
            }
            break;
        }
        case 13: {
            Ptr<WindowContentInterface> content(new Content(&mSender, mRandom()));
            node.HandleRpcSetContent(content);
            Sent(node.mRpcSetContent.Update(-1, content));
            break;
        }
        case 14: {
            // Sent before the sender clears its own.
            Sent(node.mRpcClearContent.Update(-1));
            node.HandleRpcClearContent();
            break;
        }
        default:
            if (!mLateConnected) {
                EXPECT_EQ(mSender.ConnectSink(mSender.GetPort(), mLate), hx::NoError);
                mLateConnected = true;
            }
            break;
        }
    }

    void ExpectSame(int step)
    {
        const Node& sent = *mSender.mRoot;
        ASSERT_TRUE(mEarly.mRoot);
        EXPECT_TRUE(mEarly.mRoot->Equals(sent)) << "step " << step;
        EXPECT_EQ(Describe(*mEarly.mRoot), Describe(sent)) << "step " << step;
        if (mLateConnected) {
            ASSERT_TRUE(mLate.mRoot);
            EXPECT_TRUE(mLate.mRoot->Equals(sent)) << "late, step " << step;
            EXPECT_EQ(Describe(*mLate.mRoot), Describe(sent)) << "late, step " << step;
        }
    }

private:
    int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(mRandom); }

    static void Sent(hx::ErrorID result) { EXPECT_EQ(result, hx::NoError); }

    void Collect(Node& node, std::vector<Node*>& all)
    {
        all.push_back(&node);
        for (const Ptr<Node>& child : node.mChildren) {
            Collect(*child, all);
        }
    }
    Node& RandomNode()
    {
        std::vector<Node*> all;
        Collect(*mSender.mRoot, all);
        return *all[mRandom() % all.size()];
    }
    static size_t Depth(const Node& node)
    {
        size_t depth = 1;
        for (const Node* up = node.GetParent(); up; up = up->GetParent()) {
            ++depth;
        }
        return depth;
    }
    // A child's id, now and then one that no child has.
    unsigned int ChildId(const Node& node)
    {
        if (node.mChildren.empty() || Number(0, 4) == 0) {
            return 0xFFFFFF00u + static_cast<unsigned int>(Number(0, 255));
        }
        auto child = node.mChildren.begin();
        std::advance(child, Number(0, static_cast<int>(node.mChildren.size()) - 1));
        return (*child)->mWindowProperties.mNodeId;
    }
    Ptr<Node> NewSubtree(int depth)
    {
        Ptr<Node> node(new Node(&mSender));
        node->mWindowProperties.mZLevel = Number(-2, 2);
        node->mWindowProperties.mFillColor = mRandom();
        if (Number(0, 2) == 0) {
            Ptr<WindowContentInterface> content(new Content(&mSender, mRandom()));
            node->HandleRpcSetContent(content);
        }
        for (int i = depth > 0 ? Number(0, 2) : 0; i > 0; --i) {
            Ptr<Node> child = NewSubtree(depth - 1);
            node->HandleRpcAddChild(child);
        }
        return node;
    }

    std::mt19937 mRandom;
    service_layer::test::SteppedLazyDeleteClock mClock;
    NodeTreeDomain<ClientNodeStore> mSender;
    NodeTreeDomain<ClientNodeStore> mEarly;
    NodeTreeDomain<ClientNodeStore> mLate;
    bool mLateConnected = false;
};

TEST(WindowNodeReplicationTest, RandomScriptOfCallsLeavesEveryReceiverEqualAfterEveryStep)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        Script script(seed);
        script.ExpectSame(0);
        for (int step = 1; step <= 200 && !::testing::Test::HasFailure(); ++step) {
            script.Step();
            script.ExpectSame(step);
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << "seed " << seed;
    }
}

}  // namespace window_node_replication_test
