#pragma once

#include <array>
#include <cstdint>

#include "CompressState.h"
#include "ErrorID.h"
#include "replication/QoSBindings.h"
#include "replication/SerialScatterGather.h"
#include "session/MuxDeflater.h"

namespace sl {

// The multiplexer's framing of one package: a 2-byte channel header (little
// endian; bit 15 the package's static flag, bit 14 its attribute flag, bits 0
// to 13 its port), then the package's bytes deflated with the stream of its
// priority level (MuxDeflater) up to a byte boundary, so that each package
// inflates on its own once the ones before it on the same level have.
// One object per stack end. Deflating runs under the stack's data lock, on
// the sending side only; inflating on the lower layer's reading thread
// only; each side starts its streams itself on first use, so the two never
// touch the same state. Release runs while neither direction is active.
class MuxFrame {
public:
    static constexpr uint32_t kHeaderBytes = 2;
    static constexpr uint16_t kStaticFlag = 0x8000;
    static constexpr uint16_t kAttributeFlag = 0x4000;
    static constexpr uint16_t kPortMask = 0x3FFF;
    // The zlib level a stream starts at and general bytes take; window and
    // memory as the base library's streams use them.
    static constexpr unsigned kDeflateLevel = 6;

    // How a package is deflated, chosen by a look at its bytes: any valid
    // deflate stream inflates alike at the peer. General: zlib at
    // kDeflateLevel; Stored: bytes that deflate would not shrink; Runs: rows
    // of repeated bytes; Pixels: repeats four bytes back, as 32-bit pixels
    // have.
    using Deflate = MuxDeflater::Way;
    // Packages below this size take General: their deflate costs little.
    static constexpr uint32_t kSmallPackageBytes = 512;
    static Deflate ChooseDeflate(const hx::mem::MemoryAtomList& bytes);
    // The largest package the multiplexer sends, and the most a received one
    // may inflate to: below what a 3-byte checksum frame can carry even when
    // deflate expands it.
    static constexpr uint32_t kMaxPackageBytes = 15u << 20;

    static uint16_t HeaderOf(const SerialScatterGather& package);
    static void ApplyHeader(uint16_t header, SerialScatterGather& package);

    // Deflates the package's bytes in place with the level's stream, in the
    // way ChooseDeflate gives, and puts the channel header in front; the
    // package is unchanged on failure.
    hx::ErrorID Frame(SerialScatterGather& package, PriorityLevel level);
    // Takes the channel header off, sets port and flags from it and inflates
    // the rest with the level's stream; a short or bad package is
    // sl_DataContentError (or dl_CompressionError), logged once, and stays
    // as it was.
    hx::ErrorID Unframe(SerialScatterGather& package, PriorityLevel level);

    // Both streams of a level, anew (an existing pair is released first);
    // 0 or zlib's error code, logged.
    int InitializeCompressionStates(PriorityLevel level);
    // Ends the level's inflate, then deflate stream when they are active;
    // 0 otherwise.
    int ReleaseCompressionStates(PriorityLevel level);
    void ReleaseAll();
    bool IsActive(PriorityLevel level) const;

private:
    struct Pair {
        MuxDeflater mDeflate{kDeflateLevel};
        hx::CompressState mInflate;
    };
    static int Index(PriorityLevel level);

    std::array<Pair, kPriorityLevels> mPairs;
};

}  // namespace sl
