#include "session/MuxDeflater.h"

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "ErrorID.h"
#include "FullLog.h"

namespace sl {

namespace mux_deflater {

// The window and memory of the base library's streams.
constexpr int kWindowBits = 14;
constexpr int kMemoryLevel = 7;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kPixelBytes = 4;

// A code of the fixed Huffman codes, its bits in the order they are sent.
struct Code {
    uint32_t bits;
    uint32_t count;
};

uint32_t Reversed(uint32_t code, uint32_t count)
{
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        reversed = (reversed << 1) | ((code >> i) & 1);
    }
    return reversed;
}

// The fixed literal/length code of a symbol 0 to 287.
Code LiteralCode(uint32_t symbol)
{
    if (symbol < 144) {
        return {Reversed(0x30 + symbol, 8), 8};
    }
    if (symbol < 256) {
        return {Reversed(0x190 + symbol - 144, 9), 9};
    }
    if (symbol < 280) {
        return {Reversed(symbol - 256, 7), 7};
    }
    return {Reversed(0xC0 + symbol - 280, 8), 8};
}

struct Tables {
    std::array<Code, 256> literal;
    // A repeat of each length 3 to 258 at distance 1 and at distance 4:
    // length code, its extra bits, the distance code.
    std::array<std::array<Code, kMaxMatch + 1>, 2> repeat;
};

const Tables& FixedTables()
{
    static const Tables tables = [] {
        static constexpr uint16_t kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        Tables made{};
        for (uint32_t literal = 0; literal < 256; ++literal) {
            made.literal[literal] = LiteralCode(literal);
        }
        for (uint32_t length = kMinMatch; length <= kMaxMatch; ++length) {
            uint32_t index = 28;
            while (kBase[index] > length) {
                --index;
            }
            const Code code = LiteralCode(257 + index);
            const uint32_t extra = length - kBase[index];
            const uint32_t lengthBits = code.bits | (extra << code.count);
            const uint32_t lengthCount = code.count + kExtra[index];
            // Distance codes 0 (distance 1) and 3 (distance 4), five bits each.
            for (const auto& [slot, distanceCode] : {std::pair{0, 0u}, std::pair{1, 3u}}) {
                made.repeat[slot][length] = {lengthBits | (Reversed(distanceCode, 5) << lengthCount), lengthCount + 5};
            }
        }
        return made;
    }();
    return tables;
}

// Bits, least significant first, into a buffer with room for eight bytes
// beyond the last one written.
class BitWriter {
public:
    explicit BitWriter(uint8_t* at) : mAt(at) {}

    void Put(uint32_t bits, uint32_t count)
    {
        mBits |= uint64_t{bits} << mCount;
        mCount += count;
        if (mCount >= 32) {
            Spill();
        }
    }
    // Pads the last byte with zero bits; the bytes written.
    uint8_t* Finish()
    {
        Spill();
        if (mCount > 0) {
            *mAt++ = static_cast<uint8_t>(mBits);
            mBits = 0;
            mCount = 0;
        }
        return mAt;
    }

private:
    void Spill()
    {
        const uint32_t bytes = mCount / 8;
        for (uint32_t i = 0; i < bytes; ++i) {
            mAt[i] = static_cast<uint8_t>(mBits >> (8 * i));
        }
        mAt += bytes;
        mBits = bytes < 8 ? mBits >> (8 * bytes) : 0;
        mCount -= 8 * bytes;
    }

    uint8_t* mAt;
    uint64_t mBits = 0;
    uint32_t mCount = 0;
};

// How many bytes from position on equal those distance back, at most limit.
uint32_t RepeatLength(const uint8_t* data, uint32_t position, uint32_t distance, uint32_t limit)
{
    uint32_t length = 0;
    while (length + 8 <= limit) {
        uint64_t here = 0;
        uint64_t back = 0;
        std::memcpy(&here, data + position + length, 8);
        std::memcpy(&back, data + position + length - distance, 8);
        if (here != back) {
            // The first differing byte in memory order.
            const uint64_t differ = here ^ back;
            if constexpr (std::endian::native == std::endian::little) {
                return length + static_cast<uint32_t>(__builtin_ctzll(differ)) / 8;
            }
            break;
        }
        length += 8;
    }
    while (length < limit && data[position + length] == data[position + length - distance]) {
        ++length;
    }
    return length;
}

// The package's bytes in one piece: its own window, or a copy.
const uint8_t* Contiguous(const hx::mem::MemoryAtomList& in, std::vector<uint8_t>& copy)
{
    std::vector<iovec> windows;
    in.get_data_segments(windows, 2);
    if (windows.size() == 1) {
        return static_cast<const uint8_t*>(windows[0].iov_base);
    }
    copy.resize(in.size());
    in.copy(copy.data());
    return copy.data();
}

}  // namespace mux_deflater

