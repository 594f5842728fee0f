#include "flash/SwfBinaryData.h"

#include <algorithm>

#include "FullLog.h"
#include "flash/SwfMovieClip.h"

namespace flash {

int SwfBinaryData::Create(SwfMovieClip& parent, int level, bool streamed)
{
    SwfStreamInterface::Create(level);
    mCharacterId = parent.NextCharacterId();
    mParent = &parent;
    mStreamed = streamed;
    mHeaderSize = 0;
    mHeaderPosition = kUnset;
    if (streamed) {
        StartStream();
    }
    return level;
}

void SwfBinaryData::Header(uint32_t length, uint8_t (&out)[kHeaderSize]) const
{
    const uint32_t word = kTagDefineBinaryData << 6 | 63;
    const uint8_t bytes[kHeaderSize] = {static_cast<uint8_t>(word),
                                        static_cast<uint8_t>(word >> 8),
                                        static_cast<uint8_t>(length),
                                        static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16),
                                        static_cast<uint8_t>(length >> 24),
                                        static_cast<uint8_t>(mCharacterId),
                                        static_cast<uint8_t>(mCharacterId >> 8),
                                        0,
                                        0,
                                        0,
                                        0};
    std::copy(bytes, bytes + kHeaderSize, out);
}

void SwfBinaryData::StartStream()
{
    SwfMovieClip& parent = *mParent;
    parent.Flush(true);
    parent.DisableCompression();
    uint8_t header[kHeaderSize];
    Header(kLengthPlaceholder, header);
    // The header goes in as it is, whatever this stream's own level.
    AppendUncompressed(header, kHeaderSize);
    mHeaderSize = GetRunningTotal();
    if (!parent.IsCompressing()) {
        mHeaderPosition = parent.GetOutputOffset();
        Flush(true);
    } else {
        // The header must land in one stored block to stay patchable: the
        // parent deflates it alone, and its output shows where it went. No
        // later match may copy it, or the patch would change the copies.
        mHeaderBodyOffset = parent.GetBodyOffset();
        parent.AppendContent(Output());
        parent.FlushDictionary();
        const int64_t at = parent.FindStoredBytes(header, kHeaderSize);
        if (at < 0) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the streamed header of binary " << std::dec << mCharacterId
                                      << " is not in one stored block; its length cannot be patched";
            Fail(hx::dl_CompressionError);
        } else {
            mHeaderPosition = parent.GetOutputOffset() - parent.GetPendingOutput() + static_cast<uint32_t>(at);
        }
        Flush(true);
    }
    parent.EnableCompression();
}

hx::ErrorID SwfBinaryData::Flush(bool force)
{
    SwfStreamInterface::Flush(force);
    if (mStreamed && mParent && (force || GetPendingOutput() > kStagingLimit)) {
        mParent->AppendContent(Output());
        mParent->Flush(force);
    }
    return mError;
}

uint32_t SwfBinaryData::GetOutputOffset() const
{
    return (mParent ? mParent->GetOutputOffset() : 0) + GetPendingOutput();
}

hx::ErrorID SwfBinaryData::InsertContent(uint32_t pos, hx::mem::MemoryAtomList& bytes)
{
    if (!mStreamed || !mParent) {
        return SwfStreamInterface::InsertContent(pos, bytes);
    }
    Flush(true);
    return mParent->InsertContent(pos, bytes);
}

hx::ErrorID SwfBinaryData::Close()
{
    SwfStreamInterface::Close();
    if (!mParent) {
        return mError;
    }
    SwfMovieClip& parent = *mParent;
    if (!mStreamed) {
        hx::mem::MemoryAtomList& tag = TagScratch();
        PutTagHeader(tag, kTagDefineBinaryData, GetPendingOutput() + 6);
        PutU16(tag, mCharacterId);
        PutU32(tag, 0);
        parent.AppendContent(tag);
        parent.AppendContent(Output());
        return mError;
    }
    parent.AppendContent(Output());
    if (mHeaderPosition == kUnset) {
        return mError;
    }
    uint8_t before[kHeaderSize];
    uint8_t after[kHeaderSize];
    Header(kLengthPlaceholder, before);
    Header(GetRunningTotal() - 6, after);
    if (parent.IsCompressing() && !parent.NoteBodyPatch(mHeaderBodyOffset, before, after, kHeaderSize)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "binary " << std::dec << mCharacterId
                                  << " closed after its movie: its length cannot be patched";
        Fail(hx::hx_WrongParameter);
        return mError;
    }
    hx::mem::MemoryAtomList patch;
    patch.push_back(after, kHeaderSize);
    if (const hx::ErrorID error = parent.InsertContent(mHeaderPosition, patch)) {
        Fail(error);
    }
    return mError;
}

void SwfBinaryData::GetContent(hx::mem::MemoryAtomList& out) const
{
    if (mStreamed || IsCompressing()) {
        return;
    }
    CopyCollected(out);
}

}  // namespace flash
