#include "applicationsharing/EmfTile.h"

#include "CompressState.h"
#include "FullLog.h"
#include "Lockable.h"
#include "graphic/Int32.h"
#include "mem/MemoryAtomList.h"
#include "replication/SerialArgument.h"

namespace service_layer {

sl::SerialScatterGather& EmfTile::Serialize(sl::SerialScatterGather& package) const
{
    sl::SerialScatterGather record;
    record << mPlacement << mAttribute << mFlag;
    if (mEmf) {
        mEmf->Serialize(record);
    } else {
        hx::Emf().Serialize(record);
    }
    const uint32_t inflated = record.size();
    hx::CompressStateSingleton& shared = *hx::CompressStateSingleton::GetDynamicSingletonPtr();
    {
        hx::threading::BasicLock<hx::threading::Lockable> guard(shared);
        // A restart, not a reuse of a fresh stream: that one may have been
        // opened at another level.
        if (shared.RestartCompression(kCompressionLevel) != Z_OK || shared.Compress(record) != 0) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "metafile tile of " << inflated
                                      << " bytes could not be deflated";
            package.SetError(hx::dl_CompressionError);
            return package;
        }
    }
    package << inflated;
    package.WriteList(record);
    return package;
}

void EmfTile::PlaceAroundBox(const hx::Rect& box)
{
    const int64_t width = int64_t{box.right} - box.left;
    const int64_t height = int64_t{box.bottom} - box.top;
    mPlacement.topLeft.Set(hx::RelativeCorner::Left, -200, 0, hx::RelativeCorner::Top, -100, 0);
    mPlacement.bottomRight.Set(hx::RelativeCorner::Left, 200, hx::Saturate32(width), hx::RelativeCorner::Top, 100,
                               hx::Saturate32(height));
}

sl::SerialScatterGather& EmfTile::Deserialize(sl::SerialScatterGather& package)
{
    uint32_t inflated = 0;
    sl::SerialScatterGather record;
    if (!package.ReadBytes(&inflated, sizeof(inflated)) || !package.ReadList(record)) {
        return package;
    }
    if (inflated < kRecordHeaderBytes || inflated > kMaxInflatedBytes ||
        inflated > uint64_t{record.size()} * kMaxDeflateRatio) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "metafile tile of " << inflated << " bytes from "
                                  << record.size() << " compressed bytes refused (" << hx::sl_DataContentError
                                  << ")";
        package.SetError(hx::sl_DataContentError);
        return package;
    }
    hx::CompressStateSingleton& shared = *hx::CompressStateSingleton::GetDynamicSingletonPtr();
    int result = 0;
    {
        hx::threading::BasicLock<hx::threading::Lockable> guard(shared);
        result = shared.InitializeDecompressionStates();
        if (result == 0) {
            // The buffer logs what it finds wrong with the block.
            result = shared.DeCompress(record, inflated);
        }
    }
    if (result != 0 || !ReadRecord(record, inflated)) {
        package.SetError(hx::sl_DataContentError);
    }
    return package;
}

bool EmfTile::ReadRecord(sl::SerialScatterGather& record, uint32_t inflated)
{
    // The length checks and the exact inflate leave the 38 bytes at least.
    hx::RelativeRectRegion placement;
    uint8_t attribute = 0;
    bool flag = false;
    uint32_t length = 0;
    record >> placement >> attribute >> flag;
    record.PeekBytes(&length, sizeof(length));
    if (record.mError != hx::NoError || length > record.size() - sizeof(length)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "metafile of " << length << " bytes announced in a tile of "
                                  << inflated << " bytes (" << hx::sl_DataContentError << ")";
        return false;
    }
    hx::smart_ptr::Ptr<hx::Emf> emf(new hx::Emf());
    emf->Deserialize(record);
    mPlacement = placement;
    mAttribute = attribute;
    mFlag = flag;
    mEmf = emf;
    return true;
}

}  // namespace service_layer
