#pragma once

// Bitmap contents over test stores: the painting layer over the client layer
// (and the client layer alone), shown by client-layer nodes of client-layer
// managers; a sender that classifies frames into its content and sends the
// deltas; a stepped clock for the compression stream's age. Used by the
// tests, the fuzz target and the benchmark; it needs the library alone.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CompressState.h"
#include "SmartPtr.h"
#include "StoreInstances.h"
#include "WindowManagerTestSupport.h"
#include "WindowNodeTestSupport.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::test {

// A layer on top that records what each SetRegion brought and counts the
// palette updates, before the layers below handle them.
template <class Parent>
class SetRegionLog : public Parent {
public:
    struct Received {
        uint32_t position = 0;
        uint32_t size = 0;
        hx::mem::MemoryAtomList data;
        hx::Region palette;
        hx::Region dct;
        hx::mem::MemoryAtomList paletteCodes;
        hx::mem::MemoryAtomList dctCodes;
    };

    explicit SetRegionLog(sl::SerialDomain* domain) : Parent(domain) {}
    ~SetRegionLog() override = default;

    void HandleRpcSetRegion(unsigned char& index, unsigned int& position, hx::Region& palette, hx::Region& dct,
                            hx::mem::MemoryAtomList& paletteCodes, bool& incremental,
                            hx::mem::MemoryAtomList& dctCodes, unsigned int& size, hx::mem::MemoryAtomList& data)
    {
        mReceived.push_back({position, size, data, palette, dct, paletteCodes, dctCodes});
        Parent::HandleRpcSetRegion(index, position, palette, dct, paletteCodes, incremental, dctCodes, size, data);
        if (mAfterSetRegion) {
            mAfterSetRegion();
        }
    }
    void HandleRpcUpdatePalette(bmp_processing::PaletteUpdate& update)
    {
        ++mPaletteUpdates;
        Parent::HandleRpcUpdatePalette(update);
    }
    void HandleRpcLockOutput(bool& locked)
    {
        mLocks.push_back(locked);
        Parent::HandleRpcLockOutput(locked);
    }

    std::vector<Received> mReceived;
    int mPaletteUpdates = 0;
    std::vector<bool> mLocks;
    // Runs after each SetRegion was handled.
    std::function<void()> mAfterSetRegion;
};

class PaintingBmpStore {
    using Self = PaintingBmpStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x201;
    static constexpr uint64_t kBmpContentTypeId = 0x211;
    using ManagerType = RecordingManagerLayer<WindowManagerClient<Self>>;
    using NodeType = WindowNodeClient<Self>;
    using BmpContentType = SetRegionLog<WindowBmpContentPainting<WindowBmpContentClient<Self>>>;
    using EmfContentType = NumberContent<Self, WindowTreeClasses::kEmfContentNames>;
};

// A store without painting: LockOutput only sets the flag.
class ClientBmpStore {
    using Self = ClientBmpStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x202;
    static constexpr uint64_t kBmpContentTypeId = 0x212;
    using ManagerType = RecordingManagerLayer<WindowManagerClient<Self>>;
    using NodeType = WindowNodeClient<Self>;
    using BmpContentType = SetRegionLog<WindowBmpContentClient<Self>>;
    using EmfContentType = NumberContent<Self, WindowTreeClasses::kEmfContentNames>;
};

// Sets the clock of the compression streams' age, which moves only when
// told to, and restores the one before when it goes.
class SteppedStreamClock {
public:
    explicit SteppedStreamClock(int64_t start = 1000)
    {
        sNow.store(start);
        mPrevious = hx::CompressState::SetClock([] { return sNow.load(); });
    }
    ~SteppedStreamClock() { hx::CompressState::SetClock(mPrevious); }
    SteppedStreamClock(const SteppedStreamClock&) = delete;
    SteppedStreamClock& operator=(const SteppedStreamClock&) = delete;

    void Advance(int64_t seconds) { sNow.fetch_add(seconds); }

private:
    static inline std::atomic<int64_t> sNow{0};
    hx::CompressState::Clock mPrevious = nullptr;
};

// A manager of store TS whose desktop shows one bitmap content.
template <class TS>
using BmpSender = ContentSender<TS, typename TS::BmpContentType>;

// Classifies the changed pixels of frame into content's delta, as the
// capture loop does: content pixel (x, y) shows frame pixel (x, y).
template <class Content>
void ClassifyInto(Content& content, bmp_processing::ClassifyTile& classifier, const hx::Bitmap& frame,
                  const hx::Region& changed)
{
    bmp_processing::ClassifyTile::Result result;
    classifier.AnalyzeRects(content.mDeltaBitmap, result, nullptr, hx::Point(0, 0), hx::Point(0, 0), changed,
                            frame, content.mContentBitmap, 0);
    content.mDeltaRects[0] = result[0];
    content.mDeltaRects[1] = result[1];
}

