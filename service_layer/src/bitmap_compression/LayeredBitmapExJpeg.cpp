// The DCT layer: its streams of counts, presence codes and abbreviated JPEG
// strips, the recorder's JPEG image of a tile rectangle, and transcoding
// between true-colour and DCT tiles, all over the shared JPEG coder.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FullLog.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/JpegCoder.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/ProcessTileFrequency.h"
#include "bitmap_compression/TilePixels.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {

namespace {

constexpr int kStrip = LayeredBitmapEx::JpegCoder::kStripTiles;
constexpr int kStripPitch = static_cast<int>(LayeredBitmapEx::JpegCoder::kRowPixels);
// Tiles rendered per image when transcoding to true colour.
constexpr int kRenderTiles = 128;
// How many tiles ahead of the one worked on are fetched.
constexpr int kPrefetchAhead = 2;

// What the tiles rewritten in place by a DCT read held before, put back
// should the read fail. Its blocks stay with the thread for the next read,
// up to a screen's worth, so that a read fetches no fresh memory.
class RewriteLog {
public:
    void Save(DctTile& tile)
    {
        if (mUsed == mBlocks.size() * kBlock) {
            mBlocks.push_back(std::make_unique_for_overwrite<Entry[]>(kBlock));
        }
        Entry& entry = mBlocks[mUsed / kBlock][mUsed % kBlock];
        ++mUsed;
        entry.tile = &tile;
        SaveAside(entry.before, tile.Coefficients());
    }
    // Latest first, so that each tile ends with what it held at the start.
    void Undo()
    {
        for (size_t i = mUsed; i-- > 0;) {
            const Entry& entry = mBlocks[i / kBlock][i % kBlock];
            std::memcpy(entry.tile->Coefficients(), entry.before, sizeof entry.before);
        }
        Clear();
    }
    void Clear()
    {
        mUsed = 0;
        if (mBlocks.size() > kKeptBlocks) {
            mBlocks.resize(kKeptBlocks);
        }
    }

private:
    struct alignas(16) Entry {
        int16_t before[DctTile::kCoefficients];
        DctTile* tile;
    };
    // The log is read only when a read fails: its stores bypass the cache,
    // which keeps the tiles that transcoding reads next.
    static void SaveAside(int16_t* to, const int16_t* from)
    {
#if defined(__SSE2__)
        for (int k = 0; k < DctTile::kCoefficients; k += 8) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
        }
#else
        std::memcpy(to, from, DctTile::kCoefficients * sizeof(int16_t));
#endif
    }
    static constexpr size_t kBlock = 512;
    static constexpr size_t kKeptBlocks = 16;

    std::vector<std::unique_ptr<Entry[]>> mBlocks;
    size_t mUsed = 0;
};

RewriteLog& ThreadRewriteLog()
{
    thread_local RewriteLog log;
    return log;
}

bool RecorderMaskBit(const hx::BitArray* mask, int x, int y)
{
    return !mask || (x >= 0 && y >= 0 && x < mask->width() && y < mask->height() && mask->Test(x, y));
}

}  // namespace

std::vector<hx::Point> LayeredBitmapEx::TilesOf(const hx::Rect& rect, int layer) const
{
    std::vector<hx::Point> out;
    const hx::Rect r = ClipToGrid(rect);
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            if (GetTileAt(x, y, layer)) {
                out.emplace_back(x, y);
            }
        }
    }
    return out;
}

bool LayeredBitmapEx::SelectDctTiles(const hx::Region& region, const hx::StatBitArray* tileMask,
                                     const hx::StatBitArray* blockMask, hx::mem::MemoryAtomList& codes,
                                     std::vector<uint32_t>& counts, std::vector<hx::Point>& carried) const
{
    ProcessTileFrequency coder(codes, ProcessTileFrequency::kWriting);
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& box = region.Boxes()[i];
        const int count = GetNumberTiles(hx::Rect(box.x1, box.y1, box.x2, box.y2), DCT_LAYER, DCT_LAYER + 1,
                                         tileMask, blockMask);
        counts.push_back(static_cast<uint32_t>(count));
        int found = 0;
        for (int y = box.y1; y < box.y2 && found < count; ++y) {
            for (int x = box.x1; x < box.x2 && found < count; ++x) {
                const bool present = Selected(DCT_LAYER, x, y, tileMask, blockMask) != nullptr;
                coder.AddTile(present);
                if (present) {
                    carried.emplace_back(x, y);
                    ++found;
                }
            }
        }
    }
    return coder.End();
}

