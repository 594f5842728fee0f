#include "mem/BitArray.h"

#include <algorithm>

#include "BitFunctions.h"
#include "FullLog.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"

namespace hx {

namespace {

constexpr uint32_t kAll = ~0u;

// The bits of a word below column `end` (1 to 32) of that word.
constexpr uint32_t LowBits(int end)
{
    return end >= 32 ? kAll : kAll >> (32 - end);
}

// Change of the number of set bits from one word to another.
int Delta(uint32_t before, uint32_t after)
{
    return static_cast<int>(distance(after)) - static_cast<int>(distance(before));
}

uint32_t SetBits(uint32_t word, uint32_t mask)
{
    return word | mask;
}
uint32_t ResetBits(uint32_t word, uint32_t mask)
{
    return word & ~mask;
}

void NoRows(int, int) {}

}  // namespace

// ---- BitArray ----

int BitArray::Set(int x, int y)
{
    uint32_t& word = Row(y)[x >> 5];
    uint32_t bit = 1u << (x & 31);
    if (word & bit) {
        return 0;
    }
    word |= bit;
    return 1;
}

int BitArray::Reset(int x, int y)
{
    uint32_t& word = Row(y)[x >> 5];
    uint32_t bit = 1u << (x & 31);
    if (!(word & bit)) {
        return 0;
    }
    word &= ~bit;
    return -1;
}

template <class Op, class RowDone>
int BitArray::ForRect(const Rect& r, Op op, RowDone rowDone)
{
    int x0 = std::max(r.left, 0);
    int x1 = std::min(r.right, mWidth);
    int y0 = std::max(r.top, 0);
    int y1 = std::min(r.bottom, mHeight);
    if (x0 >= x1 || y0 >= y1) {
        return 0;
    }
    int total = 0;
    for (int y = y0; y < y1; ++y) {
        uint32_t* row = Row(y);
        int delta = 0;
        for (int x = x0; x < x1;) {
            int end = std::min((x & ~31) + 32, x1);
            uint32_t mask = (kAll << (x & 31)) & LowBits(end - (x & ~31));
            uint32_t& word = row[x >> 5];
            uint32_t after = op(word, mask);
            delta += Delta(word, after);
            word = after;
            x = end;
        }
        rowDone(y, delta);
        total += delta;
    }
    return total;
}

template <class Op, class RowDone>
int BitArray::ForRegion(const Region& g, Op op, RowDone rowDone)
{
    Rectlist boxes;
    g.GetRegionData(boxes, true, true, 0);
    int total = 0;
    for (const Rect& r : boxes) {
        total += ForRect(r, op, rowDone);
    }
    return total;
}

void BitArray::FillRect(const Rect& r, bool set)
{
    const int x0 = std::max(r.left, 0);
    const int x1 = std::min(r.right, mWidth);
    const int y0 = std::max(r.top, 0);
    const int y1 = std::min(r.bottom, mHeight);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    if (!set && x0 == 0 && x1 == mWidth) {
        // Whole rows lie one after another: one fill clears them, the bits
        // beyond the width being clear already.
        std::fill(Row(y0), Row(y1 - 1) + mWordsPerRow, 0u);
        return;
    }
    const int first = x0 >> 5;
    const int last = (x1 - 1) >> 5;
    const uint32_t firstMask = kAll << (x0 & 31);
    const uint32_t lastMask = LowBits(x1 - (last << 5));
    auto apply = [set](uint32_t& word, uint32_t mask) { word = set ? word | mask : word & ~mask; };
    for (int y = y0; y < y1; ++y) {
        uint32_t* row = Row(y);
        if (first == last) {
            apply(row[first], firstMask & lastMask);
            continue;
        }
        apply(row[first], firstMask);
        std::fill(row + first + 1, row + last, set ? kAll : 0u);
        apply(row[last], lastMask);
    }
}

void BitArray::Set(const Rect& r)
{
    FillRect(r, true);
}

void BitArray::Reset(const Rect& r)
{
    FillRect(r, false);
}

void BitArray::Set(const Region& g)
{
    ForRegion(g, SetBits, NoRows);
}

void BitArray::Reset(const Region& g)
{
    ForRegion(g, ResetBits, NoRows);
}

namespace {

// Counts cleared bits into a per-row vector; rows it does not cover are
// left out (a resize cuts the counts before it clears).
auto CountInto(std::vector<int>& counts)
{
    return [&counts](int y, int delta) {
        if (static_cast<size_t>(y) < counts.size()) {
            counts[static_cast<size_t>(y)] += delta;
        }
    };
}

}  // namespace

int BitArray::ResetWCount(const Rect& r, std::vector<int>& counts)
{
    return -ForRect(r, ResetBits, CountInto(counts));
}

int BitArray::ResetWCount(const Region& g, std::vector<int>& counts)
{
    return -ForRegion(g, ResetBits, CountInto(counts));
}

bool BitArray::Equals(const BitArray& o) const
{
    if (mWidth != o.mWidth || mHeight != o.mHeight) {
        return false;
    }
    int used = UsedWords();
    for (int y = 0; y < mHeight; ++y) {
        if (!std::equal(Row(y), Row(y) + used, o.Row(y))) {
            return false;
        }
    }
    return true;
}

bool BitArray::Equals(const Region& g) const
{
    BitArray other;
    other.Resize(Point(mWidth, mHeight), false, nullptr);
    other.Set(g);
    return Equals(other);
}

std::pair<Rect, int> BitArray::GetRgnBox() const
{
    int minX = mWidth;
    int minY = mHeight;
    int maxX = 0;
    int maxY = 0;
    int count = 0;
    int used = UsedWords();
    for (int y = 0; y < mHeight; ++y) {
        const uint32_t* row = Row(y);
        bool occupied = false;
        for (int w = 0; w < used; ++w) {
            if (row[w] == 0) {
                continue;
            }
            count += static_cast<int>(distance(row[w]));
            minX = std::min(minX, w * 32 + lowestOne(row[w]));
            maxX = std::max(maxX, w * 32 + static_cast<int>(leadingOne(row[w])));
            occupied = true;
        }
        if (occupied) {
            minY = std::min(minY, y);
            maxY = std::max(maxY, y + 1);
        }
    }
    return {Rect(minX, minY, maxX, maxY), count};
}

void BitArray::Negate()
{
    int used = UsedWords();
    if (used == 0) {
        return;
    }
    uint32_t last = LowBits(mWidth - (used - 1) * 32);
    for (int y = 0; y < mHeight; ++y) {
        uint32_t* row = Row(y);
        for (int w = 0; w < used - 1; ++w) {
            row[w] = ~row[w];
        }
        row[used - 1] = ~row[used - 1] & last;
    }
}

int BitArray::Resize(const Point& size, bool withCount, std::vector<int>* counts)
{
    int width = std::max(size.x, 0);
    int height = std::max(size.y, 0);
    int wordsPerRow = mWordsPerRow;
    int rowCapacity = mRowCapacity;
    if (width > mWordsPerRow * 32) {
        wordsPerRow = std::max((width + 31) / 32, std::min(mWordsPerRow * 3 / 2, mWordsPerRow + 16));
    }
    if (height > mRowCapacity) {
        rowCapacity = std::max(height, std::min(mRowCapacity * 3 / 2, mRowCapacity + 256));
    }
    if (wordsPerRow != mWordsPerRow || rowCapacity != mRowCapacity) {
        std::vector<uint32_t> words(static_cast<size_t>(rowCapacity) * static_cast<size_t>(wordsPerRow), 0);
        for (int y = 0; y < mRowCapacity; ++y) {
            std::copy(Row(y), Row(y) + mWordsPerRow, words.data() + static_cast<size_t>(y) * wordsPerRow);
        }
        mWords.swap(words);
        mWordsPerRow = wordsPerRow;
        mRowCapacity = rowCapacity;
    }
    // The old area minus the new one: a strip to the right and one below.
    const Rect outside[] = {Rect(width, 0, mWidth, mHeight), Rect(0, height, std::min(width, mWidth), mHeight)};
    int cleared = 0;
    for (const Rect& r : outside) {
        cleared -= withCount && counts ? ForRect(r, ResetBits, CountInto(*counts)) : ForRect(r, ResetBits, NoRows);
    }
    mWidth = width;
    mHeight = height;
    return withCount ? cleared : -1;
}

template <class Op, class RowDone>
int BitArray::ForRows(int dstRow, const BitArray& src, int srcRow, int rows, bool clearBeyond, Op op,
                      RowDone rowDone)
{
    int n = std::min(mWidth, src.mWidth);
    rows = std::min({rows, mHeight - dstRow, src.mHeight - srcRow});
    if (n <= 0 || rows <= 0 || dstRow < 0 || srcRow < 0) {
        return 0;
    }
    int full = n >> 5;
    uint32_t lastMask = (n & 31) ? LowBits(n & 31) : 0;
    int combined = full + (lastMask ? 1 : 0);
    int last = clearBeyond ? UsedWords() : combined;
    int total = 0;
    for (int i = 0; i < rows; ++i) {
        uint32_t* d = Row(dstRow + i);
        const uint32_t* s = src.Row(srcRow + i);
        int delta = 0;
        for (int w = 0; w < last; ++w) {
            // A source whose width is a whole number of words has no word at full.
            uint32_t source = w < full ? s[w] : (w == full && lastMask ? s[w] & lastMask : 0);
            uint32_t after = op(d[w], source);
            delta += Delta(d[w], after);
            d[w] = after;
        }
        rowDone(dstRow + i, delta);
        total += delta;
    }
    return total;
}

void BitArray::AssignUnion(int dstRow, const BitArray& src, int srcRow, int rows)
{
    ForRows(dstRow, src, srcRow, rows, false, SetBits, NoRows);
}

bool BitArray::AssignIntersect(int dstRow, const BitArray& src, int srcRow, int rows)
{
    bool identical = true;
    ForRows(
        dstRow, src, srcRow, rows, true,
        [&identical](uint32_t d, uint32_t s) {
            identical = identical && d == s;
            return d & s;
        },
        NoRows);
    return identical;
}

void BitArray::AssignSubtract(int dstRow, const BitArray& src, int srcRow, int rows)
{
    ForRows(dstRow, src, srcRow, rows, false, ResetBits, NoRows);
}

template <class RowDone>
int BitArray::Downsize(int dstRow, const BitArray& src, int srcRow, int rows, int xFactor, int yFactor,
                       RowDone rowDone)
{
    if (xFactor < 1 || yFactor < 1 || rows <= 0) {
        return 0;
    }
    // One destination row is collected from yFactor source rows, then ORed in.
    std::vector<uint32_t> collected(static_cast<size_t>(UsedWords()), 0);
    int total = 0;
    int dst = dstRow;
    int inGroup = 0;
    auto orIn = [&] {
        if (dst >= 0 && dst < mHeight) {
            uint32_t* row = Row(dst);
            int delta = 0;
            for (size_t w = 0; w < collected.size(); ++w) {
                uint32_t after = row[w] | collected[w];
                delta += Delta(row[w], after);
                row[w] = after;
            }
            rowDone(dst, delta);
            total += delta;
        }
        std::fill(collected.begin(), collected.end(), 0);
        ++dst;
        inGroup = 0;
    };
    int srcWords = src.UsedWords();
    for (int i = 0; i < rows; ++i) {
        int y = srcRow + i;
        if (y >= 0 && y < src.mHeight) {
            const uint32_t* s = src.Row(y);
            for (int w = 0; w < srcWords; ++w) {
                for (uint32_t bits = s[w]; bits != 0; bits &= bits - 1) {
                    int j = (w * 32 + lowestOne(bits)) / xFactor;
                    if (j < mWidth) {
                        collected[static_cast<size_t>(j >> 5)] |= 1u << (j & 31);
                    }
                }
            }
        }
        if (++inGroup == yFactor) {
            orIn();
        }
    }
    if (inGroup > 0) {
        orIn();
    }
    return total;
}

void BitArray::AssignDownsizedTiles(int dstRow, const BitArray& src, int srcRow, int rows, int xFactor, int yFactor)
{
    Downsize(dstRow, src, srcRow, rows, xFactor, yFactor, NoRows);
}

int BitArray::CountRow(int y) const
{
    int count = 0;
    const uint32_t* row = Row(y);
    for (int w = 0; w < UsedWords(); ++w) {
        count += static_cast<int>(distance(row[w]));
    }
    return count;
}

// ---- StatBitArray ----

int StatBitArray::Set(int x, int y)
{
    int changed = mBits.Set(x, y);
    Counter()(y, changed);
    return changed;
}

int StatBitArray::Reset(int x, int y)
{
    int changed = mBits.Reset(x, y);
    Counter()(y, changed);
    return changed;
}

int StatBitArray::Set(const Rect& r)
{
    return mBits.ForRect(r, SetBits, Counter());
}

int StatBitArray::Set(const Region& g)
{
    return mBits.ForRegion(g, SetBits, Counter());
}

int StatBitArray::Reset(const Rect& r)
{
    return -mBits.ForRect(r, ResetBits, Counter());
}

int StatBitArray::Reset(const Region& g)
{
    return -mBits.ForRegion(g, ResetBits, Counter());
}

bool StatBitArray::Equals(const StatBitArray& o) const
{
    return mSumSetPositions == o.mSumSetPositions && mRowCounts == o.mRowCounts && mBits.Equals(o.mBits);
}

int StatBitArray::BitArrayInBitArray(const StatBitArray& o) const
{
    if (o.mSumSetPositions == 0) {
        return 1;
    }
    if (mSumSetPositions == 0) {
        return 0;
    }
    auto word = [](const BitArray& a, int y, int w) { return y < a.height() && w < a.UsedWords() ? a.Row(y)[w] : 0u; };
    int rows = std::max(height(), o.height());
    int words = std::max(mBits.UsedWords(), o.mBits.UsedWords());
    bool out = false;
    bool in = false;
    for (int y = 0; y < rows; ++y) {
        for (int w = 0; w < words; ++w) {
            uint32_t mine = word(mBits, y, w);
            uint32_t theirs = word(o.mBits, y, w);
            out = out || (theirs & ~mine) != 0;
            in = in || (theirs & mine) != 0;
            if (in && out) {
                return 2;
            }
        }
    }
    return out ? 0 : 1;
}

void StatBitArray::Negate()
{
    mBits.Negate();
    for (int& count : mRowCounts) {
        count = width() - count;
    }
    mSumSetPositions = width() * height() - mSumSetPositions;
}

void StatBitArray::Set()
{
    Reset();
    mBits.ForRect(Rect(0, 0, width(), height()), SetBits, Counter());
}

void StatBitArray::Reset()
{
    std::fill(mBits.mWords.begin(), mBits.mWords.end(), 0u);
    std::fill(mRowCounts.begin(), mRowCounts.end(), 0);
    mSumSetPositions = 0;
}

int StatBitArray::Resize(const Point& size)
{
    mRowCounts.resize(static_cast<size_t>(std::max(size.y, 0)), 0);
    int cleared = mBits.Resize(size, true, &mRowCounts);
    mSumSetPositions -= cleared;
    return cleared;
}

bool StatBitArray::CheckConsistency() const
{
    int sum = 0;
    for (int y = height() - 1; y >= 0; --y) {
        int counted = mBits.CountRow(y);
        if (counted != mRowCounts[static_cast<size_t>(y)]) {
            FullLog(LogError) << HX_LOG_POS << "pixelInRow: " << counted
                              << ", current: " << mRowCounts[static_cast<size_t>(y)] << " at row = " << y;
            return false;
        }
        sum += counted;
    }
    if (sum != mSumSetPositions) {
        FullLog(LogError) << HX_LOG_POS << "sumPixels: " << sum << ", mSumSetPositions: " << mSumSetPositions;
        return false;
    }
    return true;
}

int StatBitArray::AssignUnion(int dstRow, const BitArray& src, int srcRow, int rows)
{
    return mBits.ForRows(dstRow, src, srcRow, rows, false, SetBits, Counter());
}

int StatBitArray::AssignIntersect(int dstRow, const BitArray& src, int srcRow, int rows)
{
    return mBits.ForRows(
        dstRow, src, srcRow, rows, true, [](uint32_t d, uint32_t s) { return d & s; }, Counter());
}

int StatBitArray::AssignSubtract(int dstRow, const BitArray& src, int srcRow, int rows)
{
    return mBits.ForRows(dstRow, src, srcRow, rows, false, ResetBits, Counter());
}

int StatBitArray::Assign(int dstRow, const StatBitArray& src, int srcRow, int rows)
{
    return mBits.ForRows(
        dstRow, src.mBits, srcRow, rows, true, [](uint32_t, uint32_t s) { return s; }, Counter());
}

int StatBitArray::AssignDownsizedTiles(int dstRow, const BitArray& src, int srcRow, int rows, int xFactor,
                                       int yFactor)
{
    return mBits.Downsize(dstRow, src, srcRow, rows, xFactor, yFactor, Counter());
}

// ---- iterator ----

StatBitArray::iterator::iterator(const Point& start, const BitArray& bits)
    : x(std::max(start.x, 0)), y(std::max(start.y, 0)), mBits(&bits)
{
    if (x >= mBits->width()) {
        x = 0;
        ++y;
    }
    Seek();
}

StatBitArray::iterator& StatBitArray::iterator::operator++()
{
    if (AtEnd()) {
        return *this;
    }
    if (++x >= mBits->width()) {
        x = 0;
        ++y;
    }
    Seek();
    return *this;
}

void StatBitArray::iterator::Seek()
{
    int used = (mBits->width() + 31) >> 5;
    for (; y < mBits->height(); ++y, x = 0) {
        const uint32_t* row = mBits->Row(y);
        int w = x >> 5;
        uint32_t word = w < used ? row[w] & (kAll << (x & 31)) : 0;
        while (word == 0 && ++w < used) {
            word = row[w];
        }
        if (word != 0) {
            x = w * 32 + lowestOne(word);
            return;
        }
    }
    y = mBits->height();
    x = 0;
}

}  // namespace hx
