#include "graphic/Emf.h"

#include <cerrno>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "graphic/Int32.h"
#include "io/File.h"
#include "graphic/ImageLoading.h"
#include "mem/MemoryAtomList.h"

namespace hx {

const char* const kPauseImageName = "assets/Pause.jpg";

int32_t SetEnhMetaFileBits(unsigned long, void*)
{
    return -1;
}

Emf::Emf(const std::string& fileName)
{
    const ErrorID result = Load(fileName);
    if (result != NoError) {
        FullLog(LogError) << HX_LOG_POS << "reuslt of loading emf-file \"" << fileName << "\": error = " << result;
    }
}

Emf::~Emf()
{
    Clear();
}

void Emf::Clear()
{
    mHandle = 0;
    mData.reset();
    mLength = 0;
}

ErrorID Emf::Load(const std::string& fileName)
{
    Clear();
    io::File file;
    if (!file.Open(fileName, "rb")) {
        FullLog(LogError) << HX_LOG_POS << "could not open file \"" << fileName << "\"";
        return hx_CouldNotOpenFile;
    }
    const int32_t size = file.Length();
    if (size < 0) {
        // A directory or a stream: nothing a metafile can be read from.
        FullLog(LogError) << HX_LOG_POS << "cannot tell the length of \"" << fileName << "\"";
        return hx_CouldNotReadFile;
    }
    const auto length = static_cast<uint32_t>(size);
    std::unique_ptr<uint8_t[]> data(new uint8_t[length]);
    const unsigned long read = file.Read(data.get(), length);
    file.Close();
    if (read < length) {
        FullLog(LogError) << HX_LOG_POS << "could not read from \"" << fileName << "\", read " << read
                          << " bytes instead " << length;
        return sl_DataContentError;
    }
    mData = std::move(data);
    mLength = length;
    mHandle = SetEnhMetaFileBits(mLength, mData.get());
    return mHandle != 0 ? NoError : static_cast<ErrorID>(errno);
}

void Emf::Serialize(mem::MemoryAtomList& out) const
{
    const uint8_t length[4] = {static_cast<uint8_t>(mLength), static_cast<uint8_t>(mLength >> 8),
                               static_cast<uint8_t>(mLength >> 16), static_cast<uint8_t>(mLength >> 24)};
    out.push_back(length, sizeof length);
    if (mLength > 0) {
        out.push_back(mData.get(), mLength);
    }
}

ErrorID Emf::Deserialize(mem::MemoryAtomList& in)
{
    uint8_t bytes[4];
    if (!in.copy_front(bytes, sizeof bytes)) {
        FullLog(LogError) << HX_LOG_POS << "metafile length needs 4 bytes, but only " << in.size() << " remain";
        return sl_DataContentError;
    }
    const uint32_t length = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                            uint32_t{bytes[3]} << 24;
    if (length > in.size() - sizeof bytes) {
        FullLog(LogError) << HX_LOG_POS << "metafile of " << length << " bytes announced, but only "
                          << in.size() - sizeof bytes << " remain";
        return sl_DataContentError;
    }
    std::unique_ptr<uint8_t[]> data(new uint8_t[length]);
    in.pop_front(sizeof bytes);
    in.pop_front(data.get(), length);
    Clear();
    mData = std::move(data);
    mLength = length;
    mHandle = SetEnhMetaFileBits(mLength, mData.get());
    return NoError;
}

Rect Emf::GetAbsolutePlacement(Point&, Point&, RelativeRectRegion&, bool) const
{
    return Rect();
}

bool Emf::BitBlt(Bitmap& target, Point& extent, RelativeRectRegion&, bool, configuration::PropertyStoreInterface*)
{
    static const smart_ptr::Ptr<Bitmap> placeholder(new Bitmap(kPauseImageName, 1, 1, false));
    if (placeholder->IsEmpty()) {
        return false;
    }
    const Point o = target.GetOrigin();
    // An extent that reaches past the int range ends where the range does.
    const Rect destination(o.x, o.y, Saturate32(int64_t{o.x} + extent.x), Saturate32(int64_t{o.y} + extent.y));
    ScaleBitBlt(*placeholder, target, placeholder->Bounds(), destination);
    return false;
}

}  // namespace hx
