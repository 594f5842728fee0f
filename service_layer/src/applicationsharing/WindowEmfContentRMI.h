#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

#include "ErrorID.h"
#include "FullLog.h"
#include "SmartPtr.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "graphic/Rect.h"
#include "mem/MemoryAtomList.h"
#include "replication/BindSerial.h"
#include "replication/SerialArgument.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "replication/SerialScatterGather.h"
#include "replication/TransportProperties.h"

namespace service_layer {

// The bottom layer of every metafile content of a type store TS: the tiles
// by their 16-bit id, the fill-background byte and the five remote calls,
// object ids + 1 to + 5 by write order: AddEmf, SetEmfProperties, EraseEmf,
// PushBackEmfRecord, RemoveEmfRecord, each bound to the handler of the same
// name of TS::EmfContentType. AddEmf and PushBackEmfRecord mark their
// packages (the second header flag); all five travel at level 5.
//
// The snapshot holds the call ids and the fill byte; the tiles follow it as
// one AddEmf per tile, in id order, to the same receivers.
//
// Everything runs under the domain lock, on the thread that delivers or
// writes the domain's packages.
template <class TS>
class WindowEmfContentRMI : public sl::BindSerial<typename TS::EmfContentType, WindowContentInterface> {
    using Self = WindowEmfContentRMI;
    using Binding = sl::BindSerial<typename TS::EmfContentType, WindowContentInterface>;

public:
    using TypeStore = TS;
    using EmfContentType = typename TS::EmfContentType;
    using TileMap = std::map<unsigned short, EmfTile>;

    static constexpr sl::BindSerialNames kSerialNames = WindowTreeClasses::kEmfContentNames;
    static constexpr int32_t kCallPriority = 5;

    explicit WindowEmfContentRMI(sl::SerialDomain* domain)
        : Binding(domain),
          mRpcAddEmf(this, Bound<decltype(mRpcAddEmf)>(&EmfContentType::HandleRpcAddEmf)),
          mRpcSetEmfProperties(this,
                               Bound<decltype(mRpcSetEmfProperties)>(&EmfContentType::HandleRpcSetEmfProperties)),
          mRpcEraseEmf(this, Bound<decltype(mRpcEraseEmf)>(&EmfContentType::HandleRpcEraseEmf)),
          mRpcPushBackEmfRecord(
              this, Bound<decltype(mRpcPushBackEmfRecord)>(&EmfContentType::HandleRpcPushBackEmfRecord)),
          mRpcRemoveEmfRecord(this,
                              Bound<decltype(mRpcRemoveEmfRecord)>(&EmfContentType::HandleRpcRemoveEmfRecord)),
          mTileBytes(ReplicaBudget::ShareOf(domain, ReplicaBudget::kMetafileBytes)),
          mCallProperties(new sl::TransportProperties(kCallPriority))
    {
        for (sl::Serial* call : Calls()) {
            call->mTransportProperties = mCallProperties;
        }
    }
    ~WindowEmfContentRMI() override = default;

    // The call ids (no bytes) and the fill byte, then one AddEmf per tile in
    // id order. A content not yet numbered sends nothing.
    void Serialize(sl::SerialScatterGather& package) const override
    {
        sl::SerialDomain* domain = package.mDomain;
        if (!domain) {
            NoDomain(package, "written");
            return;
        }
        for (const sl::Serial* call : Calls()) {
            domain->SerializeStaticObject(*call, package);
        }
        package << mFillBackground;
        if (package.mError != hx::NoError) {
            return;
        }
        for (const auto& [id, tile] : mEmfTiles) {
            mRpcAddEmf.Update(sl::kEveryReceiver, id, tile);
        }
    }

    // The call ids and the fill byte; the tiles arrive as calls.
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
        uint8_t fill = 0;
        if (sl::SerialArgument<uint8_t>::Read(package, fill)) {
            mFillBackground = fill;
        }
    }

