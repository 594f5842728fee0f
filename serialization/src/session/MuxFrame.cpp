#include "session/MuxFrame.h"

#include <algorithm>

#include "FullLog.h"

namespace sl {

uint16_t MuxFrame::HeaderOf(const SerialScatterGather& package)
{
    uint16_t header = package.mClassId & kPortMask;
    if (package.mFirstFlag) {
        header |= kStaticFlag;
    }
    if (package.mSecondFlag) {
        header |= kAttributeFlag;
    }
    return header;
}

void MuxFrame::ApplyHeader(uint16_t header, SerialScatterGather& package)
{
    package.mClassId = header & kPortMask;
    package.mFirstFlag = (header & kStaticFlag) != 0;
    package.mSecondFlag = (header & kAttributeFlag) != 0;
}

int MuxFrame::Index(PriorityLevel level)
{
    return std::clamp(static_cast<int>(level), 0, kPriorityLevels - 1);
}

hx::ErrorID MuxFrame::Frame(SerialScatterGather& package, PriorityLevel level)
{
    if (package.size() > kMaxPackageBytes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "package of " << package.size() << " bytes for port "
                                  << package.mClassId << " exceeds the limit of " << kMaxPackageBytes << " bytes";
        return hx::sl_InsufficientRessources;
    }
    hx::CompressState& deflate = mPairs[Index(level)].mDeflate;
    if (deflate.GetMode() != hx::CompressState::Compressing) {
        if (const int result = deflate.InitializeCompressionStates(kDeflateLevel); result != Z_OK) {
            return hx::dl_CompressionError;
        }
    }
    if (const int result = deflate.Compress(package); result != 0) {
        return static_cast<hx::ErrorID>(result);
    }
    const uint16_t header = HeaderOf(package);
    const uint8_t bytes[kHeaderBytes] = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
    package.push_front(bytes, kHeaderBytes);
    return hx::NoError;
}

hx::ErrorID MuxFrame::Unframe(SerialScatterGather& package, PriorityLevel level)
{
    uint8_t bytes[kHeaderBytes];
    if (!package.copy_front(bytes, kHeaderBytes)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "package of " << package.size()
                                  << " bytes is shorter than a channel header";
        return hx::sl_DataContentError;
    }
    hx::CompressState& inflate = mPairs[Index(level)].mInflate;
    if (inflate.GetMode() != hx::CompressState::Decompressing) {
        if (const int result = inflate.InitializeDecompressionStates(); result != Z_OK) {
            return hx::dl_CompressionError;
        }
    }
    hx::mem::MemoryAtomList body;
    package.peek(body);
    body.pop_front(kHeaderBytes);
    if (const int result = inflate.DeCompressFlushed(body, kMaxPackageBytes); result != 0) {
        return static_cast<hx::ErrorID>(result);
    }
    package.swap(body);
    ApplyHeader(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)), package);
    return hx::NoError;
}

int MuxFrame::InitializeCompressionStates(PriorityLevel level)
{
    ReleaseCompressionStates(level);
    Pair& pair = mPairs[Index(level)];
    if (const int result = pair.mDeflate.InitializeCompressionStates(kDeflateLevel); result != Z_OK) {
        return result;
    }
    return pair.mInflate.InitializeDecompressionStates();
}

int MuxFrame::ReleaseCompressionStates(PriorityLevel level)
{
    Pair& pair = mPairs[Index(level)];
    pair.mInflate.ReleaseCompressionStates();
    return pair.mDeflate.ReleaseCompressionStates();
}

void MuxFrame::ReleaseAll()
{
    for (int level = 0; level < kPriorityLevels; ++level) {
        ReleaseCompressionStates(PriorityLevel{level});
    }
}

bool MuxFrame::IsActive(PriorityLevel level) const
{
    const Pair& pair = mPairs[Index(level)];
    return pair.mDeflate.GetMode() != hx::CompressState::NoStream ||
           pair.mInflate.GetMode() != hx::CompressState::NoStream;
}

}  // namespace sl
