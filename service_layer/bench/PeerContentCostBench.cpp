// What a hostile peer's window tree costs a viewing replica (the painting
// manager a viewer uses), against what the peer sends: the time of metafile
// calls on large contents, each with the region pass that follows it in
// the paint tick, and the heap the replica holds for a flat bitmap
// content, for metafile tiles of a high deflate ratio and for many nodes;
// and the heap a clipboard client holds for a flood of offers. Each held
// figure is measured as the heap that goes when the replica (or client)
// goes, beside the bytes the peer sent; the ratio is printed as
// held_per_wire_byte.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../fuzz/ContentCallInput.h"
#include "../tests/applicationsharing/BmpContentTestSupport.h"
#include "../tests/applicationsharing/EmfContentTestSupport.h"
#include "../tests/clipboard/ClipboardTestPeers.h"
#include "FullLog.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/ClassifyTile.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "replication/SerialScatterGather.h"
#include "replication/SinkConnector.h"

namespace {

using hx::smart_ptr::Ptr;
using EmfSender = service_layer::test::EmfSender<service_layer::test::PaintingEmfStore>;
using BmpSender = service_layer::test::BmpSender<service_layer::test::PaintingBmpStore>;
using ViewerStore = service_layer::WindowTypeStore4Client_w_Paint;
using ViewerEmf = ViewerStore::EmfContentType;

int64_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

void Quiet()
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
}

// Counts the bytes of the packages a domain sends it.
class ByteCounter : public sl::SinkConnector {
public:
    ~ByteCounter() override { disconnect_all(); }
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override { mBytes += package->size(); }
    int64_t mBytes = 0;
};

void Held(benchmark::State& state, int64_t held, int64_t wire)
{
    state.counters["held_bytes"] = static_cast<double>(held);
    state.counters["wire_bytes"] = static_cast<double>(wire);
    state.counters["held_per_wire_byte"] = wire > 0 ? static_cast<double>(held) / static_cast<double>(wire) : 0;
}

// The argument bytes of a call, as the peer's package carries them.
template <class Write>
std::vector<uint8_t> Arguments(Write write)
{
    sl::SerialScatterGather package;
    write(package);
    std::vector<uint8_t> bytes(package.size());
    package.copy(bytes.data());
    return bytes;
}

std::vector<uint8_t> AddEmfArguments(unsigned short id, const service_layer::EmfTile& tile)
{
    return Arguments([&](sl::SerialScatterGather& package) {
        package.WriteBytes(&id, sizeof(id));
        tile.Serialize(package);
    });
}

// A viewer's replica of a peer's desktop whose root shows a metafile
// content of side x side pixels.
struct EmfViewer {
    explicit EmfViewer(int32_t side)
        : viewer(service_layer::WindowManager::CreateClient_w_Painting(settings, sl::SerialDomain::kNoRateLimit))
    {
        Quiet();
        sender.mContent->mEmfTiles[1] =
            service_layer::test::MakeTile("first", service_layer::test::Placement(hx::Rect(0, 0, 10, 10)));
        sender.Connect(*viewer);
        replica = service_layer::fuzz::DesktopContent<ViewerEmf, ViewerStore>(*viewer, EmfSender::kDesktop);
        Pass(side);
    }
    ~EmfViewer() { sender.Disconnect(*viewer); }
    // The region pass of a paint tick.
    void Pass(int32_t side)
    {
        hx::threading::BasicLock guard(viewer->GetDomainLock());
        service_layer::test::ShowContent(*replica, hx::Region(hx::Rect(0, 0, side, side)));
    }
    void Deliver(const sl::Serial& call, const std::vector<uint8_t>& arguments)
    {
        service_layer::fuzz::DeliverCall(*viewer, call, arguments.data(), arguments.size());
    }

    hx::configuration::MapPropertyStore settings;
    EmfSender sender;
    service_layer::WindowManager::Result viewer;
    ViewerEmf* replica = nullptr;
};

