#include "session/MuxFrame.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "FullLog.h"

namespace sl {

namespace mux_frame {

// The sample ChooseDeflate looks at: this many pieces spread evenly over
// the package, each this long.
constexpr uint32_t kSamplePieces = 16;
constexpr uint32_t kSamplePieceBytes = 256;
// A share of repeated bytes from which deflating for repeats pays.
constexpr double kRepeatShare = 0.25;
// Order-0 entropy in bits per byte from which deflate shrinks a package by
// only a few per cent: already compressed or random bytes.
constexpr double kStoredEntropy = 7.5;
// The distance at which pixels of 32 bits repeat.
constexpr uint32_t kPixelBytes = 4;

}  // namespace mux_frame

using namespace mux_frame;

MuxFrame::Deflate MuxFrame::ChooseDeflate(const hx::mem::MemoryAtomList& bytes)
{
    const uint32_t size = bytes.size();
    if (size < kSmallPackageBytes) {
        return Deflate::General;
    }
    std::array<uint32_t, 256> histogram{};
    uint32_t sampled = 0;
    uint32_t runs = 0;
    uint32_t pixels = 0;
    uint8_t piece[kSamplePieceBytes];
    const uint32_t length = std::min(size, kSamplePieceBytes);
    const uint32_t pieces = size > kSamplePieces * kSamplePieceBytes ? kSamplePieces : size / length;
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint32_t offset =
            pieces == 1 ? 0 : static_cast<uint32_t>(uint64_t{size - length} * i / (pieces - 1));
        hx::mem::MemoryAtomList::iterator at = bytes.begin();
        at += offset;
        at >> std::pair<void*, uint32_t>{piece, length};
        for (uint32_t k = 0; k < length; ++k) {
            ++histogram[piece[k]];
            runs += k >= 1 && piece[k] == piece[k - 1];
            pixels += k >= kPixelBytes && piece[k] == piece[k - kPixelBytes];
        }
        sampled += length;
    }
    if (runs >= kRepeatShare * sampled) {
        return Deflate::Runs;
    }
    if (pixels >= kRepeatShare * sampled) {
        return Deflate::Pixels;
    }
    // H = log2 n - (sum of c log2 c) / n over the counts c of the sample of
    // n bytes; the estimate grows by its small-sample bias, so that a sample
    // of random bytes comes out near eight bits whatever its length.
    static const auto countBits = [] {
        std::array<float, kSamplePieces * kSamplePieceBytes + 1> table{};
        for (size_t c = 1; c < table.size(); ++c) {
            table[c] = static_cast<float>(static_cast<double>(c) * std::log2(static_cast<double>(c)));
        }
        return table;
    }();
    double sum = 0;
    uint32_t used = 0;
    for (const uint32_t count : histogram) {
        sum += countBits[count];
        used += count != 0;
    }
    const double n = sampled;
    const double entropy = std::log2(n) - sum / n + (used - 1) / (2.0 * n * std::log(2.0));
    return entropy >= kStoredEntropy ? Deflate::Stored : Deflate::General;
}

uint16_t MuxFrame::HeaderOf(const SerialScatterGather& package)
{
    uint16_t header = package.mClassId & kPortMask;
    if (package.mFirstFlag) {
        header |= kStaticFlag;
    }
    if (package.mSecondFlag) {
        header |= kAttributeFlag;
    }
    return header;
}

void MuxFrame::ApplyHeader(uint16_t header, SerialScatterGather& package)
{
    package.mClassId = header & kPortMask;
    package.mFirstFlag = (header & kStaticFlag) != 0;
    package.mSecondFlag = (header & kAttributeFlag) != 0;
}

int MuxFrame::Index(PriorityLevel level)
{
    return std::clamp(static_cast<int>(level), 0, kPriorityLevels - 1);
}

hx::ErrorID MuxFrame::Frame(SerialScatterGather& package, PriorityLevel level)
{
    if (package.size() > kMaxPackageBytes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "package of " << package.size() << " bytes for port "
                                  << package.mClassId << " exceeds the limit of " << kMaxPackageBytes << " bytes";
        return hx::sl_InsufficientRessources;
    }
    MuxDeflater& deflate = mPairs[Index(level)].mDeflate;
    if (!deflate.IsActive() && deflate.Start() != Z_OK) {
        return hx::dl_CompressionError;
    }
    hx::mem::MemoryAtomList deflated;
    if (const int result = deflate.Deflate(package, ChooseDeflate(package), deflated); result != 0) {
        return static_cast<hx::ErrorID>(result);
    }
    package.swap(deflated);
    const uint16_t header = HeaderOf(package);
    const uint8_t bytes[kHeaderBytes] = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
    package.push_front(bytes, kHeaderBytes);
    return hx::NoError;
}

hx::ErrorID MuxFrame::Unframe(SerialScatterGather& package, PriorityLevel level)
{
    uint8_t bytes[kHeaderBytes];
    if (!package.copy_front(bytes, kHeaderBytes)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "package of " << package.size()
                                  << " bytes is shorter than a channel header";
        return hx::sl_DataContentError;
    }
    hx::CompressState& inflate = mPairs[Index(level)].mInflate;
    if (inflate.GetMode() != hx::CompressState::Decompressing) {
        if (const int result = inflate.InitializeDecompressionStates(); result != Z_OK) {
            return hx::dl_CompressionError;
        }
    }
    hx::mem::MemoryAtomList body;
    package.peek(body);
    body.pop_front(kHeaderBytes);
    if (const int result = inflate.DeCompressFlushed(body, kMaxPackageBytes); result != 0) {
        return static_cast<hx::ErrorID>(result);
    }
    package.swap(body);
    ApplyHeader(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)), package);
    return hx::NoError;
}

int MuxFrame::InitializeCompressionStates(PriorityLevel level)
{
    ReleaseCompressionStates(level);
    Pair& pair = mPairs[Index(level)];
    if (const int result = pair.mDeflate.Start(); result != Z_OK) {
        return result;
    }
    return pair.mInflate.InitializeDecompressionStates();
}

int MuxFrame::ReleaseCompressionStates(PriorityLevel level)
{
    Pair& pair = mPairs[Index(level)];
    pair.mInflate.ReleaseCompressionStates();
    return pair.mDeflate.End();
}

void MuxFrame::ReleaseAll()
{
    for (int level = 0; level < kPriorityLevels; ++level) {
        ReleaseCompressionStates(PriorityLevel{level});
    }
}

bool MuxFrame::IsActive(PriorityLevel level) const
{
    const Pair& pair = mPairs[Index(level)];
    return pair.mDeflate.IsActive() || pair.mInflate.GetMode() != hx::CompressState::NoStream;
}

}  // namespace sl
