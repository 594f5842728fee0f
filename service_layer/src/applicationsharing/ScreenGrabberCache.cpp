#include "ScreenGrabberCache.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "capture/DisplayDescription.h"
#include "FullLog.h"
#include "graphic/BitmapFileHeader.h"
#include "graphic/Int32.h"
#include "graphic/PixelColours.h"

namespace service_layer {

namespace {

hx::Point Shift(const hx::Point& p, const hx::Point& by)
{
    return hx::Point(hx::Saturate32(int64_t{p.x} + by.x), hx::Saturate32(int64_t{p.y} + by.y));
}

hx::Point Negated(const hx::Point& p)
{
    return hx::Point(hx::Saturate32(-int64_t{p.x}), hx::Saturate32(-int64_t{p.y}));
}

const uint32_t* Row(const hx::Bitmap& bitmap, int64_t y)
{
    return bitmap.Pixels() + static_cast<size_t>(y) * static_cast<size_t>(bitmap.Width());
}

uint32_t* Row(hx::Bitmap& bitmap, int64_t y)
{
    return bitmap.Pixels() + static_cast<size_t>(y) * static_cast<size_t>(bitmap.Width());
}

bool FitsAScreen(const hx::Rect& box)
{
    return box.Width() <= hx::kMaxDimension && box.Height() <= hx::kMaxDimension;
}

void WriteCounter(std::ostream& os, const char* label, const hx::time::StopWatchCounter& counter)
{
    // A counter that never ran has no mean: it prints 0.
    const float perCall = counter.runs ? static_cast<float>(counter.total) / static_cast<float>(counter.runs) : 0.0f;
    std::string padded(label);
    padded.resize(std::max<size_t>(padded.size(), 17), ' ');
    os << padded << "\t\t" << counter.runs << "Duration " << counter.total << " Duration/Call " << perCall << "\n";
}

}  // namespace

ScreenGrabberCache::ScreenGrabberCache() = default;

ScreenGrabberCache::~ScreenGrabberCache() = default;

void ScreenGrabberCache::Init()
{
    hx::threading::BasicLock<> lock(*this);
    if (!mInitialised) {
        ReInitialize();
    }
}

void ScreenGrabberCache::ReInitialize()
{
    hx::threading::BasicLock<> lock(*this);
    const DisplayDescription& displays = *DisplayDescription::GetDynamicSingletonPtr();
    displays.GetVirtualDisplayRgn(mVirtualDisplayRgn);
    const hx::Rect main = displays.GetMainDisplay();
    hx::Rect box = mVirtualDisplayRgn.GetRgnBox();
    if (!FitsAScreen(box)) {
        // The window server's layout would make a copy of any size; only the
        // main display is read, so the copy keeps to that.
        hx::FullLog(hx::LogError) << HX_LOG_POS << "displays spanning " << box.Width() << " x " << box.Height()
                                  << " pixels exceed a screen: the copy covers the main display only";
        box = FitsAScreen(main) ? main : hx::Rect();
        mVirtualDisplayRgn = hx::Region(box);
    }
    mOrigin = box.TopLeft();
    mScreenWidth = static_cast<uint32_t>(box.Width());
    mScreenHeight = static_cast<uint32_t>(box.Height());
    mReadable = main.Translate(Negated(mOrigin));

    const auto tileWidth = static_cast<uint32_t>(mTileSize.x);
    const auto tileHeight = static_cast<uint32_t>(mTileSize.y);
    mTileColumns = mScreenWidth / tileWidth;
    if (mScreenWidth % tileWidth) {
        ++mTileColumns;
        hx::FullLog(hx::LogError) << HX_LOG_POS << "X TileSize " << tileWidth
                                  << " is not a valid multiplicative of ScreenWidth " << mScreenWidth
                                  << " can lead to errors and poor performance";
    }
    mTileRows = mScreenHeight / tileHeight;
    if (mScreenHeight % tileHeight) {
        ++mTileRows;
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Y TileSize " << tileHeight
                                  << " is not a valid multiplicative of ScreenHeight " << mScreenHeight
                                  << " can lead to errors and poor performance";
    }
    mTiles.assign(size_t{mTileColumns} * mTileRows, TileInfo{});
    mLayout = ++mLastVersion;
    mVersions.assign(mTiles.size(), ++mLastVersion);

    const auto copyWidth = static_cast<int>(mTileColumns * tileWidth);
    const auto copyHeight = static_cast<int>(mTileRows * tileHeight);
    mLineBuffer = std::make_unique<hx::Bitmap>(static_cast<int>(mScreenWidth), 2, false, 0u);
    mCopySize = hx::Point(copyWidth, copyHeight);
    mCopy.reset();
    mScratch.reset();

    mHeldScreen = ScreenView();
    mPending.clear();
    for (uint32_t column = 0; column < mTileColumns; ++column) {
        for (uint32_t row = 0; row < mTileRows; ++row) {
            mPending.emplace_hint(mPending.end(), column, row);
        }
    }
    mInitialised = true;
}

hx::Bitmap& ScreenGrabberCache::Copy() const
{
    if (!mCopy) {
        mCopy = std::make_unique<hx::Bitmap>(mCopySize.x, mCopySize.y, false, 0u);
    }
    return *mCopy;
}

hx::Bitmap& ScreenGrabberCache::Scratch()
{
    if (!mScratch) {
        mScratch = std::make_unique<hx::Bitmap>(mCopySize.x, mCopySize.y, false, 0u);
    }
    return *mScratch;
}

size_t ScreenGrabberCache::PictureBytes() const
{
    const auto bytes = [](const std::unique_ptr<hx::Bitmap>& picture) {
        return picture ? static_cast<size_t>(picture->Width()) * static_cast<size_t>(picture->Height()) * 4 : 0;
    };
    return bytes(mCopy) + bytes(mScratch) + bytes(mLineBuffer);
}

void ScreenGrabberCache::OnChangedScreenSize()
{
    hx::threading::BasicLock<> lock(*this);
    if (mInitialised) {
        ReInitialize();
    }
}

void ScreenGrabberCache::SetTileSize(const hx::Point& size)
{
    hx::threading::BasicLock<> lock(*this);
    if (size.x < 1 || size.y < 1 || size.x > hx::kMaxDimension || size.y > hx::kMaxDimension) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "tile size " << size.x << " x " << size.y
                                  << " refused: each side must be 1 to " << hx::kMaxDimension;
        return;
    }
    mTileSize = size;
    mByTileWidth = hx::Divisor32(static_cast<uint32_t>(size.x));
    mByTileHeight = hx::Divisor32(static_cast<uint32_t>(size.y));
    if (mInitialised) {
        ReInitialize();
    }
}

