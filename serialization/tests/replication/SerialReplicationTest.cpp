// A tree of static and dynamic objects, changed at random on one domain
// through its remote calls, must read the same on every receiver after every
// step: values, shape, and the ids by which later calls find the objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "SmartPtr.h"
#include "support/TestDomains.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::Serial;
using sl::SerialDomain;
using sl::SerialScatterGather;

// A node: a number, three calls that change it, and its children, which
// are dynamic objects.
class TreeNode : public Serial {
public:
    explicit TreeNode(SerialDomain* domain, uint32_t value = 0)
        : Serial(domain),
          mValue(value),
          mSet(this, &TreeNode::HandleSet),
          mAdd(this, &TreeNode::HandleAdd),
          mRemove(this, &TreeNode::HandleRemove)
    {
    }
    static Serial* Create(SerialDomain* domain) { return new TreeNode(domain); }

    uint16_t GetClassId() const override { return 0x7E01; }
    const std::string& GetName() const override
    {
        static const std::string name = "class TreeNode";
        return name;
    }
    void Serialize(SerialScatterGather& package) const override
    {
        SerialDomain& domain = *package.mDomain;
        package << mValue;
        domain.SerializeStaticObject(mSet, package);
        domain.SerializeStaticObject(mAdd, package);
        domain.SerializeStaticObject(mRemove, package);
        package << static_cast<uint32_t>(mChildren.size());
        for (const Ptr<TreeNode>& child : mChildren) {
            domain.SerializeDynamicObject(*child, package);
        }
    }
    void Deserialize(SerialScatterGather& package) override
    {
        SerialDomain& domain = *package.mDomain;
        uint32_t count = 0;
        package >> mValue;
        domain.DeserializeStaticObject(mSet, package);
        domain.DeserializeStaticObject(mAdd, package);
        domain.DeserializeStaticObject(mRemove, package);
        if (!(package >> count).mError && count <= package.size()) {
            std::vector<Ptr<TreeNode>> children;
            for (uint32_t i = 0; i < count; ++i) {
                Ptr<TreeNode> child;
                if (!domain.DeserializeDynamicObject(child, package)) {
                    return;
                }
                children.push_back(child);
            }
            mChildren = std::move(children);
        }
    }

    void HandleSet(uint32_t& value) { mValue = value; }
    void HandleAdd(Ptr<TreeNode>& child) { mChildren.push_back(child); }
    void HandleRemove(uint32_t& index)
    {
        if (index < mChildren.size()) {
            mChildren.erase(mChildren.begin() + index);
        }
    }

    uint32_t mValue;
    SerialRemoteCall_1<TreeNode, uint32_t> mSet;
    SerialRemoteCall_1<TreeNode, Ptr<TreeNode>> mAdd;
    SerialRemoteCall_1<TreeNode, uint32_t> mRemove;
    std::vector<Ptr<TreeNode>> mChildren;
};

// A byte, a call that sets it, and the static root of the tree.
class TreeDomain : public SerialDomain {
public:
    TreeDomain()
        : SerialDomain(DomainProperty{}, kNoRateLimit),
          mByte(this, 0),
          mSetByte(this, &TreeDomain::HandleSetByte),
          mRoot(this)
    {
        mClassCreators[0x7E01] = &TreeNode::Create;
    }
    ~TreeDomain() override { disconnect_all(); }

    uint16_t GetClassId() const override { return 0x7E00; }
    const std::string& GetName() const override
    {
        static const std::string name = "class TreeDomain";
        return name;
    }
    void Serialize(SerialScatterGather& package) const override
    {
        SerialDomain& domain = *package.mDomain;
        domain.SerializeStaticObject(mByte, package);
        domain.SerializeStaticObject(mSetByte, package);
        domain.SerializeStaticObject(mRoot, package);
    }
    void Deserialize(SerialScatterGather& package) override
    {
        SerialDomain& domain = *package.mDomain;
        domain.DeserializeStaticObject(mByte, package);
        domain.DeserializeStaticObject(mSetByte, package);
        domain.DeserializeStaticObject(mRoot, package);
    }

    void HandleSetByte(uint8_t& value) { mByte.mValue = value; }

    sl::test::ByteMember mByte;
    SerialRemoteCall_1<TreeDomain, uint8_t> mSetByte;
    TreeNode mRoot;
};

