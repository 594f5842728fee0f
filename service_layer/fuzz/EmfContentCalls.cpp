// Calls of a peer arrive at a metafile content replica that paints, of a
// test store and of the painting manager's store: whatever they say, the
// replica must stay in its desktop, every tile must hold a metafile, the
// rendered grids must stay within the largest grid and the paint must leave
// the target's clip stack as it was.
//
// Input: calls, each a selector byte (0 AddEmf, 1 SetEmfProperties,
// 2 EraseEmf, 3 PushBackEmfRecord, 4 RemoveEmfRecord, modulo 5), a 2-byte
// length (little-endian, cut to what remains) and the call's arguments,
// which the harness addresses to the replica's call. The replica has
// received a content of two tiles, ids 1 and 2, and is shown over 48 x 32
// pixels, so that every tile change renders.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/applicationsharing/EmfContentTestSupport.h"
#include "ContentCallInput.h"
#include "FullLog.h"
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
void Run(sl::SerialDomain& receiver, const uint8_t* data, size_t size)
{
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
    {
        hx::threading::BasicLock guard(receiver.GetDomainLock());
        service_layer::test::ShowContent(*replica, hx::Region(hx::Rect(0, 0, 48, 32)), hx::Point(8, 8));
    }
    const sl::Serial* calls[] = {&replica->mRpcAddEmf, &replica->mRpcSetEmfProperties, &replica->mRpcEraseEmf,
                                 &replica->mRpcPushBackEmfRecord, &replica->mRpcRemoveEmfRecord};
    while (size >= 3) {
        const sl::Serial& call = *calls[data[0] % 5];
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        service_layer::fuzz::DeliverCall(receiver, call, data + 3, length);
        {
            hx::threading::BasicLock guard(receiver.GetDomainLock());
            Check(receiver, replica, target);
        }
        data += 3 + length;
        size -= 3 + length;
    }
    sender.mManager.DisconnectSink(sender.mManager.GetPort(), receiver);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    {
        Sender::Manager receiver;
        Run<Sender::Content>(receiver, data, size);
    }
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::Result painting =
        service_layer::WindowManager::CreateClient_w_Painting(settings, sl::SerialDomain::kNoRateLimit);
    Run<PaintStore::EmfContentType>(*painting, data, size);
    return 0;
}
