// The metafile tile's wire form: the golden empty tile, Python's zlib as
// the independent writer and reader, the 16-bit corner fields, the flag,
// independent streams per tile, and malformed tiles, which are dropped
// whole.
#include "applicationsharing/EmfTile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CompressState.h"
#include "ErrorID.h"
#include "ExternalTool.h"
#include "LogCapture.h"
#include "graphic/Emf.h"
#include "mem/MemoryAtomList.h"
#include "replication/SerialArgument.h"
#include "session/SessionTestSupport.h"

namespace emf_tile_test {

using service_layer::EmfTile;
using sl::test::BytesOf;
using sl::test::HexOf;

std::string FromHexDigits(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::string Written(const EmfTile& tile)
{
    sl::SerialScatterGather package;
    tile.Serialize(package);
    EXPECT_EQ(package.mError, hx::NoError);
    return BytesOf(package);
}

hx::smart_ptr::Ptr<hx::Emf> EmfOf(const std::string& bytes)
{
    hx::mem::MemoryAtomList wire;
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    const uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 24)};
    wire.push_back(length, 4);
    wire.push_back(bytes.data(), n);
    hx::smart_ptr::Ptr<hx::Emf> emf(new hx::Emf());
    EXPECT_EQ(emf->Deserialize(wire), hx::NoError);
    return emf;
}

std::string BytesOfEmf(const hx::Emf& emf)
{
    return std::string(reinterpret_cast<const char*>(emf.Data()), emf.Length());
}

// Reads bytes as one tile; the package's error.
hx::ErrorID Read(const std::string& bytes, EmfTile& tile)
{
    sl::SerialScatterGather package;
    package.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return sl::SerialArgument<EmfTile>::Read(package, tile) ? hx::NoError : package.mError;
}

// What the script prints when run with a file of input as its argument.
std::string RunPython(const std::string& script, const std::string& input)
{
    const hx::test::TempFile program(std::vector<uint8_t>(script.begin(), script.end()));
    const hx::test::TempFile data(std::vector<uint8_t>(input.begin(), input.end()));
    return hx::test::RunCommand("python3 " + program.path() + " " + data.path()).value_or("");
}

TEST(EmfTileTest, EmptyTileIsTheGoldenBytesAndPythonsLevelOneSyncFlush)
{
    EmfTile tile;
    tile.mFlag = true;
    tile.mEmf = hx::smart_ptr::Ptr<hx::Emf>(new hx::Emf());
    const std::string golden = "260000000f00000068056260200018" "41f20000" "0000ffff";
    EXPECT_EQ(HexOf(Written(tile)), golden);

    const std::string script =
        "import sys, zlib\n"
        "record = bytes(33) + bytes([1]) + bytes(4)\n"
        "c = zlib.compressobj(1, zlib.DEFLATED, 14, 7)\n"
        "block = c.compress(record) + c.flush(zlib.Z_SYNC_FLUSH)\n"
        "sys.stdout.write((len(record).to_bytes(4, 'little') + len(block).to_bytes(4, 'little') + block).hex())\n";
    EXPECT_EQ(RunPython(script, ""), golden);

    EmfTile read;
    ASSERT_EQ(Read(FromHexDigits(golden), read), hx::NoError);
    ASSERT_TRUE(read.mEmf);
    EXPECT_EQ(read.mEmf->Length(), 0u);
    EXPECT_TRUE(read.mFlag);
    EXPECT_EQ(read.mPlacement, hx::RelativeRectRegion());
}

