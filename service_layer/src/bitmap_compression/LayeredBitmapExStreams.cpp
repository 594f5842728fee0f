// The palette and true-colour layers as presence codes and tile data, and
// the steps that the DCT layer's streams share with them.
#include <algorithm>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <vector>

#include "FullLog.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/PaletteTile.h"
#include "bitmap_compression/ProcessTileFrequency.h"
#include "bitmap_compression/SingleColorTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {

// A palette layer's tiles as its streams give them, gathered before any
// tile changes so that a failed read leaves the layer as it was: the runs of
// carried positions, each carried tile's group, and the tiles' decoded bytes
// by kind, all in stream order. Its buffers stay with the thread for the
// next read, up to a screen's worth.
class PaletteLayerAside {
public:
    // Carried positions along a row from at.
    struct Run {
        hx::Point at;
        int length;
    };

    // The tile of the group at a position; its decoded bytes follow.
    void Carry(int x, int y, int group)
    {
        groups.push_back(static_cast<uint8_t>(group));
        if (!runs.empty()) {
            Run& last = runs.back();
            if (last.at.y == y && last.at.x + last.length == x) {
                ++last.length;
                return;
            }
        }
        runs.push_back({hx::Point(x, y), 1});
    }
    // Room for a tile's decoded bytes; not initialised.
    template <class Tile>
    typename Tile::Decoded& Add()
    {
        return std::get<Kind<Tile>>(mKinds).decoded.emplace_back();
    }
    // The decoded bytes of the kind's next tile, in the order added.
    template <class Tile>
    const typename Tile::Decoded& Next()
    {
        Kind<Tile>& kind = std::get<Kind<Tile>>(mKinds);
        return kind.decoded[kind.taken++];
    }
    void Clear()
    {
        ClearKeeping(groups);
        ClearKeeping(runs);
        std::apply([](auto&... kinds) { (ClearKeeping(kinds), ...); }, mKinds);
    }

    std::vector<uint8_t> groups;
    std::vector<Run> runs;

private:
    template <class Tile>
    struct Kind {
        std::vector<typename Tile::Decoded> decoded;
        size_t taken = 0;
    };
    template <class Tile>
    static void ClearKeeping(Kind<Tile>& kind)
    {
        ClearKeeping(kind.decoded);
        kind.taken = 0;
    }
    template <class Entry>
    static void ClearKeeping(std::vector<Entry>& entries)
    {
        entries.clear();
        if (entries.capacity() > kKept) {
            entries.shrink_to_fit();
        }
    }
    static constexpr size_t kKept = 16384;

    std::tuple<Kind<SingleColorTile>, Kind<PaletteTile<1>>, Kind<PaletteTile<2>>, Kind<PaletteTile<3>>> mKinds;
};

namespace {

// Type bytes of the palette layer: 0x80 + colour group.
constexpr uint8_t kTypeByte = 0x80;
// A count byte covers itself and up to 14 more tiles.
constexpr uint8_t kLongestCount = 14;

// No count byte is open (a type byte was the last header).
constexpr int kNoCount = -1;
// A tile written without a header byte of its own.
constexpr uint8_t kNoHeader = 0xFF;

bool StreamMaskBit(const hx::StatBitArray* mask, int64_t x, int64_t y)
{
    return !mask || (x >= 0 && y >= 0 && x < mask->width() && y < mask->height() &&
                     mask->Test(static_cast<int>(x), static_cast<int>(y)));
}

// Whether MarkSent has anything to mark, and so needs the carried positions.
bool Marks(const hx::StatBitArray* tileMask, bool consume, const hx::StatBitArray* sentMask)
{
    return (tileMask && consume) || sentMask;
}

// Bytes written straight into the windows of a buffer that was grown by
// their number beforehand, from a position on.
class WindowWriter {
public:
    explicit WindowWriter(const hx::mem::MemoryAtomList::iterator& at) : mAt(at) { Open(); }