int LayeredBitmapEx::SerializeDctLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data,
                                       const hx::Region& region, hx::StatBitArray* tileMask, bool consume,
                                       const hx::StatBitArray* blockMask, hx::StatBitArray* sentMask) const
{
    return WriteDctLayer(codes, data, region, nullptr, nullptr, nullptr, tileMask, consume, blockMask, sentMask);
}

int LayeredBitmapEx::SerializeIncrementalDctLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data,
                                                  const LayeredBitmapEx& reference, const hx::Region& region,
                                                  int* changed, int* unchanged, hx::StatBitArray* tileMask,
                                                  bool consume, const hx::StatBitArray* blockMask,
                                                  hx::StatBitArray* sentMask) const
{
    if (!reference.HasGrid(DCT_LAYER)) {
        return -1;
    }
    return WriteDctLayer(codes, data, region, &reference, changed, unchanged, tileMask, consume, blockMask,
                         sentMask);
}

// Codes and images are made aside and join the streams only when every
// strip was written.
int LayeredBitmapEx::WriteDctLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data,
                                   const hx::Region& region, const LayeredBitmapEx* reference, int* changed,
                                   int* unchanged, hx::StatBitArray* tileMask, bool consume,
                                   const hx::StatBitArray* blockMask, hx::StatBitArray* sentMask) const
{
    if (!HasGrid(DCT_LAYER)) {
        return -1;
    }
    if (codes.size() != 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "DCT layer not written: its presence stream already holds "
                                  << codes.size() << " bytes";
        return -1;
    }
    hx::threading::BasicLock<> lock(gSharedCoder);
    hx::mem::MemoryAtomList presence;
    std::vector<uint32_t> counts;
    std::vector<hx::Point> carried;
    if (!SelectDctTiles(region, tileMask, blockMask, presence, counts, carried)) {
        return -1;
    }
    hx::mem::MemoryAtomList images;
    const hx::Point* next = carried.data();
    // A delta unit is made here just before the coder reads it.
    alignas(16) int16_t delta[DctTile::kCoefficients];
    for (const uint32_t count : counts) {
        for (uint32_t done = 0; done < count;) {
            const int n = static_cast<int>(std::min<uint32_t>(count - done, kStrip));
            const auto give = [&](int k, JBLOCKROW* blocks) {
                const auto& tile = static_cast<const DctTile&>(*GetTileAt(next[k].x, next[k].y, DCT_LAYER));
                const MicroTile* base = reference ? reference->GetTileAt(next[k].x, next[k].y, DCT_LAYER) : nullptr;
                const int16_t* unit = tile.Coefficients();
                if (base) {
                    tile.DeltaTo(static_cast<const DctTile&>(*base), delta, changed, unchanged);
                    unit = delta;
                }
                for (int b = 0; b < 6; ++b) {
                    blocks[b] = reinterpret_cast<JBLOCKROW>(const_cast<int16_t*>(unit + 64 * b));
                }
            };
            if (gSharedCoder.WriteStrip(images, n, give) != hx::NoError) {
                return -1;
            }
            done += static_cast<uint32_t>(n);
            next += n;
        }
    }
    for (const uint32_t count : counts) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                  static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
        codes.push_back(bytes, 4);
    }
    codes.push_back(presence);
    data.push_back(images);
    MarkSent(carried, tileMask, consume, sentMask);
    return static_cast<int>(carried.size());
}

