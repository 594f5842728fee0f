#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "graphic/Rect.h"

namespace hx {

class Region;
class StatBitArray;

// A set of bits in columns x rows, stored row after row in 32-bit words
// (bit x of a row is bit x % 32 of its word x / 32). Bits beyond the width
// and rows beyond the height are always 0; storage only grows.
// A plain value without a lock: one thread at a time.
class BitArray {
public:
    BitArray() = default;

    // 1 when the bit was clear and is set now, else 0.
    int Set(int x, int y);
    // -1 when the bit was set and is clear now, else 0.
    int Reset(int x, int y);
    bool Test(int x, int y) const { return (Row(y)[x >> 5] >> (x & 31)) & 1u; }

    // Rectangles are clipped to the array; regions are taken box by box.
    void Set(const Rect& r);
    void Reset(const Rect& r);
    void Set(const Region& g);
    void Reset(const Region& g);
    // Bits cleared; counts[row] drops by the number cleared in that row.
    int ResetWCount(const Rect& r, std::vector<int>& counts);
    int ResetWCount(const Region& g, std::vector<int>& counts);

    bool Equals(const BitArray& o) const;
    // Equal to an array of this size holding exactly g's bits.
    bool Equals(const Region& g) const;
    // The bounding box of the set bits and their number; {width, height,
    // 0, 0} and 0 when none is set.
    std::pair<Rect, int> GetRgnBox() const;
    void Negate();
    // Bits outside the new size are cleared (counted into counts when
    // withCount; the result is then their number, else -1).
    int Resize(const Point& size, bool withCount, std::vector<int>* counts);
    bool CheckConsistency() const { return true; }

    // Row operations: row dstRow + i is combined with src's row srcRow + i
    // over the columns below the smaller width. The source reads as 0
    // beyond its width, so an intersection clears this array's bits there.
    void AssignUnion(int dstRow, const BitArray& src, int srcRow, int rows);
    // True when the combined rows were identical before.
    bool AssignIntersect(int dstRow, const BitArray& src, int srcRow, int rows);
    void AssignSubtract(int dstRow, const BitArray& src, int srcRow, int rows);
    // ORs src scaled down by the factors: a bit here is set when any bit of
    // its xFactor x yFactor tile of src is set.
    void AssignDownsizedTiles(int dstRow, const BitArray& src, int srcRow, int rows, int xFactor, int yFactor);

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    int wordsPerRow() const { return mWordsPerRow; }
    int rowCapacity() const { return mRowCapacity; }
    const uint32_t* Row(int y) const { return mWords.data() + static_cast<size_t>(y) * mWordsPerRow; }

private:
    friend class StatBitArray;

    uint32_t* Row(int y) { return mWords.data() + static_cast<size_t>(y) * mWordsPerRow; }
    // Number of words that hold columns below the width.
    int UsedWords() const { return (mWidth + 31) >> 5; }
    // Applies op(word, mask) (returning the bits it changed) to the clipped
    // rectangle, reporting each row's changes to rowDone(y, changed).
    template <class Op, class RowDone>
    int ForRect(const Rect& r, Op op, RowDone rowDone);
    template <class Op, class RowDone>
    int ForRegion(const Region& g, Op op, RowDone rowDone);
    // Sets or clears the clipped rectangle without counting: whole words of
    // a row at once.
    void FillRect(const Rect& r, bool set);
    // Combines rows with op(dstWord, srcWord, mask) -> new word; returns
    // the bits changed, reporting each row to rowDone(y, changed).
    template <class Op, class RowDone>
    int ForRows(int dstRow, const BitArray& src, int srcRow, int rows, bool clearBeyond, Op op, RowDone rowDone);
    template <class RowDone>
    int Downsize(int dstRow, const BitArray& src, int srcRow, int rows, int xFactor, int yFactor, RowDone rowDone);
    int CountRow(int y) const;

    std::vector<uint32_t> mWords;  // mRowCapacity x mWordsPerRow
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mWordsPerRow = 0;
    int32_t mRowCapacity = 0;
};

// A bit array that keeps the number of set bits of every row and in total
// exact through every operation. A plain value without a lock.
class StatBitArray {
public:
    // Walks the set bits in row-major order; the end is y == height.
    class iterator {
    public:
        iterator(const Point& start, const BitArray& bits);
        iterator& operator++();
        bool AtEnd() const { return y >= mBits->height(); }

        int x = 0;
        int y = 0;

    private:
        // Moves to the first set bit at or after (x, y).
        void Seek();

        const BitArray* mBits;
    };

    StatBitArray() = default;

    int Set(int x, int y);
    int Reset(int x, int y);
    bool Test(int x, int y) const { return mBits.Test(x, y); }
    // Bits newly set / cleared (as positive counts).
    int Set(const Rect& r);
    int Set(const Region& g);
    int Reset(const Rect& r);
    int Reset(const Region& g);

    bool Equals(const StatBitArray& o) const;
    // 1 when every bit of o is set here (also when o is empty), 0 when none
    // is, 2 when some are.
    int BitArrayInBitArray(const StatBitArray& o) const;
    void Negate();
    void Set();
    void Reset();
    // Bits cleared because they lie outside the new size.
    int Resize(const Point& size);
    // Logs the first row whose count does not match its bits.
    bool CheckConsistency() const;

    // Changes of the total: bits newly set (>= 0) or minus bits cleared (<= 0).
    int AssignUnion(int dstRow, const BitArray& src, int srcRow, int rows);
    int AssignIntersect(int dstRow, const BitArray& src, int srcRow, int rows);
    int AssignSubtract(int dstRow, const BitArray& src, int srcRow, int rows);
    // Copies rows with their counts; the change of the total.
    int Assign(int dstRow, const StatBitArray& src, int srcRow, int rows);
    int AssignDownsizedTiles(int dstRow, const BitArray& src, int srcRow, int rows, int xFactor, int yFactor);

    const BitArray& Bits() const { return mBits; }
    const std::vector<int>& RowCounts() const { return mRowCounts; }
    int32_t SumSetPositions() const { return mSumSetPositions; }
    int width() const { return mBits.width(); }
    int height() const { return mBits.height(); }

private:
    // Adds a row's change to its count and to the total.
    auto Counter()
    {
        return [this](int y, int changed) {
            mRowCounts[static_cast<size_t>(y)] += changed;
            mSumSetPositions += changed;
        };
    }

    std::vector<int> mRowCounts;
    int32_t mSumSetPositions = 0;
    BitArray mBits;
};

}  // namespace hx
