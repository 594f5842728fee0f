#include "bitmap_compression/LayeredBitmapEx.h"

#include <algorithm>
#include <vector>

#include "Crc16.h"
#include "FullLog.h"
#include "bitmap_compression/JpegCoder.h"
#include "bitmap_compression/PaletteMarkers.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"

namespace service_layer::bmp_processing {

namespace {

// Bit (x, y) of a mask; positions outside it count as not set.
bool Marked(const hx::BitArray& mask, int64_t x, int64_t y)
{
    return x >= 0 && y >= 0 && x < mask.width() && y < mask.height() &&
           mask.Test(static_cast<int>(x), static_cast<int>(y));
}

// Bits [left, right) of row y all set; positions outside the mask are not.
bool AllMarked(const hx::BitArray& mask, int left, int right, int y)
{
    if (left < 0 || y < 0 || right > mask.width() || y >= mask.height()) {
        return false;
    }
    const uint32_t* words = mask.Row(y);
    for (int x = left; x < right;) {
        const int bit = x & 31;
        const int n = std::min(32 - bit, right - x);
        const uint32_t want = (n == 32 ? ~uint32_t{0} : ((uint32_t{1} << n) - 1)) << bit;
        if ((words[x >> 5] & want) != want) {
            return false;
        }
        x += n;
    }
    return true;
}

// No slot of the run holds a tile. Checked in blocks with four independent
// ORs and no branch per slot, so that the check costs less than the copy it
// allows.
bool AllEmpty(MicroTile* const* slots, size_t count)
{
    constexpr size_t kBlock = 64;
    const auto bits = [slots](size_t k) { return reinterpret_cast<uintptr_t>(slots[k]); };
    for (size_t i = 0; i < count; i += kBlock) {
        const size_t end = std::min(count, i + kBlock);
        uintptr_t any[4] = {};
        size_t k = i;
        for (; k + 4 <= end; k += 4) {
            any[0] |= bits(k);
            any[1] |= bits(k + 1);
            any[2] |= bits(k + 2);
            any[3] |= bits(k + 3);
        }
        for (; k < end; ++k) {
            any[0] |= bits(k);
        }
        if ((any[0] | any[1] | any[2] | any[3]) != 0) {
            return false;
        }
    }
    return true;
}

bool Marked(const hx::StatBitArray* mask, int64_t x, int64_t y)
{
    return !mask || Marked(mask->Bits(), x, y);
}

// A layer range clamped to the four layers.
std::pair<int, int> Layers(int first, int end)
{
    return {std::clamp(first, 0, LayeredBitmapEx::kLayers), std::clamp(end, 0, LayeredBitmapEx::kLayers)};
}

hx::Rect RectOf(const hx::BOX& box)
{
    return hx::Rect(box.x1, box.y1, box.x2, box.y2);
}

}  // namespace

LayeredBitmapEx::LayeredBitmapEx(const hx::Point& size) : mPalette(kPaletteSize, 0)
{
    gSharedCoder.Init();
    hx::threading::BasicLock<ReaderWriterLockable> lock(*this);
    if (AcceptSize(size)) {
        SetSize(size);
    }
}

LayeredBitmapEx::~LayeredBitmapEx()
{
    hx::threading::BasicLock<ReaderWriterLockable> lock(*this);
    for (int layer = 0; layer < kLayers; ++layer) {
        Delete(layer);
    }
    mWidth = 0;
    mHeight = 0;
}

bool LayeredBitmapEx::AcceptSize(const hx::Point& size)
{
    if (size.x >= 0 && size.y >= 0 && size.x <= kMaxGridSide && size.y <= kMaxGridSide) {
        return true;
    }
    hx::FullLog(hx::LogError) << HX_LOG_POS << "tile grid of " << size.x << " x " << size.y
                              << " tiles refused: at most " << kMaxGridSide << " x " << kMaxGridSide;
    return false;
}

hx::Rect LayeredBitmapEx::ClipToGrid(const hx::Rect& rect) const
{
    return rect.Intersection(hx::Rect(0, 0, mWidth, mHeight));
}

MicroTile* LayeredBitmapEx::GetTile(const hx::Point& at, int layer) const
{
    if (!HasGrid(layer) || !Inside(at.x, at.y)) {
        return nullptr;
    }
    return Grid(layer)[Index(at.x, at.y)];
}

void LayeredBitmapEx::SetTile(const hx::Point& at, int layer, TilePtr tile)
{
    if (!ValidLayer(layer)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no tile layer " << layer;
        return;
    }
    if (tile && kLayerOfGroup[static_cast<size_t>(tile->GetType())] != layer) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a tile of kind " << tile->GetType() << " does not belong in layer "
                                  << layer << " and was dropped";
        return;
    }
    if (!Grid(layer)) {
        if (!tile) {
            return;
        }
        Grid(layer).reset(new MicroTile*[Index(0, mHeight)]());
    }
    if (!Inside(at.x, at.y)) {
        if (tile) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "tile at " << at << " lies outside the grid of " << mWidth
                                      << " x " << mHeight << " tiles and was dropped";
        }
        return;
    }
    MicroTile*& slot = Grid(layer)[Index(at.x, at.y)];
    if (slot == tile.get()) {
        tile.release();
        return;
    }
    MicroTile::Delete(slot);
    slot = tile.release();
}

