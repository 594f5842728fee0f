#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DomainTestSupport.h"
#include "LogCapture.h"
#include "replication/SerialDomain.h"
#include "bitmap_compression/CompressorCache.h"
#include "mem/MemoryAtomList.h"

namespace service_layer {
namespace {

std::unique_ptr<sl::SerialDomain> NewDomain()
{
    return std::make_unique<test::BareDomain>();
}

int32_t AccessCount(const sl::SerialDomain& domain)
{
    int32_t count = -1;
    EXPECT_TRUE(domain.mPropertyStore.GetPropertyAsInt("NumberCompressorCacheAccessObjects", count, true));
    return count;
}

void* RecordedCache(const sl::SerialDomain& domain)
{
    void* address = nullptr;
    EXPECT_TRUE(domain.mPropertyStore.GetPropertyAsPointer("CompressorCacheAddr", address, true));
    return address;
}

TEST(CompressorCacheTest, AccessObjectsOfOneDomainShareOneCacheAndAreCounted)
{
    auto domain = NewDomain();
    auto first = std::make_unique<CompressorCacheAccess>(domain.get());
    EXPECT_EQ(AccessCount(*domain), 1);
    EXPECT_EQ(RecordedCache(*domain), first->GetCache());
    auto second = std::make_unique<CompressorCacheAccess>(domain.get());
    EXPECT_EQ(AccessCount(*domain), 2);
    EXPECT_EQ(second->GetCache(), first->GetCache());

    CompressorCache* cache = first->GetCache();
    first.reset();
    EXPECT_EQ(AccessCount(*domain), 1);
    second.reset();
    EXPECT_EQ(AccessCount(*domain), 0);
    EXPECT_EQ(RecordedCache(*domain), cache);

    CompressorCacheAccess third(domain.get());
    EXPECT_EQ(AccessCount(*domain), 1);
    EXPECT_EQ(third.GetCache(), cache);
}

// A content the domain let go outlives it: its access object neither counts
// in the gone domain nor hands out its cache, which went with the domain.
TEST(CompressorCacheTest, AccessObjectsOutlivingTheirDomainLetItGo)
{
    auto domain = NewDomain();
    auto first = std::make_unique<CompressorCacheAccess>(domain.get());
    auto second = std::make_unique<CompressorCacheAccess>(domain.get());
    domain.reset();
    EXPECT_EQ(first->GetDomain(), nullptr);
    EXPECT_EQ(first->GetCache(), nullptr);
    first.reset();
    second.reset();
}

TEST(CompressorCacheTest, AccessObjectsWithoutADomainHaveCachesOfTheirOwn)
{
    CompressorCacheAccess a(nullptr);
    CompressorCacheAccess b(nullptr);
    ASSERT_NE(a.GetCache(), nullptr);
    ASSERT_NE(b.GetCache(), nullptr);
    EXPECT_NE(a.GetCache(), b.GetCache());
    EXPECT_EQ(a.GetDomain(), nullptr);
}

TEST(CompressorCacheTest, AnAddressThatIsNoneOrForeignGetsANewRecordedCache)
{
    auto domain = NewDomain();
    CompressorCacheAccess first(domain.get());
    int foreign = 0;
    for (void* recorded : {static_cast<void*>(nullptr), static_cast<void*>(&foreign)}) {
        domain->mPropertyStore.SetPropertyAsPointer("CompressorCacheAddr", recorded, true);
        CompressorCacheAccess next(domain.get());
        EXPECT_NE(next.GetCache(), nullptr);
        EXPECT_NE(static_cast<void*>(next.GetCache()), recorded);
        EXPECT_NE(next.GetCache(), first.GetCache());
        EXPECT_EQ(RecordedCache(*domain), next.GetCache());
    }
    // The cache the first object uses lives on with the domain.
    EXPECT_EQ(first.GetCache()->GetNumberCompressorReset(), 0);
}

TEST(CompressorCacheTest, ReportOfANewCache)
{
    CompressorCache cache;
    std::ostringstream report;
    report << cache;
    std::vector<std::string> lines;
    std::istringstream in(report.str());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 9u) << report.str();
    EXPECT_EQ(lines[0], " reset compressor: 0, reset decompressor: 0");
    hx::CompressState idle;
    std::ostringstream state;
    state << idle;
    for (int i = 0; i < 8; ++i) {
        const std::string tail = "compressor (" + std::to_string(i) + ") " + state.str();
        const std::string& line = lines[static_cast<size_t>(i) + 1];
        ASSERT_GT(line.size(), tail.size()) << line;
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
        EXPECT_TRUE(line[0] == ' ' || line[0] == '\t') << line;
    }
}

TEST(CompressorCacheTest, PeerCompressorNumbersOutsideZeroToSevenAreRefused)
{
    CompressorCache cache;
    for (int number : {-1, 8, 15, 1000}) {
        hx::test::LogCapture log;
        EXPECT_EQ(cache.GetDecompressor(number), nullptr) << number;
        EXPECT_EQ(log.count(), 1) << number;
        EXPECT_EQ(cache.GetCompressor(number), nullptr) << number;
    }
    EXPECT_NE(cache.GetDecompressor(0), cache.GetCompressor(0));
    EXPECT_NE(cache.GetDecompressor(7), nullptr);
}

TEST(CompressorCacheTest, StreamsCompressedThroughOneDomainsCacheDecompressThroughAnothers)
{
    auto sender = NewDomain();
    auto receiver = NewDomain();
    CompressorCacheAccess out(sender.get());
    CompressorCacheAccess in(receiver.get());
    hx::CompressState* compressor = out.GetCache()->GetCompressor(0);
    hx::CompressState* decompressor = in.GetCache()->GetDecompressor(0);
    ASSERT_EQ(compressor->InitializeCompressionStates(4), 0);
    ASSERT_EQ(decompressor->InitializeDecompressionStates(), 0);
    for (const std::string text : {"first update of the window", "second update of the window"}) {
        hx::mem::MemoryAtomList message;
        message.push_back(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
        compressor->Compress(message);
        decompressor->DeCompress(message, static_cast<unsigned>(text.size()));
        std::string back(message.size(), '\0');
        message.copy(reinterpret_cast<uint8_t*>(back.data()));
        EXPECT_EQ(back, text);
    }
    EXPECT_EQ(out.GetCache()->GetNumberCompressorReset(), static_cast<int>(compressor->CompressorResets()));
    EXPECT_EQ(in.GetCache()->GetNumberDecompressorReset(), 0);
    EXPECT_EQ(out.GetCache()->GetTimeCompressingQs(), compressor->CompressionTime());
    // Decompressor states lie beyond the eight that the statistics cover.
    EXPECT_EQ(in.GetCache()->GetTimeDecompressingQs(), 0u);
    out.GetCache()->ReleaseCompressionStates();
    EXPECT_EQ(compressor->GetMode(), hx::CompressState::NoStream);
}

}  // namespace
}  // namespace service_layer
