#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "CompressState.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "ReaderWriterLockable.h"
#include "SmartPtr.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowBmpContentRMI.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/SortedPixelClouds.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"
#include "replication/SerialDomain.h"
#include "replication/SinkConnector.h"

namespace service_layer {

// The client layer of a bitmap content: the receiver of the three calls,
// the snapshot a new replica gets, and the sender of deltas.
//
// All bitmap contents of a domain compress their tile data into one deflate
// stream, compressor 0 of the domain's cache, one sync-flushed block per
// SetRegion; each call carries the stream position before its block, and a
// receiver accepts a block only at the position its decompressor 0 has
// reached (0 restarts it). The stream restarts when a sink joins, around
// every snapshot, when it is kMaxStreamAgeSeconds old at a delta, and when a
// connected sink lacks its history.
//
// A received call that fails a check is dropped whole with one log line;
// the pictures and the decompressor's position then stay as they were. One
// check is the tree's pixel budget (ReplicaBudget), which the grids of a
// replica's pictures count against from the cells the calls name.
//
// Threads: handlers and the snapshot run under the domain lock, on the
// thread that delivers or writes the domain's packages; SendDeltaBitmap runs
// on the capture thread and takes, in this order, the delta's read lock, the
// domain lock (after the true-colour tiles are transcoded, up to the end of
// the pass), then the write locks of the delta and the picture. The sink
// slots run under the domain lock, where the domain emits them.
template <class TS>
class WindowBmpContentClient : public WindowBmpContentRMI<TS> {
    using Base = WindowBmpContentRMI<TS>;
    using Self = WindowBmpContentClient;

public:
    using DeltaRect = bmp_processing::ClassifyTile::LayerResult;
    using PaletteUpdate = bmp_processing::PaletteUpdate;

    // The compressor the contents send on.
    static constexpr unsigned char kCompressorIndex = 0;
    static constexpr unsigned kCompressionLevel = 4;
    static constexpr long kMaxStreamAgeSeconds = 30;
    // A chunk: 40000 pixels in cells, cut in bands of kBandRows cell rows.
    static constexpr unsigned kChunkCells = 40000 / 256;
    static constexpr int kBandRows = 3;
    // What one cell's tile data may take in both layers, and what each
    // rectangle may add: far above what the coders write.
    static constexpr uint64_t kMaxBytesPerCell = 4096;

    explicit WindowBmpContentClient(sl::SerialDomain* domain)
        : Base(domain), mGridPixels(ReplicaBudget::ShareOf(domain, ReplicaBudget::kPixels))
    {
        sl::SerialDomain* d = this->GetDomain();
        if (!d) {
            return;
        }
        // The domain emits its sink signals under its lock: that lock comes
        // first, and holding it over the walk and the connections lets no
        // sink come or go unnoticed in between.
        hx::threading::BasicLock guard(d->GetDomainLock());
        for (sl::SinkConnector* sink : d->mSinks) {
            OnAddedSinkConnector(sink);
        }
        d->mSinkAddedEvent.connect(this, &Self::OnAddedSinkConnector);
        d->mSinkRemovedEvent.connect(this, &Self::OnRemovedSinkConnector);
    }

    // No slot runs once the connections are gone: they end under the lock
    // the domain emits under.
    ~WindowBmpContentClient() override
    {
        sl::SerialDomain* d = this->GetDomain();
        hx::threading::BasicLock guard(d ? d->GetDomainLock() : nullptr);
        this->disconnect_all();
    }

    // The snapshot: the calls, then the whole palette and, when the picture
    // has palette or JPEG tiles, one SetRegion of the whole grid on a fresh
    // stream. The caller holds the domain lock; the sends leave after the
    // package being written.
    void Serialize(sl::SerialScatterGather& package) const override
    {
        this->WriteCalls(package);
        if (package.mError != hx::NoError) {
            return;
        }
        const_cast<Self*>(this)->SerializeNonConst();
    }