void LayeredBitmapEx::DeleteTiles(int layer)
{
    MicroTile** slots = Grid(layer).get();
    for (size_t i = Index(0, mHeight); i-- > 0;) {
        MicroTile::Delete(slots[i]);
        slots[i] = nullptr;
    }
}

void LayeredBitmapEx::Delete(int layer)
{
    if (!HasGrid(layer)) {
        return;
    }
    DeleteTiles(layer);
    Grid(layer).reset();
}

void LayeredBitmapEx::Rebuild(int layer, const hx::Point& size)
{
    Slots grown(new MicroTile*[static_cast<size_t>(size.x) * static_cast<size_t>(size.y)]());
    if (Slots& old = Grid(layer)) {
        const int kept = std::min(mWidth, size.x);
        for (int y = 0; y < mHeight; ++y) {
            MicroTile** row = old.get() + Index(0, y);
            if (y < size.y) {
                std::copy(row, row + kept, grown.get() + static_cast<size_t>(y) * static_cast<size_t>(size.x));
            }
            for (int x = mWidth - 1; x >= (y < size.y ? kept : 0); --x) {
                MicroTile::Delete(row[x]);
            }
        }
    }
    Grid(layer) = std::move(grown);
}

void LayeredBitmapEx::Allocate(int layer, const hx::Point& size)
{
    if (!ValidLayer(layer)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no tile layer " << layer;
        return;
    }
    if (!AcceptSize(size)) {
        return;
    }
    // Every grid has the recorded size: one of another size would be read
    // out of its bounds.
    SetSize(size);
    if (!Grid(layer)) {
        Rebuild(layer, size);
    }
}

void LayeredBitmapEx::SetSize(const hx::Point& size)
{
    if (size == GetSize()) {
        return;
    }
    for (int layer = 0; layer < kLayers; ++layer) {
        if (!Grid(layer)) {
            continue;
        }
        if (size.x == 0 || size.y == 0) {
            Delete(layer);
        } else {
            Rebuild(layer, size);
        }
    }
    mWidth = size.x;
    mHeight = size.y;
}

void LayeredBitmapEx::Resize(const hx::Point& size)
{
    if (AcceptSize(size)) {
        SetSize(size);
    }
}

void LayeredBitmapEx::PreserveWorkSize(const hx::Rect& rect, int layer)
{
    if (layer < 0 || layer > NO_LAYER) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no tile layer " << layer;
        return;
    }
    if (!rect.IsEmpty() && (rect.left < 0 || rect.top < 0 || rect.right > mWidth || rect.bottom > mHeight)) {
        const hx::Point size(std::max(mWidth, rect.right), std::max(mHeight, rect.bottom));
        if (AcceptSize(size)) {
            SetSize(size);
        }
    }
    if (layer != NO_LAYER && !Grid(layer)) {
        Rebuild(layer, GetSize());
    }
}

hx::Rect LayeredBitmapEx::Movable(const hx::Point& offset, const LayeredBitmapEx& source, const hx::Rect& rect)
{
    const hx::Rect inSource = source.ClipToGrid(rect);
    if (inSource.IsEmpty()) {
        return hx::Rect();
    }
    // The grid grows as far as the limit; only what it can take then moves,
    // the rest stays in the source.
    const hx::Rect wanted = inSource.Translate(offset);
    PreserveWorkSize(hx::Rect(wanted.left, wanted.top, std::min(wanted.right, kMaxGridSide),
                              std::min(wanted.bottom, kMaxGridSide)),
                     NO_LAYER);
    const hx::Rect moved = ClipToGrid(wanted);
    return moved.IsEmpty() ? hx::Rect() : moved.Translate(hx::Point(-offset.x, -offset.y));
}

