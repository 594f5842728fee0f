#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "ReaderWriterLockable.h"
#include "SmartPtr.h"
#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PixelColorCount.h"
#include "graphic/Rect.h"

namespace hx {
class Bitmap;
class BitArray;
class ColorFilter;
class Crc16;
class Region;
class StatBitArray;
}  // namespace hx

namespace hx::mem {
class MemoryAtomList;
}

namespace service_layer::bmp_processing {

class PaletteLayerAside;
class PaletteUpdate;
class SortedPixelClouds;

// The layers of a layered bitmap; NO_LAYER names none (PreserveWorkSize,
// the end of a layer range).
enum LAYER : int {
    PALETTE_LAYER = 0,
    TRUE_COLOR_LAYER = 1,
    DCT_LAYER = 2,
    REFERENCE_LAYER = 3,
    NO_LAYER = 4,
};

// The layer of each colour group 0 to 8 (8, the end value, to NO_LAYER).
inline constexpr std::array<int, 9> kLayerOfGroup = {0, 0, 0, 0, 1, 1, 2, 3, 4};

// One window's picture as a grid of 16 x 16-pixel tiles in four layers:
// palette-index tiles, true-colour tiles, JPEG coefficient tiles and the
// fingerprints of what was last sent; with the palette of 255 colours that
// the palette tiles index and, on the sending side, the adaptive palette
// that produces its updates. Positions and rectangles are in tiles.
//
// The bitmap owns its tiles: they leave a grid only by being deleted,
// replaced (SetTile) or moved into another bitmap (Update). Grids are made
// when first needed and never exceed kMaxGridSide x kMaxGridSide tiles;
// positions and rectangles outside a grid are clipped to it.
//
// Locking is the callers': they hold the write lock (this object, an
// hx::threading::ReaderWriterLockable) to change the bitmap and the read
// lock to read or paint it. The constructor, the destructor and
// CheckForDifference take it themselves. JPEG work takes the shared coder's
// lock after the bitmap's.
class LayeredBitmapEx : public hx::threading::ReaderWriterLockable {
public:
    class JpegCoder;
    // The one JPEG coder of the process, set up by the first bitmap.
    static JpegCoder gSharedCoder;

    static constexpr int kLayers = 4;
    // A screen is at most 16384 pixels wide and high.
    static constexpr int kMaxGridSide = 1024;
    // The adaptive palette's entries 0 to 252; the palette has 255.
    static constexpr int kAdaptivePaletteEntries = 253;

    explicit LayeredBitmapEx(const hx::Point& size);
    ~LayeredBitmapEx();
    LayeredBitmapEx(const LayeredBitmapEx&) = delete;
    LayeredBitmapEx& operator=(const LayeredBitmapEx&) = delete;

    // Grid size in tiles.
    hx::Point GetSize() const { return hx::Point(mWidth, mHeight); }
    bool HasGrid(int layer) const { return ValidLayer(layer) && mGrids[static_cast<size_t>(layer)] != nullptr; }

    // The tile at a position, none outside the grid or without one.
    MicroTile* GetTile(const hx::Point& at, int layer) const;
    // Stores tile (or none) at a position, deleting the tile it replaces;
    // makes the layer's grid for a tile. A tile outside the grid, or of a
    // kind that belongs in another layer, is deleted and logged: every grid
    // holds only its own layer's kinds.
    void SetTile(const hx::Point& at, int layer, TilePtr tile);
    // Gives every grid the size, as Resize, and makes the layer's grid.
    void Allocate(int layer, const hx::Point& size);
    // New grid size for every grid; a size without tiles removes the grids.
    void Resize(const hx::Point& size);
    // Grows the grids right and down so that rect fits, and makes layer's
    // grid (none for NO_LAYER).
    void PreserveWorkSize(const hx::Rect& rect, int layer);
    // Deletes the layer's tiles and its grid.
    void Delete(int layer);

    // Moves the tiles of the positions of rect that mask marks, layers
    // [first, end), from source into this bitmap at the offset: source
    // tiles replace this bitmap's, source slots are left empty, and a layer
    // the source has no grid for empties this bitmap's slots. Rect is
    // clipped to the source's grid and to where this grid, grown up to
    // kMaxGridSide tiles each way, can take it; the rest stays in the source.
    // The source may be this bitmap: the tiles then move as if all were
    // taken out before any is put back.
    void Update(const hx::Point& offset, LayeredBitmapEx& source, const hx::Rect& rect, int first, int end,
                const hx::BitArray& mask);
    // The rectangle form for each rectangle of the region, in band order.
    void Update(const hx::Point& offset, LayeredBitmapEx& source, const hx::Region& region, int first, int end,
                const hx::BitArray& mask);
    // Copies of source's tiles of rect, placed from (0, 0) on; positions where
    // source has no tile keep this bitmap's. The source may be this bitmap:
    // every copy is then of a tile as it was before the call.
    void Clone(const LayeredBitmapEx& source, const hx::Rect& rect);