    // Restarts the stream when it is maxAgeSeconds old or more, or when a
    // connected sink lacks its history; true when the stream is fresh.
    bool TrimCompressor(hx::CompressState& state, long maxAgeSeconds) const
    {
        const hx::BitArray sinks = ConnectedSinks();
        if (state.GetMode() == hx::CompressState::Compressing &&
            hx::CompressState::Now() - state.StartTime() < maxAgeSeconds) {
            if (state.GetStreamPosition() != 0) {
                if (state.HasSufficientState(sinks)) {
                    state.UpdateConnectedClients(sinks);
                    return false;
                }
                state.InitializeCompressionStates(kCompressionLevel);
            }
            state.UpdateConnectedClients(sinks);
            return true;
        }
        state.InitializeCompressionStates(kCompressionLevel);
        return true;
    }

    void OnAddedSinkConnector(sl::SinkConnector*)
    {
        if (hx::CompressState* state = Compressor()) {
            TrimCompressor(*state, 0);
        }
    }
    // The departed sink no longer holds the stream.
    void OnRemovedSinkConnector(sl::SinkConnector*)
    {
        if (hx::CompressState* state = Compressor()) {
            state->UpdateConnectedClients(ConnectedSinks());
        }
    }

    void HandleRpcSetRegion(unsigned char& compressorIndex, unsigned int& streamPosition, hx::Region& paletteRegion,
                            hx::Region& dctRegion, hx::mem::MemoryAtomList& paletteCodes, bool& incrementalDct,
                            hx::mem::MemoryAtomList& dctCodes, unsigned int& tileDataSize,
                            hx::mem::MemoryAtomList& tileData)
    {
        if (!AcceptRegions(paletteRegion, dctRegion, tileDataSize) || !TakeGridPixels(paletteRegion, dctRegion)) {
            return;
        }
        CompressorCache* cache = this->GetCache();
        hx::CompressState* state = cache ? cache->GetDecompressor(compressorIndex) : nullptr;
        if (!state) {
            return;
        }
        if (streamPosition == 0) {
            state->InitializeDecompressionStates();
        }
        const uint32_t local = state->GetStreamPosition();
        if (local != streamPosition) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "had an illegal compressor state, local state is: " << local
                                      << ", remote it is: " << streamPosition << " (" << hx::sl_DataContentError
                                      << ")";
            return;
        }
        hx::mem::MemoryAtomList data(tileData);
        if (const int result = state->DeCompress(data, tileDataSize)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "had an error while decompressing...: " << result
                                      << ", after " << streamPosition << " bytes (" << hx::sl_DataContentError
                                      << ")";
            return;
        }
        const hx::Region cells = paletteRegion.Union(dctRegion);
        const hx::Rect box = cells.GetRgnBox();
        hx::BitArray marked;
        marked.Resize(hx::Point(std::max(box.right, 0), std::max(box.bottom, 0)), false, nullptr);
        this->mDeltaBitmap.acquire_write();
        if (Decode(paletteRegion, dctRegion, paletteCodes, incrementalDct, dctCodes, data, marked)) {
            this->mContentBitmap.acquire_write();
            this->Top().UpdateBitmapWithDelta(bmp_processing::PALETTE_LAYER, bmp_processing::REFERENCE_LAYER, cells,
                                              marked, nullptr, true);
            this->ClearLazyDeleteCache();
            this->mContentBitmap.release();
        }
        this->mDeltaBitmap.release();
    }

    // Both bitmaps keep the same palette. The locks in the order of every
    // other user of both: the delta's first.
    void HandleRpcUpdatePalette(PaletteUpdate& update)
    {
        this->mDeltaBitmap.acquire_write();
        this->mContentBitmap.acquire_write();
        if (this->mContentBitmap.UpdatePalette(update) == hx::NoError) {
            this->mDeltaBitmap.UpdatePalette(update);
        }
        this->mContentBitmap.release();
        this->mDeltaBitmap.release();
    }

