#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CompressState.h"
#include "ErrorID.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "mem/MemoryAtomList.h"

namespace flash {

// Tag codes this writer produces.
enum SwfTagCode : int {
    kTagEnd = 0,
    kTagShowFrame = 1,
    kTagSetBackgroundColor = 9,
    kTagDefineBitsJPEG2 = 21,
    kTagDefineShape3 = 32,
    kTagDefineBitsLossless2 = 36,
    kTagFileAttributes = 69,
    kTagPlaceObject3 = 70,
    kTagSymbolClass = 76,
    kTagMetadata = 77,
    kTagDoABC = 82,
    kTagDefineBinaryData = 87,
};

// Little-endian integers onto a buffer.
void PutU8(hx::mem::MemoryAtomList& out, uint32_t value);
void PutU16(hx::mem::MemoryAtomList& out, uint32_t value);
void PutU32(hx::mem::MemoryAtomList& out, uint32_t value);
// A record header: the short form for bodies of at most 62 bytes unless
// longForm, else the long form with the 32-bit length.
void PutTagHeader(hx::mem::MemoryAtomList& out, int code, uint32_t length, bool longForm = false);

// One level of the nested SWF streams: bytes are staged, optionally
// deflated (window bits 14, memory level 7), kept in the output list until
// a subclass hands them to its parent, and bytes already handed on can be
// overwritten by position.
// Not thread-safe: callers serialise access (the recording movie's lock);
// the inherited lock is for them.
class SwfStreamInterface : public virtual hx::smart_ptr::Obj, public hx::threading::Lockable {
public:
    static constexpr uint32_t kStagingLimit = 16000;

    SwfStreamInterface();
    ~SwfStreamInterface() override;
    SwfStreamInterface(const SwfStreamInterface&) = delete;
    SwfStreamInterface& operator=(const SwfStreamInterface&) = delete;

    // Compression level, -1 for none; starts deflate when it is >= 0.
    // Returns the level.
    virtual int Create(int level);
    // Staged bytes to the output list once kStagingLimit are staged, or at
    // once when forced; the error code.
    virtual hx::ErrorID Flush(bool force);
    // Ends the stream: staged bytes and, when compressing, the end of the
    // zlib stream with its trailer go to the output list.
    virtual hx::ErrorID Close();
    // The position of the next output byte: here the output list's size.
    virtual uint32_t GetOutputOffset() const;
    // Overwrites output bytes from offset pos; the bytes are consumed.
    virtual hx::ErrorID InsertContent(uint32_t pos, hx::mem::MemoryAtomList& bytes);
    // Staged bytes to the output list with a full flush: no later match
    // refers to bytes before, so they may be patched in place.
    void FlushDictionary();
    // Switch deflate to stored blocks and back to the requested level; both
    // flush first.
    virtual void DisableCompression();
    virtual void EnableCompression();

    void AppendContent(hx::mem::MemoryAtomList& bytes);
    void AppendContent(const char* data, int n);
    // Encoders assemble a tag here, then AppendTag moves it on.
    hx::mem::MemoryAtomList& TagScratch() { return mTagScratch; }
    void AppendTag() { AppendContent(mTagScratch); }

    hx::ErrorID GetError() const { return mError; }
    bool IsCompressing() const { return mCompress != nullptr; }
    uint32_t GetRunningTotal() const { return mRunningTotal; }
    // Where the next appended byte lands in what deflate reads (the running
    // total less the bytes that bypassed compression).
    uint32_t GetBodyOffset() const { return mRunningTotal - mBypassed; }
    uint32_t GetPendingOutput() const { return mOutput.size(); }

    // Looks for n bytes framed as one stored deflate block (a block-type
    // byte, LEN and NLEN) in the output list; the offset of its first data
    // byte there, or -1.
    int64_t FindStoredBytes(const uint8_t* data, uint32_t n) const;
    // Tells a compressing stream that n bytes at body offset index were
    // overwritten after deflate read them (oldBytes to newBytes), so that
    // its trailer checks the body as it ends up. False once the trailer is
    // written.
    bool NoteBodyPatch(uint32_t index, const uint8_t* oldBytes, const uint8_t* newBytes, uint32_t n);

protected:
    // Bytes that go straight into the output list, neither staged nor
    // deflated (a movie's first 8 bytes, a streamed tag header).
    void AppendUncompressed(const void* data, uint32_t n);
    // Staged bytes to the output list, deflated with flushMode.
    void DrainStaging(int flushMode);
    void Fail(hx::ErrorID error);
    hx::mem::MemoryAtomList& Output() { return mOutput; }
    // The output list and then the staged bytes, shared or copied onto out.
    void CopyCollected(hx::mem::MemoryAtomList& out) const;

    hx::ErrorID mError = hx::NoError;
    uint32_t mRunningTotal = 0;
    int mRequestedLevel = -1;
    int mCurrentLevel = -1;

private:
    void Deflate(const void* data, uint32_t n, int flushMode);
    void Deflate(const hx::mem::MemoryAtomList& bytes, int flushMode);
    // Replaces the last 4 output bytes, the zlib trailer, by the Adler-32
    // of the body with the noted patches applied.
    void MendTrailer();

    struct BodyPatch {
        uint32_t index;
        int delta;
    };

    std::vector<uint8_t> mStaging;
    hx::mem::MemoryAtomList mTagScratch;
    hx::mem::MemoryAtomList mOutput;
    std::unique_ptr<hx::CompressState> mCompress;
    uint32_t mBypassed = 0;
    std::vector<BodyPatch> mPatches;
    bool mTrailerWritten = false;
};

// FileAttributes with the flags HasMetadata, ActionScript3, 0x04, 0x02 and
// UseNetwork.
void EncodeFileAttributes(SwfStreamInterface& stream, bool b1, bool b2, bool b3, bool b4, bool b5);
// SetBackgroundColor from the colour's bits 23-16, 15-8 and 7-0.
void EncodeBackgroundColor(SwfStreamInterface& stream, uint32_t colour);

}  // namespace flash