    // Same grid size and, in the layers [first, end), tiles at the same
    // positions that compare equal under an empty mask.
    bool Equals(const LayeredBitmapEx& other, int first, int end) const;
    // The same picture in the layers [first, end) whatever the grid sizes:
    // tiles at the same positions that compare equal under an empty mask,
    // a position outside a grid holding none.
    bool SameTiles(const LayeredBitmapEx& other, int first, int end) const;
    // Feeds the layer's tiles of rect, rows top to bottom, into crc.
    void GetHash(hx::Crc16& crc, int layer, const hx::Rect& rect) const;
    // The complemented CRC-16, started at 0xFFFF, of the layer's tiles of
    // the region's rectangles in band order.
    uint16_t GetHash(int layer, const hx::Region& region) const;
    // False when a position of the grid that mask marks has no tile in any
    // layer.
    bool Contains(const hx::BitArray& mask) const;
    // The tiles of rect whose colour group lies in [first, end).
    int GetNumberTiles(const hx::Rect& rect, int firstGroup, int endGroup) const;
    // The tiles of rect in the layers [first, end) whose position the tile
    // mask (when given) marks and whose block of 3 x 3 the block mask (when
    // given) marks.
    int GetNumberTiles(const hx::Rect& rect, int first, int end, const hx::StatBitArray* tiles,
                       const hx::StatBitArray* blocks) const;
    int GetNumberTiles(const hx::Region& region, int first, int end, const hx::StatBitArray* tiles,
                       const hx::StatBitArray* blocks) const;
    // The top rows of rect, down to and including the row at which the
    // tiles of the layers [first, end) reach limit, with their number; rect
    // and its total when they never do.
    std::pair<hx::Rect, int> GetRectWithNumberTiles(const hx::Rect& rect, int first, int end, uint32_t limit) const;
    // Adds the positions of rect that hold a tile of the layer.
    void GetDefinedRegion(const hx::Rect& rect, int layer, hx::Region& out) const;

    // Draws the palette layer over the true-colour layer into dst within its
    // clip, this bitmap's pixel (x, y) at (x, y) - scroll + dst's origin;
    // positions without either show the background colour. Only the parts
    // of filter that its flags put in force apply.
    void Paint(hx::Bitmap& dst, const hx::Point& scroll, const hx::ColorFilter& filter, uint32_t background) const;
    // Draws one layer's tiles as they are into dst within its clip, tile
    // (x, y) at pixel (16x, 16y) + dst's origin.
    void PaintLayer(hx::Bitmap& dst, int layer) const;
    // Compares the pixels of region (in bitmap's pixels) with the fingerprints,
    // bitmap's pixel p2 lying on this bitmap's pixel p1, and adds the parts
    // of bitmap that differ, grown by margin and snapped to tiles, to out.
    // True when anything was added. Takes the read lock.
    bool CheckForDifference(const hx::Point& p1, const hx::Point& p2, const hx::Region& region,
                            const hx::Bitmap& bitmap, int margin, hx::Region& out) const;

    // The adaptive palette of the sending side, made on the first call.
    hx::smart_ptr::Ptr<SortedPixelClouds> GetAdaptivePalette();
    // Applies moves, then sparse, then dense entries to the palette; when it
    // has moves or dense entries the palette tiles follow. An update naming
    // an index above 254 is sl_DataContentError, logged, and changes
    // nothing.
    hx::ErrorID UpdatePalette(const PaletteUpdate& update);
    // Adds every entry whose colour is not 0 to update's dense entries; an
    // index already there keeps its colour.
    void GetCurrentPalette(PaletteUpdate& update) const;
    // Lets every palette-layer tile add its pixels per palette index; returns
    // their number. Meaningful on the sending side only.
    int SummarizePixels(PixelColorCount (&counts)[255]) const;
    // The palette tiles (positions in tiles) that show a pixel further than
    // distance, in one of red, green and blue, from the colour their
    // reference tile holds, among those that use an index onto which the
    // update moves another and those that fresh marks; tiles without a
    // reference do not count. For the sending side, after the update was
    // applied.
    hx::Region TilesMovedBeyond(const PaletteUpdate& update, const hx::BitArray* fresh, uint32_t distance) const;
    // The palette tiles (positions in tiles) whose colours the update's
    // moves changed, after it was applied: those that use an index onto
    // which it moves another.
    hx::Region TilesOnMovedEntries(const PaletteUpdate& update) const;
    // 255 colours; palette tiles take their colours from here.
    const std::vector<uint32_t>& GetPalette() const { return mPalette; }