hx::Rect ScreenGrabberCache::CopyTileRect(uint32_t column, uint32_t row) const
{
    const auto width = static_cast<uint32_t>(mTileSize.x);
    const auto height = static_cast<uint32_t>(mTileSize.y);
    return hx::Rect(static_cast<int32_t>(column * width), static_cast<int32_t>(row * height),
                    static_cast<int32_t>((column + 1) * width), static_cast<int32_t>((row + 1) * height));
}

hx::Rect ScreenGrabberCache::GetTileRect(unsigned int column, unsigned int row) const
{
    return CopyTileRect(column, row).Translate(mOrigin);
}

ScreenGrabberCache::TileRange ScreenGrabberCache::TilesUnder(const hx::Rect& box) const
{
    const int64_t left = std::max<int64_t>(int64_t{box.left} - mOrigin.x, 0);
    const int64_t top = std::max<int64_t>(int64_t{box.top} - mOrigin.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{box.right} - mOrigin.x, mScreenWidth);
    const int64_t bottom = std::min<int64_t>(int64_t{box.bottom} - mOrigin.y, mScreenHeight);
    if (left >= right || top >= bottom) {
        return TileRange{};
    }
    const int64_t width = mTileSize.x;
    const int64_t height = mTileSize.y;
    const auto firstColumn = static_cast<uint32_t>(mByTileWidth(left));
    const auto firstRow = static_cast<uint32_t>(mByTileHeight(top));
    return TileRange{firstColumn, static_cast<uint32_t>(mByTileWidth(right + width - 1) - firstColumn), firstRow,
                     static_cast<uint32_t>(mByTileHeight(bottom + height - 1) - firstRow)};
}

void ScreenGrabberCache::AddPending(TileInfo& tile, uint32_t column, uint32_t row)
{
    tile.mPending = true;
    mPending.emplace(column, row);
}

bool ScreenGrabberCache::ReadScreen(hx::Bitmap& target, const hx::Region& region)
{
    // Rectangle by rectangle: the bounding box of scattered tiles would read
    // most of the screen for a few tiles.
    const hx::BOX* boxes = region.Boxes();
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::Rect r(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2);
        if (mGrabber.GrabFromScreen(target, r.TopLeft(), r.Translate(mOrigin), 0) != hx::NoError) {
            return false;
        }
    }
    return true;
}

bool ScreenGrabberCache::ReadLines(uint32_t y, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t line = int64_t{y} + i;
        // The grabber reads nothing there, and the buffer must not keep an
        // earlier line.
        if (line < mReadable.top || line >= mReadable.bottom) {
            std::fill_n(Row(*mLineBuffer, i), mScreenWidth, 0u);
        }
    }
    const hx::Rect lines(0, static_cast<int32_t>(y), static_cast<int32_t>(mScreenWidth), static_cast<int32_t>(y + count));
    return mGrabber.GrabFromScreen(*mLineBuffer, hx::Point(0, 0), lines.Translate(mOrigin), 0) == hx::NoError;
}

bool ScreenGrabberCache::ShowsWholeLines() const
{
    return mReadable.left <= 0 && mReadable.right >= static_cast<int64_t>(mScreenWidth);
}

const uint32_t* ScreenGrabberCache::ViewLine(uint32_t y, ScreenView& view)
{
    // A line only partly on the main display is read, which blackens the rest.
    if (!ShowsWholeLines() || int64_t{y} < mReadable.top || int64_t{y} >= mReadable.bottom) {
        return nullptr;
    }
    const int64_t screenX = mOrigin.x;
    const int64_t screenY = int64_t{y} + mOrigin.y;
    const auto shows = [&](const ScreenView& candidate) {
        const hx::Rect& b = candidate.Bounds();
        return !candidate.IsEmpty() && b.left <= screenX && b.right >= screenX + mScreenWidth && b.top <= screenY &&
               b.bottom > screenY;
    };
    if (shows(mHeldScreen)) {
        return mHeldScreen.At(screenX, screenY);
    }
    const hx::Rect line(0, static_cast<int32_t>(y), static_cast<int32_t>(mScreenWidth), static_cast<int32_t>(y + 1));
    view = mGrabber.ViewScreen(line.Translate(mOrigin));
    return shows(view) ? view.At(screenX, screenY) : nullptr;
}

void ScreenGrabberCache::HoldScreen()
{
    hx::threading::BasicLock<> lock(*this);
    // Nested holds keep the moment of the outermost one.
    if (mHolds++ == 0) {
        mHeldTime = Now();
        mHeldScreen = mGrabber.ViewScreen(mReadable.Translate(mOrigin));
    }
}

void ScreenGrabberCache::ReleaseScreen()
{
    hx::threading::BasicLock<> lock(*this);
    if (mHolds > 0 && --mHolds == 0) {
        mHeldScreen = ScreenView();
    }
}

void ScreenGrabberCache::CopyOut(const hx::Region& region, const hx::Point& dest, hx::Bitmap& bitmap) const
{
    if (mOrigin == hx::Point(0, 0)) {
        bitmap.BitBltCopyRegionEx(dest, Copy(), region);
        return;
    }
    hx::Region wanted(region);
    wanted.OffsetRgn(Negated(mOrigin));
    bitmap.BitBltCopyRegionEx(Shift(dest, mOrigin), Copy(), wanted);
}

void ScreenGrabberCache::TouchAll()
{
    std::fill(mVersions.begin(), mVersions.end(), ++mLastVersion);
}

