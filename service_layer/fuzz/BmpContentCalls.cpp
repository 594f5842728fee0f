// Calls of a peer arrive at a bitmap content replica: whatever they say, the
// replica must stay in its desktop, its delta must be empty between calls
// and both its pictures within the largest grid, and its decompressor's
// position must be a stream's or none; the grid it holds must be counted in
// its tree's budget, which holds no more than its limit (a small one here,
// so that calls reach it).
//
// Input: a byte choosing the node's box (bit 0: 16384 x 16384 pixels, else
// 640 x 480), then calls, each a selector byte (0 SetRegion,
// 1 UpdatePalette, 2 LockOutput, modulo 3), a 2-byte length (little-endian,
// cut to what remains) and the call's arguments, which the harness
// addresses to the replica's call. The replica has received a snapshot of a
// small text picture first, so its decompressor 0 has read one block of a
// stream. The same calls go to a replica of a test store and to one of the
// painting manager's store.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/applicationsharing/BmpContentTestSupport.h"
#include "ContentCallInput.h"
#include "FullLog.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/ClassifyTile.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerialScatterGather;
using TestStore = service_layer::test::PaintingBmpStore;
using Sender = service_layer::test::BmpSender<TestStore>;
using PaintStore = service_layer::WindowTypeStore4Client_w_Paint;
namespace bp = service_layer::bmp_processing;

int Tiles(const bp::LayeredBitmapEx& bitmap)
{
    const hx::Point size = bitmap.GetSize();
    return bitmap.GetNumberTiles(hx::Rect(0, 0, size.x, size.y), bp::PALETTE_LAYER, bp::NO_LAYER, nullptr, nullptr);
}

// A limit a few large calls reach: a quarter of a 2048 x 2048 screen.
constexpr uint64_t kPixelLimit = 1024 * 1024;

template <class Store>
void Check(const sl::SerialDomain& receiver, const typename Store::BmpContentType* replica)
{
    using Content = typename Store::BmpContentType;
    if (service_layer::fuzz::DesktopContent<Content, Store>(receiver, Sender::kDesktop) != replica ||
        Tiles(replica->mDeltaBitmap) != 0) {
        __builtin_trap();
    }
    const service_layer::ReplicaBudget& budget = *service_layer::ReplicaBudget::Of(&receiver);
    for (const bp::LayeredBitmapEx* bitmap : {&replica->mContentBitmap, &replica->mDeltaBitmap}) {
        const hx::Point size = bitmap->GetSize();
        if (size.x < 0 || size.y < 0 || size.x > bp::LayeredBitmapEx::kMaxGridSide ||
            size.y > bp::LayeredBitmapEx::kMaxGridSide ||
            uint64_t{static_cast<uint32_t>(size.x)} * static_cast<uint32_t>(size.y) * 256 >
                budget.Held(service_layer::ReplicaBudget::kPixels)) {
            __builtin_trap();
        }
    }
    service_layer::fuzz::CheckBudget(receiver);
}

// The senders of every input, one per box: a text picture, written to each
// new replica as its snapshot on a stream that restarts for it.
Sender& TheSender(bool large)
{
    static Sender* senders[2] = {};
    Sender*& sender = senders[large ? 1 : 0];
    if (!sender) {
        auto* made = new Sender(large ? hx::Rect(0, 0, 16384, 16384) : hx::Rect(0, 0, 640, 480));
        hx::Bitmap frame(64, 48, false, 0x00FFFFFF);
        service_layer::test::FillText(frame, frame.Bounds(), 0x204060, 0xFFFFFF, 1);
        bp::ClassifyTile classifier;
        service_layer::test::ClassifyInto(*made->mContent, classifier, frame, hx::Region(frame.Bounds()));
        made->mContent->SendDeltaBitmap(made->mContent->mDeltaRects.data(), false);
        sender = made;
    }
    return *sender;
}

template <class Store>
void Run(sl::SerialDomain& receiver, bool large, const uint8_t* data, size_t size)
{
    using Content = typename Store::BmpContentType;
    service_layer::ReplicaBudget::Of(&receiver)->SetLimit(service_layer::ReplicaBudget::kPixels, kPixelLimit);
    Sender& sender = TheSender(large);
    if (sender.Connect(receiver) != hx::NoError) {
        __builtin_trap();
    }
    Content* replica = service_layer::fuzz::DesktopContent<Content, Store>(receiver, Sender::kDesktop);
    if (!replica) {
        __builtin_trap();
    }
    const sl::Serial* calls[] = {&replica->mRpcSetRegion, &replica->mRpcUpdatePalette, &replica->mRpcLockOutput};
    while (size >= 3) {
        const sl::Serial& call = *calls[data[0] % 3];
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        service_layer::fuzz::DeliverCall(receiver, call, data + 3, length);
        Check<Store>(receiver, replica);
        data += 3 + length;
        size -= 3 + length;
    }
    sender.Disconnect(receiver);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    const bool large = (data[0] & 1) != 0;
    {
        Sender::Manager receiver;
        Run<TestStore>(receiver, large, data + 1, size - 1);
    }
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::Result painting =
        service_layer::WindowManager::CreateClient_w_Painting(settings, sl::SerialDomain::kNoRateLimit);
    Run<PaintStore>(*painting, large, data + 1, size - 1);
    return 0;
}