    void Put(uint8_t byte)
    {
        if (mWindow == 0) [[unlikely]] {
            Next();
        }
        *mTo++ = byte;
        --mWindow;
    }
    // n bytes (at most 256) that fill(to) writes.
    template <class Fill>
    void Put(uint32_t n, Fill fill)
    {
        if (n <= mWindow) [[likely]] {
            fill(mTo);
            mTo += n;
            mWindow -= n;
            return;
        }
        uint8_t bytes[256];
        fill(bytes);
        for (uint32_t done = 0; done < n;) {
            if (mWindow == 0) {
                Next();
            }
            const uint32_t k = std::min(n - done, mWindow);
            std::memcpy(mTo, bytes + done, k);
            mTo += k;
            mWindow -= k;
            done += k;
        }
    }

private:
    void Open()
    {
        mTo = mAt.data();
        mWindow = mOpened = mAt.available();
    }
    void Next()
    {
        mAt += mOpened;
        Open();
    }

    hx::mem::MemoryAtomList::iterator mAt;
    uint8_t* mTo = nullptr;
    uint32_t mWindow = 0;
    uint32_t mOpened = 0;
};

// Bytes taken from the front of a buffer window by window, the buffer left
// as it is: one check per tile instead of a buffer operation per byte.
class WindowReader {
public:
    explicit WindowReader(const hx::mem::MemoryAtomList& list) : mAt(list.begin()), mRest(list.size()) { Open(); }

    // Bytes taken so far.
    uint32_t Taken(const hx::mem::MemoryAtomList& list) const { return list.size() - mRest; }
    // n bytes, where they lie when in one window, else gathered into
    // scratch; none when fewer are left. Inline: the palette reader takes
    // twice per tile.
    [[gnu::always_inline]] const uint8_t* Take(uint32_t n, uint8_t* scratch)
    {
        if (n <= mWindow) [[likely]] {
            const uint8_t* from = mFrom;
            mFrom += n;
            mWindow -= n;
            mRest -= n;
            return from;
        }
        return n <= mRest ? Gather(n, scratch) : nullptr;
    }

private:
    const uint8_t* Gather(uint32_t n, uint8_t* scratch)
    {
        for (uint32_t done = 0; done < n;) {
            if (mWindow == 0) {
                mAt += mOpened;
                Open();
            }
            const uint32_t k = std::min(n - done, mWindow);
            std::memcpy(scratch + done, mFrom, k);
            mFrom += k;
            mWindow -= k;
            done += k;
        }
        mRest -= n;
        return scratch;
    }
    void Open()
    {
        mFrom = mAt.data();
        mWindow = mOpened = std::min(mAt.available(), mRest);
    }

    hx::mem::MemoryAtomList::iterator mAt;
    const uint8_t* mFrom = nullptr;
    uint32_t mWindow = 0;
    uint32_t mOpened = 0;
    uint32_t mRest;
};

PaletteLayerAside& ThreadPaletteLayerAside()
{
    thread_local PaletteLayerAside aside;
    return aside;
}

// The header bytes of the carried tiles in order (kNoHeader for none) and
// the number of bytes they and the tiles take.
template <class GroupOf>
size_t PaletteHeaders(size_t tiles, GroupOf groupOf, std::vector<uint8_t>& headers)
{
    headers.resize(tiles);
    size_t bytes = 0;
    int previous = END_GROUP;
    int count = kNoCount;
    for (size_t i = 0; i < tiles; ++i) {
        const int group = groupOf(i);
        headers[i] = kNoHeader;
        if (group != previous) {
            headers[i] = static_cast<uint8_t>(kTypeByte + group);
            count = kNoCount;
            ++bytes;
        } else if (count == kNoCount || headers[static_cast<size_t>(count)] == kLongestCount) {
            headers[i] = 0;
            count = static_cast<int>(i);
            ++bytes;
        } else {
            ++headers[static_cast<size_t>(count)];
        }
        bytes += group == SINGLE_COLOR_GROUP ? 1 : 256;
        previous = group;
    }
    return bytes;
}

// A type byte starts a group; a count byte announces more tiles of the
// group before it.
bool ReadPaletteGroup(WindowReader& in, int& group, int& pending)
{
    if (pending > 0) {
        --pending;
        return true;
    }
    uint8_t scratch;
    const uint8_t* byte = in.Take(1, &scratch);
    if (!byte) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "palette layer: tile data end before a tile";
        return false;
    }
    if (*byte & kTypeByte) {
        if (*byte > kTypeByte + SIXTEEN_COLOR_GROUP) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "palette layer: type byte " << int{*byte}
                                      << " names no tile kind";
            return false;
        }
        group = *byte - kTypeByte;
    } else if (group == END_GROUP) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "palette layer: count byte before any type byte";
        return false;
    } else {
        pending = *byte;
    }
    return true;
}

