#pragma once

#include <cstdint>

namespace hx::mem {
class MemoryAtomList;
}

namespace service_layer::bmp_processing {

// The presence codes of a tile layer stream: the visited positions of a
// region as alternating gaps (positions without a carried tile) and runs
// (positions with one), each code one gap and the run after it, 1, 2 or 4
// bytes, most significant byte first. One coder per writing or reading
// call, on the calling thread.
//
// Writing collects codes in a buffer of kBufferSize bytes and appends them
// to the stream; a run longer than kLongestRun goes out as several codes
// with gap 0, and a gap longer than kLongestGap has no code: the coder then
// writes nothing more and End reports the failure, so that callers write
// nothing of the layer. Reading takes the stream in blocks of up to
// kReadAhead bytes; what it took and did not use is dropped.
class ProcessTileFrequency {
public:
    enum Mode { kReading, kWriting };

    // Rows {prefix, prefix bits, skip bits, run bits}; a code is
    // prefix << (skip + run) | gap << run | (run - 1).
    static constexpr uint32_t g_ActiveCodePage[7][4] = {
        {0, 2, 5, 1}, {1, 2, 4, 2}, {2, 2, 1, 5}, {12, 4, 3, 9}, {13, 4, 9, 3}, {14, 4, 6, 6}, {15, 4, 14, 14},
    };
    static constexpr int kBufferSize = 128;
    static constexpr int kReadAhead = 124;
    static constexpr uint32_t kLongestGap = 16383;
    static constexpr uint32_t kLongestRun = 16384;

    ProcessTileFrequency(hx::mem::MemoryAtomList& stream, Mode mode);
    // Writing: ends the codes as End does.
    ~ProcessTileFrequency();
    ProcessTileFrequency(const ProcessTileFrequency&) = delete;
    ProcessTileFrequency& operator=(const ProcessTileFrequency&) = delete;

    // Writing: the next visited position carries a tile or not.
    void AddTile(bool present)
    {
        // Inside a run or a gap only a count moves.
        if (present && !mInGap && mRun < kLongestRun) [[likely]] {
            ++mRun;
            ++mTilesWritten;
        } else if (!present && mInGap) {
            ++mGap;
        } else {
            Turn(present);
        }
    }
    // Writing: the next n visited positions all carry a tile or none does;
    // as n calls of AddTile.
    void AddTiles(bool present, uint32_t n);
    // Writing: the last code and the buffer go to the stream (once); false
    // when a gap had no code, which is logged.
    bool End();
    // Tiles recorded as present while writing.
    int GetTilesWritten() const { return mTilesWritten; }

    // Reading: whether the next visited position carries a tile. Codes that
    // run out or end inside a code give false from then on and Failed.
    bool GetNextTile()
    {
        if (mGap != 0) {
            --mGap;
            return false;
        }
        if (mRun != 0) {
            --mRun;
            return true;
        }
        return NextCode();
    }
    bool Failed() const { return mFailed; }

    // Stays 0: no operation of the tile streams sets it.
    int GetNumberTiles() const { return mNumberTiles; }

private:
    // AddTile where a run or a gap ends, or a run is full.
    void Turn(bool present);
    // GetNextTile once the current code is used up.
    bool NextCode();
    void Emit(uint32_t gap, uint32_t run);
    void Flush();
    bool ReadCode();

    hx::mem::MemoryAtomList& mStream;
    uint8_t mBuffer[kBufferSize] = {};
    // Writing: bytes in the buffer; reading: the read position.
    int mPosition = 0;
    bool mInGap = true;
    uint32_t mGap = 0;
    uint32_t mRun = 0;
    // Reading: the end of the valid bytes in the buffer.
    int mEnd = 0;
    int mNumberTiles = 0;
    Mode mMode;
    int mTilesWritten = 0;
    bool mFailed = false;
    bool mEnded = false;
};

}  // namespace service_layer::bmp_processing