    // Sends the classified change that deltaRects (this content's mDeltaRects)
    // and the delta bitmap hold: the palette's update, LockOutput(true) when
    // lockOutput, one SetRegion per chunk, LockOutput(false); then merges the
    // sent tiles into the picture. The bytes put into the SetRegion calls.
    int SendDeltaBitmap(DeltaRect* deltaRects, bool lockOutput)
    {
        hx::threading::ReaderLock deltaRead(this->mDeltaBitmap);
        hx::Region changed;
        for (int layer = 0; layer < 4; ++layer) {
            if (deltaRects[layer].second != 0) {
                changed.AddRect(deltaRects[layer].first);
            }
        }
        if (changed.IsEmpty()) {
            return 0;
        }
        const hx::Region whole = changed;
        if (deltaRects[bmp_processing::TRUE_COLOR_LAYER].second != 0) {
            hx::threading::UpgradeReaderLock write(this->mDeltaBitmap);
            this->mDeltaBitmap.TranscodeTrueColor2Jpeg(deltaRects[bmp_processing::TRUE_COLOR_LAYER].first, false);
            deltaRects[bmp_processing::DCT_LAYER] = deltaRects[bmp_processing::TRUE_COLOR_LAYER];
        }
        // From the palette's update to the merge under the domain lock: a sink
        // that joins, and the snapshot written for it, never fall inside a
        // pass, which would give it chunks of a change whose start and
        // palette it never saw, and the snapshot shares the pass's streams.
        hx::threading::BasicLock guard(this->GetDomainLock());
        const PaletteUpdate& pending = this->mDeltaBitmap.GetAdaptivePalette()->mPaletteUpdate;
        if (deltaRects[bmp_processing::PALETTE_LAYER].second != 0 && !pending.empty()) {
            this->mRpcUpdatePalette.Update(-1, pending);
        }
        hx::StatBitArray sent;
        sent.Resize(this->mDeltaBitmap.GetSize());
        if (lockOutput) {
            this->mRpcLockOutput.Update(-1, true);
        }
        int result = 0;
        Chunks chunks;
        while (!changed.IsEmpty()) {
            hx::Rectlist list;
            changed.GetAreaAsRegionData(kChunkCells, kBandRows, list);
            const hx::Region chunk(list);
            changed.AssignSubtract(chunk);
            if (SerializeChunk(chunk.GetRgnBox(), deltaRects, sent, chunks)) {
                result += SendChunk(chunks, pending.empty() ? 0 : 1);
            }
        }
        if (lockOutput) {
            this->mRpcLockOutput.Update(-1, false);
        }
        for (int layer = 0; layer < 4; ++layer) {
            deltaRects[layer].second = 0;
        }
        // The delta's write lock before the picture's, as the classifier and
        // the receiver take them.
        this->mDeltaBitmap.acquire_write();
        this->mContentBitmap.acquire_write();
        this->Top().UpdateBitmapWithDelta(bmp_processing::PALETTE_LAYER, bmp_processing::NO_LAYER, whole,
                                          sent.Bits(), &pending, false);
        // A run that merged entries to find room may have taken the tiles it
        // made as far as the others.
        const bool madeRoom = this->mDeltaBitmap.GetAdaptivePalette()->mMadeRoom;
        mDrifted.AssignUnion(this->mContentBitmap.TilesMovedBeyond(
            pending, madeRoom ? &sent.Bits() : nullptr, bmp_processing::SortedPixelClouds::kMergeDistance));
        NoteLossyTiles(whole, sent.Bits());
        this->mContentBitmap.release();
        this->mDeltaBitmap.release();
        return result;
    }

