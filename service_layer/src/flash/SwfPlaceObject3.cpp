#include "flash/SwfPlaceObject3.h"

#include "flash/SwfStreamInterface.h"

namespace flash {

namespace {

void PutString(hx::mem::MemoryAtomList& out, const std::string& text)
{
    out.push_back(text.data(), static_cast<uint32_t>(text.size()));
    PutU8(out, 0);
}

}  // namespace

void SwfPlaceObject3::SwfPlaceObject3Data::Serialize(hx::mem::MemoryAtomList& out) const
{
    hx::mem::MemoryAtomList body;
    PutU8(body, (mHasClipActions ? 0x80u : 0u) | (mHasClipDepth ? 0x40u : 0u) | (mHasName ? 0x20u : 0u) |
                    (mHasRatio ? 0x10u : 0u) | (mHasColorTransform ? 0x08u : 0u) | (mHasMatrix ? 0x04u : 0u) |
                    (mHasCharacter ? 0x02u : 0u) | (mMove ? 0x01u : 0u));
    PutU8(body, (mHasImage ? 0x10u : 0u) | (mHasClassName ? 0x08u : 0u) | (mHasCacheAsBitmap ? 0x04u : 0u) |
                    (mHasBlendMode ? 0x02u : 0u) | (mHasFilterList ? 0x01u : 0u));
    PutU16(body, mDepth);
    if (mHasClassName || (mHasImage && mHasCharacter)) {
        PutString(body, mClassName);
    }
    if (mHasCharacter) {
        PutU16(body, mCharacterId);
    }
    if (mHasRatio) {
        PutU16(body, mRatio);
    }
    if (mHasName) {
        PutString(body, mName);
    }
    if (mHasClipDepth) {
        PutU16(body, mClipDepth);
    }
    if (mHasBlendMode) {
        PutU8(body, mBlendMode);
    }
    PutTagHeader(out, kTagPlaceObject3, body.size());
    out.push_back(body);
}

void SwfPlaceObject3::AddShape(SwfStreamInterface& stream, uint16_t characterId)
{
    SwfPlaceObject3Data data;
    data.mHasCharacter = true;
    data.mCharacterId = characterId;
    data.mDepth = static_cast<uint16_t>(mNextDepth++);
    data.Serialize(stream.TagScratch());
    stream.AppendTag();
}

void SwfPlaceObject3::AddShape(SwfStreamInterface& stream, uint16_t characterId, const std::string& name)
{
    SwfPlaceObject3Data data;
    data.mHasCharacter = true;
    data.mCharacterId = characterId;
    data.mHasName = true;
    data.mName = name;
    data.mDepth = static_cast<uint16_t>(mNextDepth++);
    data.Serialize(stream.TagScratch());
    stream.AppendTag();
}

}  // namespace flash