// One tile's bytes of the group decoded aside.
template <class Tile>
[[gnu::always_inline]] inline bool DecodePaletteTile(WindowReader& in, PaletteLayerAside& aside)
{
    constexpr uint32_t kBytes = std::is_same_v<Tile, SingleColorTile> ? 1 : 256;
    uint8_t scratch[kBytes];
    const uint8_t* bytes = in.Take(kBytes, scratch);
    if (!bytes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "palette layer: tile data end inside a tile";
        return false;
    }
    typename Tile::Decoded& to = aside.Add<Tile>();
    if constexpr (kBytes == 1) {
        to = *bytes;
        return SingleColorTile::Decode(*bytes) == hx::NoError;
    } else {
        return Tile::Decode(bytes, to) == hx::NoError;
    }
}

[[gnu::always_inline]] inline bool DecodePaletteTile(WindowReader& in, int group, PaletteLayerAside& aside)
{
    switch (group) {
    case SINGLE_COLOR_GROUP:
        return DecodePaletteTile<SingleColorTile>(in, aside);
    case TWO_COLOR_GROUP:
        return DecodePaletteTile<PaletteTile<1>>(in, aside);
    case FOUR_COLOR_GROUP:
        return DecodePaletteTile<PaletteTile<2>>(in, aside);
    default:
        return DecodePaletteTile<PaletteTile<3>>(in, aside);
    }
}

// The next decoded tile of the group into a tile of that kind.
[[gnu::always_inline]] inline void TakePaletteTile(PaletteLayerAside& aside, int group, MicroTile& tile,
                                                   const std::vector<uint32_t>& palette)
{
    switch (group) {
    case SINGLE_COLOR_GROUP:
        static_cast<SingleColorTile&>(tile).Take(aside.Next<SingleColorTile>(), palette);
        break;
    case TWO_COLOR_GROUP:
        static_cast<PaletteTile<1>&>(tile).Take(aside.Next<PaletteTile<1>>(), palette);
        break;
    case FOUR_COLOR_GROUP:
        static_cast<PaletteTile<2>&>(tile).Take(aside.Next<PaletteTile<2>>(), palette);
        break;
    default:
        static_cast<PaletteTile<3>&>(tile).Take(aside.Next<PaletteTile<3>>(), palette);
        break;
    }
}

}  // namespace

const MicroTile* LayeredBitmapEx::Selected(int layer, int64_t x, int64_t y, const hx::StatBitArray* tileMask,
                                           const hx::StatBitArray* blockMask) const
{
    const MicroTile* tile = GetTileAt(x, y, layer);
    return tile && StreamMaskBit(tileMask, x, y) && StreamMaskBit(blockMask, x / 3, y / 3) ? tile : nullptr;
}

