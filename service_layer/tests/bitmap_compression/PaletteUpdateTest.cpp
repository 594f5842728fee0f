#include "bitmap_compression/PaletteUpdate.h"

#include <gtest/gtest.h>

#include <random>

#include "LogCapture.h"
#include "TileTestSupport.h"

namespace {

using service_layer::bmp_processing::PaletteUpdate;
using service_layer::bmp_processing::test::ListBytes;
using service_layer::bmp_processing::test::List;

std::vector<uint8_t> Wire(const PaletteUpdate& update)
{
    hx::mem::MemoryAtomList out;
    update.Serialize(out);
    return ListBytes(out);
}

std::vector<uint8_t> Colour(uint32_t c)
{
    return {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
            static_cast<uint8_t>(c >> 24)};
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(PaletteUpdateTest, EmptyUpdateIsFourZeroBytes)
{
    EXPECT_EQ(Wire(PaletteUpdate()), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(PaletteUpdateTest, DenseIndicesAreWrittenAsMaximalRuns)
{
    struct Case {
        std::vector<uint32_t> indices;
        std::vector<uint8_t> runs;
    };
    std::vector<uint32_t> full;
    for (uint32_t i = 0; i <= 252; ++i) {
        full.push_back(i);
    }
    const Case cases[] = {
        {{0, 1, 2, 7, 8}, {0, 1, 1, 2, 5, 1, 1, 1}},
        {full, {0, 1, 1, 252}},
        {{5}, {5, 1}},
        {{3, 6, 9, 10}, {3, 3, 1, 1}},
    };
    for (const Case& c : cases) {
        PaletteUpdate update;
        std::vector<uint8_t> colours;
        for (uint32_t index : c.indices) {
            update.mDenseEntries[index] = 0x01000000u * index + 0x00ABCDEF;
            const auto bytes = Colour(update.mDenseEntries[index]);
            colours.insert(colours.end(), bytes.begin(), bytes.end());
        }
        const std::vector<uint8_t> expected =
            Concat({{0, static_cast<uint8_t>(c.indices.size()), static_cast<uint8_t>(c.runs.size() / 2)}, c.runs,
                    colours, {0}});
        EXPECT_EQ(Wire(update), expected) << c.indices.size() << " entries";
    }
}

TEST(PaletteUpdateTest, SparseEntriesAndMovesHaveTheirOwnFields)
{
    PaletteUpdate update;
    update.mSparseEntries = {{4, 0x11223344}, {9, 0x00FF55FF}};
    update.mMoves = {{5, 9}, {9, 12}};
    const std::vector<uint8_t> expected =
        Concat({{2, 4, 5}, Colour(0x11223344), Colour(0x00FF55FF), {0, 0}, {2, 5, 9, 9, 12}});
    EXPECT_EQ(Wire(update), expected);
}

TEST(PaletteUpdateTest, ReadingReplacesTheWholeContent)
{
    PaletteUpdate update;
    update.mSparseEntries = {{1, 1}};
    update.mDenseEntries = {{2, 2}, {3, 3}};
    update.mMoves = {{7, 8}};
    PaletteUpdate other;
    other.mDenseEntries = {{10, 0xAABBCCDD}};
    hx::mem::MemoryAtomList wire;
    other.Serialize(wire);
    wire.push_back("tail", 4);
    ASSERT_EQ(update.Deserialize(wire), hx::NoError);
    EXPECT_EQ(update, other);
    EXPECT_EQ(ListBytes(wire), (std::vector<uint8_t>{'t', 'a', 'i', 'l'}));
}

TEST(PaletteUpdateTest, RepeatedIndexKeepsTheColourReadLast)
{
    PaletteUpdate update;
    auto wire = List(Concat({{2, 3, 0}, Colour(1), Colour(2), {2, 2, 0, 1, 0, 1}, Colour(5), Colour(6), {0}}));
    ASSERT_EQ(update.Deserialize(wire), hx::NoError);
    EXPECT_EQ(update.mSparseEntries, (std::map<uint32_t, uint32_t>{{3, 2}}));
    EXPECT_EQ(update.mDenseEntries, (std::map<uint32_t, uint32_t>{{0, 6}}));
}

TEST(PaletteUpdateTest, RandomUpdatesRoundTrip)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        PaletteUpdate update;
        std::uniform_int_distribution<uint32_t> index(0, PaletteUpdate::kMaxIndex);
        std::uniform_int_distribution<int> count(0, round % 3 == 0 ? 255 : 20);
        for (int i = count(rng); i > 0; --i) {
            update.mSparseEntries[index(rng)] = static_cast<uint32_t>(rng());
        }
        for (int i = count(rng); i > 0; --i) {
            update.mDenseEntries[index(rng)] = static_cast<uint32_t>(rng());
        }
        for (int i = count(rng); i > 0; --i) {
            update.mMoves.emplace_back(static_cast<uint8_t>(index(rng)), static_cast<uint8_t>(index(rng)));
        }
        hx::mem::MemoryAtomList wire;
        update.Serialize(wire);
        PaletteUpdate back;
        ASSERT_EQ(back.Deserialize(wire), hx::NoError);
        EXPECT_EQ(back, update);
        EXPECT_EQ(wire.size(), 0u);
    }
}

// Each malformed form is refused whole: one log line, nothing consumed, the
// record as it was.
TEST(PaletteUpdateTest, MalformedFormsChangeNothing)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"no bytes", {}},
        {"sparse colours cut short", Concat({{1, 4}, {1, 2, 3}})},
        {"sparse index 255", Concat({{2, 200, 55}, Colour(1), Colour(2), {0, 0, 0}})},
        {"dense index 255", Concat({{0, 1, 1, 255, 1}, Colour(1), {0}})},
        {"runs cover fewer entries", Concat({{0, 3, 1, 0, 2}, Colour(1), Colour(2), Colour(3), {0}})},
        {"runs cover more entries", Concat({{0, 1, 1, 0, 2}, Colour(1), {0}})},
        {"runs missing", {0, 1, 2, 0, 1}},
        {"dense colours cut short", Concat({{0, 2, 1, 1, 2}, Colour(1), {9}})},
        {"move count without moves", {0, 0, 0, 2, 1, 2}},
        {"move to 255", {0, 0, 0, 1, 3, 255}},
        {"move list missing", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        PaletteUpdate update;
        update.mDenseEntries = {{1, 0x42}};
        update.mMoves = {{2, 3}};
        const PaletteUpdate before = update;
        auto wire = List(c.bytes);
        hx::test::LogCapture log;
        EXPECT_EQ(update.Deserialize(wire), hx::sl_DataContentError) << c.what;
        EXPECT_EQ(log.count(), 1) << c.what;
        EXPECT_EQ(ListBytes(wire), c.bytes) << c.what;
        EXPECT_EQ(update, before) << c.what;
    }
}

}  // namespace
