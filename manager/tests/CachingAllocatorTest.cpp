#include "mem/CachingAllocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "mem/MemoryAtom.h"

namespace {

using hx::mem::CachingAllocator;

// 100 bytes in slots of 112: 8 per chunk of 1000 bytes. Each test has a
// pool of its own through the tag.
template <int Tag, int N = 2, int ChunkSize = 1000>
struct Probe : CachingAllocator<Probe<Tag, N, ChunkSize>, N, ChunkSize> {
    char data[100];
};

template <class P>
std::vector<P*> Make(int n)
{
    std::vector<P*> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(new P);
    }
    return v;
}

template <class P>
void Free(std::vector<P*>& v)
{
    for (P* p : v) {
        delete p;
    }
    v.clear();
}

TEST(CachingAllocatorTest, FirstObjectGrowsTheTableAndTakesOneChunk)
{
    using P = Probe<1>;
    P* first = new P;
    auto stats = P::GetStats();
    EXPECT_EQ(stats.tableSize, 2);
    EXPECT_EQ(stats.chunks, 1);
    EXPECT_EQ(stats.elementSize, 112);
    EXPECT_EQ(stats.elementsPerChunk, 8);
    EXPECT_EQ(stats.freeElements, 7);
    P* second = new P;
    EXPECT_EQ(reinterpret_cast<char*>(second) - reinterpret_cast<char*>(first), 112);
    delete first;
    delete second;
    EXPECT_EQ(P::mLocalAllocatedBlocks.load(), 0);
}

TEST(CachingAllocatorTest, ChunksGoBackOnlyBeyondTheReserve)
{
    using P = Probe<2>;
    std::vector<P*> objects = Make<P>(9);
    EXPECT_EQ(P::GetStats().chunks, 2);
    Free(objects);
    EXPECT_EQ(P::GetStats().chunks, 2);  // at most two chunks' worth is free

    objects = Make<P>(24);
    EXPECT_EQ(P::GetStats().chunks, 3);
    Free(objects);
    auto stats = P::GetStats();
    EXPECT_EQ(stats.chunks, 2);
    EXPECT_EQ(stats.freeElements, 16);
    EXPECT_EQ(P::mLocalVirtualAllocatedMemory.load(), 2 * 1000);
}

TEST(CachingAllocatorTest, AFreedEarlierSlotIsTakenNext)
{
    using P = Probe<3>;
    std::vector<P*> objects = Make<P>(10);  // the hint is in chunk 1 now
    P* early = objects[3];
    delete early;
    objects.erase(objects.begin() + 3);
    P* again = new P;
    EXPECT_EQ(again, early);
    objects.push_back(again);
    Free(objects);
}

TEST(CachingAllocatorTest, StorageBlocksComeFourToAChunk)
{
    using Block = Probe<4, 4, 32700>;
    struct Big : CachingAllocator<Big, 4, 32700> {
        char bytes[hx::mem::kBlockSize + 16];
    };
    std::vector<Big*> blocks;
    for (int i = 0; i < 5; ++i) {
        blocks.push_back(new Big);
        auto stats = Big::GetStats();
        EXPECT_EQ(stats.tableSize, 4);
        EXPECT_EQ(stats.elementsPerChunk, 4);
        EXPECT_EQ(stats.chunks, i < 4 ? 1 : 2);
    }
    for (Big* b : blocks) {
        delete b;
    }
    (void)sizeof(Block);
}

TEST(CachingAllocatorTest, AnObjectLargerThanTheSlotGetsMemoryOfItsOwn)
{
    using P = Probe<5>;
    struct Larger : P {
        char more[300];
    };
    P* small = new P;
    Larger* large = new Larger;
    std::memset(large, 0xAB, sizeof(Larger));  // the sanitizer sees any overrun
    EXPECT_EQ(P::GetStats().freeElements, 7);
    delete large;
    delete small;
}

TEST(CachingAllocatorTest, FreeingASlotTwiceIsRefused)
{
    using P = Probe<6>;
    // Kept as a number: the pointer is deliberately handed back twice.
    const uintptr_t address = reinterpret_cast<uintptr_t>(new P);
    P* other = new P;
    hx::test::LogCapture log;
    P::operator delete(reinterpret_cast<void*>(address));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
    P::operator delete(reinterpret_cast<void*>(address));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(P::GetStats().freeElements, 7);
    P* again = new P;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again), address);
    delete again;
    delete other;
}

TEST(CachingAllocatorTest, ThreadsShareOnePoolWithoutHandingASlotOutTwice)
{
    using P = Probe<7>;
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<std::vector<P*>> kept(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &kept] {
            std::mt19937 random(static_cast<uint32_t>(t));
            std::vector<P*>& mine = kept[static_cast<size_t>(t)];
            for (int i = 0; i < 4000; ++i) {
                if (mine.empty() || random() % 3 != 0) {
                    mine.push_back(new P);
                    std::memset(mine.back()->data, t, sizeof(P::data));
                } else {
                    size_t at = random() % mine.size();
                    EXPECT_EQ(mine[at]->data[99], static_cast<char>(t));
                    delete mine[at];
                    mine[at] = mine.back();
                    mine.pop_back();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<P*> distinct;
    size_t live = 0;
    for (auto& mine : kept) {
        distinct.insert(mine.begin(), mine.end());
        live += mine.size();
    }
    EXPECT_EQ(distinct.size(), live);
    EXPECT_EQ(P::mLocalAllocatedBlocks.load(), static_cast<int64_t>(live));
    for (auto& mine : kept) {
        Free(mine);
    }
    auto stats = P::GetStats();
    EXPECT_EQ(stats.freeElements, stats.chunks * stats.elementsPerChunk);
}

TEST(CachingAllocatorTest, BufferAtomsAndBlocksComeFromTheirPools)
{
    hx::smart_ptr::Ptr<hx::mem::MemoryAtom> atom(hx::mem::MemoryAtom::NewBlockAtom());
    EXPECT_EQ(hx::mem::MemoryBlock::GetStats().elementsPerChunk, 4);
    EXPECT_GT(hx::mem::MemoryAtom::GetStats().elementsPerChunk, 100);
    EXPECT_GT(hx::mem::MemoryAtom::mLocalAllocatedBlocks.load(), 0);
}

}  // namespace