    // Tiles that show a JPEG part pass through three stages: coded since the
    // last age step, coded before it, and still (coded before the step
    // before that, and unchanged since). A tile sent again leaves them; one
    // sent again with a JPEG part starts over, but for a still tile sent
    // again losslessly, which stays as it came out. The sending thread's.
    void AgeLossyTiles()
    {
        mLossyStill.AssignUnion(mLossyAged);
        mLossyAged = mLossyRecent;
        mLossyRecent.Clear();
    }
    bool HasAgingLossyTiles() const { return !mLossyRecent.IsEmpty() || !mLossyAged.IsEmpty(); }
    bool HasStillLossyTiles() const { return !mLossyStill.IsEmpty(); }
    // Up to most of the still tiles, top rows first, that a palette of 16
    // colours can show exactly, as TakeDriftedTiles gives them; the others
    // stay as they are and leave the still tiles. Null when none is left.
    std::unique_ptr<hx::Bitmap> TakeStillTiles(uint32_t most, hx::Region& region, hx::Point& origin)
    {
        mRefining.Clear();
        hx::Rectlist tiles;
        mLossyStill.GetRegionData(tiles, true, true, 0);
        hx::Region looked;
        hx::Region cells;
        uint32_t taken = 0;
        this->mContentBitmap.acquire_read();
        for (const hx::Rect& r : tiles) {
            for (int32_t y = r.top; y < r.bottom && taken < most; ++y) {
                int32_t x = r.left;
                for (; x < r.right && taken < most; ++x) {
                    const auto* reference = static_cast<const bmp_processing::ReferenceTile*>(
                        this->mContentBitmap.GetTile(hx::Point(x, y), bmp_processing::REFERENCE_LAYER));
                    if (reference && bmp_processing::ClassifyTile::HasFewColours(reference->Colours(), 16)) {
                        cells.AddRect(hx::Rect(x, y, x + 1, y + 1));
                        ++taken;
                    }
                }
                looked.AddRect(hx::Rect(r.left, y, x, y + 1));
            }
        }
        this->mContentBitmap.release();
        mLossyStill.AssignSubtract(looked);
        mRefining = cells;
        return TakeTiles(cells, region, origin);
    }

    // Whether a merge of the palette took tiles further than its merge
    // distance from what they show.
    bool HasDriftedTiles() const { return !mDrifted.IsEmpty(); }
    // The colours that the drifted tiles were classified from, in a bitmap
    // of their bounding box whose pixel (0, 0) is the picture's origin, and
    // in region where they lie (in that bitmap's pixels); their references
    // go, so that the classifier takes them for changed and sends them
    // again. Null when no tile drifted.
    std::unique_ptr<hx::Bitmap> TakeDriftedTiles(hx::Region& region, hx::Point& origin)
    {
        const hx::Region drifted = mDrifted;
        mDrifted.Clear();
        return TakeTiles(drifted, region, origin);
    }

    // One entry per layer (palette, true colour, JPEG, reference): the
    // rectangle of changed cells and their number. The classifier fills
    // entries 0 and 1; SendDeltaBitmap consumes them.
    std::array<DeltaRect, 4> mDeltaRects{};
    // Tiles (in tiles) that a palette merge took too far, until they are
    // taken to be sent again; the sending thread's alone.
    hx::Region mDrifted;
    // One outgoing SetRegion's streams; empty between calls.
    mutable hx::mem::MemoryAtomList mPaletteStream;
    mutable hx::mem::MemoryAtomList mDctStream;
    mutable hx::mem::MemoryAtomList mTileStream;

private:
    // The colours that the tiles of cells were classified from, as
    // TakeDriftedTiles gives them; their references go.
    std::unique_ptr<hx::Bitmap> TakeTiles(const hx::Region& cells, hx::Region& region, hx::Point& origin)
    {
        region.Clear();
        if (cells.IsEmpty()) {
            return nullptr;
        }
        const hx::Rect box = cells.GetRgnBox();
        origin = hx::Point(16 * box.left, 16 * box.top);
        auto colours = std::make_unique<hx::Bitmap>(16 * box.Width(), 16 * box.Height(), false);
        hx::Rectlist tiles;
        cells.GetRegionData(tiles, true, true, 0);
        this->mContentBitmap.acquire_write();
        for (const hx::Rect& r : tiles) {
            for (int32_t y = r.top; y < r.bottom; ++y) {
                for (int32_t x = r.left; x < r.right; ++x) {
                    const auto* reference = static_cast<const bmp_processing::ReferenceTile*>(
                        this->mContentBitmap.GetTile(hx::Point(x, y), bmp_processing::REFERENCE_LAYER));
                    if (!reference) {
                        continue;
                    }
                    const hx::Point at(16 * (x - box.left), 16 * (y - box.top));
                    for (int row = 0; row < 16; ++row) {
                        uint32_t* pixels = colours->Pixels() + static_cast<size_t>(at.y + row) * colours->Stride() + at.x;
                        for (int column = 0; column < 16; ++column) {
                            pixels[column] = reference->GetColour(column, row);
                        }
                    }
                    this->mContentBitmap.SetTile(hx::Point(x, y), bmp_processing::REFERENCE_LAYER, nullptr);
                    region.AddRect(hx::Rect(at.x, at.y, at.x + 16, at.y + 16));
                }
            }
        }
        this->mContentBitmap.release();
        return colours;
    }

