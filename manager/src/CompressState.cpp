#include "CompressState.h"

#include <algorithm>
#include <atomic>

#include "FullLog.h"

namespace hx {

namespace {

constexpr int kWindowBits = 14;
constexpr int kMemoryLevel = 7;

int64_t MonotonicSeconds()
{
    return static_cast<int64_t>(time::time_ms() / 1000);
}

std::atomic<CompressState::Clock> gCompressStateClock{&MonotonicSeconds};

}  // namespace

CompressState::Clock CompressState::SetClock(Clock clock)
{
    return gCompressStateClock.exchange(clock ? clock : &MonotonicSeconds);
}

int64_t CompressState::Now()
{
    return gCompressStateClock.load()();
}

uint32_t CompressState::GetStreamPosition() const
{
    switch (mMode) {
    case Compressing:
        return static_cast<uint32_t>(mStream->total_out);
    case Decompressing:
        return static_cast<uint32_t>(mStream->total_in);
    default:
        return kNoStreamPosition;
    }
}

CompressState::CompressState() : mStream(std::make_unique<z_stream>()) {}

CompressState::~CompressState()
{
    ReleaseCompressionStates();
}

bool CompressState::IsFresh() const
{
    return (mMode == Compressing && mStream->total_out == 0) || (mMode == Decompressing && mStream->total_in == 0);
}

int CompressState::InitializeCompressionStates(unsigned level)
{
    if (mMode == Compressing && mStream->total_out == 0) {
        return Z_OK;
    }
    ReleaseCompressionStates();
    *mStream = z_stream{};
    // An unsigned level above 9 must not wrap into zlib's -1 default.
    int zlibLevel = level > Z_BEST_COMPRESSION ? Z_BEST_COMPRESSION + 1 : static_cast<int>(level);
    return Started(Compressing, "deflateInit2",
                   deflateInit2(mStream.get(), zlibLevel, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY));
}

int CompressState::InitializeDecompressionStates()
{
    ReleaseCompressionStates();
    *mStream = z_stream{};
    return Started(Decompressing, "inflateInit2", inflateInit2(mStream.get(), kWindowBits));
}

int CompressState::Started(Mode mode, const char* what, int result)
{
    if (result != Z_OK) {
        FullLog log(LogError);
        log << HX_LOG_POS << what << " returned error: " << std::dec << result;
        if (mStream->msg) {
            log << " " << mStream->msg;
        }
        log << ", close the stack!";
        return result;
    }
    mMode = mode;
    mStartTime = Now();
    return Z_OK;
}

int CompressState::ReleaseCompressionStates()
{
    int result = Z_OK;
    if (mMode == Compressing) {
        result = deflateEnd(mStream.get());
        mCompressorBytesIn += static_cast<uint32_t>(mStream->total_in);
        mCompressorBytesOut += static_cast<uint32_t>(mStream->total_out);
        ++mCompressorResets;
    } else if (mMode == Decompressing) {
        result = inflateEnd(mStream.get());
        mDecompressorBytesIn += static_cast<uint32_t>(mStream->total_in);
        mDecompressorBytesOut += static_cast<uint32_t>(mStream->total_out);
        ++mDecompressorResets;
    }
    mMode = NoStream;
    mStream->total_in = 0;
    mStream->total_out = 0;
    mHolders.Reset();
    mScratch.Reset();
    return result;
}

int CompressState::Compress(mem::MemoryAtomList& msg)
{
    ++mCompressorBlocks;
    mCompressorBytesIn += msg.size();
    time::StopWatch watch(mCompressionTime, true);
    int result = msg.compress(mStream.get(), Z_SYNC_FLUSH);
    mCompressorBytesOut += msg.size();
    return result;
}

int CompressState::Deflate(mem::MemoryAtomList& out, const void* data, uint32_t n, int flushMode)
{
    ++mCompressorBlocks;
    mCompressorBytesIn += n;
    time::StopWatch watch(mCompressionTime, true);
    const uint32_t before = out.size();
    int result = out.compress(mStream.get(), data, n, flushMode != Z_NO_FLUSH, flushMode);
    mCompressorBytesOut += out.size() - before;
    return result;
}

int CompressState::Deflate(mem::MemoryAtomList& out, const mem::MemoryAtomList& in, int flushMode)
{
    ++mCompressorBlocks;
    mCompressorBytesIn += in.size();
    time::StopWatch watch(mCompressionTime, true);
    const uint32_t before = out.size();
    int result = out.compress(mStream.get(), in, flushMode != Z_NO_FLUSH, flushMode);
    mCompressorBytesOut += out.size() - before;
    return result;
}

int CompressState::SetCompressionLevel(int level, mem::MemoryAtomList& out)
{
    if (mMode != Compressing) {
        return Z_STREAM_ERROR;
    }
    // deflateParams may finish a block of the old level first; it gets
    // room of its own so it never writes through a stale output pointer.
    Bytef room[512];
    mStream->next_out = room;
    mStream->avail_out = sizeof room;
    const int result = deflateParams(mStream.get(), level, Z_DEFAULT_STRATEGY);
    out.push_back(room, static_cast<uint32_t>(sizeof room - mStream->avail_out));
    mStream->next_out = nullptr;
    mStream->avail_out = 0;
    if (result != Z_OK) {
        FullLog(LogError) << HX_LOG_POS << "deflateParams(" << std::dec << level << ") returned error: " << result;
    }
    return result;
}

int CompressState::RestartCompression(unsigned level)
{
    if (mMode == Compressing && deflateReset(mStream.get()) == Z_OK) {
        mHolders.Reset();
        mScratch.Reset();
        mStartTime = static_cast<int32_t>(std::time(nullptr));
        mem::MemoryAtomList none;
        return SetCompressionLevel(level > Z_BEST_COMPRESSION ? Z_BEST_COMPRESSION + 1 : static_cast<int>(level), none);
    }
    ReleaseCompressionStates();
    return InitializeCompressionStates(level);
}

int CompressState::DeCompress(mem::MemoryAtomList& msg, unsigned originalLength)
{
    ++mDecompressorBlocks;
    time::StopWatch watch(mDecompressionTime, true);
    mDecompressorBytesIn += msg.size();
    mDecompressorBytesOut += originalLength;
    return msg.decompress(mStream.get(), originalLength);
}

int CompressState::DeCompressFlushed(mem::MemoryAtomList& msg, uint32_t maxLength)
{
    ++mDecompressorBlocks;
    time::StopWatch watch(mDecompressionTime, true);
    mDecompressorBytesIn += msg.size();
    const int result = msg.decompress_flushed(mStream.get(), maxLength);
    if (result == 0) {
        mDecompressorBytesOut += msg.size();
    }
    return result;
}

void CompressState::Cover(const BitArray& receivers)
{
    if (receivers.width() > mHolders.width() || receivers.height() > mHolders.height()) {
        Point size(std::max(receivers.width(), mHolders.width()), std::max(receivers.height(), mHolders.height()));
        mHolders.Resize(size);
        mScratch.Resize(size);
    }
}

bool CompressState::HasSufficientState(const BitArray& receivers)
{
    if (mMode == NoStream) {
        return false;
    }
    if (IsFresh()) {
        return true;
    }
    Cover(receivers);
    mScratch = mHolders;
    mScratch.AssignUnion(0, receivers, 0, receivers.height());
    return mScratch.SumSetPositions() == mHolders.SumSetPositions();
}

void CompressState::UpdateConnectedClients(const BitArray& connected)
{
    Cover(connected);
    if (mMode != NoStream && !IsFresh()) {
        // Receivers outside the given array count as gone.
        mHolders.AssignIntersect(0, connected, 0, connected.height());
        mHolders.Reset(Rect(0, connected.height(), mHolders.width(), mHolders.height()));
    } else {
        mHolders.Reset();
        mHolders.AssignUnion(0, connected, 0, connected.height());
    }
}

void CompressState::RemoveClients(const BitArray& receivers)
{
    Cover(receivers);
    mHolders.AssignSubtract(0, receivers, 0, receivers.height());
}

std::ostream& operator<<(std::ostream& os, const CompressState& s)
{
    return os << "in: " << s.mCompressorBlocks << " blocks with " << s.mCompressorBytesIn
              << " bytes, out: " << s.mCompressorBytesOut << " bytes, " << s.mCompressorResets
              << " resets; decompressor: " << s.mDecompressorBlocks << " blocks with " << s.mDecompressorBytesIn
              << " bytes, out: " << s.mDecompressorBytesOut << " bytes, " << s.mDecompressorResets << " resets;";
}

}  // namespace hx
