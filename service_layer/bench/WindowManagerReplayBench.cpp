// The full state a new sink gets of a manager with one desktop of 200 nodes
// (a root and 199 children), 10 rectangles each: connecting the sink and
// letting it go again, against a loop that writes the same bytes into a
// vector, regions with the rectangle-list writer and the rest with memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/applicationsharing/WindowManagerTestSupport.h"
#include "BenchRatio.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::smart_ptr::Ptr;
using Store = service_layer::test::ClientManagerStore;
using Manager = Store::ManagerType;
using Node = Store::NodeType;

constexpr int kNodes = 200;

// Keeps the bytes of what it receives.
class ByteSink : public sl::SinkConnector {
public:
    ~ByteSink() override { disconnect_all(); }
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override
    {
        if (mKeep) {
            const size_t at = mBytes.size();
            mBytes.resize(at + package->size());
            package->copy(mBytes.data() + at);
        }
        mReceived += package->size();
    }
    bool mKeep = false;
    std::vector<uint8_t> mBytes;
    size_t mReceived = 0;
};

hx::Region TenRectangles(int shift)
{
    hx::Region region;
    for (int i = 0; i < 10; ++i) {
        region.AddRect(hx::Rect(i * 40 + shift, (i % 3) * 30, i * 40 + 25 + shift, (i % 3) * 30 + 20));
    }
    return region;
}

struct Desktop {
    Desktop()
    {
        Ptr<Node> root(new Node(&mManager));
        hx::Region region = TenRectangles(0);
        root->HandleRpcSetRegion(region);
        for (int i = 1; i < kNodes; ++i) {
            Ptr<Node> child(new Node(&mManager));
            hx::Region r = TenRectangles(i);
            child->HandleRpcSetRegion(r);
            root->HandleRpcAddChild(child);
        }
        std::string name = "desk";
        unsigned char flag = 0;
        hx::RGBQUAD colour;
        mManager.HandleRpcAddDesktop(name, root, flag, colour);
        mManager.HandleRpcSelectDesktop(name);
        mRoot = root;
    }
    ~Desktop() { mManager.DisconnectAll(mManager.GetPort()); }

    Manager mManager;
    Ptr<Node> mRoot;
};

// The same bytes, written straight: the call ids, the names, each node's
// creation prefix and fields, its region through the rectangle-list writer.
class Anchor {
public:
    explicit Anchor(const Desktop& desktop) : mRoot(*desktop.mRoot) {}

    void Write(std::vector<uint8_t>& out)
    {
        out.clear();
        uint32_t root = 1;
        Put(out, Id(2));
        Text(out, "desk");
        WriteNode(out, mRoot, root++);
        const uint8_t tail[5] = {0, 0, 0, 0, 0};
        Put(out, tail, sizeof(tail));
        Put(out, Id((uint64_t{1} << 16) + 8));
        const uint16_t count = static_cast<uint16_t>(mRoot.mChildren.size());
        Put(out, &count, 2);
        for (const auto& child : mRoot.mChildren) {
            WriteNode(out, *child, root++);
        }
        Put(out, Id(1));
        Text(out, "desk");
    }

private:
    struct Bytes6 {
        uint8_t b[6];
    };
    static Bytes6 Id(uint64_t id)
    {
        Bytes6 bytes;
        for (int i = 0; i < 6; ++i) {
            bytes.b[i] = static_cast<uint8_t>(id >> (8 * (5 - i)));
        }
        return bytes;
    }
    static void Put(std::vector<uint8_t>& out, const void* data, size_t n)
    {
        const size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, data, n);
    }
    static void Put(std::vector<uint8_t>& out, const Bytes6& id) { Put(out, id.b, 6); }
    static void Text(std::vector<uint8_t>& out, const std::string& text)
    {
        const uint32_t n = static_cast<uint32_t>(text.size());
        Put(out, &n, 4);
        Put(out, text.data(), n);
    }
    void WriteNode(std::vector<uint8_t>& out, const ::Node& node, uint32_t root)
    {
        const uint16_t classId = ::Node::g_id.mClassId;
        const uint8_t header[7] = {0x80,
                                   static_cast<uint8_t>(root >> 24),
                                   static_cast<uint8_t>(root >> 16),
                                   static_cast<uint8_t>(root >> 8),
                                   static_cast<uint8_t>(root),
                                   static_cast<uint8_t>(classId >> 8),
                                   static_cast<uint8_t>(classId)};
        Put(out, header, sizeof(header));
        const ::Node::WindowProperties& p = node.mWindowProperties;
        mRects.clear();
        p.mRegion.GetRegionData(mRects, true, true, 0);
        mScratch.clear();
        mRects.Serialize(mScratch);
        const size_t at = out.size();
        out.resize(at + mScratch.size());
        mScratch.copy(out.data() + at);
        const int16_t position[2] = {static_cast<int16_t>(p.mPosition.x), static_cast<int16_t>(p.mPosition.y)};
        Put(out, position, 4);
        Put(out, &p.mShowState, 4);
        const uint8_t filter = 0;
        Put(out, &filter, 1);
        Put(out, &p.mFillColor, 4);
        Text(out, p.mSystemWindowName);
        Put(out, &p.mZLevel, 4);
        Put(out, &p.mNodeId, 4);
        Put(out, &p.mSystemWindowType, 4);
        Put(out, &node.mCreationId, 4);
    }

    const ::Node& mRoot;
    hx::Rectlist mRects;
    hx::mem::MemoryAtomList mScratch;
};

// Connects a new sink and lets it go again. With another sink watching the
// tree keeps its numbering, as it does in a session a viewer joins; without
// one the tree is numbered afresh for the first viewer and the numbering is
// dropped when it leaves.
void Replay(benchmark::State& state, bool watched)
{
    Desktop desktop;
    ByteSink watching;
    ByteSink sink;
    const uint16_t port = desktop.mManager.GetPort();
    if (watched) {
        desktop.mManager.ConnectSink(port, watching);
    }
    for (auto _ : state) {
        desktop.mManager.ConnectSink(port, sink);
        desktop.mManager.DisconnectSink(port, sink);
    }
    benchmark::DoNotOptimize(sink.mReceived);
    state.SetBytesProcessed(static_cast<int64_t>(sink.mReceived));
}

void BM_ManagerReplay(benchmark::State& state)
{
    Replay(state, true);
}

void BM_ManagerReplayFirstViewer(benchmark::State& state)
{
    Replay(state, false);
}

void BM_VectorReplay(benchmark::State& state)
{
    Desktop desktop;
    Anchor anchor(desktop);
    std::vector<uint8_t> out;
    // The anchor must write what the manager sends.
    ByteSink sink;
    sink.mKeep = true;
    desktop.mManager.ConnectSink(desktop.mManager.GetPort(), sink);
    desktop.mManager.DisconnectSink(desktop.mManager.GetPort(), sink);
    anchor.Write(out);
    if (out != sink.mBytes) {
        state.SkipWithError("the anchor's bytes differ from the replay's");
        std::fprintf(stderr, "anchor %zu bytes, replay %zu bytes\n", out.size(), sink.mBytes.size());
        return;
    }
    size_t written = 0;
    for (auto _ : state) {
        anchor.Write(out);
        written += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(written));
}

BENCHMARK(BM_ManagerReplay);
BENCHMARK(BM_ManagerReplayFirstViewer);
BENCHMARK(BM_VectorReplay);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_ManagerReplay", "BM_VectorReplay"}, {"BM_ManagerReplayFirstViewer", "BM_VectorReplay"}});
}
