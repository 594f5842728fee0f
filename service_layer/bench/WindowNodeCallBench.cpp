// A node's Move and a 10-rectangle SetRegion from the sender's Update to the
// replica's handler, over a domain connected straight to its receiver,
// against the same point and region carried by plain calls of a bare
// domain over the same connection: what the node layers add to the
// framework's call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "../tests/applicationsharing/WindowNodeTestSupport.h"
#include "BenchRatio.h"
#include "graphic/Region.h"
#include "replication/SerialRemoteCall.h"

namespace {

using Store = service_layer::test::ClientNodeStore;
using Node = Store::NodeType;

// A domain whose state is its two calls, and what they were given.
class BareDomain : public sl::SerialDomain {
public:
    BareDomain()
        : sl::SerialDomain(DomainProperty{}, new sl::TransportProperties(1), kNoRateLimit),
          mMove(this, &BareDomain::HandleMove),
          mSetRegion(this, &BareDomain::HandleSetRegion)
    {
    }
    ~BareDomain() override { disconnect_all(); }

    uint16_t GetClassId() const override { return 0x2B3C; }
    const std::string& GetName() const override
    {
        static const std::string name = "class BareDomain";
        return name;
    }
    void Serialize(sl::SerialScatterGather& package) const override
    {
        package.mDomain->SerializeStaticObject(mMove, package);
        package.mDomain->SerializeStaticObject(mSetRegion, package);
    }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        package.mDomain->DeserializeStaticObject(mMove, package);
        package.mDomain->DeserializeStaticObject(mSetRegion, package);
    }

    void HandleMove(hx::Point& position) { mPosition = position; }
    void HandleSetRegion(hx::Region& region) { mRegion = region; }

    SerialRemoteCall_1<BareDomain, hx::Point> mMove;
    SerialRemoteCall_1<BareDomain, hx::Region> mSetRegion;
    hx::Point mPosition;
    hx::Region mRegion;
};

hx::Region TenRectangles()
{
    hx::Region region;
    for (int i = 0; i < 10; ++i) {
        region.AddRect(hx::Rect(i * 40, (i % 3) * 30, i * 40 + 25, (i % 3) * 30 + 20));
    }
    return region;
}

// Connected before the first call; the receiver holds the sender's state.
template <class Domain>
struct Connected {
    Connected() { mSender.ConnectSink(mSender.GetPort(), mReceiver); }
    ~Connected() { mSender.DisconnectAll(mSender.GetPort()); }
    Domain mSender;
    Domain mReceiver;
};

// A root node, replicated.
struct NodeTree {
    NodeTree()
    {
        mSender.mRoot = new Node(&mSender);
        mSender.ConnectSink(mSender.GetPort(), mReceiver);
    }
    ~NodeTree() { mSender.DisconnectAll(mSender.GetPort()); }
    service_layer::test::NodeTreeDomain<Store> mSender;
    service_layer::test::NodeTreeDomain<Store> mReceiver;
};

void BM_NodeMove(benchmark::State& state)
{
    NodeTree tree;
    Node& root = *tree.mSender.mRoot;
    hx::Point position(0, 0);
    for (auto _ : state) {
        position.x = (position.x + 1) & 0x3FFF;
        root.mRpcMove.Update(-1, position);
    }
    benchmark::DoNotOptimize(tree.mReceiver.mRoot->mWindowProperties.mPosition);
}

void BM_BareMove(benchmark::State& state)
{
    Connected<BareDomain> bare;
    hx::Point position(0, 0);
    for (auto _ : state) {
        position.x = (position.x + 1) & 0x3FFF;
        bare.mSender.mMove.Update(-1, position);
    }
    benchmark::DoNotOptimize(bare.mReceiver.mPosition);
}

void BM_NodeSetRegion(benchmark::State& state)
{
    NodeTree tree;
    Node& root = *tree.mSender.mRoot;
    const hx::Region region = TenRectangles();
    for (auto _ : state) {
        root.mRpcSetRegion.Update(-1, region);
    }
    benchmark::DoNotOptimize(tree.mReceiver.mRoot->mWindowProperties.mRegion.NumRects());
}

void BM_BareSetRegion(benchmark::State& state)
{
    Connected<BareDomain> bare;
    const hx::Region region = TenRectangles();
    for (auto _ : state) {
        bare.mSender.mSetRegion.Update(-1, region);
    }
    benchmark::DoNotOptimize(bare.mReceiver.mRegion.NumRects());
}

BENCHMARK(BM_NodeMove);
BENCHMARK(BM_BareMove);
BENCHMARK(BM_NodeSetRegion);
BENCHMARK(BM_BareSetRegion);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_NodeMove", "BM_BareMove"}, {"BM_NodeSetRegion", "BM_BareSetRegion"}});
}
