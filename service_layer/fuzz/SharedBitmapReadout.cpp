// A shared bitmap arrives from a peer as a value of a call: its block name,
// size and clip stack. Reading one must end on every input with either no
// bitmap, an empty one, or one attached to a block of exactly its size
// whose clip stays within it.
// Input: the message text holding the value. Each "@block" in it stands for
// the name of the one real block, 8 x 4, which carries this process's id and
// so cannot be guessed: attaching, and clipping what was attached, is
// reached only through it.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FullLog.h"
#include "reflection/RpcProperty.h"
#include "replication/SerialScatterGather.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"
#include "applicationsharing/SharedBitmapReference.h"

namespace {

using service::applicationsharing::SharedBitmapReference;

// The real bitmap is never destroyed, so its block would outlive the run
// (and, once the process id comes round again, keep the next run from
// making its own): its name goes at exit.
std::string& BlockName()
{
    static std::string name;
    return name;
}

void UnlinkBlock()
{
    ::shm_unlink(("/" + BlockName()).c_str());
}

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
    // A block the input may name, and the types a sent bitmap is made from
    // while an object reads, as on a serving node.
    static SharedBitmapReference& real = *[] {
        auto* bitmap = new SharedBitmapReference(8, 4, false);
        BlockName() = bitmap->GetMemName();
        std::atexit(&UnlinkBlock);
        return bitmap;
    }();
    static const hx::smart_ptr::Ptr<sl::TypeRepository> repository = [] {
        hx::smart_ptr::Ptr<sl::TypeRepository> types(new sl::TypeRepository());
        types->AddType(SharedBitmapReference::GetStaticTypeInfo());
        return types;
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    const std::string token = "@block";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) {
        text.replace(at, token.size(), real.GetMemName());
    }
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->mSecondList.push_back(text.data(), static_cast<uint32_t>(text.size()));
    hx::smart_ptr::Ptr<sl::XmlMessage> message(new sl::XmlMessage(*package));
    message->mTypeRepository = repository;
    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    context->PushCurrentObject(&real);
    hx::smart_ptr::Ptr<SharedBitmapReference> read;
    sl::RpcProperty<hx::smart_ptr::Ptr<SharedBitmapReference>>::Deserialize(&read, *message);
    context->mCurrentObjects.pop_back();
    if (read) {
        Check(*read);
    }
    return 0;
}
