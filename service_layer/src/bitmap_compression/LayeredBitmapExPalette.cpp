// The palette of a layered bitmap: the adaptive palette of the sending side
// and the updates that carry its changes to every copy of the bitmap.
#include "FullLog.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/PaletteMarkers.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "bitmap_compression/PixelCloud.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/SortedPixelClouds.h"
#include "bitmap_compression/TilePixels.h"
#include "graphic/ColorFilter.h"

namespace service_layer::bmp_processing {

namespace {

// Palette-layer tiles, which are all palette kinds, from the last grid slot
// to the first.
template <class Visit>
void ForEachPaletteTile(MicroTile* const* slots, size_t count, Visit visit)
{
    for (size_t i = count; i-- > 0;) {
        if (slots[i]) {
            visit(*static_cast<PaletteBasedTile*>(slots[i]));
        }
    }
}

bool NamesOnlyEntries(const PaletteUpdate& update)
{
    const auto inPalette = [](uint32_t index) { return index < static_cast<uint32_t>(kPaletteSize); };
    for (const auto& entry : update.mSparseEntries) {
        if (!inPalette(entry.first)) {
            return false;
        }
    }
    for (const auto& entry : update.mDenseEntries) {
        if (!inPalette(entry.first)) {
            return false;
        }
    }
    for (const auto& [merged, surviving] : update.mMoves) {
        if (!inPalette(merged) || !inPalette(surviving)) {
            return false;
        }
    }
    return true;
}

}  // namespace

hx::smart_ptr::Ptr<SortedPixelClouds> LayeredBitmapEx::GetAdaptivePalette()
{
    if (!mAdaptivePalette) {
        mAdaptivePalette = new SortedPixelClouds(kAdaptivePaletteEntries);
        mAdaptivePalette->LimitReach(SortedPixelClouds::kMergeDistance);
    }
    return mAdaptivePalette;
}

hx::ErrorID LayeredBitmapEx::UpdatePalette(const PaletteUpdate& update)
{
    if (!NamesOnlyEntries(update)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "palette update names an entry beyond " << kPaletteSize - 1
                                  << " and was not applied";
        return hx::sl_DataContentError;
    }
    std::vector<uint32_t> remap(256, 0xFFFFFFFF);
    for (const auto& [merged, surviving] : update.mMoves) {
        mPalette[merged] = mPalette[surviving];
        remap[merged] = surviving;
    }
    for (const auto& [index, colour] : update.mSparseEntries) {
        mPalette[index] = colour;
    }
    for (const auto& [index, colour] : update.mDenseEntries) {
        mPalette[index] = colour;
    }
    if (HasGrid(PALETTE_LAYER) && (!update.mMoves.empty() || !update.mDenseEntries.empty())) {
        ForEachPaletteTile(Grid(PALETTE_LAYER).get(), Index(0, mHeight),
                           [&](PaletteBasedTile& tile) { tile.ExchangeColorTable(remap, mPalette); });
    }
    return hx::NoError;
}

void LayeredBitmapEx::GetCurrentPalette(PaletteUpdate& update) const
{
    for (uint32_t index = 0; index < mPalette.size(); ++index) {
        if (mPalette[index] != 0) {
            update.mDenseEntries.emplace(index, mPalette[index]);
        }
    }
}

int LayeredBitmapEx::SummarizePixels(PixelColorCount (&counts)[255]) const
{
    int pixels = 0;
    if (HasGrid(PALETTE_LAYER)) {
        ForEachPaletteTile(Grid(PALETTE_LAYER).get(), Index(0, mHeight),
                           [&](const PaletteBasedTile& tile) { pixels += tile.SummarizePixels(counts); });
    }
    return pixels;
}

namespace {

// Whether a palette-coded pixel of the tile lies further than distance from
// the colour the reference holds for it.
bool ShowsBeyond(const PaletteBasedTile& tile, const ReferenceTile& reference, uint32_t distance)
{
    uint32_t shown[tile_pixels::kPixels];
    tile.CopyOut(shown, tile_pixels::kSide, MicroTile::Mask::g_allSet, hx::ColorFilter());
    for (int n = 0; n < tile_pixels::kPixels; ++n) {
        if (shown[n] != kSeeThroughColor && ChannelDistance(shown[n], reference.GetColour(n & 15, n >> 4)) > distance) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The palette tiles, each with whether it is one that a move of update
// re-coloured (it uses an index onto which the update moves another, and
// after the moves a merged index reads as its survivor) or one fresh marks.
template <class Visit>
void LayeredBitmapEx::ForEachMovedTile(const PaletteUpdate& update, const hx::BitArray* fresh, Visit visit) const
{
    std::vector<bool> survivors(kPaletteSize, false);
    for (const auto& move : update.mMoves) {
        survivors[move.second] = true;
    }
    std::vector<uint32_t> table(kPaletteSize, kUnsetColor);
    for (int y = 0; y < mHeight; ++y) {
        for (int x = 0; x < mWidth; ++x) {
            const auto* tile = static_cast<const PaletteBasedTile*>(GetTileAt(x, y, PALETTE_LAYER));
            if (!tile) {
                continue;
            }
            std::fill(table.begin(), table.end(), kUnsetColor);
            tile->ExportColorTable(table);
            bool moved = fresh && x < fresh->width() && y < fresh->height() && fresh->Test(x, y);
            for (size_t i = 0; i < kSeeThroughIndex && !moved; ++i) {
                moved = survivors[i] && table[i] != kUnsetColor;
            }
            if (moved) {
                visit(x, y, *tile);
            }
        }
    }
}

hx::Region LayeredBitmapEx::TilesMovedBeyond(const PaletteUpdate& update, const hx::BitArray* fresh,
                                             uint32_t distance) const
{
    hx::Region tiles;
    if ((update.mMoves.empty() && !fresh) || !HasGrid(PALETTE_LAYER) || !HasGrid(REFERENCE_LAYER)) {
        return tiles;
    }
    // Tiles sent in this update took their colours from the palette as its
    // run left it.
    ForEachMovedTile(update, fresh, [&](int x, int y, const PaletteBasedTile& tile) {
        const auto* reference = static_cast<const ReferenceTile*>(GetTileAt(x, y, REFERENCE_LAYER));
        if (reference && ShowsBeyond(tile, *reference, distance)) {
            tiles.AddRect(hx::Rect(x, y, x + 1, y + 1));
        }
    });
    return tiles;
}

hx::Region LayeredBitmapEx::TilesOnMovedEntries(const PaletteUpdate& update) const
{
    hx::Region tiles;
    if (update.mMoves.empty() || !HasGrid(PALETTE_LAYER)) {
        return tiles;
    }
    ForEachMovedTile(update, nullptr,
                     [&](int x, int y, const PaletteBasedTile&) { tiles.AddRect(hx::Rect(x, y, x + 1, y + 1)); });
    return tiles;
}

}  // namespace service_layer::bmp_processing