// Each rectangle's strips are read aside; the bitmap changes only when the
// whole layer was read, and a failed image ends the layer.
bool LayeredBitmapEx::DeserializeDctLayer(const hx::Region& region, bool delta, hx::mem::MemoryAtomList& codes,
                                          hx::mem::MemoryAtomList& data, hx::BitArray& received)
{
    if (codes.size() == 0 || !AcceptRegion(region)) {
        return false;
    }
    const uint32_t rects = static_cast<uint32_t>(region.NumRects());
    if (codes.size() / 4 < rects) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "DCT layer: " << codes.size()
                                  << " bytes of presence stream hold no count for each of " << rects << " rectangles";
        return false;
    }
    hx::mem::MemoryAtomList codesLeft(codes);
    hx::mem::MemoryAtomList dataLeft(data);
    std::vector<uint32_t> counts(rects);
    for (uint32_t i = 0; i < rects; ++i) {
        uint8_t bytes[4];
        codesLeft.pop_front(bytes, 4);
        counts[i] = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
        const hx::BOX& box = region.Boxes()[i];
        const uint64_t positions = uint64_t(box.x2 - box.x1) * uint64_t(box.y2 - box.y1);
        if (counts[i] > positions) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "DCT layer: count " << counts[i] << " for a rectangle of "
                                      << positions << " positions";
            return false;
        }
    }
    ProcessTileFrequency coder(codesLeft, ProcessTileFrequency::kReading);
    std::vector<ReceivedTile> tiles;
    // A DCT tile already at a position takes the unit in place (it has no
    // other holder); the log lets a failed read leave the layer as it was.
    RewriteLog& log = ThreadRewriteLog();
    log.Clear();
    const auto fail = [&log] {
#if defined(__SSE2__)
        _mm_sfence();
#endif
        log.Undo();
        return false;
    };
    // Stores that bypassed the cache are seen before the log may be read.
    const auto done = [&log] {
#if defined(__SSE2__)
        _mm_sfence();
#endif
        log.Clear();
    };
    for (uint32_t i = 0; i < rects; ++i) {
        const hx::BOX& box = region.Boxes()[i];
        int x = box.x1;
        int y = box.y1;
        for (uint32_t left = counts[i]; left > 0;) {
            const int n = static_cast<int>(std::min<uint32_t>(left, kStrip));
            const size_t first = tiles.size();
            while (static_cast<int>(tiles.size() - first) < n && y < box.y2) {
                if (coder.GetNextTile()) {
                    tiles.push_back({hx::Point(x, y), nullptr});
                }
                if (++x == box.x2) {
                    x = box.x1;
                    ++y;
                }
            }
            if (static_cast<int>(tiles.size() - first) < n) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "DCT layer: presence codes mark fewer tiles than the count "
                                          << counts[i] << " of rectangle " << i;
                return fail();
            }
            ReceivedTile* placed = tiles.data() + first;
            // Each unit goes to its tile as it arrives, while it is in cache.
            const auto take = [&](int k, const JBLOCKROW* blocks) {
                if (k + kPrefetchAhead < n) {
                    const hx::Point& ahead = placed[k + kPrefetchAhead].at;
                    tile_pixels::PrefetchObject(GetTileAt(ahead.x, ahead.y, DCT_LAYER), sizeof(DctTile), true);
                }
                ReceivedTile& arrived = placed[k];
                // The layer holds DCT tiles only.
                MicroTile* held = GetTileAt(arrived.at.x, arrived.at.y, DCT_LAYER);
                if (held) {
                    auto& tile = static_cast<DctTile&>(*held);
                    log.Save(tile);
                    delta ? tile.AddUnit(blocks) : tile.SetUnit(blocks);
                    arrived.rewritten = 1;
                    return;
                }
                arrived.tile.reset(MicroTile::Create(DCT_GROUP));
                static_cast<DctTile&>(*arrived.tile).SetUnit(blocks);
            };
            if (gSharedCoder.ReadUnits(dataLeft, n, take) != hx::NoError) {
                return fail();
            }
            left -= static_cast<uint32_t>(n);
        }
    }
    done();
    StoreReceived(DCT_LAYER, region, tiles, received);
    codes = std::move(codesLeft);
    data = std::move(dataLeft);
    return true;
}

int LayeredBitmapEx::SerializeDctLayer(bool withTables, hx::mem::MemoryAtomList& out, const hx::Rect& rect,
                                       const hx::BitArray* mask) const
{
    if (!HasGrid(DCT_LAYER)) {
        return 0;
    }
    int used = 0;
    // Units left alone keep the zero coefficients the arrays start with.
    const auto fill = [&](jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo) {
        used = 0;
        for (int row = 0; row < rect.Height(); ++row) {
            for (int column = 0; column < rect.Width(); ++column) {
                const int x = rect.left + column;
                const int y = rect.top + row;
                const MicroTile* tile = GetTileAt(x, y, DCT_LAYER);
                if (tile && RecorderMaskBit(mask, x, y)) {
                    static_cast<const DctTile&>(*tile).CopyOutCoeff(arrays, cinfo, column, row);
                    ++used;
                }
            }
        }
    };
    if (gSharedCoder.WriteCoefficients(out, rect.Width(), rect.Height(), withTables, fill) != hx::NoError) {
        return -1;
    }
    return used;
}