// Random tiles: ours inflate with Python into the record we meant, and
// Python's read back field by field.
TEST(EmfTileTest, RandomTilesTravelBothWaysThroughPythonsZlib)
{
    std::mt19937 random(7);
    std::ostringstream ours;
    std::vector<EmfTile> tiles;
    for (int i = 0; i < 12; ++i) {
        EmfTile tile;
        auto corner = [&random](hx::RelativeCorner& c) {
            c.xPos = static_cast<hx::RelativeCorner::X_Pos>(random() % 2);
            c.yPos = static_cast<hx::RelativeCorner::Y_Pos>(random());
            c.xRel = static_cast<int16_t>(random());
            c.yRel = static_cast<int16_t>(random());
            c.xOff = static_cast<int16_t>(random());
            c.yOff = static_cast<int16_t>(random());
        };
        corner(tile.mPlacement.topLeft);
        corner(tile.mPlacement.bottomRight);
        tile.mAttribute = static_cast<uint8_t>(random());
        tile.mFlag = random() % 2 == 1;
        std::string bytes(random() % (i == 11 ? 70000 : 3000), '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random() % 7);
        }
        tile.mEmf = EmfOf(bytes);
        tiles.push_back(tile);
        ours << HexOf(Written(tile)) << "\n";
    }
    // Python inflates each of ours on a fresh stream and writes the same
    // record back as a tile of its own, which we read.
    const std::string script =
        "import sys, zlib\n"
        "for line in open(sys.argv[1]):\n"
        "    raw = bytes.fromhex(line.strip())\n"
        "    size = int.from_bytes(raw[0:4], 'little'); n = int.from_bytes(raw[4:8], 'little')\n"
        "    d = zlib.decompressobj(14)\n"
        "    record = d.decompress(raw[8:8 + n])\n"
        "    assert len(record) == size and len(raw) == 8 + n and not d.unconsumed_tail\n"
        "    c = zlib.compressobj(1, zlib.DEFLATED, 14, 7)\n"
        "    block = c.compress(record) + c.flush(zlib.Z_SYNC_FLUSH)\n"
        "    tile = len(record).to_bytes(4, 'little') + len(block).to_bytes(4, 'little') + block\n"
        "    print(record.hex(), tile.hex())\n";
    std::istringstream lines(RunPython(script, ours.str()));
    for (const EmfTile& tile : tiles) {
        std::string record, theirs;
        ASSERT_TRUE(lines >> record >> theirs);
        sl::SerialScatterGather expected;
        expected << tile.mPlacement << tile.mAttribute << tile.mFlag;
        tile.mEmf->Serialize(expected);
        EXPECT_EQ(record, HexOf(BytesOf(expected)));
        EmfTile read;
        ASSERT_EQ(Read(FromHexDigits(theirs), read), hx::NoError);
        EXPECT_EQ(read.mPlacement, tile.mPlacement);
        EXPECT_EQ(read.mAttribute, tile.mAttribute);
        EXPECT_EQ(read.mFlag, tile.mFlag);
        EXPECT_EQ(BytesOfEmf(*read.mEmf), BytesOfEmf(*tile.mEmf));
    }
}

TEST(EmfTileTest, CornerFieldsKeepTheirLowSixteenBitsAndAnchorsAllBits)
{
    EmfTile tile;
    tile.mPlacement.topLeft.xOff = 40000;
    tile.mPlacement.topLeft.xRel = 10000;
    tile.mPlacement.topLeft.yOff = -5;
    tile.mPlacement.bottomRight.yRel = -70000;
    tile.mPlacement.bottomRight.xPos = static_cast<hx::RelativeCorner::X_Pos>(0x12345678);
    tile.mPlacement.bottomRight.yPos = static_cast<hx::RelativeCorner::Y_Pos>(-2);
    tile.mEmf = EmfOf("abc");
    EmfTile read;
    ASSERT_EQ(Read(Written(tile), read), hx::NoError);
    EXPECT_EQ(read.mPlacement.topLeft.xOff, -25536);
    EXPECT_EQ(read.mPlacement.topLeft.xRel, 10000);
    EXPECT_EQ(read.mPlacement.topLeft.yOff, -5);
    EXPECT_EQ(read.mPlacement.bottomRight.yRel, static_cast<int16_t>(-70000));
    EXPECT_EQ(read.mPlacement.bottomRight.xPos, 0x12345678);
    EXPECT_EQ(read.mPlacement.bottomRight.yPos, -2);
    EXPECT_EQ(BytesOfEmf(*read.mEmf), "abc");
}

// A record of another writer, deflated by Python: its flag byte is 2.
TEST(EmfTileTest, FlagByteTwoReadsTrue)
{
    const std::string script =
        "import sys, zlib\n"
        "record = bytes(33) + bytes([2]) + bytes(4)\n"
        "c = zlib.compressobj(1, zlib.DEFLATED, 14, 7)\n"
        "block = c.compress(record) + c.flush(zlib.Z_SYNC_FLUSH)\n"
        "sys.stdout.write((len(record).to_bytes(4, 'little') + len(block).to_bytes(4, 'little') + block).hex())\n";
    EmfTile read;
    ASSERT_EQ(Read(FromHexDigits(RunPython(script, "")), read), hx::NoError);
    EXPECT_TRUE(read.mFlag);
}

// Every tile starts a stream: the second decodes without the first, also
// after the shared compressor served another user in between.
TEST(EmfTileTest, EachTileDecodesOnItsOwn)
{
    EmfTile first;
    first.mEmf = EmfOf(std::string(500, 'x'));
    EmfTile second;
    second.mAttribute = 9;
    second.mEmf = EmfOf(std::string(500, 'x'));
    const std::string a = Written(first);
    {
        hx::CompressStateSingleton& shared = *hx::CompressStateSingleton::GetDynamicSingletonPtr();
        hx::threading::BasicLock<hx::threading::Lockable> guard(shared);
        shared.InitializeCompressionStates(9);
    }
    const std::string b = Written(second);
    EXPECT_EQ(b.substr(8, 2), a.substr(8, 2));
    EmfTile read;
    ASSERT_EQ(Read(b, read), hx::NoError);
    EXPECT_EQ(read.mAttribute, 9);
    ASSERT_EQ(Read(a, read), hx::NoError);
    EXPECT_EQ(read.mAttribute, 0);
}