    // Tile layer streams (regions and rectangles in tiles). A layer's
    // presence codes say which visited positions of the region carry a
    // tile; the tile data follow without lengths, so several layers may
    // share one data stream but each needs a presence-code stream of its
    // own. Writers take an optional tile mask (only its set positions are
    // carried; with consume each carried bit is cleared), an optional
    // block mask (one bit per 3 x 3 tiles) and an optional sent mask (each
    // carried bit is set); they return the number of tiles written, or -1
    // with nothing written and no mask changed when the layer does not fit
    // the codes. Readers grow the bitmap for the region, mark what they
    // received and return true; an empty presence stream reads nothing and
    // gives false, and so does bad input, which is logged and leaves the
    // bitmap, the masks and both streams as they were.
    int Serialize(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data, int layer, const hx::Region& region,
                  hx::StatBitArray* tileMask, bool consume, const hx::StatBitArray* blockMask,
                  hx::StatBitArray* sentMask) const;
    // The delta flag is for the DCT layer: its data are differences to the
    // tiles held.
    bool Deserialize(int layer, const hx::Region& region, bool delta, hx::mem::MemoryAtomList& codes,
                     hx::mem::MemoryAtomList& data, hx::BitArray& received);
    int SerializePaletteLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data, const hx::Region& region,
                              hx::StatBitArray* tileMask, bool consume, const hx::StatBitArray* blockMask,
                              hx::StatBitArray* sentMask) const;
    int SerializeTrueColorLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data,
                                const hx::Region& region, hx::StatBitArray* tileMask, bool consume,
                                const hx::StatBitArray* blockMask, hx::StatBitArray* sentMask) const;
    // Received tiles take their colours from this bitmap's palette; second
    // is not used.
    bool DeserializePaletteLayer(const hx::Region& region, hx::mem::MemoryAtomList& codes,
                                 hx::mem::MemoryAtomList& data, hx::BitArray& received,
                                 const LayeredBitmapEx* second);
    bool DeserializeTrueColorLayer(const hx::Region& region, hx::mem::MemoryAtomList& codes,
                                   hx::mem::MemoryAtomList& data, hx::BitArray& received);

    // The DCT layer travels as JPEG strips of up to 512 tiles in visiting
    // order. Its presence stream, which must be empty at the call, starts
    // with a 32-bit count per rectangle (least significant byte first);
    // positions of a rectangle after its last tile are not coded. -1 without
    // a DCT grid or when nothing could be written.
    int SerializeDctLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data, const hx::Region& region,
                          hx::StatBitArray* tileMask, bool consume, const hx::StatBitArray* blockMask,
                          hx::StatBitArray* sentMask) const;
    // Positions not carried keep their DCT tiles; with delta the received
    // coefficients are added to the tiles held (a new tile starts at zero).
    bool DeserializeDctLayer(const hx::Region& region, bool delta, hx::mem::MemoryAtomList& codes,
                             hx::mem::MemoryAtomList& data, hx::BitArray& received);
    // As the stream form; a tile whose position holds a DCT tile in
    // reference is written as the differences to it, counted into the two
    // statistics (DctTile::DeltaTo). -1 when either bitmap has no
    // DCT grid.
    int SerializeIncrementalDctLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data,
                                     const LayeredBitmapEx& reference, const hx::Region& region, int* changed,
                                     int* unchanged, hx::StatBitArray* tileMask, bool consume,
                                     const hx::StatBitArray* blockMask, hx::StatBitArray* sentMask) const;
    // The recorder's form: one JPEG image of the whole rectangle (complete
    // with tables, or abbreviated), units without a DCT tile or outside the
    // mask all zero. The number of DCT tiles used; 0 without a DCT grid, -1
    // when no image was written.
    int SerializeDctLayer(bool withTables, hx::mem::MemoryAtomList& out, const hx::Rect& rect,
                          const hx::BitArray* mask) const;
    // Gives every true-colour tile of rect a DCT tile of its pixels; false
    // without a true-colour grid or when the coder failed.
    bool TranscodeTrueColor2Jpeg(const hx::Rect& rect, bool unused);
    // Gives every DCT tile of rect a true-colour tile of its pixels; false
    // without a DCT grid or when the coder failed.
    bool TranscodeJpeg2TrueColor(const hx::Rect& rect, bool unused);

    static bool ValidLayer(int layer) { return layer >= 0 && layer < kLayers; }