// EraseEmf of an id the content does not hold, and the pass after it.
void BM_EraseUnknownIdAndPass(benchmark::State& state)
{
    const auto side = static_cast<int32_t>(state.range(0));
    EmfViewer viewer(side);
    if (!viewer.replica) {
        state.SkipWithError("no replica");
        return;
    }
    const std::vector<uint8_t> erase = {0x34, 0x12};
    for (auto _ : state) {
        viewer.Deliver(viewer.replica->mRpcEraseEmf, erase);
        viewer.Pass(side);
    }
}
BENCHMARK(BM_EraseUnknownIdAndPass)->Arg(2048)->Arg(16384)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same call alone, without the pass.
void BM_EraseUnknownId(benchmark::State& state)
{
    const auto side = static_cast<int32_t>(state.range(0));
    EmfViewer viewer(side);
    if (!viewer.replica) {
        state.SkipWithError("no replica");
        return;
    }
    const std::vector<uint8_t> erase = {0x34, 0x12};
    for (auto _ : state) {
        viewer.Deliver(viewer.replica->mRpcEraseEmf, erase);
    }
}
BENCHMARK(BM_EraseUnknownId)->Arg(2048)->Arg(16384)->Iterations(3)->Unit(benchmark::kMillisecond);

// AddEmf of a known id on the largest content, and the pass after it.
void BM_AddEmfAndPassOnTheLargestContent(benchmark::State& state)
{
    constexpr int32_t kSide = 16384;
    EmfViewer viewer(kSide);
    if (!viewer.replica) {
        state.SkipWithError("no replica");
        return;
    }
    const std::vector<uint8_t> add = AddEmfArguments(1, service_layer::test::MakeTile("again"));
    for (auto _ : state) {
        viewer.Deliver(viewer.replica->mRpcAddEmf, add);
        viewer.Pass(kSide);
    }
}
BENCHMARK(BM_AddEmfAndPassOnTheLargestContent)->Iterations(3)->Unit(benchmark::kMillisecond);

// The 24th AddEmf on a 2048 x 2048 content (23 tiles held), with the pass
// after it or alone.
void TwentyFourthAddEmf(benchmark::State& state, bool pass)
{
    constexpr int32_t kSide = 2048;
    EmfViewer viewer(kSide);
    if (!viewer.replica) {
        state.SkipWithError("no replica");
        return;
    }
    for (unsigned short id = 2; id <= 23; ++id) {
        viewer.Deliver(viewer.replica->mRpcAddEmf, AddEmfArguments(id, service_layer::test::MakeTile("tile")));
    }
    viewer.Pass(kSide);
    const std::vector<uint8_t> add = AddEmfArguments(24, service_layer::test::MakeTile("last"));
    for (auto _ : state) {
        viewer.Deliver(viewer.replica->mRpcAddEmf, add);
        if (pass) {
            viewer.Pass(kSide);
        }
    }
    state.counters["tiles"] = static_cast<double>(viewer.replica->mEmfTiles.size());
}
void BM_TwentyFourthAddEmfAndPass(benchmark::State& state)
{
    TwentyFourthAddEmf(state, true);
}
BENCHMARK(BM_TwentyFourthAddEmfAndPass)->Iterations(3)->Unit(benchmark::kMillisecond);
void BM_TwentyFourthAddEmf(benchmark::State& state)
{
    TwentyFourthAddEmf(state, false);
}
BENCHMARK(BM_TwentyFourthAddEmf)->Iterations(3)->Unit(benchmark::kMillisecond);

// A flat 4096 x 4096 bitmap content sent to a viewer.
void BM_FlatBitmapContentHeld(benchmark::State& state)
{
    constexpr int32_t kSide = 4096;
    Quiet();
    for (auto _ : state) {
        hx::configuration::MapPropertyStore settings;
        BmpSender sender(hx::Rect(0, 0, kSide, kSide));
        hx::Bitmap frame(kSide, kSide, false, 0x00336699);
        service_layer::bmp_processing::ClassifyTile classifier;
        service_layer::test::ClassifyInto(*sender.mContent, classifier, frame, hx::Region(frame.Bounds()));
        int64_t wire = 0;
        int64_t held = 0;
        {
            service_layer::WindowManager::Result viewer =
                service_layer::WindowManager::CreateClient_w_Painting(settings, sl::SerialDomain::kNoRateLimit);
            sender.Connect(*viewer);
            wire = sender.mContent->SendDeltaBitmap(sender.mContent->mDeltaRects.data(), false);
            held = HeapInUse();
            sender.Disconnect(*viewer);
        }
        Held(state, held - HeapInUse(), wire);
    }
}
BENCHMARK(BM_FlatBitmapContentHeld)->Iterations(1)->Unit(benchmark::kMillisecond);

