#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Crc16.h"
#include "LogCapture.h"
#include "TextPattern.h"
#include "mem/DumpMemory.h"
#include "mem/MemoryAtomList.h"
#include "MemoryAtomListTestUtil.h"

namespace {

using hx::mem::MemoryAtomList;
using hx::mem::test::Cut;

int Sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(MemoryAtomListDiagnosticsTest, ComparingBuffersReportsTheEqualPrefix)
{
    const struct {
        std::vector<std::string> a;
        std::vector<std::string> b;
        int sign;
        int matched;  // -1: not written
    } cases[] = {
        {{"abc"}, {"abcd"}, 1, 3},
        {{"abcd"}, {"abc"}, -1, 3},
        {{"abd"}, {"abc"}, 1, 2},
        {{"a", "b", "cd"}, {"abc", "d"}, 0, -1},
        {{"ab", "x"}, {"a", "by"}, -1, 2},
        {{}, {}, 0, -1},
    };
    for (const auto& c : cases) {
        uint32_t matched = 0xDEAD;
        EXPECT_EQ(Sign(MemoryAtomList::compare(Cut(c.a), Cut(c.b), &matched)), c.sign);
        EXPECT_EQ(matched, c.matched < 0 ? 0xDEADu : static_cast<uint32_t>(c.matched));
        EXPECT_EQ(Sign(MemoryAtomList::compare(Cut(c.a), Cut(c.b), nullptr)), c.sign);
    }
}

TEST(MemoryAtomListDiagnosticsTest, ComparingWithMemoryStopsAtTheBufferEnd)
{
    MemoryAtomList b = Cut({"ab", "cd"});
    uint32_t matched = 0xDEAD;
    EXPECT_EQ(MemoryAtomList::compare(b.begin(), "zz", 0, &matched), 0);
    EXPECT_EQ(MemoryAtomList::compare(b.begin(), "abcd", 4, &matched), 0);
    EXPECT_EQ(matched, 0xDEADu);
    EXPECT_EQ(MemoryAtomList::compare(b.begin(), "abcde", 5, &matched), 1);
    EXPECT_EQ(matched, 4u);
    EXPECT_LT(MemoryAtomList::compare(b.begin(), "abd", 3, &matched), 0);
    EXPECT_EQ(matched, 2u);
}

TEST(MemoryAtomListDiagnosticsTest, FindingAStringBeforeAnEndPosition)
{
    const struct {
        std::vector<std::string> buffer;
        std::string s;
        uint32_t to;  // end position as an offset
        int expected;
    } cases[] = {
        {{"abcbc"}, "bc", 5, 1},
        {{"ab", "cb", "c"}, "bc", 5, 1},
        {{"ab", "cb", "c"}, "cbc", 5, 2},
        {{"abcbc"}, "x", 5, -1},
        {{"abcbc"}, "", 5, 0},
        {{"abcbc"}, "bc", 1, -1},  // starts at the end position
        {{"abcbc"}, "cb", 3, 2},   // starts before it, ends after it
        {{"aa", "ab"}, "aab", 4, 1},  // overlapping with a partial match
        {{"abc"}, "cd", 3, -1},
    };
    for (const auto& c : cases) {
        MemoryAtomList b = Cut(c.buffer);
        MemoryAtomList::iterator to = b.begin();
        to += c.to;
        EXPECT_EQ(MemoryAtomList::find_first_of(b.begin(), to, c.s), c.expected) << c.s;
    }
}

TEST(MemoryAtomListDiagnosticsTest, IntegrityIsCheckedOnEveryHundredthCall)
{
    MemoryAtomList sound = Cut({"abc", "defg"});
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(sound.check_integrity());
    }
    MemoryAtomList broken = Cut({"abc", "defg"});
    hx::mem::MemoryAtom* atom = broken.begin().mAtom;
    atom->mLength += 1;
    int failures = 0;
    {
        hx::test::LogCapture log;
        for (int i = 0; i < 100; ++i) {
            failures += !broken.check_integrity();
        }
        EXPECT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("wrong size, 8 instead 7"), std::string::npos) << log.last();
    }
    atom->mLength -= 1;
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(broken.check_chain());
}

TEST(MemoryAtomListDiagnosticsTest, ChainFaultsAreNamed)
{
    MemoryAtomList b = Cut({"abc", "defg", "hi"});
    hx::mem::MemoryAtom* second = b.begin().mAtom->mNext.get();
    hx::mem::MemoryAtom* saved = second->mPrev;
    second->mPrev = nullptr;
    hx::test::LogCapture log;
    EXPECT_FALSE(b.check_chain());
    second->mPrev = saved;
    EXPECT_NE(log.last().find("memory atoms are linked wrong... "), std::string::npos) << log.last();
}

std::string Address(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

TEST(MemoryAtomListDiagnosticsTest, DumpShowsRowsOfHexAndText)
{
    std::ostringstream empty;
    hx::DumpMemory(empty, "", 0, 16);
    EXPECT_EQ(empty.str(), "\n");

    MemoryAtomList b;
    b.push_back("0123456789 bcdefghij", 20);
    const uint8_t* data = b.begin().data();
    std::ostringstream os;
    os << b;
    std::string expected = "overall size: 20\n0) , raddr: 0 -> 0x" + Address(data) +
                           ": 30 31 32 33 34 35 36 37 38 39 20 62 63 64 65 66   0123456789.bcdef\n     0x" +
                           Address(data + 16) + ": 67 68 69 6a " + std::string(12 * 3, '?') + "  " +
                           std::string(16, '.') + "\n";
    for (size_t at = expected.find("???"); at != std::string::npos; at = expected.find("???", at)) {
        expected.replace(at, 3, "?? ");
    }
    std::string text = os.str();
    std::vector<std::string> header;
    ASSERT_TRUE(hx::test::TextPattern("^dump MemoryAtomList at 0x[0-9a-f]+\n").Find(text, header));
    EXPECT_EQ(text.substr(header[0].size()), expected);
}

TEST(MemoryAtomListDiagnosticsTest, AtomDescriptionNamesItsPlaceInTheBlock)
{
    MemoryAtomList b = Cut({"abcdef"});
    ASSERT_TRUE(b.pop_front(2));
    const hx::mem::MemoryAtom& atom = *b.begin().mAtom;
    std::ostringstream os;
    os << atom;
    std::ostringstream expected;
    expected << "addr: 0x" << std::hex << reinterpret_cast<uintptr_t>(atom.mData) << " (base: 0x"
             << reinterpret_cast<uintptr_t>(atom.mBlock->begin()) << " + offset: " << std::dec
             << (atom.mData - atom.mBlock->begin()) << "), len: 4";
    EXPECT_EQ(os.str(), expected.str());
}

TEST(MemoryAtomListDiagnosticsTest, ChecksumCoversEveryAtom)
{
    MemoryAtomList b = Cut({"1234", "", "56789"});
    hx::Crc16 crc;
    crc.value = 0;
    b.crc16(crc);
    EXPECT_EQ(crc.value, 0xBB3D);
}

}  // namespace
