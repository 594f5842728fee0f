#include "flash/SwfMovieClip.h"

#include "FullLog.h"
#include "flash/SwfRecords.h"

namespace flash {

int SwfMovieClip::Create(SwfStreamInterface& parent, int version, int frameRate, int level, bool b1, bool b2, bool b3,
                         bool b4, bool b5, const hx::Point& frameSize, uint32_t background, bool patchLength)
{
    SwfStreamInterface::Create(level);
    mCharacterId = 0;
    mDepth = 0;
    mFileLengthPosition = kUnset;
    mHeaderOffset = kUnset;
    mParent = &parent;
    mPatchLength = patchLength;
    EncodeHeader(version, frameRate, frameSize);
    EncodeFileAttributes(*this, b1, b2, b3, b4, b5);
    EncodeBackgroundColor(*this, background);
    return 0;
}

void SwfMovieClip::EncodeHeader(int version, int frameRate, const hx::Point& frameSize)
{
    if (mPatchLength) {
        Flush(true);
        mHeaderOffset = GetOutputOffset();
    }
    const uint32_t length = kFileLengthPlaceholder;
    const uint8_t head[8] = {static_cast<uint8_t>(IsCompressing() ? 'C' : 'F'),
                             'W',
                             'S',
                             static_cast<uint8_t>(version),
                             static_cast<uint8_t>(length),
                             static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 24)};
    AppendUncompressed(head, sizeof head);
    if (mPatchLength) {
        Flush(true);
        mFileLengthPosition = GetOutputOffset() - 4;
    }
    hx::mem::MemoryAtomList& rest = TagScratch();
    RECT(hx::Rect(0, 0, frameSize.x * 20, frameSize.y * 20)).AppendTo(rest);
    PutU8(rest, 0);
    PutU8(rest, static_cast<uint32_t>(frameRate));
    PutU16(rest, 1);
    AppendTag();
}

hx::ErrorID SwfMovieClip::Flush(bool force)
{
    SwfStreamInterface::Flush(force);
    if (mParent) {
        mParent->AppendContent(Output());
        mParent->Flush(force);
    }
    return mError;
}

uint32_t SwfMovieClip::GetOutputOffset() const
{
    return (mParent ? mParent->GetOutputOffset() : 0) + GetPendingOutput();
}

hx::ErrorID SwfMovieClip::InsertContent(uint32_t pos, hx::mem::MemoryAtomList& bytes)
{
    if (!mParent) {
        bytes.clear();
        return hx::hx_WrongParameter;
    }
    // Bytes still pending here go up first, so the patch finds them.
    Flush(true);
    return mParent->InsertContent(pos, bytes);
}

hx::ErrorID SwfMovieClip::Close()
{
    PutU16(TagScratch(), 0);
    AppendTag();
    if (mPatchLength && mParent) {
        Flush(true);
        hx::mem::MemoryAtomList length;
        PutU32(length, GetRunningTotal());
        if (const hx::ErrorID error = InsertContent(mFileLengthPosition, length)) {
            Fail(error);
        }
    }
    SwfStreamInterface::Close();
    if (mParent) {
        mParent->AppendContent(Output());
    }
    return mError;
}

}  // namespace flash
