#pragma once

// The sending side of the tile codec for one screen, as the window contents
// use it: the classifier, a layered bitmap of the screen's tile grid, the
// tile masks and one domain's compressor at level 4. Shared by the codec
// output test and the screen codec benchmark, which times each step.

#include <memory>

#include "DomainTestSupport.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/CompressorCache.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing::test {

class CodecSender {
public:
    // What one frame sends.
    struct Streams {
        hx::mem::MemoryAtomList update;  // the adaptive palette's change
        hx::mem::MemoryAtomList paletteCodes;
        hx::mem::MemoryAtomList dctCodes;
        hx::mem::MemoryAtomList data;
        size_t Size() const { return update.size() + paletteCodes.size() + dctCodes.size() + data.size(); }
    };

    explicit CodecSender(const hx::Point& grid) : mGrid(grid), mAccess(&mDomain) { Restart(); }

    // A new bitmap, classifier and compression state, as for a new viewer.
    void Restart()
    {
        mBitmap = std::make_unique<LayeredBitmapEx>(mGrid);
        mClassifier = std::make_unique<ClassifyTile>();
        hx::CompressState& state = *mAccess.GetCache()->GetCompressor(0);
        state.ReleaseCompressionStates();
        state.InitializeCompressionStates(4);
    }

    ClassifyTile::Result Classify(const hx::Bitmap& frame, const hx::Rect& changed)
    {
        ClassifyTile::Result result;
        const hx::Point origin(changed.left, changed.top);
        mClassifier->AnalyzeRects(*mBitmap, result, mMasks, origin, origin, hx::Region(changed), frame, *mBitmap, 0);
        return result;
    }

    // The palette update and the streams of the tiles the result made; the
    // true-colour tiles are transcoded to JPEG first. False when that fails.
    bool Write(const ClassifyTile::Result& result, Streams& out)
    {
        mBitmap->GetAdaptivePalette()->mPaletteUpdate.Serialize(out.update);
        if (result[0].second > 0) {
            hx::StatBitArray mask = MaskOf(0);
            mBitmap->SerializePaletteLayer(out.paletteCodes, out.data, hx::Region(result[0].first), &mask, false,
                                           nullptr, nullptr);
        }
        if (result[1].second > 0) {
            if (!mBitmap->TranscodeTrueColor2Jpeg(result[1].first, false)) {
                return false;
            }
            hx::StatBitArray mask = MaskOf(1);
            mBitmap->SerializeDctLayer(out.dctCodes, out.data, hx::Region(result[1].first), &mask, false, nullptr,
                                       nullptr);
        }
        return true;
    }

    void Compress(hx::mem::MemoryAtomList& data)
    {
        if (data.size() > 0) {
            mAccess.GetCache()->GetCompressor(0)->Compress(data);
        }
    }

    ClassifyTile& Classifier() { return *mClassifier; }
    // The tiles made in the last frame, palette layer first.
    const hx::BitArray& Mask(int layer) const { return mMasks[layer]; }

private:
    hx::StatBitArray MaskOf(int layer) const
    {
        hx::StatBitArray mask;
        mask.Resize(mBitmap->GetSize());
        mask.AssignUnion(0, mMasks[layer], 0, mBitmap->GetSize().y);
        return mask;
    }

    hx::Point mGrid;
    service_layer::test::BareDomain mDomain;
    CompressorCacheAccess mAccess;
    std::unique_ptr<LayeredBitmapEx> mBitmap;
    std::unique_ptr<ClassifyTile> mClassifier;
    hx::BitArray mMasks[2];
};

}  // namespace service_layer::bmp_processing::test