size_t LayeredBitmapEx::PositionsInGrid(const hx::Region& region) const
{
    size_t positions = 0;
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& box = region.Boxes()[i];
        const int64_t width = std::min<int64_t>(box.x2, mWidth) - std::max<int64_t>(box.x1, 0);
        const int64_t height = std::min<int64_t>(box.y2, mHeight) - std::max<int64_t>(box.y1, 0);
        if (width > 0 && height > 0) {
            positions += static_cast<size_t>(width * height);
        }
    }
    return positions;
}

bool LayeredBitmapEx::SelectTiles(int layer, const hx::Region& region, const hx::StatBitArray* tileMask,
                                  const hx::StatBitArray* blockMask, hx::mem::MemoryAtomList& codes,
                                  std::vector<hx::Point>* carried, std::vector<const MicroTile*>& tiles) const
{
    ProcessTileFrequency coder(codes, ProcessTileFrequency::kWriting);
    // Tiles lie only inside the grid: its positions bound what is carried,
    // and the pointers of a run of carried tiles go into place at once.
    const size_t positions = PositionsInGrid(region);
    if (carried) {
        carried->reserve(positions);
    }
    const size_t before = tiles.size();
    tiles.resize(before + positions);
    const MicroTile** out = tiles.data() + before;
    const MicroTile* const* grid = Grid(layer).get();
    const bool masked = tileMask || blockMask;
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX box = region.Boxes()[i];
        for (int y = box.y1; y < box.y2; ++y) {
            const MicroTile* const* row = grid && y >= 0 && y < mHeight ? grid + Index(0, y) : nullptr;
            // x1 to x2 as three spans: left of the grid, in it, right of it
            const int inFrom = row ? std::clamp(0, box.x1, box.x2) : box.x2;
            const int inTo = row ? std::clamp(mWidth, inFrom, box.x2) : box.x2;
            coder.AddTiles(false, static_cast<uint32_t>(inFrom - box.x1));
            const auto carries = [&](int x) {
                return row[x] && (!masked || (StreamMaskBit(tileMask, x, y) && StreamMaskBit(blockMask, x / 3, y / 3)));
            };
            // in runs of positions alike
            for (int x = inFrom; x < inTo;) {
                const bool present = carries(x);
                int end = x + 1;
                while (end < inTo && carries(end) == present) {
                    ++end;
                }
                coder.AddTiles(present, static_cast<uint32_t>(end - x));
                if (present) {
                    out = std::copy(row + x, row + end, out);
                    for (int k = x; carried && k < end; ++k) {
                        carried->emplace_back(k, y);
                    }
                }
                x = end;
            }
            coder.AddTiles(false, static_cast<uint32_t>(box.x2 - inTo));
        }
    }
    tiles.resize(static_cast<size_t>(out - tiles.data()));
    return coder.End();
}

void LayeredBitmapEx::MarkSent(const std::vector<hx::Point>& carried, hx::StatBitArray* tileMask, bool consume,
                               hx::StatBitArray* sentMask)
{
    for (const hx::Point& at : carried) {
        if (tileMask && consume) {
            tileMask->Reset(at.x, at.y);  // inside: the mask allowed the tile
        }
        if (sentMask && at.x < sentMask->width() && at.y < sentMask->height()) {
            sentMask->Set(at.x, at.y);
        }
    }
}

int LayeredBitmapEx::Serialize(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data, int layer,
                               const hx::Region& region, hx::StatBitArray* tileMask, bool consume,
                               const hx::StatBitArray* blockMask, hx::StatBitArray* sentMask) const
{
    if (!HasGrid(layer)) {
        return 0;
    }
    switch (layer) {
    case PALETTE_LAYER:
        return SerializePaletteLayer(codes, data, region, tileMask, consume, blockMask, sentMask);
    case TRUE_COLOR_LAYER:
        return SerializeTrueColorLayer(codes, data, region, tileMask, consume, blockMask, sentMask);
    case DCT_LAYER:
        return SerializeDctLayer(codes, data, region, tileMask, consume, blockMask, sentMask);
    default:
        return 0;
    }
}