bool LayeredBitmapEx::TranscodeTrueColor2Jpeg(const hx::Rect& rect, bool)
{
    if (!HasGrid(TRUE_COLOR_LAYER)) {
        return false;
    }
    hx::threading::BasicLock<> lock(gSharedCoder);
    uint32_t* pixels = gSharedCoder.GetWorkBuffer();
    if (!pixels) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no JPEG coder to transcode with";
        return false;
    }
    PreserveWorkSize(rect, DCT_LAYER);
    const std::vector<hx::Point> positions = TilesOf(rect, TRUE_COLOR_LAYER);
    std::vector<TilePtr> made;
    for (size_t first = 0; first < positions.size(); first += kStrip) {
        const int n = static_cast<int>(std::min<size_t>(positions.size() - first, kStrip));
        for (int k = 0; k < n; ++k) {
            const hx::Point& at = positions[first + static_cast<size_t>(k)];
            static_cast<const TrueColorTile&>(*GetTileAt(at.x, at.y, TRUE_COLOR_LAYER))
                .CopyOutRows(pixels + 16 * k, kStripPitch);
        }
        made.clear();
        for (int k = 0; k < n; ++k) {
            made.emplace_back(MicroTile::Create(DCT_GROUP));
        }
        const auto take = [&](int k, const JBLOCKROW* blocks) {
            static_cast<DctTile&>(*made[static_cast<size_t>(k)]).SetUnit(blocks);
        };
        if (gSharedCoder.TransformStrip(n, take) != hx::NoError) {
            return false;
        }
        for (int k = 0; k < n; ++k) {
            SetTile(positions[first + static_cast<size_t>(k)], DCT_LAYER, std::move(made[static_cast<size_t>(k)]));
        }
    }
    return true;
}

bool LayeredBitmapEx::TranscodeJpeg2TrueColor(const hx::Rect& rect, bool)
{
    if (!HasGrid(DCT_LAYER)) {
        return false;
    }
    hx::threading::BasicLock<> lock(gSharedCoder);
    const uint32_t* pixels = gSharedCoder.GetWorkBuffer();
    if (!pixels) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no JPEG coder to transcode with";
        return false;
    }
    PreserveWorkSize(rect, TRUE_COLOR_LAYER);
    const std::vector<hx::Point> positions = TilesOf(rect, DCT_LAYER);
    if (positions.empty()) {
        return true;
    }
    std::vector<const DctTile*> units(std::min<size_t>(positions.size(), kStrip));
    for (size_t first = 0; first < positions.size(); first += kStrip) {
        const int n = static_cast<int>(std::min<size_t>(positions.size() - first, kStrip));
        const hx::Point* at = positions.data() + first;
        for (int k = 0; k < n; ++k) {
            units[static_cast<size_t>(k)] = static_cast<const DctTile*>(GetTileAt(at[k].x, at[k].y, DCT_LAYER));
        }
        // The decoder's chroma upsampling blends each tile with its
        // neighbours in the strip and repeats the edge at the strip's ends.
        // Short images with one tile of overlap on each inner side give the
        // same pixels as the whole strip, and their buffers stay in cache.
        for (int part = 0; part < n; part += kRenderTiles) {
            const int from = std::max(part - 1, 0);
            const int to = std::min(part + kRenderTiles + 1, n);
            const auto give = [&](int k, JBLOCKROW* blocks) {
                const size_t unit = static_cast<size_t>(from + k);
                if (from + k + kPrefetchAhead < to) {
                    tile_pixels::PrefetchObject(units[unit + kPrefetchAhead], sizeof(DctTile), false);
                }
                units[unit]->GetUnit(blocks);
            };
            if (gSharedCoder.RenderStrip(to - from, give) != hx::NoError) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "error during jpeg-decoding... abort here.";
                return false;
            }
            MicroTile** slots = Grid(TRUE_COLOR_LAYER).get();
            const int end = std::min(part + kRenderTiles, n);
            for (int k = part; k < end; ++k) {
                if (k + kPrefetchAhead < end) {
                    const hx::Point& ahead = at[k + kPrefetchAhead];
                    tile_pixels::PrefetchObject(slots[Index(ahead.x, ahead.y)], sizeof(TrueColorTile), true);
                }
                const uint32_t* source = pixels + 16 * (k - from);
                // A full copy rewrites every pixel and drops the top bytes
                // the decoder leaves, so a true-colour tile already there is
                // reused.
                MicroTile* held = slots[Index(at[k].x, at[k].y)];
                if (held && held->GetType() == TRUE_COLOR_GROUP) {
                    held->CopyIn(source, kStripPitch, MicroTile::Mask::g_allSet);
                    continue;
                }
                TilePtr tile(MicroTile::Create(TRUE_COLOR_GROUP));
                tile->CopyIn(source, kStripPitch, MicroTile::Mask::g_allSet);
                SetTile(at[k], TRUE_COLOR_LAYER, std::move(tile));
            }
        }
    }
    return true;
}

}  // namespace service_layer::bmp_processing
