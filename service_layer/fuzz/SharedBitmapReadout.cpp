// A shared bitmap arrives from a peer as a value of a call: its block name,
// size and clip stack. Reading one must end on every input with either no
// bitmap, an empty one, or one attached to a block of exactly its size
// whose clip stays within it.
// Input: the message text holding the value.
#include <cstddef>
#include <cstdint>

#include "FullLog.h"
#include "RpcProperty.h"
#include "SerialScatterGather.h"
#include "XmlMessage.h"
#include "remote_capturing/SharedBitmapReference.h"

namespace {

using service::applicationsharing::SharedBitmapReference;

void Check(const SharedBitmapReference& bitmap)
{
    if (!bitmap.IsAttached()) {
        if (bitmap.Pixels() || !bitmap.IsEmpty()) {
            __builtin_trap();
        }
        return;
    }
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    if (width <= 0 || height <= 0 || width > SharedBitmapReference::kMaxSide ||
        height > SharedBitmapReference::kMaxSide || bitmap.mProperties.size() > SharedBitmapReference::kMaxClipLevels ||
        bitmap.mSharedMemory->GetSize() != 4u * static_cast<uint32_t>(width) * static_cast<uint32_t>(height)) {
        __builtin_trap();
    }
    for (const auto& level : bitmap.mProperties) {
        const hx::Rect box = level.first.GetRgnBox();
        if (!level.first.IsEmpty() && (box.left < 0 || box.top < 0 || box.right > width || box.bottom > height)) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    // A block the input may name: the one real block of this process.
    static SharedBitmapReference& real = *new SharedBitmapReference(8, 4, false);
    (void)real;
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->mSecondList.push_back(data, static_cast<uint32_t>(size));
    hx::smart_ptr::Ptr<sl::XmlMessage> message(new sl::XmlMessage(*package));
    hx::smart_ptr::Ptr<SharedBitmapReference> read;
    sl::RpcProperty<hx::smart_ptr::Ptr<SharedBitmapReference>>::Deserialize(&read, *message);
    if (read) {
        Check(*read);
    }
    return 0;
}
