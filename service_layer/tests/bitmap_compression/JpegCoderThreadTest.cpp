// The coder is set up once, completely, however many threads make bitmaps
// or ask for it at the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "FreshProcess.h"
#include "JpegTestSupport.h"
#include "bitmap_compression/LayeredBitmapEx.h"

namespace jpeg_coder_thread_test {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;

// Each thread waits for all to be ready, then calls start and reads an
// image right away; the results come back per thread.
template <class Start>
std::vector<int> RaceThreads(int threads, Coder& coder, Start start)
{
    std::atomic<int> ready{0};
    std::vector<int> good(static_cast<size_t>(threads), 0);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) {
                std::this_thread::yield();
            }
            start();
            std::mt19937 rng(static_cast<uint32_t>(t));
            std::vector<TilePtr> tiles = RandomDctTiles(2, rng);
            hx::mem::MemoryAtomList image = StripOf(coder, tiles);
            const auto read = ReadStripTiles(coder, image, 2);
            good[static_cast<size_t>(t)] = read && SameCoefficients(*read, tiles);
        });
    }
    for (std::thread& thread : running) {
        thread.join();
    }
    return good;
}

// The shared coder is set up once per process, so the race for its set-up
// runs in a fresh process of its own, whatever ran before.
void BitmapsRaceForTheSharedCoderInFreshProcess()
{
    ASSERT_TRUE(LayeredBitmapEx::gSharedCoder.GetTables().empty());
    const std::vector<int> good = RaceThreads(2, LayeredBitmapEx::gSharedCoder, [] {
        LayeredBitmapEx bitmap(hx::Point(4, 4));
        EXPECT_EQ(bitmap.GetSize(), hx::Point(4, 4));
    });
    EXPECT_EQ(good, std::vector<int>(2, 1));
}

TEST(JpegCoderThreadTest, BitmapsMadeAtOnceFindTheSharedCoderReady)
{
    hx::test::ExpectPassesInFreshProcess(&BitmapsRaceForTheSharedCoderInFreshProcess);
}

TEST(JpegCoderThreadTest, CoderAskedForByManyThreadsIsSetUpOnce)
{
    auto coder = std::make_unique<Coder>();
    Coder* shared = coder.get();
    const std::vector<int> good = RaceThreads(4, *shared, [shared] { shared->Init(); });
    EXPECT_EQ(good, std::vector<int>(4, 1));
    // The process's coder, set up here in case no bitmap has been made yet.
    EXPECT_EQ(coder->GetTables(), SharedCoder().GetTables());
}

}  // namespace jpeg_coder_thread_test
