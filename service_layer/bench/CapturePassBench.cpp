// One capture pass over a 1920 x 1080 window of which 10 % of the 16 x 16
// tiles changed since the last pass (text-like pixels that alternate between
// two frames), against AnalyzeRects plus SendDeltaBitmap called directly on
// the same pixels and region: what the loop adds around the classifier and
// the sender (pace, budget, change look-up, window pick, band cut and the
// window's accounting). Both send to a sink that drops the packages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../tests/applicationsharing/CapturingTestSupport.h"
#include "BenchRatio.h"
#include "time/SteppedLayerTimer.h"
#include "applicationsharing/SystemCapturing.h"
#include "applicationsharing/CapturePacing.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowManagerCapturing.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowNodeClient.h"
#include "bitmap_compression/ClassifyTile.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Region.h"
#include "replication/SinkConnector.h"

namespace {

namespace sv = service_layer;
namespace bp = service_layer::bmp_processing;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kTile = 16;
constexpr uint32_t kHandle = 5;

class PassStore {
    using Self = PassStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x981;
    static constexpr uint64_t kBmpContentTypeId = 0x991;
    using ManagerType = sv::WindowManagerCapturing<sv::WindowManagerClient<Self>>;
    using NodeType = sv::WindowNodeCapturing<sv::WindowNodeClient<Self>>;
    using BmpContentType = sv::WindowBmpContentClient<Self>;
    using EmfContentType = sv::WindowEmfContentClient<Self>;
};

using Manager = PassStore::ManagerType;
using Node = PassStore::NodeType;
using Content = PassStore::BmpContentType;

// Drops what it receives; no backlog.
class DroppingSink : public sl::SinkConnector {
public:
    ~DroppingSink() override { disconnect_all(); }
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package&) override { mPackages.fetch_add(1); }

    std::atomic<uint64_t> mPackages{0};
};

// The two frames and the changed tiles between them.
struct Frames {
    Frames()
    {
        std::mt19937 rng(44);
        std::uniform_int_distribution<int> coin(0, 9);
        for (int y = 0; y < kHeight; y += kTile) {
            for (int x = 0; x < kWidth; x += kTile) {
                if (coin(rng) == 0) {
                    tiles.emplace_back(x, y, x + kTile, std::min(y + kTile, kHeight));
                    changed.AddRect(tiles.back());
                }
            }
        }
        for (int i = 0; i < 2; ++i) {
            frame[i] = hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(kWidth, kHeight, false));
            frame[i]->FillRect(hx::Rect(0, 0, kWidth, kHeight), hx::RGBQUAD(0x00F8F8F8));
        }
        // Glyph-like strokes that differ between the frames inside the
        // changed tiles only.
        for (const hx::Rect& tile : tiles) {
            for (int y = tile.top + 2; y < tile.bottom - 2; y += 4) {
                frame[0]->FillRect(hx::Rect(tile.left + 2, y, tile.right - 6, y + 2), hx::RGBQUAD(0x00102030));
                frame[1]->FillRect(hx::Rect(tile.left + 5, y, tile.right - 2, y + 1), hx::RGBQUAD(0x00603010));
            }
        }
    }

    std::vector<hx::Rect> tiles;
    hx::Region changed;
    hx::smart_ptr::Ptr<hx::Bitmap> frame[2];
};

const Frames& TheFrames()
{
    static const Frames frames;
    return frames;
}

// The picture of the window in the bench's hands, all of its changes those
// of the current frame.
class FrameCapturer : public sv::SystemCapturing {
public:
    void Init(hx::windows::TopLevelWindowInfoList*, hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&) override {}
    void TriggerCapturing() override {}
    bool GetChangedWindowRegion(hx::Region& region, unsigned int) const override
    {
        region.CopyFrom(mChanged);
        return true;
    }
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region& region, unsigned int, unsigned int,
                                                          bool resetChanged) override
    {
        if (resetChanged) {
            mChanged.AssignSubtract(region);
        }
        hx::Region clip(mPicture->Bounds());
        clip.AssignIntersect(region);
        mPicture->SetClipping(clip);
        return mPicture;
    }
    void ResetChangedWindowRegion(const hx::Region& region, unsigned int) override { mChanged.AssignSubtract(region); }
    void RegisterCapturingRegion(unsigned int, const hx::Region&) override {}
    void ResetCapturingRegion(unsigned int) override {}
    void ResetCapturingRegions() override {}
    bool HasCapturingRegion(unsigned int) const override { return true; }

    hx::Region mChanged;
    hx::smart_ptr::Ptr<hx::Bitmap> mPicture;
};