    // The cells of whole that sent marks leave the lossy stages; those that
    // now show a JPEG part start them, but for the tiles a lossless send
    // took. The caller holds the picture.
    void NoteLossyTiles(const hx::Region& whole, const hx::BitArray& sent)
    {
        hx::Rectlist list;
        whole.GetRegionData(list, true, true, 0);
        hx::Region sentCells;
        hx::Region lossy;
        for (const hx::Rect& r : list) {
            for (int32_t y = r.top; y < r.bottom && y < sent.height(); ++y) {
                // Runs of a row, one rectangle each.
                int32_t runStart[2] = {-1, -1};
                const auto close = [&](int kind, int32_t end) {
                    if (runStart[kind] >= 0) {
                        (kind == 0 ? sentCells : lossy).AddRect(hx::Rect(runStart[kind], y, end, y + 1));
                        runStart[kind] = -1;
                    }
                };
                const int32_t right = std::min(r.right, sent.width());
                for (int32_t x = r.left; x < right; ++x) {
                    const bool isSent = sent.Test(x, y);
                    const bool isLossy =
                        isSent && this->mContentBitmap.GetTile(hx::Point(x, y), bmp_processing::DCT_LAYER);
                    if (isSent && runStart[0] < 0) {
                        runStart[0] = x;
                    } else if (!isSent) {
                        close(0, x);
                    }
                    if (isLossy && runStart[1] < 0) {
                        runStart[1] = x;
                    } else if (!isLossy) {
                        close(1, x);
                    }
                }
                close(0, right);
                close(1, right);
            }
        }
        for (hx::Region* stage : {&mLossyRecent, &mLossyAged, &mLossyStill}) {
            stage->AssignSubtract(sentCells);
        }
        lossy.AssignSubtract(mRefining);
        mRefining.Clear();
        mLossyRecent.AssignUnion(lossy);
    }

    // The lossy stages, in tiles, and the still tiles being sent again.
    hx::Region mLossyRecent;
    hx::Region mLossyAged;
    hx::Region mLossyStill;
    hx::Region mRefining;

    // The regions of the chunks sent so far; each keeps its last value.
    struct Chunks {
        hx::Region palette;
        hx::Region dct;
    };

    hx::CompressState* Compressor() const
    {
        CompressorCache* cache = this->GetCache();
        return cache ? cache->GetCompressor(kCompressorIndex) : nullptr;
    }

    hx::BitArray ConnectedSinks() const
    {
        sl::SerialDomain* domain = this->GetDomain();
        return domain ? domain->mSinkMask.Bits() : hx::BitArray();
    }

    void Refuse(const char* why, hx::ErrorID error = hx::sl_DataContentError) const
    {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "SetRegion refused: " << why << " (" << error << ")";
    }

