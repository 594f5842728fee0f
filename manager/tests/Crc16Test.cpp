#include "Crc16.h"

#include <gtest/gtest.h>

#include <boost/crc.hpp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ExternalTool.h"

namespace {

using hx::test::RandomBytes;

uint16_t Crc(uint16_t start, const std::vector<uint8_t>& data)
{
    hx::Crc16 crc{start};
    crc.crc16_update(data.data(), data.size());
    return crc.value;
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

TEST(Crc16Test, KnownValues)
{
    struct Case {
        uint16_t start;
        const char* text;
        uint16_t expected;
    };
    const Case cases[] = {
        {0x0000, "123456789", 0xBB3D},           // CRC-16/ARC check value
        {0xFFFF, "123456789", 0xB4C8 ^ 0xFFFF},  // class ids: complement is CRC-16/USB
        {0x1234, "", 0x1234},                    // no bytes, no change
        {0x0000, "", 0x0000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Crc(c.start, Bytes(c.text)), c.expected) << c.text << " from " << c.start;
    }
}

TEST(Crc16Test, TableIsTheStandardByteTable)
{
    EXPECT_EQ(hx::Crc16::crc16tab[0], 0x0000);
    EXPECT_EQ(hx::Crc16::crc16tab[1], 0xC0C1);
    EXPECT_EQ(hx::Crc16::crc16tab[2], 0xC181);
    EXPECT_EQ(hx::Crc16::crc16tab[3], 0x0140);
    EXPECT_EQ(hx::Crc16::crc16tab[255], 0x4040);
    for (unsigned i = 0; i < 256; ++i) {
        EXPECT_EQ(Crc(0, {static_cast<uint8_t>(i)}), hx::Crc16::crc16tab[i]) << i;
    }
}

TEST(Crc16Test, FeedingInTwoPartsEqualsFeedingAtOnce)
{
    std::mt19937 rng(1);
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 17u, 64u, 100u}) {
        const std::vector<uint8_t> data = RandomBytes(rng, length);
        const uint16_t whole = Crc(0xFFFF, data);
        for (size_t split = 0; split <= length; ++split) {
            hx::Crc16 crc{0xFFFF};
            crc.crc16_update(data.data(), split);
            crc.crc16_update(data.data() + split, length - split);
            EXPECT_EQ(crc.value, whole) << "length " << length << " split " << split;
        }
    }
}

TEST(Crc16Test, UpdateAndCopyCopiesExactlyAndChecksumsTheSame)
{
    std::mt19937 rng(2);
    constexpr size_t kGuard = 16;
    for (size_t length = 0; length < 70; ++length) {
        const std::vector<uint8_t> src = RandomBytes(rng, length);
        std::vector<uint8_t> dst(length + 2 * kGuard, 0xA5);
        hx::Crc16 crc{0x5A5A};
        crc.crc16_update_and_copy(dst.data() + kGuard, src.data(), length);
        EXPECT_EQ(crc.value, Crc(0x5A5A, src)) << length;
        EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin() + kGuard)) << length;
        for (size_t i = 0; i < kGuard; ++i) {
            EXPECT_EQ(dst[i], 0xA5);
            EXPECT_EQ(dst[kGuard + length + i], 0xA5);
        }
    }
}

TEST(Crc16Test, AgreesWithBoostOverRandomData)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<size_t> length(0, 5000);
    for (int round = 0; round < 300; ++round) {
        const std::vector<uint8_t> data = RandomBytes(rng, length(rng));
        boost::crc_optimal<16, 0x8005, 0, 0, true, true> arc;
        arc.process_bytes(data.data(), data.size());
        EXPECT_EQ(Crc(0, data), arc.checksum()) << data.size();
        boost::crc_optimal<16, 0x8005, 0xFFFF, 0xFFFF, true, true> usb;
        usb.process_bytes(data.data(), data.size());
        EXPECT_EQ(static_cast<uint16_t>(~Crc(0xFFFF, data)), usb.checksum()) << data.size();
    }
}

TEST(Crc16Test, AgreesWithPythonCrcmodOverRandomData)
{
    std::mt19937 rng(4);
    std::uniform_int_distribution<size_t> length(0, 3000);
    std::vector<uint8_t> all;
    std::vector<uint16_t> ours;
    std::vector<size_t> offsets{0};
    for (int round = 0; round < 200; ++round) {
        const std::vector<uint8_t> data = RandomBytes(rng, length(rng));
        ours.push_back(Crc(0, data));
        all.insert(all.end(), data.begin(), data.end());
        offsets.push_back(all.size());
    }
    const auto theirs = hx::test::CrcmodArc(all, offsets);
    ASSERT_TRUE(theirs) << "python3 with crcmod is needed (scripts/setup.sh installs it)";
    EXPECT_EQ(ours, *theirs);
}

}  // namespace