bool LayeredBitmapEx::Deserialize(int layer, const hx::Region& region, bool delta, hx::mem::MemoryAtomList& codes,
                                  hx::mem::MemoryAtomList& data, hx::BitArray& received)
{
    switch (layer) {
    case PALETTE_LAYER:
        return DeserializePaletteLayer(region, codes, data, received, nullptr);
    case TRUE_COLOR_LAYER:
        return DeserializeTrueColorLayer(region, codes, data, received);
    case DCT_LAYER:
        return DeserializeDctLayer(region, delta, codes, data, received);
    default:
        return false;
    }
}

// The headers are decided first, so that the data stream grows once and the
// tiles write their bytes straight into it.
int LayeredBitmapEx::SerializePaletteLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data,
                                           const hx::Region& region, hx::StatBitArray* tileMask, bool consume,
                                           const hx::StatBitArray* blockMask, hx::StatBitArray* sentMask) const
{
    hx::mem::MemoryAtomList presence;
    std::vector<hx::Point> carried;
    std::vector<const MicroTile*> held;
    std::vector<hx::Point>* positions = Marks(tileMask, consume, sentMask) ? &carried : nullptr;
    if (!SelectTiles(PALETTE_LAYER, region, tileMask, blockMask, presence, positions, held)) {
        return -1;
    }
    // The palette layer holds palette kinds only. The kinds are fetched in a
    // loop of their own, whose loads do not wait for one another.
    const size_t count = held.size();
    const auto tile = [&held](size_t i) { return static_cast<const PaletteBasedTile*>(held[i]); };
    std::vector<uint8_t> groups(count);
    for (size_t i = 0; i < count; ++i) {
        groups[i] = static_cast<uint8_t>(tile(i)->ColorGroup());
    }
    std::vector<uint8_t> headers;
    const size_t bytes = PaletteHeaders(count, [&groups](size_t i) { return groups[i]; }, headers);
    if (bytes > 0) {
        data.push_back(static_cast<uint32_t>(bytes));
        hx::mem::MemoryAtomList::iterator at = data.end();
        at -= static_cast<uint32_t>(bytes);
        WindowWriter out(at);
        for (size_t i = 0; i < count; ++i) {
            if (headers[i] != kNoHeader) {
                out.Put(headers[i]);
            }
            const MicroTile& current = *held[i];
            switch (groups[i]) {
            case SINGLE_COLOR_GROUP:
                out.Put(static_cast<uint8_t>(static_cast<const SingleColorTile&>(current).GetIndex()));
                break;
            case TWO_COLOR_GROUP:
                out.Put(256, [&](uint8_t* to) { static_cast<const PaletteTile<1>&>(current).IndexBytes(to); });
                break;
            case FOUR_COLOR_GROUP:
                out.Put(256, [&](uint8_t* to) { static_cast<const PaletteTile<2>&>(current).IndexBytes(to); });
                break;
            default:
                out.Put(256, [&](uint8_t* to) { static_cast<const PaletteTile<3>&>(current).IndexBytes(to); });
                break;
            }
        }
    }
    codes.push_back(presence);
    MarkSent(carried, tileMask, consume, sentMask);
    return static_cast<int>(held.size());
}

int LayeredBitmapEx::SerializeTrueColorLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data,
                                             const hx::Region& region, hx::StatBitArray* tileMask, bool consume,
                                             const hx::StatBitArray* blockMask, hx::StatBitArray* sentMask) const
{
    hx::mem::MemoryAtomList presence;
    std::vector<hx::Point> carried;
    std::vector<const MicroTile*> held;
    std::vector<hx::Point>* positions = Marks(tileMask, consume, sentMask) ? &carried : nullptr;
    if (!SelectTiles(TRUE_COLOR_LAYER, region, tileMask, blockMask, presence, positions, held)) {
        return -1;
    }
    for (const MicroTile* tile : held) {
        static_cast<const TrueColorTile&>(*tile).Serialize(data);
    }
    codes.push_back(presence);
    MarkSent(carried, tileMask, consume, sentMask);
    return static_cast<int>(held.size());
}

