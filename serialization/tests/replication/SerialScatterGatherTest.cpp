#include "replication/SerialScatterGather.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "reflection/Handle.h"
#include "LogCapture.h"
#include "support/LoopbackDomain.h"
#include "SmartPtr.h"
#include "replication/TransportProperties.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerialScatterGather;
using sl::TransportProperties;
using sl::test::Bytes;
using sl::test::LoopbackDomain;

std::vector<uint8_t> V(std::initializer_list<int> bytes)
{
    std::vector<uint8_t> out;
    for (int b : bytes) {
        out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

TEST(SerialScatterGatherTest, ValuesHaveTheirWireForms)
{
    struct Case {
        const char* what;
        void (*write)(SerialScatterGather&);
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"string", [](SerialScatterGather& p) { p << std::string("ab"); }, V({2, 0, 0, 0, 'a', 'b'})},
        {"empty string", [](SerialScatterGather& p) { p << std::string(); }, V({0, 0, 0, 0})},
        {"unset handle", [](SerialScatterGather& p) { p << varno::Handle(); },
         V({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"handle", [](SerialScatterGather& p) { p << varno::Handle(0x01020304, 0x8B19F01); },
         V({4, 3, 2, 1, 0x01, 0x9F, 0xB1, 0x08})},
        {"64-bit", [](SerialScatterGather& p) { p << 0x0102030405060708ull; }, V({8, 7, 6, 5, 4, 3, 2, 1})},
        {"32-bit", [](SerialScatterGather& p) { p << uint32_t{0xA0B0C0D0}; }, V({0xD0, 0xC0, 0xB0, 0xA0})},
        {"16-bit", [](SerialScatterGather& p) { p << int16_t{-2}; }, V({0xFE, 0xFF})},
        {"bool", [](SerialScatterGather& p) { p << true << false; }, V({1, 0})},
        {"enum", [](SerialScatterGather& p) { p << hx::sl_ConnectionClosed; }, V({0xC8, 0x00, 0x02, 0x00})},
        {"raw bytes",
         [](SerialScatterGather& p) {
             static const char raw[] = "xyz";
             p << std::pair<const void*, uint32_t>(raw, 3);
         },
         V({'x', 'y', 'z'})},
        {"empty byte list", [](SerialScatterGather& p) { p << hx::mem::MemoryAtomList(); }, V({0, 0, 0, 0})},
        {"byte list",
         [](SerialScatterGather& p) {
             hx::mem::MemoryAtomList list;
             list.push_back("hi", 2);
             p << list;
         },
         V({2, 0, 0, 0, 'h', 'i'})},
    };
    for (const Case& c : cases) {
        SerialScatterGather package;
        c.write(package);
        EXPECT_EQ(Bytes(package), c.bytes) << c.what;
        EXPECT_EQ(package.mError, hx::NoError) << c.what;
    }
}

TEST(SerialScatterGatherTest, ValuesReadBackInOrder)
{
    hx::mem::MemoryAtomList list;
    list.push_back("payload", 7);
    SerialScatterGather package;
    package << std::string("ab") << varno::Handle(5, 6) << 0xFEDCBA9876543210ull << list << true << -7
            << hx::dl_FileExists << std::string();
    EXPECT_EQ(list.size(), 7u) << "writing a list shares it and leaves it as it was";

    std::string text = "old";
    varno::Handle handle;
    unsigned long long wide = 0;
    hx::mem::MemoryAtomList read;
    read.push_back("<", 1);
    bool flag = false;
    int number = 0;
    hx::ErrorID error = hx::NoError;
    std::string empty = "x";
    package >> text >> handle >> wide >> read >> flag >> number >> error >> empty;
    EXPECT_EQ(package.mError, hx::NoError);
    EXPECT_EQ(package.size(), 0u);
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(handle, varno::Handle(5, 6));
    EXPECT_EQ(wide, 0xFEDCBA9876543210ull);
    EXPECT_EQ(Bytes(read), V({'<', 'p', 'a', 'y', 'l', 'o', 'a', 'd'})) << "a read list is appended";
    EXPECT_TRUE(flag);
    EXPECT_EQ(number, -7);
    EXPECT_EQ(error, hx::dl_FileExists);
    EXPECT_EQ(empty, "");
}

TEST(SerialScatterGatherTest, ReadingAnEmptyByteListLeavesTheTargetAsItWas)
{
    SerialScatterGather package;
    package << hx::mem::MemoryAtomList();
    hx::mem::MemoryAtomList target;
    target.push_back("keep", 4);
    package >> target;
    EXPECT_EQ(package.mError, hx::NoError);
    EXPECT_EQ(package.size(), 0u);
    EXPECT_EQ(Bytes(target), V({'k', 'e', 'e', 'p'}));
}

TEST(SerialScatterGatherTest, AnyNonZeroByteReadsAsTrue)
{
    const uint8_t bytes[] = {0, 1, 2, 0x80, 0xFF};
    SerialScatterGather package;
    package.WriteBytes(bytes, sizeof(bytes));
    for (uint8_t byte : bytes) {
        bool value = byte == 0;
        package >> value;
        EXPECT_EQ(value, byte != 0) << int(byte);
    }
}

TEST(SerialScatterGatherTest, ShortReadsFailOnceAndLeaveTargetsAlone)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"no bytes", {}},
        {"length cut", V({3, 0})},
        {"string longer than the package", V({3, 0, 0, 0, 'a', 'b'})},
        {"huge length", V({0xFF, 0xFF, 0xFF, 0xFF, 'a'})},
    };
    for (const Case& c : cases) {
        for (int form = 0; form < 3; ++form) {
            SerialScatterGather package;
            package.WriteBytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
            hx::test::LogCapture log;
            std::string text = "old";
            hx::mem::MemoryAtomList list;
            list.push_back("old", 3);
            varno::Handle handle(1, 2);
            if (form == 0) {
                package >> text;
            } else if (form == 1) {
                package >> list;
            } else {
                package >> handle;
            }
            EXPECT_EQ(package.mError, hx::sl_DataContentError) << c.what << " form " << form;
            EXPECT_EQ(text, "old") << c.what;
            EXPECT_EQ(Bytes(list), V({'o', 'l', 'd'})) << c.what;
            EXPECT_EQ(handle, varno::Handle(1, 2)) << c.what;
            EXPECT_EQ(Bytes(package), c.bytes) << c.what << ": nothing is taken";

            // Once bad, a package gives nothing more and says so only once.
            uint8_t byte = 0;
            EXPECT_FALSE(package.ReadBytes(&byte, 0));
            package >> text;
            EXPECT_EQ(log.count(), 1) << c.what;
        }
    }
}

