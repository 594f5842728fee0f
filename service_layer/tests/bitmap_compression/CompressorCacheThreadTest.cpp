#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "DomainTestSupport.h"
#include "Lockable.h"
#include "replication/SerialDomain.h"
#include "bitmap_compression/CompressorCache.h"
#include "mem/MemoryAtomList.h"

namespace service_layer {
namespace {

// Contents come and go on their own threads, each compressing through its
// state and reporting the shared cache under the domain lock; some outlive
// the domain and go on other threads after it.
TEST(CompressorCacheThreadTest, AccessObjectsComeAndGoOnManyThreadsAndOutliveTheirDomain)
{
    constexpr int kThreads = 4;
    auto domain = std::make_unique<test::BareDomain>();
    std::vector<std::unique_ptr<CompressorCacheAccess>> survivors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round) {
                CompressorCacheAccess access(domain.get());
                hx::threading::BasicLock<> lock(domain->GetDomainLock());
                hx::CompressState& state = *access.GetCache()->GetCompressor(t);
                if (state.GetMode() == hx::CompressState::NoStream) {
                    ASSERT_EQ(state.InitializeCompressionStates(4), 0);
                }
                const char text[] = "an update of the window";
                hx::mem::MemoryAtomList message;
                message.push_back(reinterpret_cast<const uint8_t*>(text), sizeof text);
                EXPECT_EQ(state.Compress(message), 0);
                std::ostringstream report;
                report << *access.GetCache();
            }
            survivors[static_cast<size_t>(t)] = std::make_unique<CompressorCacheAccess>(domain.get());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    int32_t count = 0;
    ASSERT_TRUE(domain->mPropertyStore.GetPropertyAsInt("NumberCompressorCacheAccessObjects", count, true));
    EXPECT_EQ(count, kThreads);
    domain.reset();
    threads.clear();
    for (std::unique_ptr<CompressorCacheAccess>& survivor : survivors) {
        threads.emplace_back([&survivor] {
            EXPECT_EQ(survivor->GetCache(), nullptr);
            survivor.reset();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace
}  // namespace service_layer