bool LayeredBitmapEx::AcceptRegion(const hx::Region& region)
{
    const hx::Rect box = region.GetRgnBox();
    if (region.IsEmpty() ||
        (box.left >= 0 && box.top >= 0 && box.right <= kMaxGridSide && box.bottom <= kMaxGridSide)) {
        return true;
    }
    hx::FullLog(hx::LogError) << HX_LOG_POS << "tile layer of region " << box << " refused: it lies outside "
                              << kMaxGridSide << " x " << kMaxGridSide << " tiles";
    return false;
}

// The whole layer is decoded aside before any tile changes, so that bad
// input leaves the layer as it was.
bool LayeredBitmapEx::DeserializePaletteLayer(const hx::Region& region, hx::mem::MemoryAtomList& codes,
                                              hx::mem::MemoryAtomList& data, hx::BitArray& received,
                                              const LayeredBitmapEx*)
{
    if (codes.size() == 0 || !AcceptRegion(region)) {
        return false;
    }
    hx::mem::MemoryAtomList codesLeft(codes);
    ProcessTileFrequency coder(codesLeft, ProcessTileFrequency::kReading);
    WindowReader in(data);
    PaletteLayerAside& aside = ThreadPaletteLayerAside();
    aside.Clear();
    const auto fail = [&aside] {
        aside.Clear();
        return false;
    };
    std::vector<ReceivedTile> tiles;
    int group = END_GROUP;
    int pending = 0;
    MicroTile** const grid = Grid(PALETTE_LAYER).get();
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& box = region.Boxes()[i];
        for (int y = box.y1; y < box.y2; ++y) {
            // The region lies right and below the origin: only the grid's
            // right and lower edges clip it.
            MicroTile** const row = grid && y < mHeight ? grid + Index(0, y) : nullptr;
            const int heldEnd = row ? std::min(box.x2, mWidth) : box.x1;
            for (int x = box.x1; x < box.x2; ++x) {
                if (!coder.GetNextTile()) {
                    if (coder.Failed()) {
                        hx::FullLog(hx::LogError) << HX_LOG_POS << "palette layer: presence codes end inside the region";
                        return fail();
                    }
                    if (x < heldEnd && row[x]) {
                        tiles.push_back({hx::Point(x, y), nullptr});
                    }
                    continue;
                }
                if (!ReadPaletteGroup(in, group, pending) || !DecodePaletteTile(in, group, aside)) {
                    return fail();
                }
                aside.Carry(x, y, group);
            }
        }
    }
    TakePaletteLayer(aside, tiles);
    aside.Clear();
    StoreReceived(PALETTE_LAYER, region, tiles, received);
    codes = std::move(codesLeft);
    data.pop_front(in.Taken(data));
    return true;
}

