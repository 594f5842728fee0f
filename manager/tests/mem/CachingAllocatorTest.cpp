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
// pool of its own through the tag. The statistics describe the chunks, so
// the tests hand the calling thread's cached slots back before they look,
// and at their end, so that a repeated run starts from the same pool.
template <int Tag, int N = 2, int ChunkSize = 1000, int Reserve = N>
struct Probe : CachingAllocator<Probe<Tag, N, ChunkSize, Reserve>, N, ChunkSize, Reserve> {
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
    P::ReleaseThreadCache();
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
    P::ReleaseThreadCache();
    EXPECT_EQ(P::mLocalAllocatedBlocks.load(), 0);
}

TEST(CachingAllocatorTest, ChunksGoBackOnlyBeyondTheReserve)
{
    using P = Probe<2>;
    std::vector<P*> objects = Make<P>(9);
    EXPECT_EQ(P::GetStats().chunks, 2);
    Free(objects);
    P::ReleaseThreadCache();
    EXPECT_EQ(P::GetStats().chunks, 2);  // at most two chunks' worth is free

    objects = Make<P>(24);
    EXPECT_EQ(P::GetStats().chunks, 3);
    Free(objects);
    P::ReleaseThreadCache();
    auto stats = P::GetStats();
    EXPECT_EQ(stats.chunks, 2);
    EXPECT_EQ(stats.freeElements, 16);
    EXPECT_EQ(P::mLocalVirtualAllocatedMemory.load(), 2 * 1000);
}

TEST(CachingAllocatorTest, AReserveOfItsOwnKeepsMoreChunksThanTheGrowthStep)
{
    using P = Probe<11, 2, 1000, 5>;
    std::vector<P*> objects = Make<P>(48);
    EXPECT_EQ(P::GetStats().chunks, 6);
    EXPECT_EQ(P::GetStats().tableSize, 6);  // grown two entries at a time
    Free(objects);
    P::ReleaseThreadCache();
    auto stats = P::GetStats();
    EXPECT_EQ(stats.chunks, 5);
    EXPECT_EQ(stats.freeElements, 40);
}

// One live object keeps its chunk with a slot short of whole: the chunks
// that empty around it go back only while the reserve's worth stays free.
TEST(CachingAllocatorTest, APartlyUsedChunkLeavesTheReserveWhole)
{
    using P = Probe<12, 2, 1000, 2>;
    P* live = new P;
    std::vector<P*> objects = Make<P>(47);
    Free(objects);
    P::ReleaseThreadCache();
    auto stats = P::GetStats();
    EXPECT_GE(stats.freeElements, 2 * stats.elementsPerChunk);
    EXPECT_LE(stats.freeElements, 3 * stats.elementsPerChunk);
    delete live;
    P::ReleaseThreadCache();
}

TEST(CachingAllocatorTest, AFreedEarlierSlotIsTakenNext)
{
    using P = Probe<3>;
    std::vector<P*> objects = Make<P>(10);  // the hint is in chunk 1 now
    P::ReleaseThreadCache();
    P* early = objects[3];
    delete early;
    objects.erase(objects.begin() + 3);
    P::ReleaseThreadCache();
    P* again = new P;
    EXPECT_EQ(again, early);
    objects.push_back(again);
    Free(objects);
    P::ReleaseThreadCache();
}

TEST(CachingAllocatorTest, StorageBlocksComeFourToAChunk)
{
    struct Block : CachingAllocator<Block, 4, 32700> {
        char bytes[hx::mem::kBlockSize + 16];
    };
    // An earlier run of this test leaves its chunks behind as the reserve:
    // their free slots are used up first, then every fourth block takes a
    // new chunk, and the table grows four chunk slots at a time.
    int reserve = Block::GetStats().freeElements;
    std::vector<Block*> blocks = Make<Block>(reserve);
    Block::ReleaseThreadCache();
    const int chunks = Block::GetStats().chunks;
    for (int i = 0; i < 9; ++i) {
        blocks.push_back(new Block);
        Block::ReleaseThreadCache();
        auto stats = Block::GetStats();
        EXPECT_EQ(stats.elementsPerChunk, 4);
        EXPECT_EQ(stats.chunks, chunks + i / 4 + 1) << "block " << i;
        EXPECT_EQ(stats.tableSize % 4, 0);
        EXPECT_GE(stats.tableSize, stats.chunks);
    }
    Free(blocks);
    Block::ReleaseThreadCache();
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
    P::ReleaseThreadCache();
    EXPECT_EQ(P::GetStats().freeElements, 7);
    delete large;
    delete small;
    P::ReleaseThreadCache();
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
    P::ReleaseThreadCache();
    EXPECT_EQ(P::GetStats().freeElements, 7);
    P* again = new P;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again), address);
    delete again;
    delete other;
    P::ReleaseThreadCache();
}

