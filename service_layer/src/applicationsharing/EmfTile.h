#pragma once

#include <cstdint>

#include "ErrorID.h"
#include "SmartPtr.h"
#include "graphic/Emf.h"
#include "graphic/Rect.h"
#include "replication/SerialScatterGather.h"

namespace service_layer {

// One metafile tile of a metafile content: where it lies relative to the
// content's box, a byte and a flag of the sender's, and the metafile, which
// copies of the tile share.
//
// On the wire the tile is its inner record's length S (4 bytes), then the
// record deflated on a fresh stream of the process-wide compressor (level 1,
// window bits 14, memory level 7, one sync-flushed block) behind its 4-byte
// length L. The record: both corners of the placement in the call form of
// placements (32 bytes), the byte, the flag, then the metafile's 4-byte
// length N and bytes; S = 38 + N. Each tile starts its own stream, so a
// receiver decodes any tile without the ones before it.
//
// A plain value; the caller serialises its use (the content's domain lock).
// The process-wide compressor is held under its own lock while a tile uses
// it.
struct EmfTile {
    // The record without the metafile's bytes.
    static constexpr uint32_t kRecordHeaderBytes = 38;
    // What a tile may inflate to: far above any metafile a sender cuts.
    static constexpr uint32_t kMaxInflatedBytes = 16u << 20;
    // deflate never packs more than this many bytes into one byte.
    static constexpr uint32_t kMaxDeflateRatio = 1032;
    static constexpr unsigned kCompressionLevel = 1;
    // What holding a tile costs beside its record's bytes (the tile, its
    // metafile holder, the map's entry), as the tree's budget counts it.
    static constexpr uint64_t kHoldingBytes = 256;

    // The metafile bytes of the tree's budget that a tile of a record of
    // inflated bytes holds.
    static uint64_t HeldBytes(uint64_t inflated) { return inflated + kHoldingBytes; }
    uint64_t HeldBytes() const { return HeldBytes(kRecordHeaderBytes + (mEmf ? mEmf->Length() : 0)); }

    // A tile without a metafile is written with an empty one.
    sl::SerialScatterGather& Serialize(sl::SerialScatterGather& package) const;
    // Replaces every member, with a new metafile. A malformed tile sets the
    // package's error (sl_DataContentError), is logged once and leaves this
    // tile as it was.
    sl::SerialScatterGather& Deserialize(sl::SerialScatterGather& package);

    // Places the tile over the whole of a content whose box is box, reaching
    // 2 % of its width and 1 % of its height beyond each side. The placement
    // is relative to the box, so only the box's size enters it.
    void PlaceAroundBox(const hx::Rect& box);

    hx::RelativeRectRegion mPlacement;
    uint8_t mAttribute = 0;
    bool mFlag = false;
    hx::smart_ptr::Ptr<hx::Emf> mEmf;
    // Carried with the tile and its copies; never sent.
    hx::smart_ptr::Ptr<hx::smart_ptr::Obj> mAttachment;

private:
    // The inflated record into this tile; false, logged, when it is malformed.
    bool ReadRecord(sl::SerialScatterGather& record, uint32_t inflated);
};

}  // namespace service_layer

namespace sl {

template <>
struct SerialArgument<service_layer::EmfTile> {
    static void Write(SerialScatterGather& package, const service_layer::EmfTile& value) { value.Serialize(package); }
    static bool Read(SerialScatterGather& package, service_layer::EmfTile& value)
    {
        if (package.mError != hx::NoError) {
            return false;
        }
        value.Deserialize(package);
        return package.mError == hx::NoError;
    }
};

}  // namespace sl