// The tree as text: value, id and children of every node; ids of the sent
// side by send id, of a receiver by receive id.
void Describe(const TreeNode& node, bool sent, std::ostringstream& out)
{
    out << node.mValue << "#" << std::hex << (sent ? node.mSendId : node.mReceiveId) << std::dec << "("
        << (sent ? node.mSet.mSendId : node.mSet.mReceiveId) << ")[";
    for (const Ptr<TreeNode>& child : node.mChildren) {
        Describe(*child, sent, out);
        out << ",";
    }
    out << "]";
}

std::string Describe(const TreeDomain& domain, bool sent)
{
    std::ostringstream out;
    out << int{domain.mByte.mValue} << ":";
    Describe(domain.mRoot, sent, out);
    return out.str();
}

class Replication {
public:
    explicit Replication(uint32_t seed) : mRandom(seed) {}

    void Step()
    {
        const uint32_t choice = mRandom() % 20;
        if (!mLateConnected && (choice == 0 || ++mSteps == 40)) {
            Connect(mLate);
            mLateConnected = true;
        } else if (choice == 1 && mLateConnected) {
            // Reconnected: its full state arrives over the objects it holds.
            mSender.DisconnectSink(mSender.GetPort(), mLate);
            Connect(mLate);
        } else if (choice == 2) {
            // Everybody leaves and comes back: dynamic objects take new roots.
            mSender.DisconnectAll(mSender.GetPort());
            Connect(mEarly);
            if (mLateConnected) {
                Connect(mLate);
            }
        } else if (choice == 3) {
            const auto value = static_cast<uint8_t>(mRandom());
            mSender.mByte.mValue = value;
            EXPECT_EQ(mSender.mSetByte.Update(-1, value), hx::NoError);
        } else if (choice < 9) {
            TreeNode& node = RandomNode();
            const uint32_t value = mRandom();
            node.mValue = value;
            EXPECT_EQ(node.mSet.Update(-1, value), hx::NoError);
        } else if (choice < 15) {
            TreeNode& node = RandomNode();
            Ptr<TreeNode> child = NewSubtree(2);
            node.mChildren.push_back(child);
            EXPECT_EQ(node.mAdd.Update(-1, child), hx::NoError);
        } else {
            TreeNode& node = RandomNode();
            if (!node.mChildren.empty()) {
                const auto index = static_cast<uint32_t>(mRandom() % node.mChildren.size());
                node.mChildren.erase(node.mChildren.begin() + index);
                EXPECT_EQ(node.mRemove.Update(-1, index), hx::NoError);
            }
        }
    }

    void ExpectSame(int step)
    {
        const std::string sent = Describe(mSender, true);
        EXPECT_EQ(Describe(mEarly, false), sent) << "early receiver after step " << step;
        if (mLateConnected) {
            EXPECT_EQ(Describe(mLate, false), sent) << "late receiver after step " << step;
        }
    }

    void Start() { Connect(mEarly); }

private:
    void Connect(TreeDomain& receiver) { ASSERT_EQ(mSender.ConnectSink(mSender.GetPort(), receiver), hx::NoError); }

    void Collect(TreeNode& node, std::vector<TreeNode*>& all)
    {
        all.push_back(&node);
        for (const Ptr<TreeNode>& child : node.mChildren) {
            Collect(*child, all);
        }
    }
    TreeNode& RandomNode()
    {
        std::vector<TreeNode*> all;
        Collect(mSender.mRoot, all);
        return *all[mRandom() % all.size()];
    }
    Ptr<TreeNode> NewSubtree(int depth)
    {
        Ptr<TreeNode> node(new TreeNode(&mSender, mRandom()));
        const uint32_t children = depth > 0 ? mRandom() % 3 : 0;
        for (uint32_t i = 0; i < children; ++i) {
            node->mChildren.push_back(NewSubtree(depth - 1));
        }
        return node;
    }

    std::mt19937 mRandom;
    TreeDomain mSender;
    TreeDomain mEarly;
    TreeDomain mLate;
    bool mLateConnected = false;
    int mSteps = 0;
};

TEST(SerialReplicationTest, RandomTreeReadsTheSameOnEveryReceiverAfterEveryStep)
{
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        Replication replication(seed);
        replication.Start();
        replication.ExpectSame(0);
        for (int step = 1; step <= 150 && !::testing::Test::HasFailure(); ++step) {
            replication.Step();
            replication.ExpectSame(step);
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << "seed " << seed;
    }
}

}  // namespace
