// The presence codes of the tile layer streams: the code table's bytes,
// runs too long for one code, gaps that fit no code, and a reader that
// follows any writer's pattern and fails on codes that end too soon.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "LogCapture.h"
#include "TileTestSupport.h"
#include "bitmap_compression/ProcessTileFrequency.h"

namespace tile_frequency_test {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;

// Whether each visited position carries a tile, a byte a position: the bit
// proxies of std::vector<bool> cost the unoptimised tests many times a
// byte's access, and the patterns run to millions of positions.
using Presence = std::vector<uint8_t>;

// Gaps and runs as a presence pattern: gap absent positions, then run
// present ones, for each pair.
Presence Pattern(const std::vector<std::pair<int, int>>& pairs)
{
    Presence out;
    for (const auto& [gap, run] : pairs) {
        out.insert(out.end(), static_cast<size_t>(gap), false);
        out.insert(out.end(), static_cast<size_t>(run), true);
    }
    return out;
}

// Up to maxPairs - 1 random gaps and runs, each up to 2^(scaleBits - 1)
// positions long.
Presence RandomPattern(std::mt19937& rng, unsigned maxPairs, unsigned scaleBits)
{
    Presence pattern;
    const int pairs = static_cast<int>(rng() % maxPairs);
    for (int i = 0; i < pairs; ++i) {
        const int scale = 1 << (rng() % scaleBits);
        pattern.insert(pattern.end(), rng() % static_cast<unsigned>(scale + 1), false);
        pattern.insert(pattern.end(), 1 + rng() % static_cast<unsigned>(scale), true);
    }
    return pattern;
}

std::vector<uint8_t> Written(const Presence& pattern, bool* ended = nullptr)
{
    hx::mem::MemoryAtomList codes;
    {
        ProcessTileFrequency coder(codes, ProcessTileFrequency::kWriting);
        for (const uint8_t* at = pattern.data(); at != pattern.data() + pattern.size(); ++at) {
            coder.AddTile(*at != 0);
        }
        const bool ok = coder.End();
        if (ended) {
            *ended = ok;
        }
        EXPECT_EQ(coder.GetNumberTiles(), 0);
    }
    return ListBytes(codes);
}

Presence Read(hx::mem::MemoryAtomList& codes, size_t positions, bool* failed = nullptr)
{
    ProcessTileFrequency coder(codes, ProcessTileFrequency::kReading);
    Presence out(positions);
    for (uint8_t* at = out.data(); at != out.data() + out.size(); ++at) {
        *at = coder.GetNextTile();
    }
    if (failed) {
        *failed = coder.Failed();
    }
    return out;
}

TEST(ProcessTileFrequencyTest, CodesHaveTheTableBytes)
{
    const struct {
        std::vector<std::pair<int, int>> pairs;
        int trailingGap;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {{{2, 3}}, 3, {0x4A, 0x06}},  // the worked example: row 1, then (3, 1) in row 0
        {{{0, 1}}, 0, {0x00}},
        {{{0, 600}}, 0, {0xF0, 0x00, 0x02, 0x57}},
        {{{300, 1}}, 0, {0xD9, 0x60}},
        {{{1, 33}}, 0, {0xC2, 0x20}},
        {{}, 10, {0x14}},  // nothing carried: (positions, 1)
        {{{31, 2}}, 0, {0x3F}},
        {{{15, 4}}, 0, {0x7F}},
        {{{1, 32}}, 0, {0xBF}},
        {{{63, 64}}, 0, {0xEF, 0xFF}},
        {{{16383, 16384}}, 0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {{}, 0, {}},
    };
    for (const auto& c : cases) {
        Presence pattern = Pattern(c.pairs);
        pattern.insert(pattern.end(), static_cast<size_t>(c.trailingGap), false);
        EXPECT_EQ(Written(pattern), c.bytes) << pattern.size() << " positions";
    }
}

TEST(ProcessTileFrequencyTest, LongRunsContinueWithGapZero)
{
    const Presence pattern = Pattern({{2, 16384 + 16384 + 6}});
    const std::vector<uint8_t> bytes = Written(pattern);
    // (2, 16384), (0, 16384), (0, 6)
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xF0, 0x00, 0xBF, 0xFF, 0xF0, 0x00, 0x3F, 0xFF, 0x85}));
    hx::mem::MemoryAtomList codes = List(bytes);
    EXPECT_EQ(Read(codes, pattern.size()), pattern);
}