    // A known tile takes the placement, byte and flag; its metafile stays.
    void HandleRpcSetEmfProperties(unsigned short& id, hx::RelativeRectRegion& placement, unsigned char& attribute,
                                   bool& flag)
    {
        const auto tile = mEmfTiles.find(id);
        if (tile == mEmfTiles.end()) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "address non existing grafik: " << id;
            return;
        }
        tile->second.mPlacement = placement;
        tile->second.mAttribute = attribute;
        tile->second.mFlag = flag;
    }

    void HandleRpcEraseEmf(unsigned short& id)
    {
        const auto tile = mEmfTiles.find(id);
        if (tile == mEmfTiles.end()) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "delete non existing grafik: " << id;
            return;
        }
        mTileBytes.Resize(mTileBytes.Held() - std::min(mTileBytes.Held(), tile->second.HeldBytes()));
        mEmfTiles.erase(tile);
    }

    // Whether the tile stored under id is this one (its metafile).
    bool Holds(unsigned short id, const EmfTile& tile) const
    {
        const auto held = mEmfTiles.find(id);
        return held != mEmfTiles.end() && held->second.mEmf == tile.mEmf;
    }

    // Stores a received tile under id, a known id taking the whole tile,
    // while the tree's metafile budget takes its bytes; false, with one log
    // line, and the tiles as they were, when it does not.
    bool StoreTile(unsigned short id, const EmfTile& tile)
    {
        const auto held = mEmfTiles.find(id);
        const uint64_t replaced = held == mEmfTiles.end() ? 0 : held->second.HeldBytes();
        if (!mTileBytes.Resize(mTileBytes.Held() - std::min(mTileBytes.Held(), replaced) + tile.HeldBytes())) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "metafile tile " << id
                                      << " refused: beyond the tree's metafile budget ("
                                      << hx::sl_InsufficientRessources << ")";
            return false;
        }
        mEmfTiles[id] = tile;
        return true;
    }

    // In binding and write order. Mutable: the snapshot, which is const to
    // the content, sends through them.
    mutable SerialRemoteCall_2<Self, unsigned short, EmfTile, sl::SerialRemoteCallBase::FLAGGED> mRpcAddEmf;
    SerialRemoteCall_4<Self, unsigned short, hx::RelativeRectRegion, unsigned char, bool> mRpcSetEmfProperties;
    SerialRemoteCall_1<Self, unsigned short> mRpcEraseEmf;
    SerialRemoteCall_2<Self, unsigned short, hx::mem::MemoryAtomList, sl::SerialRemoteCallBase::FLAGGED>
        mRpcPushBackEmfRecord;
    SerialRemoteCall_2<Self, unsigned short, unsigned int> mRpcRemoveEmfRecord;

    TileMap mEmfTiles;
    // The received tiles' bytes in the tree's budget; tiles a content made
    // here holds were never counted.
    ReplicaBudget::Share mTileBytes;
    // Not 0: the renderers fill the content with the node's colour first.
    // Received with the snapshot; a content made here starts without it.
    uint8_t mFillBackground = 0;
    hx::smart_ptr::Ptr<sl::TransportProperties> mCallProperties;

protected:
    EmfContentType& Top() { return static_cast<EmfContentType&>(*this); }

private:
    template <class Call, class Method>
    static typename Call::Handler Bound(Method method)
    {
        return static_cast<typename Call::Handler>(method);
    }

    std::array<const sl::Serial*, 5> Calls() const
    {
        return {&mRpcAddEmf, &mRpcSetEmfProperties, &mRpcEraseEmf, &mRpcPushBackEmfRecord, &mRpcRemoveEmfRecord};
    }
    std::array<sl::Serial*, 5> Calls()
    {
        return {&mRpcAddEmf, &mRpcSetEmfProperties, &mRpcEraseEmf, &mRpcPushBackEmfRecord, &mRpcRemoveEmfRecord};
    }

    void NoDomain(sl::SerialScatterGather& package, const char* how) const
    {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "metafile content " << how << " without a domain";
        package.SetError(hx::hx_WrongParameter);
    }
};

}  // namespace service_layer