hx::Rect ScreenGrabberCache::Adopt(CopySync& sync, const hx::Bitmap& bitmap, int64_t shiftX, int64_t shiftY) const
{
    if (sync.bitmap != &bitmap || sync.shiftX != shiftX || sync.shiftY != shiftY || sync.layout != mLayout ||
        sync.versions.size() != mVersions.size()) {
        sync.bitmap = &bitmap;
        sync.shiftX = shiftX;
        sync.shiftY = shiftY;
        sync.layout = mLayout;
        sync.versions.assign(mVersions.size(), 0);
    }
    const hx::Rect copy = Copy().Bounds();
    const hx::Rect inBitmap = bitmap.Bounds();
    // Kept within the copy on both sides: a bitmap far from it would
    // otherwise wrap in 32 bits into a part that seems to overlap.
    const auto inX = [&](int64_t x) { return static_cast<int32_t>(std::clamp<int64_t>(x, copy.left, copy.right)); };
    const auto inY = [&](int64_t y) { return static_cast<int32_t>(std::clamp<int64_t>(y, copy.top, copy.bottom)); };
    return hx::Rect(inX(inBitmap.left + shiftX), inY(inBitmap.top + shiftY), inX(inBitmap.right + shiftX),
                    inY(inBitmap.bottom + shiftY));
}

template <class Held, class CopyRun, class Record>
void ScreenGrabberCache::WalkTiles(int64_t left, int64_t top, int64_t right, int64_t bottom, const hx::Rect& limit,
                                   Held&& held, CopyRun&& copyRun, Record&& record) const
{
    const auto tileWidth = static_cast<int64_t>(mTileSize.x);
    const auto tileHeight = static_cast<int64_t>(mTileSize.y);
    for (int64_t row = mByTileHeight(top); row * tileHeight < bottom; ++row) {
        const int64_t tileTop = row * tileHeight;
        const int64_t pieceTop = std::max(top, tileTop);
        const int64_t pieceBottom = std::min(bottom, tileTop + tileHeight);
        const bool wholeRows = pieceTop == std::max<int64_t>(tileTop, limit.top) &&
                               pieceBottom == std::min<int64_t>(tileTop + tileHeight, limit.bottom);
        // Neighbouring tiles that are not held are copied in one run.
        int64_t runLeft = -1;
        for (int64_t column = mByTileWidth(left); column * tileWidth < right; ++column) {
            const int64_t tileLeft = column * tileWidth;
            const int64_t pieceLeft = std::max(left, tileLeft);
            const int64_t pieceRight = std::min(right, tileLeft + tileWidth);
            const size_t index = Index(static_cast<uint32_t>(column), static_cast<uint32_t>(row));
            const bool isHeld = held(index);
            if (isHeld && runLeft >= 0) {
                copyRun(runLeft, pieceLeft, pieceTop, pieceBottom);
                runLeft = -1;
            } else if (!isHeld && runLeft < 0) {
                runLeft = pieceLeft;
            }
            const bool whole = wholeRows && pieceLeft == std::max<int64_t>(tileLeft, limit.left) &&
                               pieceRight == std::min<int64_t>(tileLeft + tileWidth, limit.right);
            record(index, isHeld, whole, pieceRight, pieceBottom);
        }
        if (runLeft >= 0) {
            copyRun(runLeft, right, pieceTop, pieceBottom);
        }
    }
}

void ScreenGrabberCache::CopyOutSynced(const hx::Region& region, const hx::Point& dest, hx::Bitmap& bitmap,
                                       CopySync& sync) const
{
    hx::threading::BasicLock<> bitmapLock(bitmap);
    // Screen position p goes to p + dest, copy pixel q to q + origin + dest.
    const int64_t shiftX = -(int64_t{mOrigin.x} + dest.x);
    const int64_t shiftY = -(int64_t{mOrigin.y} + dest.y);
    const hx::Rect limit = Adopt(sync, bitmap, shiftX, shiftY);
    const hx::BOX* boxes = region.Boxes();
    for (int i = 0; i < region.NumRects(); ++i) {
        CopyOutRectSynced(hx::Rect(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2), limit, bitmap, sync);
    }
}

bool ScreenGrabberCache::HoldsAll(const CopySync& sync, int64_t left, int64_t top, int64_t right,
                                  int64_t bottom) const
{
    const auto firstColumn = static_cast<size_t>(mByTileWidth(left));
    const auto columns = static_cast<size_t>(mByTileWidth(right + mTileSize.x - 1)) - firstColumn;
    const auto lastRow = static_cast<uint32_t>(mByTileHeight(bottom + mTileSize.y - 1));
    for (auto row = static_cast<uint32_t>(mByTileHeight(top)); row < lastRow; ++row) {
        const size_t first = Index(static_cast<uint32_t>(firstColumn), row);
        if (!std::equal(mVersions.begin() + first, mVersions.begin() + first + columns, sync.versions.begin() + first)) {
            return false;
        }
    }
    return true;
}

void ScreenGrabberCache::CopyOutRectSynced(const hx::Rect& rect, const hx::Rect& limit, hx::Bitmap& bitmap,
                                           CopySync& sync) const
{
    const int64_t left = std::max<int64_t>(int64_t{rect.left} - mOrigin.x, limit.left);
    const int64_t top = std::max<int64_t>(int64_t{rect.top} - mOrigin.y, limit.top);
    const int64_t right = std::min<int64_t>(int64_t{rect.right} - mOrigin.x, limit.right);
    const int64_t bottom = std::min<int64_t>(int64_t{rect.bottom} - mOrigin.y, limit.bottom);
    if (left >= right || top >= bottom || HoldsAll(sync, left, top, right, bottom)) {
        return;
    }
    const auto copyStride = static_cast<size_t>(Copy().Stride());
    const auto bitmapStride = static_cast<size_t>(bitmap.Stride());
    const auto copyRows = [&](int64_t from, int64_t to, int64_t rowTop, int64_t rowBottom) {
        const uint32_t* source = Copy().Pixels() + static_cast<size_t>(rowTop) * copyStride + static_cast<size_t>(from);
        uint32_t* target = bitmap.Pixels() + static_cast<size_t>(rowTop - sync.shiftY) * bitmapStride +
                           static_cast<size_t>(from - sync.shiftX);
        for (int64_t y = rowTop; y < rowBottom; ++y, source += copyStride, target += bitmapStride) {
            std::memcpy(target, source, static_cast<size_t>(to - from) * 4);
        }
    };
    WalkTiles(
        left, top, right, bottom, limit, [&](size_t index) { return sync.versions[index] == mVersions[index]; },
        copyRows, [&](size_t index, bool held, bool whole, int64_t pieceRight, int64_t pieceBottom) {
            // Parts beyond the screen are never compared, so a tile reaching
            // there is never taken as held. A tile copied in part holds no
            // one version any more, which mirrors of the bitmap rely on.
            if (whole && pieceRight <= mScreenWidth && pieceBottom <= mScreenHeight) {
                sync.versions[index] = mVersions[index];
            } else if (!held) {
                sync.versions[index] = 0;
            }
        });
}

