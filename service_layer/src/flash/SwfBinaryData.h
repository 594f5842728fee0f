#pragma once

#include <cstdint>

#include "flash/SwfStreamInterface.h"

namespace flash {

class SwfMovieClip;

// One DefineBinaryData tag on a movie: buffered (written whole at Close) or
// streamed (header first with a placeholder length, data passed on while
// it grows, the length patched in place at Close).
// Callers serialise access, as for every stream.
class SwfBinaryData : public SwfStreamInterface {
public:
    static constexpr uint32_t kHeaderSize = 12;
    static constexpr uint32_t kLengthPlaceholder = 1234;
    static constexpr uint32_t kUnset = 0xFFFFFFFF;

    // Parent movie, compression level (-1: none), streamed or buffered;
    // takes the parent's next character id. Returns the level.
    int Create(SwfMovieClip& parent, int level, bool streamed);

    hx::ErrorID Flush(bool force) override;
    hx::ErrorID Close() override;
    uint32_t GetOutputOffset() const override;
    // A streamed binary's positions are file positions, as its movie's: the
    // patch goes to the movie after everything pending here. A buffered
    // binary patches its own bytes by their offset in the data.
    hx::ErrorID InsertContent(uint32_t pos, hx::mem::MemoryAtomList& bytes) override;

    // The bytes collected so far of a buffered, uncompressed binary onto
    // out; nothing for the other forms.
    void GetContent(hx::mem::MemoryAtomList& out) const;

    uint16_t GetCharacterId() const { return mCharacterId; }
    uint32_t GetHeaderPosition() const { return mHeaderPosition; }

private:
    using SwfStreamInterface::Create;

    // The 12 header bytes with the given body length.
    void Header(uint32_t length, uint8_t (&out)[kHeaderSize]) const;
    // Writes the streamed header and finds where its bytes land in the file.
    void StartStream();

    uint16_t mCharacterId = 0xFFFF;
    SwfMovieClip* mParent = nullptr;  // not owned
    uint32_t mHeaderPosition = kUnset;
    bool mStreamed = false;
    uint32_t mHeaderSize = 0;
    // Where the header lies in what the parent's deflate read.
    uint32_t mHeaderBodyOffset = 0;
};

}  // namespace flash