void LayeredBitmapEx::Update(const hx::Point& offset, LayeredBitmapEx& source, const hx::Rect& rect, int first,
                             int end, const hx::BitArray& mask)
{
    if (&source == this && offset != hx::Point(0, 0)) {
        MoveWithin(offset, hx::Region(rect), first, end, mask);
        return;
    }
    const auto [from, to] = Layers(first, end);
    const hx::Rect taken = Movable(offset, source, rect);
    if (!taken.IsEmpty() && from < to) {
        MoveRect(offset, source, taken, from, to, mask);
    }
}

void LayeredBitmapEx::Update(const hx::Point& offset, LayeredBitmapEx& source, const hx::Region& region, int first,
                             int end, const hx::BitArray& mask)
{
    if (&source == this && offset != hx::Point(0, 0)) {
        MoveWithin(offset, region, first, end, mask);
        return;
    }
    for (int i = 0; i < region.NumRects(); ++i) {
        Update(offset, source, RectOf(region.Boxes()[i]), first, end, mask);
    }
}

// Moving in place would overwrite slots yet to be read (going up or left, or
// where one rectangle's destination is another's source): every tile goes
// out into a grid of its own before any comes back at the offset.
void LayeredBitmapEx::MoveWithin(const hx::Point& offset, const hx::Region& region, int first, int end,
                                 const hx::BitArray& mask)
{
    const auto [from, to] = Layers(first, end);
    // Clipped to the grid as it was: the slots that growing for one
    // rectangle adds are no source for the next.
    std::vector<hx::Rect> taken;
    for (int i = 0; i < region.NumRects(); ++i) {
        taken.push_back(ClipToGrid(RectOf(region.Boxes()[i])));
    }
    for (hx::Rect& rect : taken) {
        rect = Movable(offset, *this, rect);
    }
    std::erase_if(taken, [](const hx::Rect& rect) { return rect.IsEmpty(); });
    if (taken.empty() || from >= to) {
        return;
    }
    LayeredBitmapEx held(GetSize());
    for (const hx::Rect& rect : taken) {
        held.MoveRect(hx::Point(0, 0), *this, rect, from, to, mask);
    }
    for (const hx::Rect& rect : taken) {
        MoveRect(offset, held, rect, from, to, mask);
    }
}

// Rows from the bottom, each layer's run of marked positions from the right.
// Between two bitmaps of one width, fully marked rows that span both grids
// lie one after another in each and are moved as one run.
void LayeredBitmapEx::MoveRect(const hx::Point& offset, LayeredBitmapEx& source, const hx::Rect& rect, int from,
                               int to, const hx::BitArray& mask)
{
    const size_t width = static_cast<size_t>(rect.Width());
    const bool spansBoth =
        &source != this && offset.x == 0 && rect.left == 0 && rect.right == mWidth && source.mWidth == mWidth;
    std::vector<uint8_t> marked(width);
    for (int y = rect.bottom - 1; y >= rect.top;) {
        const bool all = AllMarked(mask, rect.left, rect.right, y);
        int rows = 1;
        if (all && spansBoth) {
            while (y - rows >= rect.top && AllMarked(mask, rect.left, rect.right, y - rows)) {
                ++rows;
            }
        }
        if (!all) {
            for (size_t i = 0; i < width; ++i) {
                marked[i] = Marked(mask, rect.left + static_cast<int64_t>(i), y);
            }
        }
        const hx::Point at(rect.left, y - rows + 1);
        for (int layer = from; layer < to; ++layer) {
            MoveRun(source, layer, at, hx::Point(at.x + offset.x, at.y + offset.y), width * static_cast<size_t>(rows), all ? nullptr : marked.data());
        }
        y -= rows;
    }
}

