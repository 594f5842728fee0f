#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "rpc/IExternizable.h"
#include "SmartPtr.h"
#include "reflection/TypeInfo.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "io/SharedMemory2.h"

namespace service::applicationsharing {

// A remotely visible 32-bit bitmap whose pixels lie in a named shared-memory
// block: a call carries the block's name, the size, the transparency flag
// and the clip/origin stack, and the receiving process maps the block of
// that name. The creating process owns the block; a receiver only attaches,
// and only to a block that this class could have named, holding at least
// the announced size, of which it maps that much (a system may round a
// block up to whole pages). A block that cannot be made or opened leaves an
// empty bitmap (no pixels, no name): no content.
// Any thread. The bitmap's own recursive lock guards the pixels, the size,
// the clip stack, mMemName and mSharedMemory; Init and Deserialize hold it
// for their whole run. Clip and origin changes are sent after the bitmap
// changed, with the object's writer lock held only while the call is built.
class SharedBitmapReference : public sl::IExternizable, public hx::Bitmap {
public:
    static constexpr char kBlockPrefix[] = "qvl_shbref_";
    // A peer names no longer block, sends no deeper clip stack and no larger
    // side.
    static constexpr size_t kMaxBlockNameLength = 128;
    static constexpr size_t kMaxClipLevels = 64;
    static constexpr int kMaxSide = 16384;
    static constexpr int kBlockMode = hx::io::SharedMemory2::kRead | hx::io::SharedMemory2::kWrite;

    // Empty: 0 x 0, a generated instance name, no server, no block.
    SharedBitmapReference();
    // As the default constructor, then Init.
    SharedBitmapReference(int width, int height, bool hasTransparency);
    ~SharedBitmapReference() override;

    // Names and creates the block ("qvl_shbref_<pid>_<number>_<instance
    // name>", numbered once per process) and makes it the pixel buffer.
    // Blocks of this user that processes which ended left behind are
    // removed first.
    void Init(int width, int height, bool hasTransparency);
    // Reads the properties, then attaches to the named block.
    sl::Message& Deserialize(sl::Message& message) override;

    // Change the bitmap, then send the change to the object's peers.
    void SetClipping(const hx::Region& clip);
    void SetOrigin(const hx::Point& origin);

    // Whether name is one that Init could have made.
    static bool IsValidBlockName(const std::string& name);

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

    // The block's name; empty without a block. Under the bitmap's lock.
    const std::string& GetMemName() const { return mMemName; }
    bool IsAttached() const { return static_cast<bool>(mSharedMemory); }
    // False once the creator cut its block short: the pixels then read as
    // black. Logged once.
    bool IsIntact() const;

    std::string mMemName;
    hx::smart_ptr::Ptr<hx::io::SharedMemory2> mSharedMemory;

private:
    // Maps the block of the received name and size; on any fault the bitmap
    // is left empty. Under the bitmap's lock.
    void Attach(bool messageIsSound);
    // No block, no pixels, one empty clip entry. Under the bitmap's lock.
    void Detach();
    const hx::threading::Lockable& BitmapLock() const { return *this; }

    // The cut block was logged.
    mutable std::atomic<bool> mReportedCut{false};
};

}  // namespace service::applicationsharing