void ScreenGrabberCache::MirrorRect(const hx::Bitmap& source, const CopySync& sourceSync, const hx::Rect& rect,
                                    hx::Bitmap& target, CopySync& targetSync)
{
    hx::threading::BasicLock<> lock(*this);
    const hx::BitmapPairLock bitmaps(source, target);
    const hx::Rect area = rect.Intersection(source.Bounds()).Intersection(target.Bounds());
    if (area.IsEmpty()) {
        return;
    }
    const int64_t shiftX = sourceSync.shiftX;
    const int64_t shiftY = sourceSync.shiftY;
    // In copy coordinates: copy pixel p is bitmap pixel p - shift.
    const auto copyRows = [&](int64_t left, int64_t top, int64_t right, int64_t bottom) {
        if (left >= right || top >= bottom) {
            return;
        }
        const auto width = static_cast<size_t>(right - left) * 4;
        for (int64_t y = top - shiftY; y < bottom - shiftY; ++y) {
            std::memcpy(Row(target, y) + (left - shiftX), Row(source, y) + (left - shiftX), width);
        }
    };
    const int64_t left = area.left + shiftX;
    const int64_t top = area.top + shiftY;
    const int64_t right = area.right + shiftX;
    const int64_t bottom = area.bottom + shiftY;
    if (sourceSync.bitmap != &source || sourceSync.layout != mLayout || sourceSync.versions.size() != mVersions.size()) {
        targetSync.Reset();
        copyRows(left, top, right, bottom);
        return;
    }
    // What of the copy both bitmaps show: a tile is held only as a whole.
    const hx::Rect shown = Adopt(targetSync, target, shiftX, shiftY);
    const hx::Rect limit(shown.left, shown.top,
                         static_cast<int32_t>(std::min<int64_t>(shown.right, source.Width() + shiftX)),
                         static_cast<int32_t>(std::min<int64_t>(shown.bottom, source.Height() + shiftY)));
    const hx::Rect copy = Copy().Bounds();
    const int64_t inLeft = std::max<int64_t>(left, copy.left);
    const int64_t inTop = std::max<int64_t>(top, copy.top);
    const int64_t inRight = std::min<int64_t>(right, copy.right);
    const int64_t inBottom = std::min<int64_t>(bottom, copy.bottom);
    if (inLeft >= inRight || inTop >= inBottom) {
        copyRows(left, top, right, bottom);
        return;
    }
    copyRows(left, top, right, inTop);
    copyRows(left, inBottom, right, bottom);
    copyRows(left, inTop, inLeft, inBottom);
    copyRows(inRight, inTop, right, inBottom);
    WalkTiles(
        inLeft, inTop, inRight, inBottom, limit,
        [&](size_t index) {
            return sourceSync.versions[index] != 0 && targetSync.versions[index] == sourceSync.versions[index];
        },
        [&](int64_t from, int64_t to, int64_t rowTop, int64_t rowBottom) { copyRows(from, rowTop, to, rowBottom); },
        [&](size_t index, bool held, bool whole, int64_t, int64_t) {
            if (!held) {
                targetSync.versions[index] = whole ? sourceSync.versions[index] : 0;
            }
        });
}

void ScreenGrabberCache::InjectUpdate(const hx::Region& region)
{
    hx::threading::BasicLock<> lock(*this);
    const int64_t copyWidth = int64_t{mTileColumns} * mTileSize.x;
    const int64_t copyHeight = int64_t{mTileRows} * mTileSize.y;
    const hx::BOX* boxes = region.Boxes();
    for (int i = 0; i < region.NumRects(); ++i) {
        const int64_t left = std::max<int64_t>(int64_t{boxes[i].x1} - mOrigin.x, 0);
        const int64_t top = std::max<int64_t>(int64_t{boxes[i].y1} - mOrigin.y, 0);
        const int64_t right = std::min<int64_t>(int64_t{boxes[i].x2} - mOrigin.x, copyWidth);
        const int64_t bottom = std::min<int64_t>(int64_t{boxes[i].y2} - mOrigin.y, copyHeight);
        if (left >= right || top >= bottom) {
            continue;
        }
        // A rectangle that only touches a tile's edge does not overlap it.
        // The bounds are worked out once: marking a tile may call out.
        const auto firstColumn = static_cast<uint32_t>(mByTileWidth(left));
        const auto lastColumn = static_cast<uint32_t>(mByTileWidth(right - 1));
        const auto firstRow = static_cast<uint32_t>(mByTileHeight(top));
        const auto lastRow = static_cast<uint32_t>(mByTileHeight(bottom - 1));
        for (uint32_t row = firstRow; row <= lastRow; ++row) {
            const int64_t tileTop = int64_t{row} * mTileSize.y;
            const auto noticedTop = static_cast<int32_t>(std::max(top, tileTop));
            const auto noticedBottom = static_cast<int32_t>(std::min(bottom, tileTop + mTileSize.y));
            for (uint32_t column = firstColumn; column <= lastColumn; ++column) {
                TileInfo& tile = Tile(column, row);
                const int64_t tileLeft = int64_t{column} * mTileSize.x;
                const auto noticedLeft = static_cast<int32_t>(std::max(left, tileLeft));
                const auto noticedRight = static_cast<int32_t>(std::min(right, tileLeft + mTileSize.x));
                // Field by field: a rectangle built whole on the stack and
                // read back costs a stalled load per tile.
                hx::Rect& noticed = tile.mNoticed;
                if (!tile.mChanged) {
                    tile.mChanged = true;
                    noticed.left = noticedLeft;
                    noticed.top = noticedTop;
                    noticed.right = noticedRight;
                    noticed.bottom = noticedBottom;
                    MarkPending(column, row);
                } else if (!noticed.IsEmpty()) {
                    noticed.left = std::min(noticed.left, noticedLeft);
                    noticed.top = std::min(noticed.top, noticedTop);
                    noticed.right = std::max(noticed.right, noticedRight);
                    noticed.bottom = std::max(noticed.bottom, noticedBottom);
                }
            }
        }
    }
}