TEST(SerialScatterGatherTest, PortIsTheDomainClassIdInFourteenBits)
{
    LoopbackDomain domain(0x4123);
    const SerialScatterGather package(&domain, true, false);
    EXPECT_EQ(package.mClassId, 0x0123);
    EXPECT_EQ(package.mDomain, &domain);
    EXPECT_TRUE(package.mFirstFlag);
    EXPECT_FALSE(package.mSecondFlag);
    EXPECT_EQ(domain.GetPort(), 0x0123);

    const SerialScatterGather none;
    EXPECT_EQ(none.mClassId, 0xFFFF);
    EXPECT_EQ(none.mDomain, nullptr);
    EXPECT_FALSE(none.mFirstFlag);
    EXPECT_FALSE(none.mSecondFlag);
    EXPECT_EQ(none.mError, hx::NoError);
    EXPECT_EQ(none.mSenderId, -2);
    EXPECT_EQ(none.mSecondList.size(), 0u);
}

TEST(SerialScatterGatherTest, PriorityIsTheHigherLevelOfTheTwoRecords)
{
    struct Case {
        int object;  // -1: no record
        int message;
        int expected;
    };
    const Case cases[] = {{3, 5, 5}, {5, 3, 5}, {-1, 4, 4}, {6, -1, 6}, {-1, -1, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        SerialScatterGather package;
        if (c.object >= 0) {
            package.mObjectProperties = new TransportProperties(c.object);
        }
        if (c.message >= 0) {
            package.mMessageProperties = new TransportProperties(c.message);
        }
        EXPECT_EQ(package.GetPriority(), c.expected) << c.object << " " << c.message;
    }
}

TEST(SerialScatterGatherTest, CopyReadsToTheEndWithoutTouchingTheSource)
{
    LoopbackDomain domain;
    Ptr<SerialScatterGather> source(new SerialScatterGather(&domain, false, true));
    *source << std::string("first") << varno::Handle(1, 2) << uint32_t{77};
    source->mSecondList.push_back("<Cmd/>", 6);
    source->mObjectProperties = new TransportProperties(4);
    source->mSenderId = 3;
    const std::vector<uint8_t> before = Bytes(*source);

    Ptr<SerialScatterGather> copy(new SerialScatterGather(*source));
    EXPECT_EQ(copy->GetRefCount(), 1);
    EXPECT_EQ(copy->mClassId, source->mClassId);
    EXPECT_TRUE(copy->mSecondFlag);
    EXPECT_EQ(copy->mObjectProperties, source->mObjectProperties);
    EXPECT_EQ(copy->mSenderId, 3);
    EXPECT_EQ(copy->mDomain, &domain);
    std::string text;
    varno::Handle handle;
    uint32_t number = 0;
    *copy >> text >> handle >> number;
    copy->mSecondList.pop_front(6);
    EXPECT_EQ(copy->mError, hx::NoError);
    EXPECT_EQ(copy->size(), 0u);
    EXPECT_EQ(number, 77u);

    EXPECT_EQ(Bytes(*source), before);
    EXPECT_EQ(Bytes(source->mSecondList), V({'<', 'C', 'm', 'd', '/', '>'}));
}

TEST(SerialScatterGatherTest, PackagesComeFromTheClassPool)
{
    using Pool = hx::mem::CachingAllocator<SerialScatterGather, 2, 16350>;
    std::vector<Ptr<SerialScatterGather>> packages;
    for (int i = 0; i < 3; ++i) {
        packages.emplace_back(new SerialScatterGather());
    }
    const Pool::Stats stats = Pool::GetStats();
    EXPECT_GE(stats.chunks, 1);
    EXPECT_GT(stats.elementsPerChunk, 0);
    EXPECT_GE(stats.elementSize, static_cast<int>(sizeof(SerialScatterGather)));
}

}  // namespace