    // The cells both grids reach once the regions are in, as pixels of the
    // tree's budget, before anything is inflated; false, logged, when the
    // budget has no room for them.
    bool TakeGridPixels(const hx::Region& paletteRegion, const hx::Region& dctRegion)
    {
        const hx::Rect box = paletteRegion.Union(dctRegion).GetRgnBox();
        const hx::Point picture = this->mContentBitmap.GetSize();
        const hx::Point delta = this->mDeltaBitmap.GetSize();
        const auto width = static_cast<uint64_t>(std::max({box.right, picture.x, delta.x, 0}));
        const auto height = static_cast<uint64_t>(std::max({box.bottom, picture.y, delta.y, 0}));
        const uint64_t pixels = width * height * kCellPixels;
        if (pixels <= mGridPixels.Held() || mGridPixels.Resize(pixels)) {
            return true;
        }
        Refuse("its cells are beyond the tree's pixel budget", hx::sl_InsufficientRessources);
        return false;
    }

    static constexpr uint64_t kCellPixels = 16 * 16;
    // The grids' pixels in the tree's budget.
    ReplicaBudget::Share mGridPixels;

    static bool InGrid(const hx::Region& region)
    {
        if (region.IsEmpty()) {
            return true;
        }
        const hx::Rect box = region.GetRgnBox();
        const int32_t side = bmp_processing::LayeredBitmapEx::kMaxGridSide;
        return box.left >= 0 && box.top >= 0 && box.right <= side && box.bottom <= side;
    }

    // Before anything is inflated: regions inside the largest grid, and no
    // more tile data than their cells can carry.
    bool AcceptRegions(const hx::Region& paletteRegion, const hx::Region& dctRegion, uint32_t tileDataSize) const
    {
        if (!InGrid(paletteRegion) || !InGrid(dctRegion)) {
            Refuse("a region outside the largest grid");
            return false;
        }
        const uint64_t pieces = uint64_t{paletteRegion.Area()} + dctRegion.Area() + paletteRegion.NumRects() +
                                dctRegion.NumRects() + 1;
        if (tileDataSize > pieces * kMaxBytesPerCell) {
            Refuse("more tile data than the regions' cells can carry");
            return false;
        }
        return true;
    }

    // Reads both layers into the delta; a layer without presence codes reads
    // nothing. On a failure the tiles read are taken out again and the
    // delta's marked cells are empty as before. The caller holds the delta
    // for writing.
    bool Decode(const hx::Region& paletteRegion, const hx::Region& dctRegion, hx::mem::MemoryAtomList& paletteCodes,
                bool incrementalDct, hx::mem::MemoryAtomList& dctCodes, hx::mem::MemoryAtomList& data,
                hx::BitArray& marked)
    {
        bmp_processing::LayeredBitmapEx& delta = this->mDeltaBitmap;
        const bool palette = paletteCodes.size() != 0;
        if (palette && !delta.Deserialize(bmp_processing::PALETTE_LAYER, paletteRegion, false, paletteCodes, data,
                                          marked)) {
            Refuse("the palette layer does not decode");
            return false;
        }
        if (dctCodes.size() != 0 &&
            !delta.Deserialize(bmp_processing::DCT_LAYER, dctRegion, incrementalDct, dctCodes, data, marked)) {
            if (palette) {
                Discard(paletteRegion, marked);
            }
            Refuse("the JPEG layer does not decode");
            return false;
        }
        return true;
    }

    // Empties the delta's cells of region that marked sets, in the layers a
    // merge moves.
    void Discard(const hx::Region& region, const hx::BitArray& marked)
    {
        hx::Rectlist list;
        region.GetRegionData(list, true, true, 0);
        for (const hx::Rect& r : list) {
            for (int32_t y = r.top; y < r.bottom; ++y) {
                for (int32_t x = r.left; x < r.right; ++x) {
                    if (x < marked.width() && y < marked.height() && marked.Test(x, y)) {
                        for (int layer = 0; layer < bmp_processing::REFERENCE_LAYER; ++layer) {
                            this->mDeltaBitmap.SetTile(hx::Point(x, y), layer, nullptr);
                        }
                    }
                }
            }
        }
    }