bool ScreenGrabberCache::Grab(const hx::Region& region, hx::Region& changed, const hx::Point& dest,
                              hx::Bitmap& bitmap, unsigned int maxAgeMs, CopySync* sync)
{
    hx::threading::BasicLock<> lock(*this);
    BringUpToDate(region.GetRgnBox(), maxAgeMs);
    // Only what this call read: the caller's changed region may hold more.
    if (!mFound.empty()) {
        hx::Region fresh(mFound);
        fresh.OffsetRgn(mOrigin);
        changed.AssignUnion(fresh);
    }
    if (sync) {
        CopyOutSynced(region, dest, bitmap, *sync);
    } else {
        CopyOut(region, dest, bitmap);
    }
    return !changed.IsEmpty();
}

void ScreenGrabberCache::GrabRect(const hx::Rect& rect, const hx::Point& dest, hx::Bitmap& bitmap,
                                  unsigned int maxAgeMs, CopySync& sync)
{
    hx::threading::BasicLock<> lock(*this);
    BringUpToDate(rect, maxAgeMs);
    hx::threading::BasicLock<> bitmapLock(bitmap);
    const int64_t shiftX = -(int64_t{mOrigin.x} + dest.x);
    const int64_t shiftY = -(int64_t{mOrigin.y} + dest.y);
    const hx::Rect limit = Adopt(sync, bitmap, shiftX, shiftY);
    CopyOutRectSynced(rect, limit, bitmap, sync);
}

void ScreenGrabberCache::GrabBoxes(const hx::Region& region, const hx::Point& offset, const hx::Point& dest,
                                   hx::Bitmap& bitmap, unsigned int maxAgeMs, CopySync& sync)
{
    hx::threading::BasicLock<> lock(*this);
    const uint64_t now = mHolds ? mHeldTime : Now();
    const hx::BOX* boxes = region.Boxes();
    const auto screenBox = [&](int i) {
        return hx::Rect(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2).Translate(offset);
    };
    // Every due tile first, each once, then the copies: the tiles are
    // checked together, in one view of the screen, so the boxes see what
    // they would one by one. Without a due tile the screen is not shown.
    mChangedTiles.clear();
    mSuspects.clear();
    TileRange all{};
    for (int i = 0; i < region.NumRects(); ++i) {
        const TileRange range = TilesUnder(screenBox(i));
        if (range.columns == 0 || range.rows == 0) {
            continue;
        }
        CollectDueTiles(range, now, maxAgeMs);
        if (all.columns == 0) {
            all = range;
            continue;
        }
        const uint32_t right = std::max(all.firstColumn + all.columns, range.firstColumn + range.columns);
        const uint32_t bottom = std::max(all.firstRow + all.rows, range.firstRow + range.rows);
        all.firstColumn = std::min(all.firstColumn, range.firstColumn);
        all.firstRow = std::min(all.firstRow, range.firstRow);
        all.columns = right - all.firstColumn;
        all.rows = bottom - all.firstRow;
    }
    mFound.clear();
    if (!mChangedTiles.empty() || !mSuspects.empty()) {
        // The caller knows the changed region already: no list of found tiles.
        RefreshTiles(all, mChangedTiles, mSuspects, nullptr);
    }
    hx::threading::BasicLock<> bitmapLock(bitmap);
    const int64_t shiftX = -(int64_t{mOrigin.x} + dest.x);
    const int64_t shiftY = -(int64_t{mOrigin.y} + dest.y);
    const hx::Rect limit = Adopt(sync, bitmap, shiftX, shiftY);
    for (int i = 0; i < region.NumRects(); ++i) {
        CopyOutRectSynced(screenBox(i), limit, bitmap, sync);
    }
}

void ScreenGrabberCache::BringUpToDate(const hx::Rect& box, unsigned int maxAgeMs)
{
    const TileRange range = TilesUnder(box);
    mChangedTiles.clear();
    mSuspects.clear();
    CollectDueTiles(range, mHolds ? mHeldTime : Now(), maxAgeMs);
    mFound.clear();
    if (!mChangedTiles.empty() || !mSuspects.empty()) {
        RefreshTiles(range, mChangedTiles, mSuspects, &mFound);
    }
}

void ScreenGrabberCache::CollectDueTiles(const TileRange& range, uint64_t now, unsigned int maxAgeMs)
{
    for (uint32_t row = range.firstRow; row < range.firstRow + range.rows; ++row) {
        for (uint32_t column = range.firstColumn; column < range.firstColumn + range.columns; ++column) {
            TileInfo& tile = Tile(column, row);
            // Unsigned: a checked time in the future counts as stale.
            const bool stale = now - tile.mCheckedTime > maxAgeMs;
            if (!tile.mChanged && !stale) {
                // Served from the copy: its checked time stays, or a tile
                // never verified again would be served for ever.
                continue;
            }
            if (tile.mChanged && !stale && !tile.mNoticed.IsEmpty()) {
                // The rest of the tile is as current as the last check says,
                // which is recent enough: a typed character reads its own
                // pixels, not those of the whole tile.
                mChangedTiles.push_back({{column, row}, tile.mNoticed});
                tile.mChanged = false;
                continue;
            }
            if (tile.mChanged) {
                mChangedTiles.push_back({{column, row}, CopyTileRect(column, row)});
            } else {
                mSuspects.emplace_back(column, row);
            }
            tile.mChanged = false;
            tile.mCheckedTime = now;
        }
    }
}

