#pragma once

#include <cstdint>

#include "flash/SwfStreamInterface.h"
#include "graphic/Rect.h"

namespace flash {

// An SWF movie written onto a parent stream: the header (its FileLength
// patched at Close when asked to), FileAttributes, SetBackgroundColor, the
// caller's tags, End. Offsets it reports and takes are file positions.
// Callers serialise access, as for every stream.
class SwfMovieClip : public SwfStreamInterface {
public:
    static constexpr uint32_t kFileLengthPlaceholder = 20000000;
    static constexpr uint32_t kUnset = 0xFFFFFFFF;

    // Parent, SWF version, frame rate, compression level (-1: none), the
    // FileAttributes flags, frame size in pixels, background colour, and
    // whether Close patches the FileLength. Starts a new movie with fresh
    // counters, also on a clip used before. Returns 0.
    int Create(SwfStreamInterface& parent, int version, int frameRate, int level, bool b1, bool b2, bool b3, bool b4,
               bool b5, const hx::Point& frameSize, uint32_t background, bool patchLength);
    void EncodeHeader(int version, int frameRate, const hx::Point& frameSize);

    hx::ErrorID Flush(bool force) override;
    hx::ErrorID Close() override;
    uint32_t GetOutputOffset() const override;
    hx::ErrorID InsertContent(uint32_t pos, hx::mem::MemoryAtomList& bytes) override;

    // The last character id handed out; whoever defines a character takes
    // the next one.
    uint16_t NextCharacterId() { return ++mCharacterId; }
    uint16_t GetCharacterId() const { return mCharacterId; }
    // The next free depth, taken by a placement.
    uint16_t TakeDepth() { return mDepth++; }
    uint16_t GetDepth() const { return mDepth; }
    uint32_t GetFileLengthPosition() const { return mFileLengthPosition; }
    uint32_t GetHeaderOffset() const { return mHeaderOffset; }
    SwfStreamInterface* GetParent() const { return mParent; }

private:
    using SwfStreamInterface::Create;

    uint16_t mCharacterId = 0;
    uint16_t mDepth = 0;
    uint32_t mFileLengthPosition = kUnset;
    uint32_t mHeaderOffset = kUnset;
    bool mPatchLength = false;
    SwfStreamInterface* mParent = nullptr;  // not owned
};

}  // namespace flash