private:
    // Calls visit(x, y, tile) for each palette tile that a move of update
    // re-coloured or that fresh marks.
    template <class Visit>
    void ForEachMovedTile(const PaletteUpdate& update, const hx::BitArray* fresh, Visit visit) const;
    using Slots = std::unique_ptr<MicroTile*[]>;

    Slots& Grid(int layer) { return mGrids[static_cast<size_t>(layer)]; }
    const Slots& Grid(int layer) const { return mGrids[static_cast<size_t>(layer)]; }
    size_t Index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(mWidth) + static_cast<size_t>(x); }
    bool Inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < mWidth && y < mHeight; }
    // The tile at any position; none outside the grid.
    const MicroTile* GetTileAt(int64_t x, int64_t y, int layer) const
    {
        return Inside(x, y) && Grid(layer) ? Grid(layer)[Index(static_cast<int>(x), static_cast<int>(y))] : nullptr;
    }
    MicroTile* GetTileAt(int64_t x, int64_t y, int layer)
    {
        return const_cast<MicroTile*>(std::as_const(*this).GetTileAt(x, y, layer));
    }
    // rect within (0, 0, width, height); may be empty.
    hx::Rect ClipToGrid(const hx::Rect& rect) const;
    // A size of 0 to kMaxGridSide tiles each way; logs any other.
    static bool AcceptSize(const hx::Point& size);
    // Deletes a grid's tiles, last slot first.
    void DeleteTiles(int layer);
    void Rebuild(int layer, const hx::Point& size);
    void SetSize(const hx::Point& size);
    // Grows the grid for rect (in source) moved by offset; the part of rect,
    // clipped to the source, that the grid then takes, or an empty rectangle.
    hx::Rect Movable(const hx::Point& offset, const LayeredBitmapEx& source, const hx::Rect& rect);
    // Update with this bitmap as its own source.
    void MoveWithin(const hx::Point& offset, const hx::Region& region, int first, int end, const hx::BitArray& mask);
    void MoveRect(const hx::Point& offset, LayeredBitmapEx& source, const hx::Rect& rect, int first, int end,
                  const hx::BitArray& mask);
    // Moves count slots of the layer from source's grid at from into this
    // bitmap's at to; marked (when given) says which.
    void MoveRun(LayeredBitmapEx& source, int layer, const hx::Point& from, const hx::Point& to, size_t count,
                 const uint8_t* marked);

    // The tile streams' common steps.
    struct ReceivedTile {
        hx::Point at;
        TilePtr tile;       // none: the position's tile is deleted
        int rewritten = 0;  // positions along the row from at whose tiles took the data in place
    };
    // The tile at a position when the masks let it be carried.
    const MicroTile* Selected(int layer, int64_t x, int64_t y, const hx::StatBitArray* tileMask,
                              const hx::StatBitArray* blockMask) const;
    // The tiles of the region that the writer carries, in visiting order,
    // and their positions (when carried is given), with their presence
    // codes; false when they do not fit the codes.
    bool SelectTiles(int layer, const hx::Region& region, const hx::StatBitArray* tileMask,
                     const hx::StatBitArray* blockMask, hx::mem::MemoryAtomList& codes,
                     std::vector<hx::Point>* carried, std::vector<const MicroTile*>& tiles) const;
    static void MarkSent(const std::vector<hx::Point>& carried, hx::StatBitArray* tileMask, bool consume,
                         hx::StatBitArray* sentMask);
    // A region that fits the largest grid; logs any other.
    static bool AcceptRegion(const hx::Region& region);
    // The positions of the region inside the grid.
    size_t PositionsInGrid(const hx::Region& region) const;
    // The tiles that the palette layer's read decoded aside go into the
    // tiles of the same kind at their positions, or into new ones.
    void TakePaletteLayer(PaletteLayerAside& aside, std::vector<ReceivedTile>& tiles);
    // Stores what a reader took, grown for the region, and marks it.
    void StoreReceived(int layer, const hx::Region& region, std::vector<ReceivedTile>& tiles, hx::BitArray& received);

    int WriteDctLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data, const hx::Region& region,
                      const LayeredBitmapEx* reference, int* changed, int* unchanged, hx::StatBitArray* tileMask,
                      bool consume, const hx::StatBitArray* blockMask, hx::StatBitArray* sentMask) const;
    // The positions of each rectangle up to its last selected DCT tile, with
    // their presence codes and the rectangles' counts.
    bool SelectDctTiles(const hx::Region& region, const hx::StatBitArray* tileMask,
                        const hx::StatBitArray* blockMask, hx::mem::MemoryAtomList& codes,
                        std::vector<uint32_t>& counts, std::vector<hx::Point>& carried) const;
    // The positions of the layer's tiles in rect, in visiting order.
    std::vector<hx::Point> TilesOf(const hx::Rect& rect, int layer) const;

    std::array<Slots, kLayers> mGrids;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    std::vector<uint32_t> mPalette;
    hx::smart_ptr::Ptr<SortedPixelClouds> mAdaptivePalette;
};

}  // namespace service_layer::bmp_processing