void ScreenGrabberCache::RefreshTiles(const TileRange& range, const std::vector<ChangedTile>& changedTiles,
                                      const std::vector<TilePosition>& suspects, hx::Rectlist* found)
{
    const hx::Rect rangeRect = CopyTileRect(range.firstColumn, range.firstRow)
                                   .BoundingBox(CopyTileRect(range.firstColumn + range.columns - 1,
                                                             range.firstRow + range.rows - 1));
    // A held screen shows the whole main display, as much as a view of the
    // range would.
    ScreenView own;
    if (mHeldScreen.IsEmpty()) {
        own = mGrabber.ViewScreen(rangeRect.Translate(mOrigin));
    }
    const ScreenView& view = mHeldScreen.IsEmpty() ? own : mHeldScreen;
    if (view.IsEmpty()) {
        // The list serves the copy from the scratch bitmap there.
        ReadAndCompareTiles(changedTiles, suspects, found ? *found : mFound);
        return;
    }
    // The screen is compared where it lies and only what differs is copied;
    // the parts of tiles off the main display stay black in the copy.
    const hx::Rect shown = view.Bounds().Translate(Negated(mOrigin));
    for (size_t first = 0; first < changedTiles.size();) {
        // Parts side by side over the same lines, as a line of typed
        // characters leaves them, are compared as one run first: a repaint
        // that changed nothing then costs one comparison, not one per tile.
        hx::Rect run = changedTiles[first].part.Intersection(shown);
        size_t end = first + 1;
        for (; end < changedTiles.size(); ++end) {
            const hx::Rect next = changedTiles[end].part.Intersection(shown);
            if (run.IsEmpty() || next.left != run.right || next.top != run.top || next.bottom != run.bottom) {
                break;
            }
            run.right = next.right;
        }
        const bool unchanged = end - first > 1 && SameAsView(view, run);
        for (size_t i = first; i < end; ++i) {
            const auto [column, row] = changedTiles[i].tile;
            if (!unchanged && UpdateFromView(view, changedTiles[i].part.Intersection(shown))) {
                Touch(column, row);
            }
            if (found) {
                found->push_back(CopyTileRect(column, row));
            }
        }
        first = end;
    }
    for (const auto& [column, row] : suspects) {
        const hx::Rect tile = CopyTileRect(column, row);
        if (UpdateFromView(view, tile.Intersection(shown))) {
            Touch(column, row);
            MarkPending(column, row);
            if (found) {
                found->push_back(tile);
            }
        }
    }
}

void ScreenGrabberCache::ReadAndCompareTiles(const std::vector<ChangedTile>& changedTiles,
                                             const std::vector<TilePosition>& suspects, hx::Rectlist& found)
{
    // Whole tiles, noticed parts or not: the found tiles go from the scratch
    // bitmap into the copy whole.
    hx::Rectlist toRead;
    for (const ChangedTile& changedTile : changedTiles) {
        toRead.push_back(CopyTileRect(changedTile.tile.first, changedTile.tile.second));
    }
    for (const auto& [column, row] : suspects) {
        toRead.push_back(CopyTileRect(column, row));
    }
    if (!ReadScreen(Scratch(), hx::Region(toRead))) {
        KeepDue(changedTiles, suspects);
        return;
    }
    for (const ChangedTile& changedTile : changedTiles) {
        const auto [column, row] = changedTile.tile;
        found.push_back(CopyTileRect(column, row));
        Touch(column, row);
    }
    for (const auto& [column, row] : suspects) {
        if (CompareRect(CopyTileRect(column, row), Scratch(), Copy())) {
            Touch(column, row);
            MarkPending(column, row);
            found.push_back(CopyTileRect(column, row));
        }
    }
    Copy().BitBltCopyRegionEx(hx::Point(0, 0), Scratch(), hx::Region(found));
}

void ScreenGrabberCache::KeepDue(const std::vector<ChangedTile>& changedTiles,
                                 const std::vector<TilePosition>& suspects)
{
    for (const ChangedTile& changedTile : changedTiles) {
        const auto [column, row] = changedTile.tile;
        TileInfo& tile = Tile(column, row);
        tile.mChanged = true;
        // A tile due whole was stamped checked by this attempt: it stays due
        // whole, not only in its noticed part.
        if (changedTile.part == CopyTileRect(column, row)) {
            tile.mNoticed = hx::Rect();
        }
    }
    for (const auto& [column, row] : suspects) {
        Tile(column, row).mCheckedTime = 0;
    }
}

bool ScreenGrabberCache::SameAsView(const ScreenView& view, const hx::Rect& part) const
{
    if (part.IsEmpty()) {
        return true;
    }
    const uint32_t* cached = Row(Copy(), part.top) + part.left;
    const uint32_t* fresh = view.At(int64_t{part.left} + mOrigin.x, int64_t{part.top} + mOrigin.y);
    return hx::pixel::SameColours(cached, static_cast<size_t>(Copy().Width()), fresh, view.Stride(),
                                  static_cast<size_t>(part.Width()), static_cast<size_t>(part.Height()));
}

bool ScreenGrabberCache::UpdateFromView(const ScreenView& view, const hx::Rect& part)
{
    if (SameAsView(view, part)) {
        return false;
    }
    const auto width = static_cast<size_t>(part.Width());
    const auto copyStride = static_cast<size_t>(Copy().Width());
    uint32_t* cached = Row(Copy(), part.top) + part.left;
    const uint32_t* fresh = view.At(int64_t{part.left} + mOrigin.x, int64_t{part.top} + mOrigin.y);
    // Rows that did not change are only read: most of a changed tile
    // usually stayed as it was.
    for (int32_t y = part.top; y < part.bottom; ++y, cached += copyStride, fresh += view.Stride()) {
        if (!hx::pixel::SameColours(cached, fresh, width)) {
            hx::pixel::CopyColours(cached, fresh, width);
        }
    }
    return true;
}

bool ScreenGrabberCache::GrabInjectedOnly(const hx::Region& region, const hx::Point& dest, hx::Bitmap& bitmap)
{
    hx::threading::BasicLock<> lock(*this);
    const TileRange range = TilesUnder(region.GetRgnBox());
    hx::Rectlist toRead;
    std::vector<TilePosition> reading;
    for (uint32_t row = range.firstRow; row < range.firstRow + range.rows; ++row) {
        for (uint32_t column = range.firstColumn; column < range.firstColumn + range.columns; ++column) {
            if (Tile(column, row).mChanged) {
                toRead.push_back(CopyTileRect(column, row));
                reading.emplace_back(column, row);
                // Also when the read fails part way: the copy may have changed.
                Touch(column, row);
            }
        }
    }
    const hx::Region read(toRead);
    const bool complete = ReadScreen(Copy(), read);
    if (complete) {
        for (const auto& [column, row] : reading) {
            Tile(column, row).mChanged = false;
        }
    }
    CopyOut(region, dest, bitmap);
    return complete && !read.IsEmpty();
}