TEST(ProcessTileFrequencyTest, GapWithoutCodeWritesNothing)
{
    for (const auto& pattern : {Pattern({{1, 3}, {16384, 1}}), Pattern({{0, 5}, {16384, 0}})}) {
        hx::test::LogCapture log;
        bool ended = true;
        EXPECT_TRUE(Written(pattern, &ended).empty());
        EXPECT_FALSE(ended);
        EXPECT_EQ(log.count(), 1);
    }
    bool ended = false;
    EXPECT_EQ(Written(Pattern({{16383, 1}}), &ended), (std::vector<uint8_t>{0xFF, 0xFF, 0xC0, 0x00}));
    EXPECT_TRUE(ended);
}

TEST(ProcessTileFrequencyTest, ReaderFollowsRandomPatternsInAnyPieces)
{
    std::mt19937 rng(28);
    for (int round = 0; round < 300; ++round) {
        Presence pattern = RandomPattern(rng, 60, 14);
        pattern.insert(pattern.end(), rng() % 3 == 0 ? rng() % 100 : 0, false);
        const std::vector<uint8_t> bytes = Written(pattern);
        hx::mem::MemoryAtomList codes;
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min(bytes.size() - at, size_t{1} + rng() % 9);
            hx::mem::MemoryAtomList piece = List(std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(at),
                                                                      bytes.begin() + static_cast<ptrdiff_t>(at + n)));
            codes.push_back(piece);
            at += n;
        }
        bool failed = true;
        ASSERT_EQ(Read(codes, pattern.size(), &failed), pattern) << "round " << round;
        EXPECT_EQ(failed, false);
    }
}

// Positions added a run of alike ones at a time give the codes, the result
// and the count of one position at a time, over runs and gaps of any length.
TEST(ProcessTileFrequencyTest, AlikePositionsAddedTogetherWriteAsOneByOne)
{
    std::mt19937 rng(35);
    for (int round = 0; round < 200; ++round) {
        const Presence pattern = RandomPattern(rng, 40, 16);
        hx::mem::MemoryAtomList one;
        hx::mem::MemoryAtomList together;
        {
            ProcessTileFrequency coder(one, ProcessTileFrequency::kWriting);
            ProcessTileFrequency runs(together, ProcessTileFrequency::kWriting);
            for (size_t at = 0; at < pattern.size();) {
                // up to the end of the alike positions, at times fewer
                size_t end = at + 1;
                while (end < pattern.size() && pattern[end] == pattern[at] && rng() % 5000 != 0) {
                    ++end;
                }
                for (size_t k = at; k < end; ++k) {
                    coder.AddTile(pattern[k]);
                }
                runs.AddTiles(pattern[at], static_cast<uint32_t>(end - at));
                at = end;
            }
            hx::test::LogCapture log;
            EXPECT_EQ(runs.End(), coder.End()) << "round " << round;
            EXPECT_EQ(runs.GetTilesWritten(), coder.GetTilesWritten()) << "round " << round;
        }
        ASSERT_EQ(ListBytes(together), ListBytes(one)) << "round " << round;
    }
}

TEST(ProcessTileFrequencyTest, CodesThatEndTooSoonFailTheReader)
{
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t positions;
    } cases[] = {
        {"no codes", {}, 1},
        {"half a 16-bit code", {0xD9}, 1},
        {"three bytes of a 32-bit code", {0xF0, 0x00, 0x02}, 1},
        {"fewer positions than the region", {0x4A}, 6},
    };
    for (const auto& c : cases) {
        hx::mem::MemoryAtomList codes = List(c.bytes);
        bool failed = false;
        const Presence read = Read(codes, c.positions, &failed);
        EXPECT_TRUE(failed) << c.name;
        EXPECT_FALSE(read.back()) << c.name;
    }
}

TEST(ProcessTileFrequencyTest, ReaderTakesBlocksAndDropsWhatItTookBeyondTheRegion)
{
    // 200 one-byte codes of (0, 1); the reader needs only the first.
    hx::mem::MemoryAtomList codes = List(std::vector<uint8_t>(200, 0x00));
    EXPECT_EQ(Read(codes, 1), Presence{1});
    EXPECT_EQ(codes.size(), 200u - ProcessTileFrequency::kReadAhead);
}

}  // namespace tile_frequency_test
