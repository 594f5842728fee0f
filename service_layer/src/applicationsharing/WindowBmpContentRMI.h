#pragma once

#include <array>
#include <cstdint>

#include "ErrorID.h"
#include "FullLog.h"
#include "SmartPtr.h"
#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "bitmap_compression/CompressorCache.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"
#include "replication/BindSerial.h"
#include "replication/SerialArgument.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "replication/SerialScatterGather.h"
#include "replication/TransportProperties.h"

namespace sl {

// A palette change in its own wire form. A form the palette's reader
// refuses (it logs why) fails the package.
template <>
struct SerialArgument<service_layer::bmp_processing::PaletteUpdate> {
    static void Write(SerialScatterGather& package, const service_layer::bmp_processing::PaletteUpdate& value)
    {
        value.Serialize(package);
    }
    static bool Read(SerialScatterGather& package, service_layer::bmp_processing::PaletteUpdate& value)
    {
        if (package.mError != hx::NoError) {
            return false;
        }
        if (value.Deserialize(package) != hx::NoError) {
            package.SetError(hx::sl_DataContentError);
            return false;
        }
        return true;
    }
};

}  // namespace sl

namespace service_layer {

// The bottom layer of every bitmap content of a type store TS: the picture
// (mContentBitmap), the tiles of the latest change (mDeltaBitmap), the
// output-locked flag and the three remote calls, object ids + 1 to + 3 by
// write order: SetRegion, UpdatePalette, LockOutput. SetRegion and
// UpdatePalette are bound to the handlers of TS::BmpContentType, which the
// client layer declares; LockOutput to the store's class's handler, this
// layer's in stores without painting. All three travel at level 5.
//
// Regions and rectangles are in cells of 16 x 16 pixels. Through
// CompressorCacheAccess the content shares its domain's compressor cache
// with every bitmap content of that domain.
//
// Everything runs under the domain lock; each bitmap has its own reader/
// writer lock besides, which merges hold for writing.
template <class TS>
class WindowBmpContentRMI : public sl::BindSerial<typename TS::BmpContentType, WindowContentInterface>,
                            public CompressorCacheAccess {
    using Self = WindowBmpContentRMI;
    using Binding = sl::BindSerial<typename TS::BmpContentType, WindowContentInterface>;

public:
    using BmpContentType = typename TS::BmpContentType;
    using LayeredBitmapEx = bmp_processing::LayeredBitmapEx;
    using PaletteUpdate = bmp_processing::PaletteUpdate;
    using LAYER = bmp_processing::LAYER;

    static constexpr sl::BindSerialNames kSerialNames = WindowTreeClasses::kBmpContentNames;
    static constexpr int32_t kCallPriority = 5;

    explicit WindowBmpContentRMI(sl::SerialDomain* domain)
        : Binding(domain),
          CompressorCacheAccess(domain),
          mRpcSetRegion(this, Bound<decltype(mRpcSetRegion)>(&BmpContentType::HandleRpcSetRegion)),
          mRpcUpdatePalette(this, Bound<decltype(mRpcUpdatePalette)>(&BmpContentType::HandleRpcUpdatePalette)),
          mRpcLockOutput(this, Bound<decltype(mRpcLockOutput)>(&BmpContentType::HandleRpcLockOutput)),
          mContentBitmap(hx::Point(0, 0)),
          mDeltaBitmap(hx::Point(0, 0)),
          mCallProperties(new sl::TransportProperties(kCallPriority))
    {
        for (sl::Serial* call : Calls()) {
            call->mTransportProperties = mCallProperties;
        }
    }
    ~WindowBmpContentRMI() override = default;

    // One constant per concrete class: the store names it.
    uint64_t GetTypeId() const override { return TS::kBmpContentTypeId; }

    // Same class, and the same palette and JPEG tiles; the true-colour and
    // reference layers do not count, nor do grid sizes, which the sender's
    // classifier grows beyond the cells it sends. Both pictures are read
    // under their read locks.
    bool Compare(const WindowContentInterface& other) const override
    {
        if (GetTypeId() != other.GetTypeId()) {
            return false;
        }
        const Self& that = static_cast<const BmpContentType&>(other);
        hx::threading::ReaderLock mine(mContentBitmap);
        hx::threading::ReaderLock theirs(that.mContentBitmap);
        return mContentBitmap.SameTiles(that.mContentBitmap, bmp_processing::PALETTE_LAYER,
                                        bmp_processing::TRUE_COLOR_LAYER) &&
               mContentBitmap.SameTiles(that.mContentBitmap, bmp_processing::DCT_LAYER,
                                        bmp_processing::REFERENCE_LAYER);
    }

    // The calls as static members: no bytes, their ids.
    void Serialize(sl::SerialScatterGather& package) const override { WriteCalls(package); }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        sl::SerialDomain* domain = package.mDomain;
        if (!domain) {
            NoDomain(package, "read");
            return;
        }
        for (sl::Serial* call : Calls()) {
            if (!domain->DeserializeStaticObject(*call, package)) {
                return;
            }
        }
    }

    // The merge: applies update (when given) to the picture and moves the
    // tiles of the layers [first, end) that marked sets from the delta into
    // the picture. The caller holds both bitmaps for writing.
    void UpdateBitmapWithDelta(int first, int end, const hx::Region& cells, const hx::BitArray& marked,
                               const PaletteUpdate* update, bool)
    {
        if (update) {
            mContentBitmap.UpdatePalette(*update);
        }
        mContentBitmap.Update(hx::Point(0, 0), mDeltaBitmap, cells, first, end, marked);
    }

    void HandleRpcLockOutput(bool& lock) { mOutputLocked = lock; }

    // In binding and write order. Mutable: the snapshot, which is const to
    // the content, sends through them.
    mutable SerialRemoteCall_9<Self, unsigned char, unsigned int, hx::Region, hx::Region, hx::mem::MemoryAtomList,
                               bool, hx::mem::MemoryAtomList, unsigned int, hx::mem::MemoryAtomList>
        mRpcSetRegion;
    mutable SerialRemoteCall_1<Self, PaletteUpdate> mRpcUpdatePalette;
    mutable SerialRemoteCall_1<Self, bool> mRpcLockOutput;

    // Mutable: the snapshot reads them under their read locks.
    mutable LayeredBitmapEx mContentBitmap;
    mutable LayeredBitmapEx mDeltaBitmap;
    hx::smart_ptr::Ptr<sl::TransportProperties> mCallProperties;
    bool mOutputLocked = false;

protected:
    void WriteCalls(sl::SerialScatterGather& package) const
    {
        sl::SerialDomain* domain = package.mDomain;
        if (!domain) {
            NoDomain(package, "written");
            return;
        }
        for (const sl::Serial* call : Calls()) {
            domain->SerializeStaticObject(*call, package);
        }
    }

    BmpContentType& Top() { return static_cast<BmpContentType&>(*this); }

private:
    template <class Call, class Method>
    static typename Call::Handler Bound(Method method)
    {
        return static_cast<typename Call::Handler>(method);
    }

    std::array<const sl::Serial*, 3> Calls() const { return {&mRpcSetRegion, &mRpcUpdatePalette, &mRpcLockOutput}; }
    std::array<sl::Serial*, 3> Calls() { return {&mRpcSetRegion, &mRpcUpdatePalette, &mRpcLockOutput}; }

    void NoDomain(sl::SerialScatterGather& package, const char* how) const
    {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "bitmap content " << how << " without a domain";
        package.SetError(hx::hx_WrongParameter);
    }
};

}  // namespace service_layer