bool ScreenGrabberCache::ValidateArea(const hx::Bitmap& bitmap, const hx::Rect& rect, const hx::Point& offset,
                                     CopySync* sync)
{
    hx::threading::BasicLock<> lock(*this);
    // Bitmap pixel p stands for copy pixel p + shift.
    const int64_t shiftX = int64_t{offset.x} - mOrigin.x;
    const int64_t shiftY = int64_t{offset.y} - mOrigin.y;
    const hx::Rect inBitmap = rect.Intersection(bitmap.Bounds());
    const int64_t left = std::max<int64_t>(inBitmap.left + shiftX, 0);
    const int64_t top = std::max<int64_t>(inBitmap.top + shiftY, 0);
    const int64_t right = std::min<int64_t>(inBitmap.right + shiftX, mScreenWidth);
    const int64_t bottom = std::min<int64_t>(inBitmap.bottom + shiftY, mScreenHeight);
    if (inBitmap.IsEmpty() || left >= right || top >= bottom) {
        return true;
    }
    if (!sync) {
        return SameArea(bitmap, left, top, right, bottom, shiftX, shiftY);
    }
    // Only the copy's tiles that changed since the bitmap took or matched
    // them are compared: nothing else writes such a bitmap.
    const hx::Rect limit = Adopt(*sync, bitmap, shiftX, shiftY);
    bool same = true;
    WalkTiles(
        left, top, right, bottom, limit,
        [&](size_t index) { return sync->versions[index] == mVersions[index]; },
        [&](int64_t runLeft, int64_t runRight, int64_t runTop, int64_t runBottom) {
            if (!same) {
                return;
            }
            same = SameArea(bitmap, runLeft, runTop, runRight, runBottom, shiftX, shiftY);
            const hx::Rect run(static_cast<int32_t>(runLeft), static_cast<int32_t>(runTop),
                               static_cast<int32_t>(runRight), static_cast<int32_t>(runBottom));
            RecordComparison(bitmap, run, shiftX, shiftY, same, *sync);
        },
        [](size_t, bool, bool, int64_t, int64_t) {});
    return same;
}

bool ScreenGrabberCache::SameArea(const hx::Bitmap& bitmap, int64_t left, int64_t top, int64_t right, int64_t bottom,
                                  int64_t shiftX, int64_t shiftY) const
{
    const auto width = static_cast<size_t>(right - left);
    const auto rows = static_cast<size_t>(bottom - top);
    const uint32_t* cached = Row(Copy(), top) + left;
    const uint32_t* held = Row(bitmap, top - shiftY) + (left - shiftX);
    if (width == static_cast<size_t>(Copy().Stride()) && width == static_cast<size_t>(bitmap.Stride())) {
        // Whole rows of both: one block each, compared in one run.
        return std::memcmp(cached, held, width * rows * 4) == 0;
    }
    for (size_t y = 0; y < rows; ++y) {
        if (std::memcmp(cached + y * static_cast<size_t>(Copy().Stride()),
                        held + y * static_cast<size_t>(bitmap.Stride()), width * 4) != 0) {
            return false;
        }
    }
    return true;
}

void ScreenGrabberCache::RecordComparison(const hx::Bitmap& bitmap, const hx::Rect& area, int64_t shiftX,
                                          int64_t shiftY, bool same, CopySync& sync) const
{
    const hx::Rect limit = Adopt(sync, bitmap, shiftX, shiftY);
    const int64_t tileWidth = mTileSize.x;
    const int64_t tileHeight = mTileSize.y;
    // area lies within limit: a tile was compared whole where area covers
    // all of the tile that limit leaves.
    const auto covers = [](int64_t from, int64_t to, int64_t tileFrom, int64_t tileTo, int64_t limitFrom,
                           int64_t limitTo) {
        return from <= std::max(tileFrom, limitFrom) && to >= std::min(tileTo, limitTo);
    };
    for (int64_t row = area.top / tileHeight; row * tileHeight < area.bottom; ++row) {
        const bool wholeRows =
            covers(area.top, area.bottom, row * tileHeight, (row + 1) * tileHeight, limit.top, limit.bottom);
        for (int64_t column = area.left / tileWidth; column * tileWidth < area.right; ++column) {
            const size_t index = Index(static_cast<uint32_t>(column), static_cast<uint32_t>(row));
            if (!same) {
                // The bitmap was written apart from the copy somewhere here.
                sync.versions[index] = 0;
            } else if (wholeRows && covers(area.left, area.right, column * tileWidth, (column + 1) * tileWidth,
                                           limit.left, limit.right)) {
                sync.versions[index] = mVersions[index];
            }
        }
    }
}

bool ScreenGrabberCache::CompareLine(unsigned int y, const unsigned int* line)
{
    return CompareLineSegments(y, line, false);
}

bool ScreenGrabberCache::CompareLineSegments(uint32_t y, const unsigned int* line, bool refreshCopy)
{
    uint32_t* cached = Row(Copy(), y);
    // Most lines did not change: one comparison settles them, tiles that are
    // pending included, as nothing of them needs copying then.
    if (hx::pixel::SameColours(line, cached, mScreenWidth)) {
        return false;
    }
    const uint32_t row = y / static_cast<uint32_t>(mTileSize.y);
    const auto tileWidth = static_cast<uint32_t>(mTileSize.x);
    bool found = false;
    for (uint32_t x = 0, column = 0; x < mScreenWidth; x += tileWidth, ++column) {
        TileInfo& tile = Tile(column, row);
        const size_t width = std::min(tileWidth, mScreenWidth - x);
        // A pending tile will be reported and read anyway, whole unless only
        // its noticed part is due.
        const bool readInPart = tile.mChanged && !tile.mNoticed.IsEmpty();
        if ((tile.mPending && !refreshCopy && !readInPart) || hx::pixel::SameColours(line + x, cached + x, width)) {
            continue;
        }
        // A change the notices did not name.
        tile.mNoticed = hx::Rect();
        if (!tile.mPending) {
            tile.mChanged = true;
            MarkPending(column, row);
            found = true;
        }
        if (refreshCopy) {
            hx::pixel::CopyColours(cached + x, line + x, width);
            Touch(column, row);
        }
    }
    return found;
}

