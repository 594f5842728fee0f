#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "mem/MemoryAtomList.h"

namespace sl {

// The deflate stream of one priority level of the multiplexer, as the peer
// inflates it: a zlib header once, then every package as whole deflate
// blocks that end on a byte boundary, never a last block. Each package goes
// in the way chosen for it:
//  - Stored: stored blocks made here around the package's own bytes;
//  - Runs, Pixels: one block of the fixed codes made here, the package's
//    bytes as literals and as repeats one byte (Runs) or one pixel of four
//    bytes (Pixels, also one byte) back, within the package, then the empty
//    stored block of a sync flush;
//  - General: zlib's deflate at the given level with a sync flush.
// An empty package takes no block.
// zlib runs without its own header or check, which the peer never reads on a
// stream that does not end; it starts afresh after packages made here, so
// that its matches reach back only into bytes it has seen itself.
// One thread at a time.
class MuxDeflater {
public:
    enum class Way : uint8_t { General, Stored, Runs, Pixels };

    explicit MuxDeflater(int level);
    ~MuxDeflater();
    MuxDeflater(const MuxDeflater&) = delete;
    MuxDeflater& operator=(const MuxDeflater&) = delete;

    // A new stream (an existing one is ended first); Z_OK or zlib's error,
    // logged.
    int Start();
    // Ends the stream; zlib's result of ending it, Z_OK when there was none.
    int End();
    bool IsActive() const { return mActive; }

    // Appends the package's blocks to out; 0, or dl_CompressionError with a
    // log line. The bytes of in are shared, never changed.
    int Deflate(const hx::mem::MemoryAtomList& in, Way way, hx::mem::MemoryAtomList& out);

    // The two bytes of the zlib header: deflate, a window of 16 KiB.
    static constexpr uint8_t kHeader[2] = {0x68, 0x81};
    // A stored block holds at most this many bytes.
    static constexpr uint32_t kStoredBlockBytes = 65535;

private:
    void Stored(const hx::mem::MemoryAtomList& in, hx::mem::MemoryAtomList& out);
    void Repeats(const hx::mem::MemoryAtomList& in, bool pixels, hx::mem::MemoryAtomList& out);
    int General(const hx::mem::MemoryAtomList& in, hx::mem::MemoryAtomList& out);

    const int mLevel;
    std::unique_ptr<z_stream> mZlib;
    bool mActive = false;
    bool mHeaderDue = false;
    // zlib has seen bytes the peer has too, but not those since: it starts
    // afresh before its next package.
    bool mZlibBehind = false;
    bool mZlibUsed = false;
};

}  // namespace sl
