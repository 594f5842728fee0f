// Calls of a peer arrive at a metafile content replica that paints, of a
// test store and of the painting manager's store: whatever they say, the
// replica must stay in its desktop, every tile must hold a metafile, the
// rendered grids must stay within the largest grid, the paint must leave
// the target's clip stack as it was, every region pass must draw and
// classify no more than the tree's allowance per pass (one step of the
// box's width here) and the step that reaches it, and what the tree holds
// must stay within its budget.
//
// Input: a byte choosing the content's box (modulo 5: 48 x 32, 16384 x 48,
// 48 x 16384, 2048 x 2048, 16384 x 16384 pixels), then calls, each a
// selector byte (0 AddEmf, 1 SetEmfProperties, 2 EraseEmf,
// 3 PushBackEmfRecord, 4 RemoveEmfRecord, modulo 5), a 2-byte length
// (little-endian, cut to what remains) and the call's arguments, which the
// harness addresses to the replica's call. The replica has received a
// content of two tiles, ids 1 and 2, and is shown over the box; a region
// pass follows each call, on the boxes wider than 2048 pixels only the
// last.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "../tests/applicationsharing/EmfContentTestSupport.h"
#include "ContentCallInput.h"
#include "FullLog.h"
#include "applicationsharing/EmfStripRenderer.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerialScatterGather;
using Sender = service_layer::test::EmfSender<service_layer::test::PaintingEmfStore>;
using PaintStore = service_layer::WindowTypeStore4Client_w_Paint;
namespace bp = service_layer::bmp_processing;

struct Box {
    int32_t width;
    int32_t height;
};
constexpr Box kBoxes[] = {{48, 32}, {16384, 48}, {48, 16384}, {2048, 2048}, {16384, 16384}};

// A region pass over the box: no more than the allowance and one step.
template <class Content>
void Pass(sl::SerialDomain& receiver, Content& replica, const hx::Region& box, uint64_t step)
{
    hx::threading::BasicLock guard(receiver.GetDomainLock());
    service_layer::test::ShowContent(replica, box, hx::Point(8, 8));
    if (replica.mLastPassPixels > 2 * step) {
        __builtin_trap();
    }
}

template <class Content>
void Check(const sl::SerialDomain& receiver, const Content* replica, hx::Bitmap& target)
{
    using Store = typename Content::TypeStore;
    if (service_layer::fuzz::DesktopContent<Content, Store>(receiver, Sender::kDesktop) != replica) {
        __builtin_trap();
    }
    for (const auto& [id, tile] : replica->mEmfTiles) {
        if (!tile.mEmf) {
            __builtin_trap();
        }
    }
    for (const bp::LayeredBitmapEx* bitmap : {&replica->mLayeredBitmap, &replica->mStagingBitmap}) {
        const hx::Point size = bitmap->GetSize();
        if (size.x < 0 || size.y < 0 || size.x > bp::LayeredBitmapEx::kMaxGridSide ||
            size.y > bp::LayeredBitmapEx::kMaxGridSide) {
            __builtin_trap();
        }
    }
    const_cast<Content*>(replica)->Paint(target);
    if (target.mProperties.size() != 1) {
        __builtin_trap();
    }
    service_layer::fuzz::CheckBudget(receiver);
}

// The sender of every input: two tiles, written to each new replica with
// the content.
Sender& TheSender()
{
    static Sender* sender = [] {
        auto* made = new Sender();
        made->mContent->mEmfTiles[1] =
            service_layer::test::MakeTile("first", service_layer::test::Placement(hx::Rect(0, 0, 10, 10)));
        made->mContent->mEmfTiles[2] = service_layer::test::MakeTile("second", {}, 7, true);
        return made;
    }();
    return *sender;
}

template <class Content>
void Run(sl::SerialDomain& receiver, const Box& box, const uint8_t* data, size_t size)
{
    using Renderer = service_layer::EmfStripRenderer;
    const hx::Region region(hx::Rect(0, 0, box.width, box.height));
    const uint64_t step = Renderer::StepPixels(Renderer::Measure(region));
    service_layer::ReplicaBudget* budget = service_layer::ReplicaBudget::Of(&receiver);
    if (!budget) {
        __builtin_trap();
    }
    budget->SetRenderWorkPerTick(step);
    Sender& sender = TheSender();
    if (sender.Connect(receiver) != hx::NoError) {
        __builtin_trap();
    }
    using Store = typename Content::TypeStore;
    Content* replica = service_layer::fuzz::DesktopContent<Content, Store>(receiver, Sender::kDesktop);
    if (!replica || replica->mEmfTiles.size() != 2) {
        __builtin_trap();
    }
    hx::Bitmap target(64, 48, false, 0);
    Pass(receiver, *replica, region, step);
    const bool everyCall = box.width <= 2048;
    const sl::Serial* calls[] = {&replica->mRpcAddEmf, &replica->mRpcSetEmfProperties, &replica->mRpcEraseEmf,
                                 &replica->mRpcPushBackEmfRecord, &replica->mRpcRemoveEmfRecord};
    while (size >= 3) {
        const sl::Serial& call = *calls[data[0] % 5];
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        service_layer::fuzz::DeliverCall(receiver, call, data + 3, length);
        if (everyCall) {
            Pass(receiver, *replica, region, step);
        }
        {
            hx::threading::BasicLock guard(receiver.GetDomainLock());
            Check(receiver, replica, target);
        }
        data += 3 + length;
        size -= 3 + length;
    }
    Pass(receiver, *replica, region, step);
    sender.mManager.DisconnectSink(sender.mManager.GetPort(), receiver);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    const Box& box = kBoxes[data[0] % std::size(kBoxes)];
    {
        Sender::Manager receiver;
        Run<Sender::Content>(receiver, box, data + 1, size - 1);
    }
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::Result painting =
        service_layer::WindowManager::CreateClient_w_Painting(settings, sl::SerialDomain::kNoRateLimit);
    Run<PaintStore::EmfContentType>(*painting, box, data + 1, size - 1);
    return 0;
}
