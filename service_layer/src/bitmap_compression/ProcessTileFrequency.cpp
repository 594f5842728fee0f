#include "bitmap_compression/ProcessTileFrequency.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "FullLog.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {

ProcessTileFrequency::ProcessTileFrequency(hx::mem::MemoryAtomList& stream, Mode mode) : mStream(stream), mMode(mode)
{
}

ProcessTileFrequency::~ProcessTileFrequency()
{
    if (mMode == kWriting) {
        End();
    }
}

void ProcessTileFrequency::Turn(bool present)
{
    if (present) {
        ++mTilesWritten;
        if (mInGap) {
            mInGap = false;
            mRun = 1;
        } else if (mRun == kLongestRun) {
            Emit(mGap, mRun);
            mGap = 0;
            mRun = 1;
        } else {
            ++mRun;
        }
        return;
    }
    if (mInGap) {
        ++mGap;
    } else {
        Emit(mGap, mRun);
        mGap = 1;
        mRun = 0;
        mInGap = true;
    }
}

void ProcessTileFrequency::AddTiles(bool present, uint32_t n)
{
    while (n > 0) {
        if (present && !mInGap && mRun < kLongestRun) {
            const uint32_t k = std::min(n, kLongestRun - mRun);
            mRun += k;
            mTilesWritten += static_cast<int>(k);
            n -= k;
        } else if (!present && mInGap) {
            mGap += n;
            n = 0;
        } else {
            Turn(present);
            --n;
        }
    }
}

// The first row wide enough for both numbers; gaps too long for any row fail
// the whole layer instead of writing a code that readers would misread.
void ProcessTileFrequency::Emit(uint32_t gap, uint32_t run)
{
    if (mFailed) {
        return;
    }
    if (gap > kLongestGap) {
        mFailed = true;
        return;
    }
    const uint32_t gapBits = static_cast<uint32_t>(std::bit_width(gap));
    const uint32_t runBits = static_cast<uint32_t>(std::bit_width(run - 1));
    for (const auto& row : g_ActiveCodePage) {
        const uint32_t prefix = row[0];
        const uint32_t skip = row[2];
        const uint32_t bits = row[3];
        if (skip < gapBits || bits < runBits) {
            continue;
        }
        const uint32_t code = prefix << (skip + bits) | gap << bits | (run - 1);
        const int bytes = static_cast<int>((row[1] + skip + bits) / 8);
        for (int i = bytes - 1; i >= 0; --i) {
            mBuffer[mPosition++] = static_cast<uint8_t>(code >> (8 * i));
        }
        if (mPosition + 6 > kBufferSize) {
            Flush();
        }
        return;
    }
}

void ProcessTileFrequency::Flush()
{
    if (mPosition > 0) {
        mStream.push_back(mBuffer, static_cast<uint32_t>(mPosition));
        mPosition = 0;
    }
}

bool ProcessTileFrequency::End()
{
    if (mMode != kWriting) {
        return !mFailed;
    }
    if (!mEnded) {
        mEnded = true;
        if (mRun != 0) {
            Emit(mGap, mRun);
        } else if (mGap != 0) {
            Emit(mGap, 1);
        }
        if (mFailed) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "tile layer not written: a gap of more than " << kLongestGap
                                      << " positions has no presence code";
            mPosition = 0;
        }
        Flush();
    }
    return !mFailed;
}

bool ProcessTileFrequency::NextCode()
{
    if (mFailed || !ReadCode()) {
        mFailed = true;
        return false;
    }
    return GetNextTile();
}

bool ProcessTileFrequency::ReadCode()
{
    if (mEnd - mPosition <= 4 && mStream.size() != 0) {
        const int rest = mEnd - mPosition;
        std::memmove(mBuffer, mBuffer + mPosition, static_cast<size_t>(rest));
        const uint32_t take = std::min<uint32_t>(kReadAhead, mStream.size());
        mStream.pop_front(mBuffer + rest, take);
        mPosition = 0;
        mEnd = rest + static_cast<int>(take);
    }
    if (mPosition >= mEnd) {
        return false;
    }
    const uint8_t first = mBuffer[mPosition];
    for (const auto& row : g_ActiveCodePage) {
        if (row[0] != static_cast<uint32_t>(first >> (8 - row[1]))) {
            continue;
        }
        const int bytes = static_cast<int>((row[1] + row[2] + row[3]) / 8);
        if (mEnd - mPosition < bytes) {
            return false;
        }
        uint32_t code = 0;
        for (int i = 0; i < bytes; ++i) {
            code = code << 8 | mBuffer[mPosition + i];
        }
        mPosition += bytes;
        mGap = (code >> row[3]) & ((1u << row[2]) - 1);
        mRun = (code & ((1u << row[3]) - 1)) + 1;
        return true;
    }
    return false;  // unreachable: the rows' prefixes cover every byte
}

}  // namespace service_layer::bmp_processing