bool ScreenGrabberCache::CompareRect(const hx::Rect& rect, const hx::Bitmap& a, const hx::Bitmap& b)
{
    const hx::Rect r = rect.Intersection(a.Bounds()).Intersection(b.Bounds());
    if (r.IsEmpty()) {
        return false;
    }
    const auto bytes = static_cast<size_t>(r.Width()) * 4;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        if (std::memcmp(Row(a, y) + r.left, Row(b, y) + r.left, bytes) != 0) {
            return true;
        }
    }
    return false;
}

bool ScreenGrabberCache::ScanLineLocked(unsigned int y)
{
    hx::time::StopWatch watch(mLineScans, true);
    return CompareScreenLine(y);
}

void ScreenGrabberCache::ScanLines(unsigned int first, unsigned int step, unsigned int count)
{
    hx::threading::BasicLock<> lock(*this);
    // One clock reading for all: a line takes less than the clock's tick.
    const uint64_t start = hx::time::time_qs();
    for (uint64_t i = 0, y = first; i < count; ++i, y += step) {
        if (y < mScreenHeight) {
            CompareScreenLine(static_cast<uint32_t>(y));
        }
    }
    mLineScans.Add(hx::time::time_qs() - start, count);
}

bool ScreenGrabberCache::CompareScreenLine(unsigned int y)
{
    if (y >= mScreenHeight) {
        return false;
    }
    // The copy follows the screen line by line; equal segments stay. Where
    // the screen can be shown, it is compared in place instead of read.
    ScreenView view;
    if (const uint32_t* line = ViewLine(y, view)) {
        return CompareLineSegments(y, line, true);
    }
    return ReadLines(y, 1) && CompareLineSegments(y, mLineBuffer->Pixels(), true);
}

bool ScreenGrabberCache::ScanLine(unsigned int y)
{
    hx::threading::BasicLock<> lock(*this);
    return ScanLineLocked(y);
}

bool ScreenGrabberCache::ScanLine(std::vector<unsigned int>& columns, unsigned int& row, unsigned int y)
{
    hx::threading::BasicLock<> lock(*this);
    if (!ScanLineLocked(y)) {
        return false;
    }
    row = y / static_cast<uint32_t>(mTileSize.y);
    for (uint32_t column = 0; column < mTileColumns; ++column) {
        if (Tile(column, row).mChanged) {
            columns.push_back(column);
        }
    }
    return true;
}

bool ScreenGrabberCache::ScanLine(hx::Region& region, unsigned int y)
{
    hx::threading::BasicLock<> lock(*this);
    std::vector<unsigned int> columns;
    unsigned int row = 0;
    if (!ScanLine(columns, row, y)) {
        return false;
    }
    for (unsigned int column : columns) {
        region.AddRect(GetTileRect(column, row));
    }
    return true;
}

bool ScreenGrabberCache::ScanDoubleLine(unsigned int tileRow)
{
    hx::threading::BasicLock<> lock(*this);
    if (tileRow == 0) {
        return ScanLineLocked(0);
    }
    hx::time::StopWatch watch(mDoubleLineScans, true);
    const uint64_t y = uint64_t{tileRow} * static_cast<uint32_t>(mTileSize.y);
    // Lines below the screen are not compared.
    if (y - 1 >= mScreenHeight) {
        return false;
    }
    const uint32_t lines = y < mScreenHeight ? 2 : 1;
    if (!ReadLines(static_cast<uint32_t>(y - 1), lines)) {
        return false;
    }
    const bool above = CompareLine(static_cast<uint32_t>(y - 1), Row(*mLineBuffer, 0));
    const bool below = lines == 2 && CompareLine(static_cast<uint32_t>(y), Row(*mLineBuffer, 1));
    return above || below;
}

void ScreenGrabberCache::Scan()
{
    hx::threading::BasicLock<> lock(*this);
    hx::time::StopWatch watch(mScans, true);
    const uint64_t now = Now();
    auto fresh = std::make_unique<hx::Bitmap>(Copy().Width(), Copy().Height(), false, 0u);
    if (!ReadScreen(*fresh, hx::Region(Copy().Bounds()))) {
        return;
    }
    for (int y = 0; y < Copy().Height(); ++y) {
        CompareLine(static_cast<unsigned int>(y), Row(*fresh, y));
    }
    for (TileInfo& tile : mTiles) {
        tile.mChanged = false;
        tile.mCheckedTime = now;
    }
    mCopy.swap(fresh);
    TouchAll();
}

void ScreenGrabberCache::CompleteScan()
{
    hx::threading::BasicLock<> lock(*this);
    const uint64_t now = Now();
    // One rectangle: a failed read wrote nothing.
    if (!ReadScreen(Copy(), hx::Region(Copy().Bounds()))) {
        return;
    }
    TouchAll();
    for (TileInfo& tile : mTiles) {
        tile.mChanged = false;
        tile.mCheckedTime = now;
    }
}

void ScreenGrabberCache::TuneChecked(unsigned long long time)
{
    hx::threading::BasicLock<> lock(*this);
    for (TileInfo& tile : mTiles) {
        tile.mCheckedTime = std::max<uint64_t>(tile.mCheckedTime, time);
    }
}

void ScreenGrabberCache::FlushUnevented()
{
    for (const auto& [column, row] : mPending) {
        Tile(column, row).mPending = false;
    }
    mPending.clear();
}

void ScreenGrabberCache::SetClock(Clock clock)
{
    hx::threading::BasicLock<> lock(*this);
    mClock = clock ? clock : &hx::time::time_ms;
}

std::ostream& operator<<(std::ostream& os, const ScreenGrabberCache& cache)
{
    hx::threading::BasicLock<> lock(cache);
    os << "ScreenGrabberCache Statistics\n";
    WriteCounter(os, "Double Line Scans", cache.mDoubleLineScans);
    WriteCounter(os, "Line Scans", cache.mLineScans);
    WriteCounter(os, "Scans", cache.mScans);
    return os;
}

}  // namespace service_layer
