// Window nodes of the client layer between a sending and a receiving
// domain: their state and call packages byte by byte, the ids the calls
// take, the order of the calls a new subtree sends, the handlers' effects,
// the classes' identities, and the calls a receiver refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "ExternalTool.h"
#include "support/LoopbackDomain.h"
#include "support/TestSinks.h"
#include "WindowNodeTestSupport.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "reflection/ClassVersion.h"
#include "replication/SerialArgument.h"
#include "replication/SerializableList.h"

namespace window_node_test {

using hx::smart_ptr::Ptr;
using service_layer::WindowNodeInterface;
using service_layer::WindowTreeClasses;
using service_layer::test::ClientNodeStore;
using service_layer::test::CountingNodeStore;
using service_layer::test::NodeTreeDomain;
using sl::SerialScatterGather;
using Bytes8 = std::vector<uint8_t>;

using Node = ClientNodeStore::NodeType;
using Content = ClientNodeStore::BmpContentType;
using ChildList = Node::ChildList;

void Append32(Bytes8& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

Bytes8 Concat(std::initializer_list<Bytes8> parts)
{
    Bytes8 all;
    for (const Bytes8& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The state of a node as built, with its ids.
Bytes8 NewNodeState(uint32_t nodeId, int32_t creationId)
{
    Bytes8 bytes = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
    const std::string name = "Default";
    bytes.insert(bytes.end(), name.begin(), name.end());
    Append32(bytes, 0);
    Append32(bytes, nodeId);
    Append32(bytes, 0);
    Append32(bytes, static_cast<uint32_t>(creationId));
    return bytes;
}

// A sender with a root node, a receiver and a recording sink, both
// connected: the receiver holds a replica of the root.
template <class ReceiverStore = ClientNodeStore>
class Replicated {
public:
    Replicated()
    {
        mSender.mRoot = new Node(&mSender);
        EXPECT_EQ(mSender.ConnectSink(mSender.GetPort(), mReceiver), hx::NoError);
        EXPECT_EQ(mSender.ConnectSink(mSender.GetPort(), mSink), hx::NoError);
        mSink.Clear();
    }
    ~Replicated()
    {
        mSender.DisconnectAll(mSender.GetPort());
    }

    Node& Root() { return *mSender.mRoot; }
    // Applies the child to the sender's root, then sends it.
    void AddChild(Ptr<Node> child)
    {
        Root().HandleRpcAddChild(child);
        EXPECT_EQ(Root().mRpcAddChild.Update(-1, child), hx::NoError);
    }
    typename ReceiverStore::NodeType& Replica() { return *mReceiver.mRoot; }

    // The packages the sink got since the last call, as bytes.
    std::vector<Bytes8> Sent()
    {
        std::vector<Bytes8> sent;
        for (const auto& package : mSink.Packages()) {
            sent.push_back(sl::test::Bytes(*package));
        }
        mSink.Clear();
        return sent;
    }
    std::vector<int> Priorities()
    {
        std::vector<int> levels;
        for (const auto& package : mSink.Packages()) {
            levels.push_back(package->GetPriority());
        }
        mSink.Clear();
        return levels;
    }

    service_layer::test::SteppedLazyDeleteClock mClock;
    NodeTreeDomain<ClientNodeStore> mSender;
    NodeTreeDomain<ReceiverStore> mReceiver;
    sl::test::RecordingSink mSink;
};

// Delivers bytes to a domain as an addressed package; returns its error.
hx::ErrorID Deliver(sl::SerialDomain& domain, const Bytes8& bytes)
{
    Ptr<SerialScatterGather> package = sl::test::PackageOf(bytes);
    package->mClassId = domain.GetPort();
    domain.WriteEvent(package);
    return package->mError;
}

Bytes8 Id(uint64_t id)
{
    Bytes8 bytes;
    for (int i = 5; i >= 0; --i) {
        bytes.push_back(static_cast<uint8_t>(id >> (8 * i)));
    }
    return bytes;
}

Bytes8 Header(uint32_t root, uint16_t classId)
{
    return {0x80,
            static_cast<uint8_t>(root >> 24),
            static_cast<uint8_t>(root >> 16),
            static_cast<uint8_t>(root >> 8),
            static_cast<uint8_t>(root),
            static_cast<uint8_t>(classId >> 8),
            static_cast<uint8_t>(classId)};
}

TEST(WindowNodeTest, NewNodeHasItsInitialStateAndConsecutiveIds)
{
    service_layer::test::SteppedLazyDeleteClock clock;
    sl::test::LoopbackDomain domain;
    Ptr<Node> first(new Node(&domain));
    Ptr<Node> second(new Node(&domain));
    Ptr<Node> third(new Node(&domain));
    const Node::WindowProperties& p = first->mWindowProperties;
    EXPECT_EQ(p.mShowState, WindowNodeInterface::HIDDEN);
    EXPECT_EQ(p.mFillColor, 0u);
    EXPECT_TRUE(p.mColorFilter.IsDisabled());
    EXPECT_TRUE(p.mRegion.IsEmpty());
    EXPECT_EQ(p.mPosition, hx::Point(0, 0));
    EXPECT_FALSE(p.mContent);
    EXPECT_TRUE(first->mChildren.empty());
    EXPECT_EQ(p.mSystemWindowType, 0u);
    EXPECT_EQ(p.mSystemWindowName, "Default");
    EXPECT_EQ(p.mZLevel, 0);
    EXPECT_EQ(first->mRemoteCreationId, -1);
    EXPECT_EQ(second->mWindowProperties.mNodeId, p.mNodeId + 1);
    EXPECT_EQ(third->mWindowProperties.mNodeId, p.mNodeId + 2);
    EXPECT_EQ(second->mCreationId, first->mCreationId + 1);
    EXPECT_EQ(third->mCreationId, first->mCreationId + 2);
    // A node of another store counts on its own.
    Ptr<CountingNodeStore::NodeType> other(new CountingNodeStore::NodeType(&domain));
    Ptr<Node> fourth(new Node(&domain));
    EXPECT_EQ(fourth->mWindowProperties.mNodeId, p.mNodeId + 3);
    EXPECT_EQ(fourth->mCreationId, first->mCreationId + 3);
}

TEST(WindowNodeTest, NewNodeIsWrittenAsItsGoldenStateAndSendsNoCall)
{
    Replicated<> r;
    Ptr<Node> child(new Node(&r.mSender));
    const uint32_t id = child->mWindowProperties.mNodeId;
    const int32_t creation = child->mCreationId;
    r.AddChild(child);
    const std::vector<Bytes8> sent = r.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Concat({Id(0x10007), Header(2, 0xC151), NewNodeState(id, creation)}));
    EXPECT_EQ(r.Replica().mChildren.size(), 1u);
    EXPECT_EQ(r.Replica().mChildren.front()->mRemoteCreationId, creation);
    EXPECT_EQ(r.Replica().mChildren.front()->mWindowProperties.mNodeId, id);
}

TEST(WindowNodeTest, CallsTakeTheNodeIdPlusTheirPlaceInTheStateOnBothSides)
{
    Replicated<> r;
    Node& root = r.Root();
    Node& replica = r.Replica();
    EXPECT_EQ(root.mSendId, 0x10000u);
    EXPECT_EQ(replica.mReceiveId, 0x10000u);
    const std::vector<std::pair<const sl::Serial*, const sl::Serial*>> calls = {
        {&root.mRpcSetColorFilter, &replica.mRpcSetColorFilter},
        {&root.mRpcSetSystemWindowState, &replica.mRpcSetSystemWindowState},
        {&root.mRpcMove, &replica.mRpcMove},
        {&root.mRpcSetRegion, &replica.mRpcSetRegion},
        {&root.mRpcSetFillColor, &replica.mRpcSetFillColor},
        {&root.mRpcSetShowState, &replica.mRpcSetShowState},
        {&root.mRpcAddChild, &replica.mRpcAddChild},
        {&root.mRpcAddChilds, &replica.mRpcAddChilds},
        {&root.mRpcRemoveChild, &replica.mRpcRemoveChild},
        {&root.mRpcClearChilds, &replica.mRpcClearChilds},
        {&root.mRpcSetZOrder, &replica.mRpcSetZOrder},
        {&root.mRpcSetContent, &replica.mRpcSetContent},
        {&root.mRpcClearContent, &replica.mRpcClearContent},
    };
    for (size_t k = 0; k < calls.size(); ++k) {
        EXPECT_EQ(calls[k].first->mSendId, 0x10000u + k + 1) << k;
        EXPECT_EQ(calls[k].second->mReceiveId, 0x10000u + k + 1) << k;
    }
    // A second full state keeps the sender's ids.
    sl::test::RecordingSink late;
    ASSERT_EQ(r.mSender.ConnectSink(r.mSender.GetPort(), late), hx::NoError);
    EXPECT_EQ(root.mRpcClearContent.mSendId, 0x1000Du);
    r.mSender.DisconnectSink(r.mSender.GetPort(), late);
}

TEST(WindowNodeTest, CallPackagesHaveTheirGoldenBytesAndLevels)
{
    Replicated<> r;
    Ptr<Node> child(new Node(&r.mSender));
    r.AddChild(child);
    r.Sent();
    const hx::windows::TopLevelWindowInfo::TopLevelWindowInfoType type{7};
    hx::ColorFilter factors;
    factors.hasFactor = true;
    factors.factor[0] = 0x0102;
    hx::ColorFilter offsets;
    offsets.hasOffset = true;
    offsets.offset[3] = 0x30;
    Node& root = r.Root();
    struct Case {
        const char* call;
        std::function<hx::ErrorID()> send;
        Bytes8 bytes;
        int level;
    };
    const Case cases[] = {
        {"SetShowState on node 0x20000", [&] { return child->mRpcSetShowState.Update(-1, uint8_t{2}); },
         {0x00, 0x00, 0x00, 0x02, 0x00, 0x06, 0x02}, 1},
        {"Move", [&] { return root.mRpcMove.Update(-1, hx::Point(-5, 40000)); },
         {0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0xfb, 0xff, 0x40, 0x9c}, 1},
        {"ClearChilds", [&] { return root.mRpcClearChilds.Update(-1); }, Id(0x1000A), 5},
        {"ClearContent", [&] { return root.mRpcClearContent.Update(-1); }, Id(0x1000D), 5},
        {"RemoveChild", [&] { return root.mRpcRemoveChild.Update(-1, 0x01020304u); },
         Concat({Id(0x10009), {0x04, 0x03, 0x02, 0x01}}), 5},
        {"SetFillColor", [&] { return root.mRpcSetFillColor.Update(-1, 0x00112233u); },
         Concat({Id(0x10005), {0x33, 0x22, 0x11, 0x00}}), 1},
        {"SetSystemWindowState with no text",
         [&] { return root.mRpcSetSystemWindowState.Update(-1, type, std::string()); },
         Concat({Id(0x10002), {0x07, 0, 0, 0, 0, 0, 0, 0}}), 1},
        {"SetZOrder", [&] { return root.mRpcSetZOrder.Update(-1, 9u, -2); },
         Concat({Id(0x1000B), {9, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff}}), 1},
        {"SetColorFilter with factors",
         [&] { return root.mRpcSetColorFilter.Update(-1, factors); },
         Concat({Id(0x10001), {0x01, 0x02, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01}}), 1},
        {"SetColorFilter with offsets",
         [&] { return root.mRpcSetColorFilter.Update(-1, offsets); },
         Concat({Id(0x10001), {0x02, 0, 0, 0, 0, 0, 0, 0x30, 0}}), 1},
        {"SetColorFilter disabled", [&] { return root.mRpcSetColorFilter.Update(-1, hx::ColorFilter()); },
         Concat({Id(0x10001), {0x00}}), 1},
        {"SetRegion", [&] { return root.mRpcSetRegion.Update(-1, hx::Region()); },
         Concat({Id(0x10004), {0x00, 0x00}}), 1},
        {"AddChilds of none", [&] { return root.mRpcAddChilds.Update(-1, ChildList()); },
         Concat({Id(0x10008), {0x00, 0x00}}), 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.send(), hx::NoError) << c.call;
        const auto packages = r.mSink.Packages();
        ASSERT_EQ(packages.size(), 1u) << c.call;
        EXPECT_EQ(packages[0]->GetPriority(), c.level) << c.call;
        EXPECT_EQ(r.Sent(), std::vector<Bytes8>{c.bytes}) << c.call;
    }
    EXPECT_EQ(r.Root().mCallProperties, r.Root().mRpcRemoveChild.mTransportProperties);
    EXPECT_EQ(r.Root().mCallProperties, r.Root().mRpcSetContent.mTransportProperties);
}

TEST(WindowNodeTest, ReceiverAppliesEveryCall)
{
    Replicated<> r;
    Node& root = r.Root();
    Node& replica = r.Replica();
    ASSERT_EQ(root.mRpcMove.Update(-1, hx::Point(-5, 40000)), hx::NoError);
    EXPECT_EQ(replica.mWindowProperties.mPosition, hx::Point(-5, -25536));
    hx::Region region(hx::Rect(1, 2, 30, 40));
    region.AddRect(hx::Rect(50, 2, 60, 10));
    ASSERT_EQ(root.mRpcSetRegion.Update(-1, region), hx::NoError);
    EXPECT_TRUE(replica.mWindowProperties.mRegion.Equals(region));
    ASSERT_EQ(root.mRpcSetFillColor.Update(-1, 0xAABBCCu), hx::NoError);
    EXPECT_EQ(replica.mWindowProperties.mFillColor, 0xAABBCCu);
    ASSERT_EQ(root.mRpcSetShowState.Update(-1, uint8_t{1}), hx::NoError);
    EXPECT_EQ(replica.mWindowProperties.mShowState, WindowNodeInterface::SHOW_SHAPE);
    const hx::windows::TopLevelWindowInfo::TopLevelWindowInfoType type{3};
    ASSERT_EQ(root.mRpcSetSystemWindowState.Update(-1, type, std::string("Minimized")), hx::NoError);
    EXPECT_EQ(replica.mWindowProperties.mSystemWindowType, type);
    EXPECT_EQ(replica.mWindowProperties.mSystemWindowName, "Minimized");
    hx::ColorFilter filter;
    filter.hasOffset = true;
    filter.offset[3] = 0x1280;
    ASSERT_EQ(root.mRpcSetColorFilter.Update(-1, filter), hx::NoError);
    EXPECT_TRUE(replica.mWindowProperties.mColorFilter.Equals(filter));
    EXPECT_EQ(replica.Transparency(), 0x80);
    Ptr<service_layer::WindowContentInterface> content(new Content(&r.mSender, 77));
    ASSERT_EQ(root.mRpcSetContent.Update(-1, content), hx::NoError);
    ASSERT_TRUE(replica.mWindowProperties.mContent);
    EXPECT_EQ(static_cast<Content&>(*replica.mWindowProperties.mContent).mValue, 77u);
    const Ptr<service_layer::WindowContentInterface> old = replica.mWindowProperties.mContent;
    ASSERT_EQ(root.mRpcClearContent.Update(-1), hx::NoError);
    EXPECT_FALSE(replica.mWindowProperties.mContent);
    EXPECT_TRUE(old->IsScheduledForLazyDelete());
}

TEST(WindowNodeTest, NewChildWithContentAndTwoGrandchildrenSendsAddChildAddChildsSetContent)
{
    Replicated<> r;
    Ptr<Node> child(new Node(&r.mSender));
    Ptr<Node> first(new Node(&r.mSender));
    Ptr<Node> second(new Node(&r.mSender));
    child->HandleRpcAddChild(first);
    child->HandleRpcAddChild(second);
    Ptr<service_layer::WindowContentInterface> content(new Content(&r.mSender, 0x01020304));
    child->HandleRpcSetContent(content);
    r.AddChild(child);
    const auto& c = child->mWindowProperties;
    const auto& f = first->mWindowProperties;
    const auto& s = second->mWindowProperties;
    const std::vector<Bytes8> expected = {
        Concat({Id(0x10007), Header(2, 0xC151), NewNodeState(c.mNodeId, child->mCreationId)}),
        Concat({Id(0x20008), {0x02, 0x00}, Header(3, 0xC151), NewNodeState(f.mNodeId, first->mCreationId),
                Header(4, 0xC151), NewNodeState(s.mNodeId, second->mCreationId)}),
        Concat({Id(0x2000C), Header(5, 0x9C27), {0x04, 0x03, 0x02, 0x01}}),
    };
    EXPECT_EQ(r.Sent(), expected);
    EXPECT_TRUE(r.Replica().Equals(r.Root()));
    const Node& replicaChild = *r.Replica().mChildren.front();
    ASSERT_EQ(replicaChild.mChildren.size(), 2u);
    EXPECT_EQ(replicaChild.mChildren.front()->GetParent(), &replicaChild);
    ASSERT_TRUE(replicaChild.mWindowProperties.mContent);
    EXPECT_EQ(replicaChild.mWindowProperties.mContent->GetClassId(), 0x9C27);
}

TEST(WindowNodeTest, CallsOfANodeNeverWrittenAreConnectionClosedAndSendNothing)
{
    Replicated<> r;
    Ptr<Node> loose(new Node(&r.mSender));
    EXPECT_EQ(loose->mRpcSetFillColor.Update(-1, 5u), hx::sl_ConnectionClosed);
    EXPECT_EQ(loose->mRpcClearChilds.Update(-1), hx::sl_ConnectionClosed);
    // A replica has ids to receive under, none to send under.
    EXPECT_EQ(r.Replica().mRpcSetFillColor.Update(-1, 5u), hx::sl_ConnectionClosed);
    EXPECT_TRUE(r.Sent().empty());
}

TEST(WindowNodeTest, ChildrenStaySortedByZLevelStably)
{
    sl::test::LoopbackDomain domain;
    Ptr<Node> parent(new Node(&domain));
    std::vector<Ptr<Node>> nodes;
    for (int z : {5, 5, 2}) {
        Ptr<Node> child(new Node(&domain));
        child->mWindowProperties.mZLevel = z;
        nodes.push_back(child);
        parent->HandleRpcAddChild(child);
    }
    auto order = [&] {
        std::vector<Node*> out;
        for (const Ptr<Node>& child : parent->mChildren) {
            out.push_back(child.get());
        }
        return out;
    };
    EXPECT_EQ(order(), (std::vector<Node*>{nodes[2].get(), nodes[0].get(), nodes[1].get()}));
    unsigned int id = nodes[0]->mWindowProperties.mNodeId;
    int z = 7;
    parent->HandleRpcSetZOrder(id, z);
    EXPECT_EQ(order(), (std::vector<Node*>{nodes[2].get(), nodes[1].get(), nodes[0].get()}));
    // Equal levels keep the order they came in.
    z = 5;
    parent->HandleRpcSetZOrder(id, z);
    EXPECT_EQ(order(), (std::vector<Node*>{nodes[2].get(), nodes[1].get(), nodes[0].get()}));
    ChildList more;
    more.push_back(Ptr<Node>(new Node(&domain)));
    more.back()->mWindowProperties.mZLevel = 5;
    parent->HandleRpcAddChilds(more);
    EXPECT_EQ(order().back(), more.back().get());
}

TEST(WindowNodeTest, StateAddressedToAChildInATreeKeepsItsSiblingsSorted)
{
    Replicated<> r;
    Ptr<Node> a(new Node(&r.mSender));
    Ptr<Node> b(new Node(&r.mSender));
    b->mWindowProperties.mZLevel = 1;
    r.AddChild(a);
    r.AddChild(b);
    const auto& replica = r.Replica();
    ASSERT_EQ(replica.mChildren.front()->mWindowProperties.mNodeId, a->mWindowProperties.mNodeId);
    // The first child's own state, with z level 2.
    Bytes8 state = NewNodeState(a->mWindowProperties.mNodeId, 0);
    state[26] = 2;
    EXPECT_EQ(Deliver(r.mReceiver, Concat({Id(0x20000), state})), hx::NoError);
    EXPECT_EQ(replica.mChildren.back()->mWindowProperties.mZLevel, 2);
    EXPECT_EQ(replica.mChildren.back()->mWindowProperties.mNodeId, a->mWindowProperties.mNodeId);
}

TEST(WindowNodeTest, UnknownIdsChangeNothingAndADuplicateIdRemovesTheFirstOnly)
{
    sl::test::LoopbackDomain domain;
    Ptr<Node> parent(new Node(&domain));
    Ptr<Node> a(new Node(&domain));
    Ptr<Node> b(new Node(&domain));
    parent->HandleRpcAddChild(a);
    parent->HandleRpcAddChild(b);
    unsigned int unknown = 0xFFFFFFF0u;
    int z = -9;
    parent->HandleRpcSetZOrder(unknown, z);
    parent->HandleRpcRemoveChild(unknown);
    ASSERT_EQ(parent->mChildren.size(), 2u);
    EXPECT_EQ(a->mWindowProperties.mZLevel, 0);
    EXPECT_EQ(b->mWindowProperties.mZLevel, 0);
    b->mWindowProperties.mNodeId = a->mWindowProperties.mNodeId;
    unsigned int shared = a->mWindowProperties.mNodeId;
    parent->HandleRpcRemoveChild(shared);
    ASSERT_EQ(parent->mChildren.size(), 1u);
    EXPECT_EQ(parent->mChildren.front(), b);
    EXPECT_EQ(a->GetParent(), nullptr);
    parent->HandleRpcClearChilds();
    EXPECT_TRUE(parent->mChildren.empty());
    EXPECT_EQ(b->GetParent(), nullptr);
}

TEST(WindowNodeTest, EqualsComparesShapeLookAndChildrenInListOrder)
{
    sl::test::LoopbackDomain domain;
    struct Case {
        const char* change;
        std::function<void(Node&)> apply;
        bool equal;
    };
    hx::ColorFilter transparent;
    transparent.hasOffset = true;
    transparent.offset[3] = 0x40;
    hx::ColorFilter redder;
    redder.hasOffset = true;
    redder.offset[2] = 0x40;
    const Case cases[] = {
        {"nothing", [](Node&) {}, true},
        {"position", [](Node& n) { n.mWindowProperties.mPosition = hx::Point(3, 4); }, true},
        {"z level keeping the order", [](Node& n) { n.mChildren.front()->mWindowProperties.mZLevel = -1; }, true},
        {"colour filter but transparency", [&](Node& n) { n.mWindowProperties.mColorFilter = redder; }, true},
        {"ids and window name", [](Node& n) {
             n.mWindowProperties.mNodeId = 999;
             n.mWindowProperties.mSystemWindowName = "other";
         }, true},
        {"region", [](Node& n) { n.mWindowProperties.mRegion = hx::Region(hx::Rect(0, 0, 2, 2)); }, false},
        {"transparency", [&](Node& n) { n.mWindowProperties.mColorFilter = transparent; }, false},
        {"show state", [](Node& n) { n.mWindowProperties.mShowState = 0; }, false},
        {"fill colour", [](Node& n) { n.mWindowProperties.mFillColor = 1; }, false},
        {"child count", [](Node& n) { n.HandleRpcClearChilds(); }, false},
        {"a child's fill colour", [](Node& n) { n.mChildren.back()->mWindowProperties.mFillColor = 3; }, false},
        {"child order", [](Node& n) { n.mChildren.reverse(); }, false},
    };
    auto build = [&] {
        Ptr<Node> root(new Node(&domain));
        for (uint32_t color : {1u, 2u}) {
            Ptr<Node> child(new Node(&domain));
            child->mWindowProperties.mFillColor = color;
            root->HandleRpcAddChild(child);
        }
        return root;
    };
    for (const Case& c : cases) {
        Ptr<Node> one = build();
        Ptr<Node> other = build();
        c.apply(*other);
        EXPECT_EQ(one->Equals(*other), c.equal) << c.change;
        EXPECT_EQ(other->Equals(*one), c.equal) << c.change;
    }
}

std::string Hex(const void* address)
{
    std::ostringstream text;
    text << std::hex << reinterpret_cast<uintptr_t>(address);
    return text.str();
}

TEST(WindowNodeTest, DebugTextListsTheNodeAndIndentsItsChildren)
{
    sl::test::LoopbackDomain domain;
    Ptr<Node> root(new Node(&domain));
    root->mWindowProperties.mFillColor = 0xABC;
    root->mWindowProperties.mColorFilter.hasOffset = true;
    root->mWindowProperties.mColorFilter.offset[3] = 0x107;
    root->mWindowProperties.mRegion = hx::Region(hx::Rect(1, 2, 3, 4));
    std::ostringstream leaf;
    leaf << *root;
    const std::string head = "Window: 0x" + Hex(static_cast<const Node::WindowNodeRMI*>(root.get())) +
                             " (creationId: " + std::to_string(root->mCreationId) + ", remoteCreationId: -1)\n";
    std::ostringstream box;
    box << hx::Rect(1, 2, 3, 4);
    const std::string body = "transparency: 7\ncurrent show state: HIDDEN\nfill color: 0xabc\nhas content: no\n"
                             "window region: " +
                             box.str() + "\n";
    EXPECT_EQ(leaf.str(), head + body + "0 child windows: \n");

    Ptr<Node> child(new Node(&domain));
    root->HandleRpcAddChild(child);
    std::ostringstream tree;
    tree << *root;
    std::ostringstream childText;
    childText << hx::inct << hx::tab << *child << hx::dect;
    EXPECT_EQ(tree.str(), head + body + "1 child windows: \n" + childText.str() + "\n");
}

TEST(WindowNodeTest, ShowStateNamesStayInsideTheirTable)
{
    sl::test::LoopbackDomain domain;
    Ptr<Node> node(new Node(&domain));
    const std::pair<int32_t, const char*> cases[] = {
        {0, "SHOW_CONTENT"}, {1, "SHOW_SHAPE"}, {2, "HIDDEN"}, {3, "NUMBER_SHOW_STATES"},
        {200, "NUMBER_SHOW_STATES"}, {-1, "NUMBER_SHOW_STATES"},
    };
    for (const auto& [state, name] : cases) {
        node->mWindowProperties.mShowState = state;
        EXPECT_EQ(node->GetShowStateAsString(), name) << state;
    }
}

TEST(WindowNodeTest, ClassIdsAreTheCrcUsbOfTheRegisteredNames)
{
    const std::vector<std::pair<const sl::BindSerialNames*, uint16_t>> kinds = {
        {&WindowTreeClasses::kNodeNames, 0xC151},
        {&WindowTreeClasses::kBmpContentNames, 0x9C27},
        {&WindowTreeClasses::kEmfContentNames, 0xACE8},
        {&WindowTreeClasses::kManagerNames, 0x4395},
    };
    Bytes8 all;
    std::vector<size_t> offsets = {0};
    for (const auto& [names, id] : kinds) {
        const std::string name = names->mRegisteredName;
        all.insert(all.end(), name.begin(), name.end());
        offsets.push_back(all.size());
        EXPECT_EQ(sl::ClassVersion::ClassIdOf(name), id) << name;
    }
    EXPECT_EQ(std::string(WindowTreeClasses::kNodeNames.mRegisteredName).size(), 21u);
    const auto theirs = hx::test::Crcmod("crc-16-usb", all, offsets);
    ASSERT_TRUE(theirs) << "python3 with crcmod is needed (scripts/setup.sh installs it)";
    ASSERT_EQ(theirs->size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ((*theirs)[i], kinds[i].second) << kinds[i].first->mRegisteredName;
    }
    EXPECT_EQ(WindowTreeClasses::WindowManagerRMI_fullId.mClassId & 0x3FFF, 0x0395);
}

TEST(WindowNodeTest, EveryStoreReportsOneIdentityPerKindAndOnlyTheManagerIsGloballyCreatable)
{
    using Other = CountingNodeStore::NodeType;
    sl::test::LoopbackDomain domain;
    Ptr<Node> node(new Node(&domain));
    Ptr<Other> other(new Other(&domain));
    for (const sl::Serial* n : {static_cast<const sl::Serial*>(node.get()), static_cast<const sl::Serial*>(other.get())}) {
        EXPECT_EQ(n->GetClassId(), 0xC151);
        EXPECT_EQ(n->GetName(), "WindowNodeRMI");
        EXPECT_EQ(n->GetClassVersion().mVersion, (sl::ClassVersion::Numbers{1, 7, 0, 0}));
        EXPECT_EQ(n->GetClassVersion().mCompatibleVersion, (sl::ClassVersion::Numbers{1, 7, 0, 0}));
    }
    EXPECT_EQ(Node::g_id.mName, "class \"WindowNodeRMI\"");
    EXPECT_EQ(Other::g_id.mName, "class \"WindowNodeRMI\"");
    Ptr<Content> bmp(new Content(&domain));
    Ptr<ClientNodeStore::EmfContentType> emf(new ClientNodeStore::EmfContentType(&domain));
    EXPECT_EQ(bmp->GetName(), "WindowBmpContentRMI");
    EXPECT_EQ(emf->GetName(), "WindowEmfContentRMI");
    EXPECT_EQ(emf->GetClassId(), 0xACE8);

    const auto& global = sl::Serial::GetClassId2Object();
    for (uint16_t id : {0xC151, 0x9C27, 0xACE8}) {
        EXPECT_EQ(global.count(id), 0u) << std::hex << id;
    }
    const auto manager = global.find(0x4395);
    ASSERT_NE(manager, global.end());
    EXPECT_EQ(manager->second(&domain), nullptr);
    EXPECT_EQ(WindowTreeClasses::objVersion.mVersion, (sl::ClassVersion::Numbers{1, 49, 0, 0}));
    EXPECT_EQ(WindowTreeClasses::objVersion.mCompatibleVersion, (sl::ClassVersion::Numbers{1, 0, 0, 0}));
}

TEST(WindowNodeTest, EachDomainCreatesItsOwnStoresClassFromTheSameBytes)
{
    Replicated<CountingNodeStore> r;
    NodeTreeDomain<ClientNodeStore> plain;
    sl::test::RecordingSink full;
    ASSERT_EQ(r.mSender.ConnectSink(r.mSender.GetPort(), full), hx::NoError);
    ASSERT_EQ(full.Count(), 1u);
    const Bytes8 state = sl::test::Bytes(*full.Packages()[0]);
    Ptr<SerialScatterGather> package = sl::test::PackageOf(state);
    package->mFirstFlag = true;
    plain.WriteEvent(package);
    ASSERT_TRUE(plain.mRoot);
    const auto& plainRoot = *plain.mRoot;
    EXPECT_EQ(typeid(plainRoot), typeid(Node));
    const auto& replica = r.Replica();
    EXPECT_EQ(typeid(replica), typeid(CountingNodeStore::NodeType));
    ASSERT_EQ(r.Root().mRpcMove.Update(-1, hx::Point(1, 1)), hx::NoError);
    EXPECT_EQ(r.Replica().mMoves, 1);
    r.mSender.DisconnectSink(r.mSender.GetPort(), full);
}

TEST(WindowNodeTest, HeaderOfRootOneGivesObjectIdOneShiftedAndNumbersTheCallsAfterIt)
{
    service_layer::test::SteppedLazyDeleteClock clock;
    NodeTreeDomain<ClientNodeStore> receiver;
    Ptr<SerialScatterGather> package =
        sl::test::PackageOf(Concat({{0x01}, Header(1, 0xC151), NewNodeState(42, 7)}));
    package->mFirstFlag = true;
    receiver.WriteEvent(package);
    ASSERT_EQ(package->mError, hx::NoError);
    ASSERT_TRUE(receiver.mRoot);
    EXPECT_EQ(receiver.mRoot->mReceiveId, 0x10000u);
    EXPECT_EQ(receiver.mRoot->mRpcSetColorFilter.mReceiveId, 0x10001u);
    EXPECT_EQ(receiver.mRoot->mRpcMove.mReceiveId, 0x10003u);
    EXPECT_EQ(receiver.mRoot->mRpcClearContent.mReceiveId, 0x1000Du);
    EXPECT_EQ(receiver.mRoot->mWindowProperties.mNodeId, 42u);
    EXPECT_EQ(receiver.mRoot->mRemoteCreationId, 7);
    // An empty list adds nothing and is no error.
    EXPECT_EQ(Deliver(receiver, Concat({Id(0x10008), {0x00, 0x00}})), hx::NoError);
    EXPECT_TRUE(receiver.mRoot->mChildren.empty());
}

TEST(WindowNodeTest, EmptyListIsTwoZeroBytes)
{
    SerialScatterGather package;
    sl::SerialArgument<ChildList>::Write(package, ChildList());
    EXPECT_EQ(sl::test::Bytes(package), (Bytes8{0x00, 0x00}));
    ChildList read;
    EXPECT_TRUE(sl::SerialArgument<ChildList>::Read(package, read));
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(package.size(), 0u);
}

using CountingNode = CountingNodeStore::NodeType;

std::string Text(const WindowNodeInterface& node)
{
    std::ostringstream text;
    text << node;
    return text.str();
}

// A receiver of nodes that count themselves, whose root has one child; the
// refused calls below must leave both as they are and keep none of the
// objects they made.
class RefusalTest : public ::testing::Test {
protected:
    RefusalTest()
    {
        mSender.mRoot = new Node(&mSender);
        EXPECT_EQ(mSender.ConnectSink(mSender.GetPort(), mReceiver), hx::NoError);
        Ptr<Node> child(new Node(&mSender));
        mSender.mRoot->HandleRpcAddChild(child);
        EXPECT_EQ(mSender.mRoot->mRpcAddChild.Update(-1, child), hx::NoError);
        mBefore = Text(Replica());
    }
    ~RefusalTest() override { mSender.DisconnectAll(mSender.GetPort()); }

    CountingNode& Replica() { return *mReceiver.mRoot; }

    service_layer::test::SteppedLazyDeleteClock mClock;
    NodeTreeDomain<ClientNodeStore> mSender;
    NodeTreeDomain<CountingNodeStore> mReceiver;
    std::string mBefore;
};

TEST_F(RefusalTest, RefusedCallsChangeNothingAndKeepNoObject)
{
    const Bytes8 nodeState = NewNodeState(900, 1);
    const Bytes8 shortState(nodeState.begin(), nodeState.end() - 3);
    const Bytes8 shownState = Concat({Bytes8(nodeState.begin(), nodeState.begin() + 6), {3, 0, 0, 0},
                                      Bytes8(nodeState.begin() + 10, nodeState.end())});
    CountingNode& root = Replica();
    const Ptr<CountingNode> child = root.mChildren.front();
    const Ptr<CountingNode> self(&root);
    const Ptr<CountingNode> loose(new CountingNode(&mReceiver));
    // A package from the peer, or one of the received forms handed a child
    // that no reader would make, as a local caller could.
    auto package = [&](Bytes8 bytes) { return [&, bytes] { return Deliver(mReceiver, bytes); }; };
    auto addChild = [](CountingNode& target, Ptr<CountingNode> only) {
        return [&target, only]() mutable {
            (target.*(target.mRpcAddChild.mHandler))(only);
            return hx::NoError;
        };
    };
    auto addChilds = [](CountingNode& target, std::vector<Ptr<CountingNode>> children) {
        return [&target, children] {
            CountingNode::ChildList list;
            list.insert(list.end(), children.begin(), children.end());
            (target.*(target.mRpcAddChilds.mHandler))(list);
            return hx::NoError;
        };
    };
    struct Case {
        const char* what;
        std::function<hx::ErrorID()> call;
        hx::ErrorID error;
    };
    const Case cases[] = {
        {"byte 0 into an empty pointer", package(Concat({Id(0x10007), {0x00}, nodeState})), hx::sl_DataContentError},
        {"a content where a node belongs", package(Concat({Id(0x10007), Header(9, 0x9C27), {1, 2, 3, 4}})),
         hx::sl_DataContentError},
        // The reader's own code for a class nobody creates.
        {"a class without creator", package(Concat({Id(0x10007), Header(9, 0x1111), nodeState})),
         hx::sl_UnknownType},
        {"a short node state", package(Concat({Id(0x10007), Header(9, 0xC151), shortState})),
         hx::sl_DataContentError},
        {"a node state with show state 3", package(Concat({Id(0x10007), Header(9, 0xC151), shownState})),
         hx::sl_DataContentError},
        {"a list count below 0", package(Concat({Id(0x10008), {0xff, 0xff}, Header(9, 0xC151), nodeState})),
         hx::sl_DataContentError},
        {"a list count above its objects",
         package(Concat({Id(0x10008), {0x02, 0x00}, Header(9, 0xC151), nodeState})), hx::sl_DataContentError},
        {"a show state above 2", package(Concat({Id(0x10006), {0x03}})), hx::NoError},
        {"a short content", package(Concat({Id(0x1000C), Header(9, 0x9C27), {1, 2}})), hx::sl_DataContentError},
        {"a node where a content belongs", package(Concat({Id(0x1000C), Header(9, 0xC151), nodeState})),
         hx::sl_DataContentError},
        {"a short move", package(Concat({Id(0x10003), {1, 2, 3}})), hx::sl_DataContentError},
        {"the node itself as its child", addChild(root, self), hx::NoError},
        {"an ancestor as a child", addChild(*child, self), hx::NoError},
        {"a child already in a tree", addChild(root, child), hx::NoError},
        {"no child", addChild(root, nullptr), hx::NoError},
        {"the node itself in a list", addChilds(root, {loose, self}), hx::NoError},
        {"a child already in a tree in a list", addChilds(root, {loose, child}), hx::NoError},
        {"one child twice in a list", addChilds(root, {loose, loose}), hx::NoError},
    };
    for (const Case& c : cases) {
        const int nodes = CountingNode::sLive;
        const int contents = CountingNodeStore::BmpContentType::sLive;
        EXPECT_EQ(c.call(), c.error) << c.what;
        EXPECT_EQ(Text(Replica()), mBefore) << c.what;
        EXPECT_EQ(CountingNode::sLive, nodes) << c.what;
        EXPECT_EQ(CountingNodeStore::BmpContentType::sLive, contents) << c.what;
        EXPECT_EQ(loose->GetParent(), nullptr) << c.what;
        EXPECT_EQ(Replica().mMoves, 0) << c.what;
    }
}

TEST_F(RefusalTest, ATreeGrowsNoDeeperThanItsLimit)
{
    // The sender's own handlers trust it: its chain grows one level past the
    // limit, and the receiver takes the levels up to it.
    Node* deepest = mSender.mRoot->mChildren.front().get();
    for (size_t depth = 3; depth <= Node::kMaxDepth + 1; ++depth) {
        Ptr<Node> next(new Node(&mSender));
        deepest->HandleRpcAddChild(next);
        ASSERT_EQ(deepest->mRpcAddChild.Update(-1, next), hx::NoError);
        deepest = next.get();
    }
    auto depthOf = [](const auto* node) {
        size_t depth = 0;
        for (; node; node = node->mChildren.empty() ? nullptr : node->mChildren.front().get()) {
            ++depth;
        }
        return depth;
    };
    EXPECT_EQ(depthOf(mSender.mRoot.get()), Node::kMaxDepth + 1);
    EXPECT_EQ(depthOf(&Replica()), Node::kMaxDepth);
}

TEST(WindowNodeTest, MoreChildrenThanOneListCarriesTravelInSeveralLists)
{
    Replicated<> r;
    Ptr<Node> parent(new Node(&r.mSender));
    const size_t count = ChildList::kMaxCount + 2;
    ChildList children;
    for (size_t i = 0; i < count; ++i) {
        children.push_back(Ptr<Node>(new Node(&r.mSender)));
    }
    parent->HandleRpcAddChilds(children);
    r.AddChild(parent);
    const std::vector<Bytes8> sent = r.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Bytes8(sent[1].begin() + 6, sent[1].begin() + 8), (Bytes8{0xff, 0x7f}));
    EXPECT_EQ(Bytes8(sent[2].begin() + 6, sent[2].begin() + 8), (Bytes8{0x02, 0x00}));
    ASSERT_EQ(r.Replica().mChildren.size(), 1u);
    EXPECT_EQ(r.Replica().mChildren.front()->mChildren.size(), count);
    EXPECT_TRUE(r.Replica().Equals(r.Root()));
}

TEST(WindowNodeTest, ADestroyedNodesContentWaitsInTheLazyDeleteCache)
{
    service_layer::test::SteppedLazyDeleteClock clock;
    NodeTreeDomain<ClientNodeStore> domain;
    Ptr<Node> node(new Node(&domain));
    Ptr<service_layer::WindowContentInterface> content(new Content(&domain));
    node->HandleRpcSetContent(content);
    content = nullptr;
    node = nullptr;
    EXPECT_EQ(service_layer::test::LazyDeleteEntries(&domain), 1u);
}

}  // namespace window_node_test