// Metafile tiles of 16 MiB of zeros, each about 16 KiB deflated, added to
// a viewer's content one after the other.
void BM_MetafileTilesHeld(benchmark::State& state)
{
    const auto tiles = static_cast<unsigned short>(state.range(0));
    const service_layer::EmfTile tile = service_layer::test::MakeTile(std::string((16u << 20) - 64, '\0'));
    const std::vector<uint8_t> first = AddEmfArguments(2, tile);
    for (auto _ : state) {
        int64_t held = 0;
        size_t kept = 0;
        {
            EmfViewer viewer(64);
            for (unsigned short id = 2; id < 2 + tiles; ++id) {
                std::vector<uint8_t> add = first;
                add[0] = static_cast<uint8_t>(id);
                add[1] = static_cast<uint8_t>(id >> 8);
                viewer.Deliver(viewer.replica->mRpcAddEmf, add);
            }
            kept = viewer.replica->mEmfTiles.size() - 1;
            held = HeapInUse();
        }
        Held(state, held - HeapInUse(), static_cast<int64_t>(first.size()) * tiles);
        state.counters["tiles_held"] = static_cast<double>(kept);
    }
}
BENCHMARK(BM_MetafileTilesHeld)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

// Children of a viewer's desktop root, sent in lists of 1000.
void BM_NodesHeld(benchmark::State& state)
{
    using Store = service_layer::test::PaintingEmfStore;
    using Node = Store::NodeType;
    constexpr int kList = 1000;
    const auto nodes = static_cast<int>(state.range(0));
    Quiet();
    for (auto _ : state) {
        EmfSender sender;
        hx::configuration::MapPropertyStore settings;
        int64_t held = 0;
        int64_t wire = 0;
        size_t kept = 0;
        {
            service_layer::WindowManager::Result viewer =
                service_layer::WindowManager::CreateClient_w_Painting(settings, sl::SerialDomain::kNoRateLimit);
            sender.Connect(*viewer);
            ByteCounter counter;
            sender.mManager.ConnectSink(sender.mManager.GetPort(), counter);
            for (int sent = 0; sent < nodes; sent += kList) {
                Node::ChildList list;
                for (int n = 0; n < kList; ++n) {
                    hx::smart_ptr::Ptr<Node> child(new Node(&sender.mManager));
                    hx::Region region(hx::Rect(0, 0, 8, 8));
                    child->HandleRpcSetRegion(region);
                    list.push_back(Node::NodePtr(child));
                }
                sender.mRoot->mRpcAddChilds.Update(-1, list);
            }
            sender.mManager.DisconnectSink(sender.mManager.GetPort(), counter);
            wire = counter.mBytes;
            const auto& desktops =
                dynamic_cast<const service_layer::WindowManagerRMI<ViewerStore>&>(*viewer).mDesktops;
            const auto desktop = desktops.find(EmfSender::kDesktop);
            kept = desktop == desktops.end() || !desktop->second.root ? 0 : desktop->second.root->mChildren.size();
            held = HeapInUse();
            sender.Disconnect(*viewer);
        }
        Held(state, held - HeapInUse(), wire);
        state.counters["nodes_held"] = static_cast<double>(kept);
    }
}
BENCHMARK(BM_NodesHeld)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// 300,000 clipboard offers of one peer.
void BM_ClipboardOffersHeld(benchmark::State& state)
{
    using service_layer::ClipboardRMI;
    const auto offers = static_cast<uint32_t>(state.range(0));
    Quiet();
    for (auto _ : state) {
        service_layer::test::Participant peer(1);
        int64_t held = 0;
        int64_t wire = 0;
        size_t mounted = 0;
        {
            service_layer::test::Participant viewer(2);
            peer->ConnectSink(peer->GetPort(), *viewer);
            for (uint32_t n = 0; n < offers; ++n) {
                hx::smart_ptr::Ptr<ClipboardRMI::ClipboardFormatList> record(
                    new ClipboardRMI::ClipboardFormatList(peer.mClient.get()));
                record->m_blockHandle = varno::Handle(0x7000100, n + 1);
                record->m_ownerHandle = peer.Own();
                record->m_formats = {{1, "", 1}};
                peer->m_addLink.Update(-1, service_layer::BlockTransferRMI::RecordPtr(record));
            }
            wire = int64_t{offers} * 64;
            mounted = viewer.mMounted.size();
            held = HeapInUse();
            peer->DisconnectAll(peer->GetPort());
        }
        Held(state, held - HeapInUse(), wire);
        state.counters["mounted"] = static_cast<double>(mounted);
    }
}
BENCHMARK(BM_ClipboardOffersHeld)->Arg(300000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
