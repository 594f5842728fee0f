#include <sys/uio.h>

#include <vector>

#include "Crc16.h"
#include "graphic/Bitmap.h"
#include "graphic/ImageLoading.h"
#include "io/Icon.h"
#include "io/Path.h"

namespace hx::io {

namespace {

const char* const kStandardType = "standard";

// Every file shows the same images here, loaded on first use and kept for
// the process.
struct StandardImages {
    smart_ptr::Ptr<Bitmap> large;
    smart_ptr::Ptr<Bitmap> small;
};

const StandardImages& Standard()
{
    static const StandardImages images{CreateBitmap("assets/StandardFileIcon32x32.bmp", Point(32, 32)),
                                       CreateBitmap("assets/StandardFileIcon16x16.bmp", Point(16, 16))};
    return images;
}

mem::MemoryAtomList PixelsOf(const Bitmap& image, int size)
{
    mem::MemoryAtomList out;
    image.BitBlt(out, Rect(0, 0, size, size));
    return out;
}

uint16_t Crc16Of(const mem::MemoryAtomList& buf)
{
    Crc16 crc{0xFFFF};
    std::vector<iovec> windows;
    buf.get_data_segments(windows, -1);
    for (const iovec& w : windows) {
        crc.crc16_update(w.iov_base, static_cast<unsigned long>(w.iov_len));
    }
    return crc.value;
}

}  // namespace

smart_ptr::Ptr<Icon> Icon::Create(const Path&)
{
    const TypeKey key(kStandardType, 0);
    {
        threading::BasicLock<> types(mCachedIconTypes);
        auto cached = mCachedIconTypes.items.find(key);
        // An icon whose last reference is going waits in its destructor for
        // this lock to leave the cache; it is not handed out again.
        if (cached != mCachedIconTypes.items.end()) {
            if (smart_ptr::Ptr<Icon> icon = smart_ptr::Ptr<Icon>::IfAlive(cached->second)) {
                return icon;
            }
        }
    }
    smart_ptr::Ptr<Icon> icon(new Icon(kStandardType, 0));
    const StandardImages& images = Standard();
    icon->mImages.emplace(Point(32, 32), PixelsOf(*images.large, 32));
    icon->mImages.emplace(Point(16, 16), PixelsOf(*images.small, 16));
    icon->mHash = static_cast<uint16_t>(~Crc16Of(icon->mImages[Point(32, 32)]));
    threading::BasicLock<> types(mCachedIconTypes);
    threading::BasicLock<> hashes(mCachedIconCrc);
    // Of two icons built at once only the first is cached.
    mCachedIconTypes.items.emplace(key, icon.get());
    mCachedIconCrc.items.insert(icon.get());
    return icon;
}

}  // namespace hx::io