// Blocks of the run from the last: a block whose destination holds no tiles
// takes the source block whole, checked just before it is written, which
// makes a move of whole grids about as cheap as copying the pointers.
void LayeredBitmapEx::MoveRun(LayeredBitmapEx& source, int layer, const hx::Point& from, const hx::Point& to,
                              size_t count, const uint8_t* marked)
{
    MicroTile** src = source.Grid(layer) ? source.Grid(layer).get() + source.Index(from.x, from.y) : nullptr;
    if (!src && !Grid(layer)) {
        return;
    }
    if (!Grid(layer)) {
        if (AllEmpty(src, count)) {
            return;
        }
        Grid(layer).reset(new MicroTile*[Index(0, mHeight)]());
    }
    MicroTile** dst = Grid(layer).get() + Index(to.x, to.y);
    const bool whole = src && !marked && &source != this;
    constexpr size_t kBlock = 256;
    for (size_t end = count; end > 0;) {
        const size_t begin = end > kBlock ? end - kBlock : 0;
        if (whole && AllEmpty(dst + begin, end - begin)) {
            std::copy(src + begin, src + end, dst + begin);
            std::fill(src + begin, src + end, nullptr);
            end = begin;
            continue;
        }
        for (size_t i = end; i-- > begin;) {
            if (marked && !marked[i]) {
                continue;
            }
            MicroTile* tile = src ? src[i] : nullptr;
            if (src) {
                src[i] = nullptr;
            }
            MicroTile* old = dst[i];
            dst[i] = tile;
            if (old != tile) {
                MicroTile::Delete(old);
            }
        }
        end = begin;
    }
}

void LayeredBitmapEx::Clone(const LayeredBitmapEx& source, const hx::Rect& rect)
{
    if (rect.IsEmpty()) {
        return;
    }
    PreserveWorkSize(hx::Rect(0, 0, rect.Width(), rect.Height()), NO_LAYER);
    const hx::Rect inSource = source.ClipToGrid(rect);
    // Rows and columns are walked against the direction of the copy: when
    // the source is this bitmap, no tile is overwritten before it is copied.
    const bool fromBottom = rect.top < 0;
    const bool fromRight = rect.left < 0;
    for (int row = inSource.top; row < inSource.bottom; ++row) {
        const int y = fromBottom ? inSource.bottom - 1 - (row - inSource.top) : row;
        for (int column = inSource.left; column < inSource.right; ++column) {
            const int x = fromRight ? inSource.right - 1 - (column - inSource.left) : column;
            const int64_t toX = int64_t{x} - rect.left;
            const int64_t toY = int64_t{y} - rect.top;
            if (!Inside(toX, toY)) {
                continue;
            }
            for (int layer = 0; layer < kLayers; ++layer) {
                if (const MicroTile* tile = source.GetTile(hx::Point(x, y), layer)) {
                    SetTile(hx::Point(static_cast<int>(toX), static_cast<int>(toY)), layer, TilePtr(tile->Clone()));
                }
            }
        }
    }
}

bool LayeredBitmapEx::Equals(const LayeredBitmapEx& other, int first, int end) const
{
    if (GetSize() != other.GetSize()) {
        return false;
    }
    const auto [from, to] = Layers(first, end);
    const size_t count = Index(0, mHeight);
    const MicroTile::Mask none;
    for (int layer = from; layer < to; ++layer) {
        MicroTile* const* mine = Grid(layer).get();
        MicroTile* const* theirs = other.Grid(layer).get();
        for (size_t i = count; i-- > 0;) {
            const MicroTile* a = mine ? mine[i] : nullptr;
            const MicroTile* b = theirs ? theirs[i] : nullptr;
            if ((a == nullptr) != (b == nullptr) || (a && !a->Equals(*b, none))) {
                return false;
            }
        }
    }
    return true;
}

bool LayeredBitmapEx::SameTiles(const LayeredBitmapEx& other, int first, int end) const
{
    const auto [from, to] = Layers(first, end);
    const int32_t width = std::max(mWidth, other.mWidth);
    const int32_t height = std::max(mHeight, other.mHeight);
    const MicroTile::Mask none;
    for (int layer = from; layer < to; ++layer) {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const MicroTile* a = GetTileAt(x, y, layer);
                const MicroTile* b = other.GetTileAt(x, y, layer);
                if ((a == nullptr) != (b == nullptr) || (a && !a->Equals(*b, none))) {
                    return false;
                }
            }
        }
    }
    return true;
}

void LayeredBitmapEx::GetHash(hx::Crc16& crc, int layer, const hx::Rect& rect) const
{
    if (!HasGrid(layer)) {
        return;
    }
    const hx::Rect r = ClipToGrid(rect);
    for (int y = r.top; y < r.bottom; ++y) {
        MicroTile* const* row = Grid(layer).get() + Index(0, y);
        for (int x = r.left; x < r.right; ++x) {
            if (row[x]) {
                row[x]->UpdateHash(crc);
            }
        }
    }
}