// Screen pictures: flat areas and two-colour text become palette tiles,
// smooth noisy gradients ("photos") true-colour tiles, which travel as JPEG.
inline void FillFlat(hx::Bitmap& frame, const hx::Rect& r, uint32_t colour)
{
    frame.FillRect(r, hx::RGBQUAD(colour & 0xFFFFFF));
}

// The fills write through a row pointer with plain arithmetic: the tests
// run unoptimised, where a call per pixel costs more than the pixel, and
// the capture loop's tests fill a screen's photo hundreds of times.
inline void FillText(hx::Bitmap& frame, const hx::Rect& r, uint32_t ink, uint32_t paper, uint32_t seed)
{
    const hx::Rect area = r.Intersection(frame.Bounds());
    uint32_t* const pixels = frame.Pixels();
    const auto stride = static_cast<size_t>(frame.Stride());
    const uint32_t inkColour = ink & 0xFFFFFF;
    const uint32_t paperColour = paper & 0xFFFFFF;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        uint32_t* const row = pixels + static_cast<size_t>(y) * stride;
        const uint32_t rowHash = (static_cast<uint32_t>(y / 2) * 40503u) ^ (seed * 0x9E3779B9u);
        for (int32_t x = area.left; x < area.right; ++x) {
            const uint32_t h = (static_cast<uint32_t>(x / 3) * 2654435761u) ^ rowHash;
            row[x] = (h >> 13) % 5 == 0 ? inkColour : paperColour;
        }
    }
}

// noise: the amplitude of the grain, which makes more colours.
inline uint32_t Triangle(uint32_t t)
{
    t %= 510;
    return t < 255 ? t : 509 - t;
}

inline void FillPhoto(hx::Bitmap& frame, const hx::Rect& r, uint32_t seed, uint32_t noise = 9)
{
    const hx::Rect area = r.Intersection(frame.Bounds());
    uint32_t* const pixels = frame.Pixels();
    const auto stride = static_cast<size_t>(frame.Stride());
    uint32_t state = seed | 1;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        uint32_t* const row = pixels + static_cast<size_t>(y) * stride;
        const uint32_t greenBase = Triangle(static_cast<uint32_t>(y) * 2 + (seed >> 8));
        for (int32_t x = area.left; x < area.right; ++x) {
            state = state * 1664525u + 1013904223u;
            const uint32_t n = (state >> 24) % noise;
            uint32_t t = (static_cast<uint32_t>(x) * 3 + seed) % 510;
            uint32_t red = (t < 255 ? t : 509 - t) + n;
            t = (static_cast<uint32_t>(x + y) + (seed >> 16)) % 510;
            uint32_t blue = (t < 255 ? t : 509 - t) + n;
            uint32_t green = greenBase + n;
            red = red < 255 ? red : 255;
            green = green < 255 ? green : 255;
            blue = blue < 255 ? blue : 255;
            row[x] = red << 16 | green << 8 | blue;
        }
    }
}

}  // namespace service_layer::test

// The stores' layered classes, compiled once (StoreInstances.h).
#define SL_BMP_CONTENT_STORE_CLASSES(X) \
    X(WindowManagerRMI<test::PaintingBmpStore>) \
    X(WindowManagerClient<test::PaintingBmpStore>) \
    X(test::RecordingManagerLayer<WindowManagerClient<test::PaintingBmpStore>>) \
    X(WindowNodeRMI<test::PaintingBmpStore>) \
    X(WindowNodeClient<test::PaintingBmpStore>) \
    X(WindowBmpContentRMI<test::PaintingBmpStore>) \
    X(WindowBmpContentClient<test::PaintingBmpStore>) \
    X(WindowBmpContentPainting<WindowBmpContentClient<test::PaintingBmpStore>>) \
    X(test::SetRegionLog<WindowBmpContentPainting<WindowBmpContentClient<test::PaintingBmpStore>>>) \
    X(test::NumberContent<test::PaintingBmpStore, WindowTreeClasses::kEmfContentNames>) \
    X(WindowManagerRMI<test::ClientBmpStore>) \
    X(WindowManagerClient<test::ClientBmpStore>) \
    X(test::RecordingManagerLayer<WindowManagerClient<test::ClientBmpStore>>) \
    X(WindowNodeRMI<test::ClientBmpStore>) \
    X(WindowNodeClient<test::ClientBmpStore>) \
    X(WindowBmpContentRMI<test::ClientBmpStore>) \
    X(WindowBmpContentClient<test::ClientBmpStore>) \
    X(test::SetRegionLog<WindowBmpContentClient<test::ClientBmpStore>>) \
    X(test::NumberContent<test::ClientBmpStore, WindowTreeClasses::kEmfContentNames>)

namespace service_layer {
SL_BMP_CONTENT_STORE_CLASSES(SL_TEST_STORE_EXTERN)
}  // namespace service_layer
