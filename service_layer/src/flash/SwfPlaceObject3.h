#pragma once

#include <cstdint>
#include <string>

#include "mem/MemoryAtomList.h"

namespace flash {

class SwfStreamInterface;

// Places characters on the display list with PlaceObject3 tags.
class SwfPlaceObject3 {
public:
    // One PlaceObject3 record; matrix, colour transform, filters, cache
    // byte and clip actions are never carried, so their flags stay false.
    struct SwfPlaceObject3Data {
        // The whole tag, header included, onto out.
        void Serialize(hx::mem::MemoryAtomList& out) const;

        bool mHasClipActions = false;
        bool mHasClipDepth = false;
        bool mHasName = false;
        bool mHasRatio = false;
        bool mHasColorTransform = false;
        bool mHasMatrix = false;
        bool mHasCharacter = false;
        bool mMove = false;
        bool mHasImage = false;
        bool mHasClassName = false;
        bool mHasCacheAsBitmap = false;
        bool mHasBlendMode = false;
        bool mHasFilterList = false;
        uint16_t mDepth = 0;
        std::string mClassName;
        uint16_t mCharacterId = 0;
        uint16_t mRatio = 0;
        std::string mName;
        uint16_t mClipDepth = 0;
        uint8_t mBlendMode = 0;
    };

    // The character at the next depth, optionally under a name.
    void AddShape(SwfStreamInterface& stream, uint16_t characterId);
    void AddShape(SwfStreamInterface& stream, uint16_t characterId, const std::string& name);

    int GetNextDepth() const { return mNextDepth; }

private:
    int mNextDepth = 1;
};

}  // namespace flash