uint16_t LayeredBitmapEx::GetHash(int layer, const hx::Region& region) const
{
    hx::Crc16 crc;
    crc.value = 0xFFFF;
    for (int i = 0; i < region.NumRects(); ++i) {
        GetHash(crc, layer, RectOf(region.Boxes()[i]));
    }
    return static_cast<uint16_t>(crc.value ^ 0xFFFF);
}

bool LayeredBitmapEx::Contains(const hx::BitArray& mask) const
{
    const int width = std::min(mWidth, mask.width());
    const int height = std::min(mHeight, mask.height());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!mask.Test(x, y)) {
                continue;
            }
            bool any = false;
            for (int layer = 0; layer < kLayers && !any; ++layer) {
                any = GetTile(hx::Point(x, y), layer) != nullptr;
            }
            if (!any) {
                return false;
            }
        }
    }
    return true;
}

int LayeredBitmapEx::GetNumberTiles(const hx::Rect& rect, int firstGroup, int endGroup) const
{
    const int a = std::clamp<int>(firstGroup, 0, END_GROUP);
    const int b = std::clamp<int>(endGroup, 0, END_GROUP);
    if (a >= b) {
        return 0;
    }
    // Every layer that holds a group of the range, the last one included.
    const int lastLayer = kLayerOfGroup[static_cast<size_t>(b - 1)];
    const hx::Rect r = ClipToGrid(rect);
    int count = 0;
    for (int layer = kLayerOfGroup[static_cast<size_t>(a)]; layer <= lastLayer; ++layer) {
        if (!Grid(layer)) {
            continue;
        }
        for (int y = r.top; y < r.bottom; ++y) {
            MicroTile* const* row = Grid(layer).get() + Index(0, y);
            for (int x = r.left; x < r.right; ++x) {
                if (row[x]) {
                    const int type = row[x]->GetType();
                    count += type >= a && type < b;
                }
            }
        }
    }
    return count;
}

int LayeredBitmapEx::GetNumberTiles(const hx::Rect& rect, int first, int end, const hx::StatBitArray* tiles,
                                    const hx::StatBitArray* blocks) const
{
    const auto [from, to] = Layers(first, end);
    const hx::Rect r = ClipToGrid(rect);
    int count = 0;
    for (int layer = from; layer < to; ++layer) {
        if (!Grid(layer)) {
            continue;
        }
        for (int y = r.top; y < r.bottom; ++y) {
            MicroTile* const* row = Grid(layer).get() + Index(0, y);
            for (int x = r.left; x < r.right; ++x) {
                count += row[x] && Marked(tiles, x, y) && Marked(blocks, x / 3, y / 3);
            }
        }
    }
    return count;
}

int LayeredBitmapEx::GetNumberTiles(const hx::Region& region, int first, int end, const hx::StatBitArray* tiles,
                                    const hx::StatBitArray* blocks) const
{
    int count = 0;
    for (int i = 0; i < region.NumRects(); ++i) {
        count += GetNumberTiles(RectOf(region.Boxes()[i]), first, end, tiles, blocks);
    }
    return count;
}

std::pair<hx::Rect, int> LayeredBitmapEx::GetRectWithNumberTiles(const hx::Rect& rect, int first, int end,
                                                                 uint32_t limit) const
{
    if (rect.top >= rect.bottom) {
        return {rect, 0};
    }
    uint32_t count = 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
        count += static_cast<uint32_t>(GetNumberTiles(hx::Rect(rect.left, y, rect.right, y + 1), first, end, nullptr,
                                                      nullptr));
        if (count >= limit) {
            return {hx::Rect(rect.left, rect.top, rect.right, y + 1), static_cast<int>(count)};
        }
    }
    return {rect, static_cast<int>(count)};
}

void LayeredBitmapEx::GetDefinedRegion(const hx::Rect& rect, int layer, hx::Region& out) const
{
    if (!HasGrid(layer)) {
        return;
    }
    const hx::Rect r = ClipToGrid(rect);
    for (int y = r.top; y < r.bottom; ++y) {
        MicroTile* const* row = Grid(layer).get() + Index(0, y);
        for (int x = r.left; x < r.right;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < r.right && row[x]) {
                ++x;
            }
            out.AddRect(hx::Rect(start, y, x, y + 1));
        }
    }
}

}  // namespace service_layer::bmp_processing