TEST(CachingAllocatorTest, SlotsOfAnotherPoolAreRefused)
{
    using P = Probe<8>;
    using Other = Probe<9>;
    P* ours = new P;
    Other* theirs = new Other;
    // Plain memory whose header names a real slot of the pool.
    alignas(8) uint8_t fake[128] = {};
    hx::test::LogCapture log;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
    P::operator delete(theirs);
    P::operator delete(fake + 8);
    EXPECT_EQ(log.count(), 2);
    std::memset(theirs->data, 1, sizeof(theirs->data));  // still the other pool's object
    delete theirs;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    delete ours;
    EXPECT_EQ(log.count(), 2);
    P::ReleaseThreadCache();
    Other::ReleaseThreadCache();
    auto stats = P::GetStats();
    EXPECT_EQ(stats.freeElements, stats.chunks * stats.elementsPerChunk);
}

// The cache of a thread that ends goes back to the pool: what it freed
// itself, what it freed for another thread, and what its thread_local
// destructors free last.
struct Holder {
    std::vector<Probe<10>*> objects;
    ~Holder() { Free(objects); }
};

TEST(CachingAllocatorTest, AnEndingThreadHandsItsSlotsBack)
{
    using P = Probe<10>;
    std::vector<P*> handed;
    std::thread maker([&handed] {
        std::vector<P*> own = Make<P>(30);
        Free(own);
        handed = Make<P>(50);
    });
    maker.join();
    std::thread freer([&handed] {
        Free(handed);
        static thread_local Holder last;
        last.objects = Make<P>(20);
    });
    freer.join();
    EXPECT_EQ(P::mLocalAllocatedBlocks.load(), 0);
    auto stats = P::GetStats();
    EXPECT_EQ(stats.freeElements, stats.chunks * stats.elementsPerChunk);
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
    P::ReleaseThreadCache();
    auto stats = P::GetStats();
    EXPECT_EQ(stats.freeElements, stats.chunks * stats.elementsPerChunk);
}

// A sender fills and frees a frame's worth of blocks again and again: the
// pool keeps them for the next frame instead of handing them to malloc,
// whose heap would shrink and grow by them each time, up to its reserve.
TEST(CachingAllocatorTest, AFramesBlocksStayPooledUpToTheReserve)
{
    using hx::mem::MemoryBlock;
    const auto fill = [](int blocks) {
        std::vector<hx::smart_ptr::Ptr<MemoryBlock>> frame;
        for (int i = 0; i < blocks; ++i) {
            frame.emplace_back(new MemoryBlock);
        }
    };
    constexpr int kFrame = (1 << 20) / hx::mem::kBlockSize;
    fill(kFrame);
    MemoryBlock::ReleaseThreadCache();
    const int64_t held = MemoryBlock::mLocalVirtualAllocatedMemory.load();
    EXPECT_GE(held, int64_t{kFrame} * hx::mem::kBlockSize);
    fill(kFrame);
    MemoryBlock::ReleaseThreadCache();
    EXPECT_EQ(MemoryBlock::mLocalVirtualAllocatedMemory.load(), held);

    fill(3 * hx::mem::kKeptBlockChunks * 4);
    MemoryBlock::ReleaseThreadCache();
    auto stats = MemoryBlock::GetStats();
    EXPECT_LE(stats.freeElements, (hx::mem::kKeptBlockChunks + 4) * stats.elementsPerChunk);  // chunks with live blocks stay
    EXPECT_GE(stats.freeElements, hx::mem::kKeptBlockChunks * stats.elementsPerChunk);
}

TEST(CachingAllocatorTest, BufferAtomsAndBlocksComeFromTheirPools)
{
    hx::smart_ptr::Ptr<hx::mem::MemoryAtom> atom(hx::mem::MemoryAtom::NewBlockAtom());
    EXPECT_EQ(hx::mem::MemoryBlock::GetStats().elementsPerChunk, 4);
    EXPECT_GT(hx::mem::MemoryAtom::GetStats().elementsPerChunk, 100);
    EXPECT_GT(hx::mem::MemoryAtom::mLocalAllocatedBlocks.load(), 0);
}

}  // namespace