// A palette tile of the same kind already at a position takes its bytes in
// place (it has no other holder); other tiles are made and stored at the
// end. The tiles are not fetched ahead: in a pass of their own, without
// decoding between them, such fetches cost more than they saved, even with
// the tiles scattered in memory.
void LayeredBitmapEx::TakePaletteLayer(PaletteLayerAside& aside, std::vector<ReceivedTile>& tiles)
{
    MicroTile** const grid = Grid(PALETTE_LAYER).get();
    // A rewritten tile joins the run of rewritten tiles that ends beside it.
    const auto rewritten = [&tiles](int x, int y) {
        if (!tiles.empty()) {
            ReceivedTile& last = tiles.back();
            if (last.rewritten > 0 && last.at.y == y && last.at.x + last.rewritten == x) {
                ++last.rewritten;
                return;
            }
        }
        tiles.push_back({hx::Point(x, y), nullptr, 1});
    };
    const uint8_t* carried = aside.groups.data();
    for (const PaletteLayerAside::Run& run : aside.runs) {
        const int y = run.at.y;
        const int end = run.at.x + run.length;
        MicroTile** const row = grid && y < mHeight ? grid + Index(0, y) : nullptr;
        const int heldEnd = row ? std::min(end, mWidth) : run.at.x;
        for (int x = run.at.x; x < end; ++x) {
            const int kind = *carried++;
            auto* same = static_cast<PaletteBasedTile*>(x < heldEnd ? row[x] : nullptr);
            if (same && same->ColorGroup() == kind && !same->GetClouds()) {
                TakePaletteTile(aside, kind, *same, mPalette);
                rewritten(x, y);
                continue;
            }
            TilePtr tile(MicroTile::Create(kind));
            TakePaletteTile(aside, kind, *tile, mPalette);
            tiles.push_back({hx::Point(x, y), std::move(tile)});
        }
    }
}

// Tiles are read aside and stored only when the whole layer has been read.
bool LayeredBitmapEx::DeserializeTrueColorLayer(const hx::Region& region, hx::mem::MemoryAtomList& codes,
                                                hx::mem::MemoryAtomList& data, hx::BitArray& received)
{
    if (codes.size() == 0 || !AcceptRegion(region)) {
        return false;
    }
    hx::mem::MemoryAtomList codesLeft(codes);
    hx::mem::MemoryAtomList dataLeft(data);
    ProcessTileFrequency coder(codesLeft, ProcessTileFrequency::kReading);
    std::vector<ReceivedTile> tiles;
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& box = region.Boxes()[i];
        for (int y = box.y1; y < box.y2; ++y) {
            for (int x = box.x1; x < box.x2; ++x) {
                if (!coder.GetNextTile()) {
                    if (coder.Failed()) {
                        hx::FullLog(hx::LogError) << HX_LOG_POS << "true-colour layer: presence codes end inside the region";
                        return false;
                    }
                    if (GetTileAt(x, y, TRUE_COLOR_LAYER)) {
                        tiles.push_back({hx::Point(x, y), nullptr});
                    }
                    continue;
                }
                TilePtr tile(MicroTile::Create(TRUE_COLOR_GROUP));
                if (static_cast<TrueColorTile&>(*tile).Deserialize(dataLeft) != hx::NoError) {
                    return false;
                }
                tiles.push_back({hx::Point(x, y), std::move(tile)});
            }
        }
    }
    StoreReceived(TRUE_COLOR_LAYER, region, tiles, received);
    codes = std::move(codesLeft);
    data = std::move(dataLeft);
    return true;
}

void LayeredBitmapEx::StoreReceived(int layer, const hx::Region& region, std::vector<ReceivedTile>& tiles,
                                    hx::BitArray& received)
{
    const hx::Rect box = region.GetRgnBox();
    PreserveWorkSize(box, layer);
    if (!region.IsEmpty() && (received.width() < box.right || received.height() < box.bottom)) {
        received.Resize(hx::Point(std::max(received.width(), box.right), std::max(received.height(), box.bottom)),
                        false, nullptr);
    }
    // Received positions come in runs along rows: set a run's bits at once.
    hx::Rect run;
    for (ReceivedTile& entry : tiles) {
        const int carried = entry.rewritten > 0 ? entry.rewritten : entry.tile ? 1 : 0;
        if (carried > 0) {
            if (run.IsEmpty() || entry.at.y != run.top || entry.at.x != run.right) {
                received.Set(run);
                run = hx::Rect(entry.at.x, entry.at.y, entry.at.x + carried, entry.at.y + 1);
            } else {
                run.right += carried;
            }
        }
        if (entry.rewritten == 0) {
            SetTile(entry.at, layer, std::move(entry.tile));
        }
    }
    received.Set(run);
}

}  // namespace service_layer::bmp_processing
