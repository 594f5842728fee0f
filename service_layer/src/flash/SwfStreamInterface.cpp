#include "flash/SwfStreamInterface.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "FullLog.h"

namespace flash {

namespace {

constexpr uint32_t kAdlerBase = 65521;
constexpr size_t kStagingReserve = 18048;

}  // namespace

void PutU8(hx::mem::MemoryAtomList& out, uint32_t value)
{
    const uint8_t byte = static_cast<uint8_t>(value);
    out.push_back(&byte, 1);
}

void PutU16(hx::mem::MemoryAtomList& out, uint32_t value)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    out.push_back(bytes, 2);
}

void PutU32(hx::mem::MemoryAtomList& out, uint32_t value)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    out.push_back(bytes, 4);
}

void PutTagHeader(hx::mem::MemoryAtomList& out, int code, uint32_t length, bool longForm)
{
    const uint32_t word = static_cast<uint32_t>(code) << 6;
    if (!longForm && length <= 62) {
        PutU16(out, word | length);
        return;
    }
    PutU16(out, word | 63);
    PutU32(out, length);
}

SwfStreamInterface::SwfStreamInterface()
{
    mStaging.reserve(kStagingReserve);
}

SwfStreamInterface::~SwfStreamInterface() = default;

int SwfStreamInterface::Create(int level)
{
    mError = hx::NoError;
    mRunningTotal = 0;
    mBypassed = 0;
    mStaging.clear();
    mTagScratch.clear();
    mOutput.clear();
    mPatches.clear();
    mTrailerWritten = false;
    mCompress.reset();
    mRequestedLevel = level;
    mCurrentLevel = level;
    if (level >= 0) {
        mCompress = std::make_unique<hx::CompressState>();
        if (mCompress->InitializeCompressionStates(static_cast<unsigned>(level)) != Z_OK) {
            mCompress.reset();
            Fail(hx::dl_CompressionError);
        }
    }
    return level;
}

void SwfStreamInterface::Fail(hx::ErrorID error)
{
    if (mError == 0) {
        mError = error;
    }
}

void SwfStreamInterface::Deflate(const void* data, uint32_t n, int flushMode)
{
    if (mCompress->Deflate(mOutput, data, n, flushMode) != 0) {
        Fail(hx::dl_CompressionError);
    }
}

void SwfStreamInterface::Deflate(const hx::mem::MemoryAtomList& bytes, int flushMode)
{
    if (mCompress->Deflate(mOutput, bytes, flushMode) != 0) {
        Fail(hx::dl_CompressionError);
    }
}

void SwfStreamInterface::DrainStaging(int flushMode)
{
    if (mCompress) {
        Deflate(mStaging.data(), static_cast<uint32_t>(mStaging.size()), flushMode);
    } else if (!mStaging.empty()) {
        mOutput.push_back(mStaging.data(), static_cast<uint32_t>(mStaging.size()));
    }
    mStaging.clear();
}

void SwfStreamInterface::AppendContent(const char* data, int n)
{
    if (n <= 0) {
        return;
    }
    const uint32_t count = static_cast<uint32_t>(n);
    mRunningTotal += count;
    if (mStaging.size() + count <= kStagingLimit) {
        mStaging.insert(mStaging.end(), data, data + count);
        return;
    }
    if (mCompress) {
        Deflate(mStaging.data(), static_cast<uint32_t>(mStaging.size()), Z_NO_FLUSH);
        mStaging.clear();
        Deflate(data, count, Z_SYNC_FLUSH);
        return;
    }
    DrainStaging(Z_NO_FLUSH);
    mOutput.push_back(data, count);
}

void SwfStreamInterface::AppendContent(hx::mem::MemoryAtomList& bytes)
{
    const uint32_t count = bytes.size();
    if (count == 0) {
        return;
    }
    mRunningTotal += count;
    if (mStaging.size() + count <= kStagingLimit) {
        const size_t at = mStaging.size();
        mStaging.resize(at + count);
        bytes.copy(mStaging.data() + at);
        bytes.clear();
        return;
    }
    if (mCompress) {
        Deflate(mStaging.data(), static_cast<uint32_t>(mStaging.size()), Z_NO_FLUSH);
        mStaging.clear();
        Deflate(bytes, Z_SYNC_FLUSH);
        bytes.clear();
        return;
    }
    DrainStaging(Z_NO_FLUSH);
    mOutput.push_back(bytes);
    bytes.clear();
}

void SwfStreamInterface::AppendUncompressed(const void* data, uint32_t n)
{
    mOutput.push_back(data, n);
    mRunningTotal += n;
    mBypassed += n;
}

hx::ErrorID SwfStreamInterface::Flush(bool force)
{
    // A sync flush with nothing new would be no progress for zlib: the
    // stream is at a flush point already.
    if ((force || mStaging.size() >= kStagingLimit) && !mStaging.empty()) {
        DrainStaging(Z_SYNC_FLUSH);
    }
    return mError;
}

void SwfStreamInterface::FlushDictionary()
{
    if (!mCompress) {
        DrainStaging(Z_NO_FLUSH);
        return;
    }
    DrainStaging(Z_FULL_FLUSH);
}

hx::ErrorID SwfStreamInterface::Close()
{
    if (mCompress) {
        // Always a formal end: the final block and the trailer, even when
        // nothing is staged, so that strict readers accept the stream.
        DrainStaging(Z_FINISH);
        mTrailerWritten = true;
        MendTrailer();
        mCompress.reset();
    } else {
        DrainStaging(Z_NO_FLUSH);
    }
    return mError;
}