    // Writes the delta's tiles of layers 0 and 2 within the chunk's box into
    // the streams, marking them sent, and moves each entry's top below what
    // was written. False when neither layer has cells there.
    bool SerializeChunk(const hx::Rect& box, DeltaRect* deltaRects, hx::StatBitArray& sent, Chunks& chunks)
    {
        bool any = false;
        for (const int layer : {bmp_processing::PALETTE_LAYER, bmp_processing::DCT_LAYER}) {
            hx::Rect& entry = deltaRects[layer].first;
            const hx::Rect part = entry.Intersection(box);
            if (part.IsEmpty()) {
                continue;
            }
            hx::Region& region = layer == bmp_processing::PALETTE_LAYER ? chunks.palette : chunks.dct;
            region.Reset(part);
            hx::mem::MemoryAtomList& codes = layer == bmp_processing::PALETTE_LAYER ? mPaletteStream : mDctStream;
            this->mDeltaBitmap.Serialize(codes, mTileStream, layer, region, nullptr, false, nullptr, &sent);
            entry.top = part.bottom;
            any = true;
        }
        return any;
    }

    // Compresses the tile stream on the domain's stream and sends the chunk;
    // the caller holds the domain lock, so that no other content's block
    // comes in between. A block that does not compress is not sent, and the
    // stream restarts before the next. The bytes sent.
    int SendChunk(const Chunks& chunks, int paletteByte)
    {
        int bytes = 0;
        if (hx::CompressState* state = Compressor()) {
            TrimCompressor(*state, kMaxStreamAgeSeconds);
            const uint32_t position = state->GetStreamPosition();
            const uint32_t size = mTileStream.size();
            state->UpdateConnectedClients(ConnectedSinks());
            if (const int error = state->Compress(mTileStream)) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "tile data of " << size
                                          << " bytes did not compress, the stream restarts: " << error;
                state->ReleaseCompressionStates();
            } else {
                bytes = static_cast<int>(mPaletteStream.size() + mDctStream.size() + mTileStream.size()) +
                        paletteByte;
                this->mRpcSetRegion.Update(-1, kCompressorIndex, position, chunks.palette, chunks.dct,
                                           mPaletteStream, false, mDctStream, size, mTileStream);
            }
        }
        ClearStreams();
        return bytes;
    }

    void ClearStreams() const
    {
        mPaletteStream.clear();
        mDctStream.clear();
        mTileStream.clear();
    }

    void SerializeNonConst()
    {
        hx::threading::ReaderLock read(this->mContentBitmap);
        PaletteUpdate palette;
        this->mContentBitmap.GetCurrentPalette(palette);
        this->mRpcUpdatePalette.Update(-1, palette);
        const hx::Point size = this->mContentBitmap.GetSize();
        const hx::Region grid(hx::Rect(0, 0, size.x, size.y));
        for (const int layer : {bmp_processing::PALETTE_LAYER, bmp_processing::DCT_LAYER}) {
            if (this->mContentBitmap.HasGrid(layer)) {
                hx::mem::MemoryAtomList& codes =
                    layer == bmp_processing::PALETTE_LAYER ? mPaletteStream : mDctStream;
                this->mContentBitmap.Serialize(codes, mTileStream, layer, grid, nullptr, false, nullptr, nullptr);
            }
        }
        hx::CompressState* state = Compressor();
        if (state && (mPaletteStream.size() != 0 || mDctStream.size() != 0)) {
            TrimCompressor(*state, 0);
            const uint32_t position = state->GetStreamPosition();
            const uint32_t length = mTileStream.size();
            state->UpdateConnectedClients(ConnectedSinks());
            if (const int error = state->Compress(mTileStream)) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "snapshot tile data of " << length
                                          << " bytes did not compress: " << error;
            } else {
                this->mRpcSetRegion.Update(-1, kCompressorIndex, position, grid, grid, mPaletteStream, false,
                                           mDctStream, length, mTileStream);
            }
            TrimCompressor(*state, 0);
        }
        ClearStreams();
    }
};

}  // namespace service_layer