std::atomic<uint64_t> gNowUs{10000000};

// A manager on a stepped layer timer, its work thread ended so that the
// bench runs the work itself, sending to a dropping sink.
struct SendingManager {
    SendingManager() : manager(new Manager(settings, sl::SerialDomain::kNoRateLimit))
    {
        timer.Step(1);
        manager->FinishThread(1000);
        manager->ConnectSink(manager->GetPort(), sink);
    }
    ~SendingManager() { manager->DisconnectAll(manager->GetPort()); }
    SendingManager(const SendingManager&) = delete;
    SendingManager& operator=(const SendingManager&) = delete;

    hx::test::SteppedLayerTimer timer;
    hx::configuration::MapPropertyStore settings;
    DroppingSink sink;
    hx::smart_ptr::Ptr<Manager> manager;
};

void BM_CapturePass(benchmark::State& state)
{
    const Frames& frames = TheFrames();
    SendingManager sending;
    Manager* const manager = sending.manager.get();
    auto owned = std::make_unique<FrameCapturer>();
    FrameCapturer& capturer = *owned;
    manager->mSystemCapturing = std::move(owned);
    manager->SetCaptureClock(sv::CaptureClock([] { return gNowUs.load(); }, [] { return gNowUs.load() / 1000; }));
    manager->ActivateVisualGrabbing(true, nullptr);
    hx::smart_ptr::Ptr<Node> root(new Node(manager));
    hx::smart_ptr::Ptr<Node> window;
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        hx::Region desktop(hx::Rect(0, 0, kWidth, kHeight));
        root->HandleRpcSetRegion(desktop);
        typename Manager::NodePtr desktopRoot(root);
        manager->AddDesktop("Workspace1", desktopRoot, 0, hx::RGBQUAD());
        manager->SelectDesktop("Workspace1");
        window = sv::test::MakeCaptureWindow<Node>(manager, kHandle, hx::Rect(0, 0, kWidth, kHeight), 1);
        window->TrackContent(true, Node::SOURCE_WINDOW);
        root->AddChild(window);
    }
    Manager::CaptureRun run;
    run.desktop = "Workspace1";
    int turn = 0;
    int sentBefore = 0;
    bool starved = false;
    for (auto _ : state) {
        state.PauseTiming();
        capturer.mPicture = frames.frame[turn++ % 2];
        capturer.mChanged.CopyFrom(frames.changed);
        gNowUs.fetch_add(1000000);
        sentBefore = manager->mBytesSent.load();
        state.ResumeTiming();
        benchmark::DoNotOptimize(manager->CapturingPass(run));
        state.PauseTiming();
        starved = starved || manager->mBytesSent.load() == sentBefore || !capturer.mChanged.IsEmpty();
        state.ResumeTiming();
    }
    if (starved) {
        state.SkipWithError("a pass did not send the whole change");
    }
    state.counters["bytes"] = static_cast<double>(manager->mBytesSent.load()) / static_cast<double>(turn);
    hx::threading::BasicLock guard(manager->GetDomainLock());
    window = nullptr;
    root = nullptr;
}
BENCHMARK(BM_CapturePass)->Unit(benchmark::kMillisecond);

void BM_AnalyzeAndSend(benchmark::State& state)
{
    const Frames& frames = TheFrames();
    SendingManager sending;
    Manager* const manager = sending.manager.get();
    hx::smart_ptr::Ptr<Content> content(new Content(manager));
    bp::ClassifyTile classifier;
    int turn = 0;
    int64_t bytes = 0;
    const hx::Point corner = frames.changed.GetRgnBox().TopLeft();
    for (auto _ : state) {
        state.PauseTiming();
        hx::Bitmap& picture = *frames.frame[turn++ % 2];
        hx::Region clip(picture.Bounds());
        clip.AssignIntersect(frames.changed);
        picture.SetClipping(clip);
        state.ResumeTiming();
        bp::ClassifyTile::Result result;
        classifier.AnalyzeRects(content->mDeltaBitmap, result, nullptr, corner, corner, frames.changed, picture,
                                content->mContentBitmap, 0);
        content->mDeltaRects[0] = result[0];
        content->mDeltaRects[1] = result[1];
        bytes += content->SendDeltaBitmap(content->mDeltaRects.data(), true);
    }
    state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(turn);
    hx::threading::BasicLock guard(manager->GetDomainLock());
    content = nullptr;
}
BENCHMARK(BM_AnalyzeAndSend)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_CapturePass", "BM_AnalyzeAndSend"}});
}
