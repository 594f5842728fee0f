#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ErrorID.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "graphic/Rect.h"

namespace hx::mem {
class MemoryAtomList;
}
namespace hx::configuration {
class PropertyStoreInterface;
}

namespace hx {

class Bitmap;
struct RelativeRectRegion;

// The bytes of one enhanced metafile, carried unchanged: this platform does
// not interpret metafiles and paints a pause image in their place. The
// operations take no lock; owners that share a holder between threads hold
// its lock around them.
class Emf : public virtual smart_ptr::Obj, public virtual threading::Lockable {
public:
    Emf() = default;
    // Loads the file; a failure is logged and leaves the holder empty.
    explicit Emf(const std::string& fileName);
    ~Emf() override;
    Emf(const Emf&) = delete;
    Emf& operator=(const Emf&) = delete;

    // The whole file, or an empty holder and hx_CouldNotOpenFile or
    // sl_DataContentError.
    ErrorID Load(const std::string& fileName);
    // A 4-byte little-endian length, then the bytes.
    void Serialize(mem::MemoryAtomList& out) const;
    // Reads one wire form from the front of in. A length beyond what in
    // holds is sl_DataContentError, logged once; the holder and in then stay
    // as they were.
    ErrorID Deserialize(mem::MemoryAtomList& in);

    // The empty rectangle on this platform.
    Rect GetAbsolutePlacement(Point& origin, Point& extent, RelativeRectRegion& placement, bool flag) const;
    // Paints the pause image scaled over (origin, origin + extent) of the
    // target's current origin; returns false.
    bool BitBlt(Bitmap& target, Point& extent, RelativeRectRegion& placement, bool flag,
                configuration::PropertyStoreInterface* properties);

    const uint8_t* Data() const { return mData.get(); }
    uint32_t Length() const { return mLength; }
    int32_t Handle() const { return mHandle; }

private:
    void Clear();

    std::unique_ptr<uint8_t[]> mData;
    uint32_t mLength = 0;
    int32_t mHandle = 0;
};

// The platform handle of metafile bytes; this platform keeps nothing and
// returns -1.
int32_t SetEnhMetaFileBits(unsigned long length, void* bytes);

// The image painted in place of a metafile.
extern const char* const kPauseImageName;

}  // namespace hx