using namespace mux_deflater;

MuxDeflater::MuxDeflater(int level) : mLevel(level), mZlib(std::make_unique<z_stream>()) {}

MuxDeflater::~MuxDeflater()
{
    End();
}

int MuxDeflater::Start()
{
    End();
    *mZlib = z_stream{};
    const int result = deflateInit2(mZlib.get(), mLevel, Z_DEFLATED, -kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "deflateInit2 returned error: " << result << ", close the stack!";
        return result;
    }
    mActive = true;
    mHeaderDue = true;
    mZlibBehind = false;
    mZlibUsed = false;
    return Z_OK;
}

int MuxDeflater::End()
{
    if (!mActive) {
        return Z_OK;
    }
    mActive = false;
    return deflateEnd(mZlib.get());
}

int MuxDeflater::Deflate(const hx::mem::MemoryAtomList& in, Way way, hx::mem::MemoryAtomList& out)
{
    if (!mActive) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "problems while packaging...: no stream";
        return hx::dl_CompressionError;
    }
    if (mHeaderDue) {
        out.push_back(kHeader, sizeof(kHeader));
        mHeaderDue = false;
    }
    // An empty package needs no block: it inflates to nothing as it is.
    if (in.size() == 0) {
        return hx::NoError;
    }
    if (way == Way::General) {
        return General(in, out);
    }
    if (way == Way::Stored) {
        Stored(in, out);
    } else {
        Repeats(in, way == Way::Pixels, out);
    }
    // zlib's window lacks these bytes now.
    mZlibBehind = mZlibUsed;
    return hx::NoError;
}

void MuxDeflater::Stored(const hx::mem::MemoryAtomList& in, hx::mem::MemoryAtomList& out)
{
    hx::mem::MemoryAtomList rest(in);
    do {
        const uint32_t length = std::min(rest.size(), kStoredBlockBytes);
        // Not the last block, no codes; then the length and its complement.
        const uint8_t header[5] = {0x00, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(~length), static_cast<uint8_t>(~length >> 8)};
        out.push_back(header, sizeof(header));
        hx::mem::MemoryAtomList piece;
        rest.pop_front(piece, length);
        out.push_back(piece);
    } while (rest.size() != 0);
}

void MuxDeflater::Repeats(const hx::mem::MemoryAtomList& in, bool pixels, hx::mem::MemoryAtomList& out)
{
    thread_local std::vector<uint8_t> copy;
    thread_local std::vector<uint8_t> encoded;
    const uint32_t size = in.size();
    const uint8_t* data = Contiguous(in, copy);
    const Tables& tables = FixedTables();
    // Literals take at most nine bits a byte, repeats less; then the codes
    // around them and the room the writer may overrun.
    encoded.resize(size / 8 * 9 + 32);
    BitWriter writer(encoded.data());
    writer.Put(0b010, 3);  // not the last block, fixed codes
    uint32_t at = 0;
    while (at < size) {
        const uint32_t limit = std::min(size - at, kMaxMatch);
        uint32_t length = at >= 1 ? RepeatLength(data, at, 1, limit) : 0;
        int slot = 0;
        if (pixels && at >= kPixelBytes && length < limit) {
            const uint32_t pixel = RepeatLength(data, at, kPixelBytes, limit);
            if (pixel > length) {
                length = pixel;
                slot = 1;
            }
        }
        if (length >= kMinMatch) {
            const Code& code = tables.repeat[slot][length];
            writer.Put(code.bits, code.count);
            at += length;
        } else {
            const Code& code = tables.literal[data[at]];
            writer.Put(code.bits, code.count);
            ++at;
        }
    }
    writer.Put(0, 7);  // end of block
    // A sync flush's empty stored block brings the stream to a byte boundary.
    writer.Put(0, 3);
    uint8_t* end = writer.Finish();
    for (const uint8_t byte : {0x00, 0x00, 0xFF, 0xFF}) {
        *end++ = byte;
    }
    out.push_back(encoded.data(), static_cast<uint32_t>(end - encoded.data()));
}

int MuxDeflater::General(const hx::mem::MemoryAtomList& in, hx::mem::MemoryAtomList& out)
{
    if (mZlibBehind) {
        if (deflateReset(mZlib.get()) != Z_OK) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "problems while packaging...: no restart";
            return hx::dl_CompressionError;
        }
        mZlibBehind = false;
    }
    mZlibUsed = true;
    return out.compress(mZlib.get(), in, true, Z_SYNC_FLUSH);
}

}  // namespace sl
