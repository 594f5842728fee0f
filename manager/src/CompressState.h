#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <ostream>

#include "Lockable.h"
#include "Singleton.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"
#include "time/Time.h"

namespace hx {

// One zlib stream that a sender shares with many receivers: messages are
// compressed one after the other, each ending in a sync flush, and the
// state records which receivers have seen the stream from its start.
// Used by one thread at a time; CompressStateSingleton adds a lock.
class CompressState {
public:
    CompressState();
    ~CompressState();
    CompressState(const CompressState&) = delete;
    CompressState& operator=(const CompressState&) = delete;

    enum Mode : int32_t { NoStream = 0, Compressing = 1, Decompressing = 2 };
    // The stream position of a state without a stream.
    static constexpr uint32_t kNoStreamPosition = 0xFFFFFFFF;
    // Seconds on a monotonic clock; the age of a stream is read on it.
    using Clock = int64_t (*)();

    // Starts a compressing stream, unless one exists that has produced
    // nothing yet; 0 or zlib's error code.
    int InitializeCompressionStates(unsigned level);
    int InitializeDecompressionStates();
    // zlib's result of ending the stream; Z_OK when there was none.
    int ReleaseCompressionStates();

    // In place, ending with a sync flush; the buffer operation's result.
    int Compress(mem::MemoryAtomList& msg);
    // Deflates the bytes onto the end of out with zlib's flush mode
    // (Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FINISH); the input is left as it was.
    int Deflate(mem::MemoryAtomList& out, const void* data, uint32_t n, int flushMode);
    int Deflate(mem::MemoryAtomList& out, const mem::MemoryAtomList& in, int flushMode);
    // Switches the running deflate stream to level (deflateParams, default
    // strategy); what deflate still had to emit goes onto out. 0 or zlib's
    // error code.
    int SetCompressionLevel(int level, mem::MemoryAtomList& out);
    // Starts deflate afresh at level, whatever the stream did before, so
    // that the next output is a zlib stream of its own.
    int RestartCompression(unsigned level);
    int DeCompress(mem::MemoryAtomList& msg, unsigned originalLength);
    // In place, for messages sent without their inflated length.
    int DeCompressFlushed(mem::MemoryAtomList& msg, uint32_t maxLength);

    // True when every given receiver can decompress the next message.
    bool HasSufficientState(const BitArray& receivers);
    // Receivers that left lose the state; new ones gain it only while the
    // stream is fresh.
    void UpdateConnectedClients(const BitArray& connected);
    void RemoveClients(const BitArray& receivers);

    Mode GetMode() const { return mMode; }
    // The compressed bytes the stream has produced (compressing) or consumed
    // (decompressing) since it started, in 32 bits as they travel; a sender
    // and its receivers count the same bytes. kNoStreamPosition without a
    // stream.
    uint32_t GetStreamPosition() const;
    // When the running stream started, on the clock.
    int64_t StartTime() const { return mStartTime; }
    // The clock of every state (monotonic seconds unless a test sets another;
    // null restores it); returns the clock replaced. Any thread.
    static Clock SetClock(Clock clock);
    static int64_t Now();
    z_stream* Stream() { return mStream.get(); }
    const StatBitArray& Holders() const { return mHolders; }
    uint32_t CompressorResets() const { return mCompressorResets; }
    uint32_t DecompressorResets() const { return mDecompressorResets; }
    // Time spent in Compress and in DeCompress, in microseconds.
    uint64_t CompressionTime() const { return mCompressionTime.total; }
    uint64_t DecompressionTime() const { return mDecompressionTime.total; }

private:
    friend std::ostream& operator<<(std::ostream& os, const CompressState& s);

    // A stream is fresh while it has done nothing: every receiver will see
    // it from its start.
    bool IsFresh() const;
    // Enters mode after zlib's initialisation succeeded; logs its failure.
    int Started(Mode mode, const char* what, int result);
    // Grows both arrays to cover the given one.
    void Cover(const BitArray& receivers);

    StatBitArray mHolders;
    StatBitArray mScratch;
    uint32_t mCompressorBlocks = 0;
    uint32_t mCompressorBytesIn = 0;
    uint32_t mCompressorBytesOut = 0;
    uint32_t mDecompressorBlocks = 0;
    uint32_t mDecompressorBytesIn = 0;
    uint32_t mDecompressorBytesOut = 0;
    Mode mMode = NoStream;
    std::unique_ptr<z_stream> mStream;
    uint32_t mCompressorResets = 0;
    uint32_t mDecompressorResets = 0;
    int64_t mStartTime = 0;
    time::StopWatchCounter mCompressionTime{};
    time::StopWatchCounter mDecompressionTime{};
};

// The statistics line.
std::ostream& operator<<(std::ostream& os, const CompressState& s);

// One state shared process-wide; its users hold its lock while they use it.
class CompressStateSingleton : public ISingleton<CompressStateSingleton>,
                               public threading::Lockable,
                               public CompressState {
};

}  // namespace hx