// An inflated size that no deflate stream of the block's length can give is
// refused before anything is inflated: the shared stream is not restarted
// for it. At the largest ratio deflate reaches the inflate is tried.
TEST(EmfTileTest, ASizeBeyondTheDeflateRatioIsRefusedBeforeInflating)
{
    EmfTile good;
    good.mEmf = EmfOf(std::string(3000, 'y'));
    const std::string wire = Written(good);
    const auto compressed = static_cast<uint32_t>(wire.size() - 8);
    struct Case {
        uint32_t size;
        bool inflated;
    };
    for (const Case c : {Case{compressed * EmfTile::kMaxDeflateRatio + 1, false},
                         Case{compressed * EmfTile::kMaxDeflateRatio, true}}) {
        std::string bytes = wire;
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<size_t>(i)] = static_cast<char>(c.size >> (8 * i));
        }
        hx::CompressStateSingleton& shared = *hx::CompressStateSingleton::GetDynamicSingletonPtr();
        {
            hx::threading::BasicLock<hx::threading::Lockable> guard(shared);
            shared.InitializeCompressionStates(1);
        }
        EmfTile tile;
        hx::test::LogCapture log;
        EXPECT_EQ(Read(bytes, tile), hx::sl_DataContentError) << c.size;
        EXPECT_EQ(log.count(), 1) << c.size;
        EXPECT_EQ(shared.GetMode() == hx::CompressState::Decompressing, c.inflated) << c.size;
        EXPECT_EQ(log.last().find("compressed bytes refused") != std::string::npos, !c.inflated) << log.last();
    }
}

// Each malformed tile sets sl_DataContentError on the package, writes one
// log line and leaves the tile as it was.
TEST(EmfTileTest, MalformedTilesAreDroppedWholeWithOneLogLine)
{
    EmfTile good;
    good.mEmf = EmfOf("metafile");
    const std::string wire = Written(good);
    auto withSize = [&wire](uint32_t size) {
        std::string bytes = wire;
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<size_t>(i)] = static_cast<char>(size >> (8 * i));
        }
        return bytes;
    };
    // A block that inflates to 10 bytes, announced as such.
    std::string shortRecord;
    {
        EmfTile probe;
        probe.mEmf = EmfOf("");
        hx::mem::MemoryAtomList record;
        record.push_back("0123456789", 10);
        hx::CompressStateSingleton& shared = *hx::CompressStateSingleton::GetDynamicSingletonPtr();
        hx::threading::BasicLock<hx::threading::Lockable> guard(shared);
        shared.RestartCompression(1);
        shared.Compress(record);
        sl::SerialScatterGather package;
        package << uint32_t{10};
        package.WriteList(record);
        shortRecord = BytesOf(package);
    }
    // A metafile count beyond the block: the record's count raised by one.
    std::string longCount;
    {
        sl::SerialScatterGather record;
        record << good.mPlacement << good.mAttribute << good.mFlag << uint32_t{9};
        record.WriteBytes("metafile", 8);
        const uint32_t size = record.size();
        hx::CompressStateSingleton& shared = *hx::CompressStateSingleton::GetDynamicSingletonPtr();
        hx::threading::BasicLock<hx::threading::Lockable> guard(shared);
        shared.RestartCompression(1);
        shared.Compress(record);
        sl::SerialScatterGather package;
        package << size;
        package.WriteList(record);
        longCount = BytesOf(package);
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"above 16 MiB", withSize((16u << 20) + 1)},
        {"above what the block can inflate to", withSize(static_cast<uint32_t>(wire.size() - 8) * 1032 + 1)},
        {"inflates short of its size", withSize(47)},
        {"inflates beyond its size", withSize(45)},
        {"fewer than 38 bytes", shortRecord},
        {"metafile beyond the block", longCount},
        {"block cut short", wire.substr(0, wire.size() - 3)},
        {"no block", wire.substr(0, 6)},
    };
    for (const Case& c : cases) {
        EmfTile tile;
        tile.mAttribute = 77;
        hx::test::LogCapture log;
        EXPECT_EQ(Read(c.bytes, tile), hx::sl_DataContentError) << c.name;
        EXPECT_EQ(log.count(), 1) << c.name;
        EXPECT_EQ(tile.mAttribute, 77) << c.name;
        EXPECT_FALSE(tile.mEmf) << c.name;
    }
    EmfTile tile;
    ASSERT_EQ(Read(wire, tile), hx::NoError);
    EXPECT_EQ(BytesOfEmf(*tile.mEmf), "metafile");
}

}  // namespace emf_tile_test
