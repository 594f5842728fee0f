// A random script of desktop and node calls on a sending manager, each
// applied to the sender first and then sent: two receivers, one connected
// from the start and one midway, equal the sender after every step.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "WindowManagerTestSupport.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"

namespace window_manager_replication_test {

using hx::smart_ptr::Ptr;
using service_layer::WindowContentInterface;
using service_layer::test::ClientManagerStore;
using Manager = ClientManagerStore::ManagerType;
using Node = ClientManagerStore::NodeType;
using Content = ClientManagerStore::BmpContentType;

// What Equals leaves out: the flags and colours.
bool SameFlagsAndColours(const Manager& a, const Manager& b)
{
    if (a.mDesktops.size() != b.mDesktops.size()) {
        return false;
    }
    for (auto x = a.mDesktops.begin(), y = b.mDesktops.begin(); x != a.mDesktops.end(); ++x, ++y) {
        if (x->second.flag != y->second.flag || x->second.colour.value != y->second.colour.value) {
            return false;
        }
    }
    return true;
}

class Script {
public:
    explicit Script(uint32_t seed) : mRandom(seed)
    {
        EXPECT_EQ(mSender.ConnectSink(mSender.GetPort(), mEarly), hx::NoError);
    }
    ~Script() { mSender.DisconnectAll(mSender.GetPort()); }

    void Step(int step)
    {
        if (step == 60) {
            EXPECT_EQ(mSender.ConnectSink(mSender.GetPort(), mLate), hx::NoError);
            mLateConnected = true;
            return;
        }
        const int kind = Number(0, 9);
        if (kind <= 1 || mSender.mDesktops.empty()) {
            std::string name = Name();
            Ptr<Node> root = NewSubtree(2);
            unsigned char flag = static_cast<unsigned char>(Number(0, 2));
            hx::RGBQUAD colour(static_cast<uint32_t>(mRandom()));
            mSender.HandleRpcAddDesktop(name, root, flag, colour);
            Sent(mSender.mRpcAddDesktop.Update(-1, name, root, flag, colour));
        } else if (kind == 2) {
            std::string name = Name();
            mSender.HandleRpcSelectDesktop(name);
            Sent(mSender.mRpcSelectDesktop.Update(-1, name));
        } else if (kind == 3) {
            std::string name = Name();
            mSender.HandleRpcRemoveDesktop(name);
            Sent(mSender.mRpcRemoveDesktop.Update(-1, name));
        } else {
            NodeStep(RandomNode());
        }
    }

    void ExpectSame(int step)
    {
        EXPECT_TRUE(mEarly.Equals(mSender)) << "step " << step;
        EXPECT_TRUE(mEarly.Compare(mSender)) << "step " << step;
        EXPECT_TRUE(SameFlagsAndColours(mEarly, mSender)) << "step " << step;
        if (mLateConnected) {
            EXPECT_TRUE(mLate.Equals(mSender)) << "late, step " << step;
            EXPECT_TRUE(SameFlagsAndColours(mLate, mSender)) << "late, step " << step;
        }
    }

private:
    int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(mRandom); }
    static void Sent(hx::ErrorID result) { EXPECT_EQ(result, hx::NoError); }

    std::string Name()
    {
        static const char* const names[] = {"A", "B", "a", "", "desk", "QuorvelInvalidDesktop"};
        return names[Number(0, 5)];
    }

    void NodeStep(Node& node)
    {
        switch (Number(0, 5)) {
        case 0: {
            hx::Point position(Number(-500, 500), Number(-500, 500));
            node.HandleRpcMove(position);
            Sent(node.mRpcMove.Update(-1, position));
            break;
        }
        case 1: {
            hx::Region region(hx::Rect(0, 0, Number(1, 80), Number(1, 80)));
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
            Ptr<Node> child = NewSubtree(1);
            node.HandleRpcAddChild(child);
            Sent(node.mRpcAddChild.Update(-1, child));
            break;
        }
        case 4: {
            if (!node.mChildren.empty()) {
                unsigned int id = node.mChildren.front()->mWindowProperties.mNodeId;
                node.HandleRpcRemoveChild(id);
                Sent(node.mRpcRemoveChild.Update(-1, id));
            }
            break;
        }
        default: {
            Ptr<WindowContentInterface> content(new Content(&mSender, mRandom()));
            node.HandleRpcSetContent(content);
            Sent(node.mRpcSetContent.Update(-1, content));
            break;
        }
        }
    }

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
        for (auto& entry : mSender.mDesktops) {
            Collect(*entry.second.root, all);
        }
        return *all[mRandom() % all.size()];
    }
    Ptr<Node> NewSubtree(int depth)
    {
        Ptr<Node> node(new Node(&mSender));
        node->mWindowProperties.mFillColor = mRandom();
        node->mWindowProperties.mZLevel = Number(-1, 1);
        for (int i = depth > 0 ? Number(0, 2) : 0; i > 0; --i) {
            Ptr<Node> child = NewSubtree(depth - 1);
            node->HandleRpcAddChild(child);
        }
        return node;
    }

    std::mt19937 mRandom;
    service_layer::test::SteppedLazyDeleteClock mClock;
    Manager mSender;
    Manager mEarly;
    Manager mLate;
    bool mLateConnected = false;
};

TEST(WindowManagerReplicationTest, RandomScriptLeavesEveryReplicaEqualAfterEveryStep)
{
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        Script script(seed);
        script.ExpectSame(0);
        for (int step = 1; step <= 150 && !::testing::Test::HasFailure(); ++step) {
            script.Step(step);
            script.ExpectSame(step);
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << "seed " << seed;
    }
}

}  // namespace window_manager_replication_test