uint32_t SwfStreamInterface::GetOutputOffset() const
{
    return mOutput.size();
}

hx::ErrorID SwfStreamInterface::InsertContent(uint32_t pos, hx::mem::MemoryAtomList& bytes)
{
    // Staged bytes have their offsets already: they are patched in the list.
    if (static_cast<uint64_t>(pos) + bytes.size() > mOutput.size() && !mCompress) {
        DrainStaging(Z_NO_FLUSH);
    }
    if (static_cast<uint64_t>(pos) + bytes.size() > mOutput.size()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "SWF patch of " << std::dec << bytes.size() << " bytes at " << pos
                                  << " lies outside the " << mOutput.size() << " output bytes";
        bytes.clear();
        return hx::hx_WrongParameter;
    }
    hx::mem::MemoryAtomList::iterator at = mOutput.begin();
    at += pos;
    at.write(bytes);
    bytes.clear();
    return hx::NoError;
}

void SwfStreamInterface::CopyCollected(hx::mem::MemoryAtomList& out) const
{
    hx::mem::MemoryAtomList copy;
    mOutput.copy(copy);
    out.push_back(copy);
    if (!mStaging.empty()) {
        out.push_back(mStaging.data(), static_cast<uint32_t>(mStaging.size()));
    }
}

void SwfStreamInterface::DisableCompression()
{
    if (mCompress && mCurrentLevel != 0) {
        Flush(true);
        if (mCompress->SetCompressionLevel(0, mOutput) != Z_OK) {
            Fail(hx::dl_CompressionError);
        }
        mCurrentLevel = 0;
    }
}

void SwfStreamInterface::EnableCompression()
{
    if (mCompress && mCurrentLevel != mRequestedLevel) {
        Flush(true);
        if (mCompress->SetCompressionLevel(mRequestedLevel, mOutput) != Z_OK) {
            Fail(hx::dl_CompressionError);
        }
        mCurrentLevel = mRequestedLevel;
    }
}

int64_t SwfStreamInterface::FindStoredBytes(const uint8_t* data, uint32_t n) const
{
    std::vector<uint8_t> out(mOutput.size());
    mOutput.copy(out.data());
    const uint8_t framing[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                                static_cast<uint8_t>(~n >> 8)};
    for (size_t at = 1; at + 4 + n <= out.size(); ++at) {
        if (std::memcmp(out.data() + at, framing, 4) == 0 && std::memcmp(out.data() + at + 4, data, n) == 0) {
            return static_cast<int64_t>(at + 4);
        }
    }
    return -1;
}

bool SwfStreamInterface::NoteBodyPatch(uint32_t index, const uint8_t* oldBytes, const uint8_t* newBytes, uint32_t n)
{
    if (mTrailerWritten) {
        return false;
    }
    if (!mCompress) {
        return true;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (oldBytes[i] != newBytes[i]) {
            mPatches.push_back(BodyPatch{index + i, static_cast<int>(newBytes[i]) - static_cast<int>(oldBytes[i])});
        }
    }
    return true;
}

void SwfStreamInterface::MendTrailer()
{
    if (mPatches.empty() || mOutput.size() < 4) {
        return;
    }
    // Adler-32 is a sum of the bytes (A) and of their running sums (B):
    // a byte at index i of n changed by delta moves A by delta and B by
    // (n - i) x delta.
    const z_stream* z = mCompress->Stream();
    const uint64_t n = z->total_in;
    int64_t a = static_cast<int64_t>(z->adler & 0xFFFF);
    int64_t b = static_cast<int64_t>(z->adler >> 16);
    for (const BodyPatch& patch : mPatches) {
        a += patch.delta;
        b += static_cast<int64_t>((n - patch.index) % kAdlerBase) * patch.delta;
        a %= kAdlerBase;
        b %= kAdlerBase;
    }
    a = (a + kAdlerBase) % kAdlerBase;
    b = (b + kAdlerBase) % kAdlerBase;
    const uint32_t adler = static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(a);
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                                static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    hx::mem::MemoryAtomList::iterator at = mOutput.begin();
    at += mOutput.size() - 4;
    at.write(trailer, 4);
}

void EncodeFileAttributes(SwfStreamInterface& stream, bool b1, bool b2, bool b3, bool b4, bool b5)
{
    hx::mem::MemoryAtomList& tag = stream.TagScratch();
    PutTagHeader(tag, kTagFileAttributes, 4);
    PutU8(tag, (b1 ? 0x10u : 0u) | (b2 ? 0x08u : 0u) | (b3 ? 0x04u : 0u) | (b4 ? 0x02u : 0u) | (b5 ? 0x01u : 0u));
    const uint8_t zeros[3] = {0, 0, 0};
    tag.push_back(zeros, 3);
    stream.AppendTag();
}

void EncodeBackgroundColor(SwfStreamInterface& stream, uint32_t colour)
{
    hx::mem::MemoryAtomList& tag = stream.TagScratch();
    PutTagHeader(tag, kTagSetBackgroundColor, 3);
    PutU8(tag, colour >> 16);
    PutU8(tag, colour >> 8);
    PutU8(tag, colour);
    stream.AppendTag();
}

}  // namespace flash
