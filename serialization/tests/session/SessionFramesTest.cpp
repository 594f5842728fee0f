// The byte forms of the session layers: channel header, QoS frame,
// checksum frame and class-version message, with their readers' checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "replication/SerialScatterGather.h"
#include "mem/MemoryAtomList.h"
#include "session/CheckSumFrame.h"
#include "session/LayerVersions.h"
#include "session/MuxFrame.h"
#include "session/NegotiationRecords.h"
#include "session/QoSFrame.h"
#include "session/SessionTestSupport.h"

namespace session_frames_test {

using hx::mem::MemoryAtomList;
using sl::test::BytesOf;
using sl::test::Noise;

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

MemoryAtomList ListOf(const std::string& bytes)
{
    MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return list;
}

TEST(MuxFrameTest, ChannelHeaderCarriesPortAndBothFlags)
{
    struct Case {
        uint16_t port;
        bool staticFlag;
        bool attribute;
        const char* hex;
    };
    const Case cases[] = {
        {0x0000, false, false, "0000"}, {0x3FFF, false, false, "ff3f"}, {0x1234, true, false, "3492"},
        {0x0001, false, true, "0140"},  {0x3FFF, true, true, "ffff"},
    };
    for (const Case& c : cases) {
        sl::SerialScatterGather package;
        package.mClassId = c.port;
        package.mFirstFlag = c.staticFlag;
        package.mSecondFlag = c.attribute;
        const uint16_t header = sl::MuxFrame::HeaderOf(package);
        EXPECT_EQ(FromHex(c.hex), std::string({static_cast<char>(header), static_cast<char>(header >> 8)}));
        sl::SerialScatterGather back;
        sl::MuxFrame::ApplyHeader(header, back);
        EXPECT_EQ(back.mClassId, c.port);
        EXPECT_EQ(back.mFirstFlag, c.staticFlag);
        EXPECT_EQ(back.mSecondFlag, c.attribute);
    }
}

TEST(MuxFrameTest, PackagesRoundTripPerLevelAndBadOnesStayAsTheyWere)
{
    sl::MuxFrame sender;
    sl::MuxFrame receiver;
    for (int level : {0, 4, 8, 4}) {
        sl::SerialScatterGather package;
        package.mClassId = static_cast<uint16_t>(100 + level);
        package.mSecondFlag = true;
        const std::string text(1000 + level, static_cast<char>('a' + level));
        package.WriteBytes(text.data(), static_cast<uint32_t>(text.size()));
        ASSERT_EQ(sender.Frame(package, sl::PriorityLevel{level}), hx::NoError);
        EXPECT_LT(package.size(), 100u);
        sl::SerialScatterGather received;
        received.push_back(package);
        ASSERT_EQ(receiver.Unframe(received, sl::PriorityLevel{level}), hx::NoError);
        EXPECT_EQ(BytesOf(received), text);
        EXPECT_EQ(received.mClassId, 100 + level);
        EXPECT_TRUE(received.mSecondFlag);
    }
    struct Bad {
        const char* name;
        std::string bytes;
        hx::ErrorID error;
    };
    const Bad bad[] = {
        {"empty", "", hx::sl_DataContentError},
        {"one byte", "\x01", hx::sl_DataContentError},
        {"no deflate data", std::string("\x01\x00\xff\xfe\xfd", 5), hx::dl_CompressionError},
    };
    for (const Bad& b : bad) {
        sl::MuxFrame fresh;
        sl::SerialScatterGather package;
        package.WriteBytes(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()));
        EXPECT_EQ(fresh.Unframe(package, sl::PriorityLevel{1}), b.error) << b.name;
        EXPECT_EQ(BytesOf(package), b.bytes) << b.name;
    }
}

// Leaves exactly room bytes free in the calling thread's current block,
// from which inflated bytes are taken first.
void LeaveRoom(uint32_t room)
{
    MemoryAtomList taken;
    const auto free = [] { return (*MemoryAtomList::GetMemoryAtomAllocator())->mLength; };
    if (free() < room) {
        taken.push_back(std::string(free() + 1u, 'x').data(), free() + 1u);
    }
    taken.push_back(std::string(free() - room, 'x').data(), free() - room);
    ASSERT_EQ(free(), room);
}

// A package inflates whatever room the reading thread's block has left,
// also when its bytes fill that room exactly.
TEST(MuxFrameTest, PackagesInflateWhateverRoomTheReaderHasLeft)
{
    const std::string text(2000, 'w');
    for (const uint32_t room : {1999u, 2000u, 2001u}) {
        sl::MuxFrame sender;
        sl::SerialScatterGather package;
        package.WriteBytes(text.data(), static_cast<uint32_t>(text.size()));
        ASSERT_EQ(sender.Frame(package, sl::PriorityLevel{1}), hx::NoError);
        sl::MuxFrame receiver;
        ASSERT_NO_FATAL_FAILURE(LeaveRoom(room));
        EXPECT_EQ(receiver.Unframe(package, sl::PriorityLevel{1}), hx::NoError) << room << " bytes of room";
        EXPECT_EQ(BytesOf(package), text) << room << " bytes of room";
    }
}

// The kinds of bytes packages carry: random bytes (sl::test::Noise) and
// these.
// Rows of a few colours with some noise, byte by byte.
std::string RowsOfRuns(size_t n)
{
    std::string bytes(n, '\0');
    uint32_t seed = 5;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>((i / 64) % 5 * 40 + ((seed >> 24) < 16 ? (seed >> 16) & 15 : 0));
    }
    return bytes;
}
// 32-bit pixels of areas of one colour.
std::string PixelAreas(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        const size_t pixel = i / 4;
        bytes[i] = static_cast<char>((pixel / 100) * 37 + (i % 4) * 61);
    }
    return bytes;
}
std::string Text(size_t n)
{
    std::string text;
    for (int i = 0; text.size() < n; ++i) {
        text += "<call name=\"SetRegion\" object=\"" + std::to_string(i * 7919 % 1000) + "\"/>";
    }
    text.resize(n);
    return text;
}

TEST(MuxFrameTest, DeflateIsChosenByTheBytesOfThePackage)
{
    using Deflate = sl::MuxFrame::Deflate;
    struct Case {
        const char* name;
        std::string bytes;
        Deflate way;
    };
    const Case cases[] = {
        {"random 64 KiB", Noise(65536, 1), Deflate::Stored},
        {"random 1 KiB", Noise(1024, 2), Deflate::Stored},
        {"random, just large enough", Noise(sl::MuxFrame::kSmallPackageBytes, 3), Deflate::Stored},
        {"random, small", Noise(sl::MuxFrame::kSmallPackageBytes - 1, 4), Deflate::General},
        {"rows of runs", RowsOfRuns(65536), Deflate::Runs},
        {"areas of pixels", PixelAreas(65536), Deflate::Pixels},
        {"text", Text(20000), Deflate::General},
        {"empty", "", Deflate::General},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sl::MuxFrame::ChooseDeflate(ListOf(c.bytes)), c.way) << c.name;
    }
}

// One level's stream switches its way from package to package; the peer
// inflates each in order, and so does Python's zlib.
TEST(MuxFrameTest, EveryWayOfDeflateInflatesInOrderAtThePeerAndWithPythonZlib)
{
    struct Case {
        const char* name;
        std::string bytes;
        // The framed package at most, and at least, this share of the bytes.
        double most;
        double least;
    };
    const Case cases[] = {
        {"random", Noise(100000, 9), 1.001, 0.99},
        {"rows of runs", RowsOfRuns(65536), 0.25, 0.0},
        {"text", Text(30000), 0.25, 0.0},
        {"areas of pixels", PixelAreas(65536), 0.1, 0.0},
        {"random again", Noise(4096, 10), 1.01, 0.99},
        {"small", "abcabcabc", 3.0, 0.0},
        {"empty", "", 0.0, 0.0},
        {"empty again", "", 0.0, 0.0},
        {"text again", Text(5000), 0.3, 0.0},
    };
    sl::MuxFrame sender;
    sl::MuxFrame receiver;
    std::vector<std::tuple<int, std::string, std::string>> payloads;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            sl::SerialScatterGather package;
            package.mClassId = 77;
            package.WriteBytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
            ASSERT_EQ(sender.Frame(package, sl::PriorityLevel{6}), hx::NoError);
            const double share = c.bytes.empty() ? 0.0
                                                 : static_cast<double>(package.size() - sl::MuxFrame::kHeaderBytes) /
                                                       static_cast<double>(c.bytes.size());
            EXPECT_LE(share, c.most);
            EXPECT_GE(share, c.least);
            const std::string framed = BytesOf(package);
            payloads.emplace_back(6, framed.substr(sl::MuxFrame::kHeaderBytes), c.bytes);
            sl::SerialScatterGather received;
            received.WriteBytes(framed.data(), static_cast<uint32_t>(framed.size()));
            ASSERT_EQ(receiver.Unframe(received, sl::PriorityLevel{6}), hx::NoError);
            EXPECT_EQ(BytesOf(received), c.bytes);
            EXPECT_EQ(received.mClassId, 77);
        }
    }
    EXPECT_TRUE(sl::test::InflatesWithPythonZlib(payloads));
}

TEST(MuxFrameTest, ReleaseEndsOnlyActiveLevels)
{
    sl::MuxFrame frame;
    EXPECT_EQ(frame.ReleaseCompressionStates(sl::PriorityLevel{3}), 0);
    ASSERT_EQ(frame.InitializeCompressionStates(sl::PriorityLevel{3}), 0);
    EXPECT_TRUE(frame.IsActive(sl::PriorityLevel{3}));
    EXPECT_FALSE(frame.IsActive(sl::PriorityLevel{2}));
    EXPECT_EQ(frame.ReleaseCompressionStates(sl::PriorityLevel{3}), 0);
    EXPECT_FALSE(frame.IsActive(sl::PriorityLevel{3}));
}

TEST(QoSFrameTest, HeaderBytesAndTheirChecks)
{
    sl::QoSFrameHeader header;
    header.mLevel = sl::PriorityLevel{5};
    header.mSequence = 0x01020304;
    header.mLength = 16;
    uint8_t bytes[sl::QoSFrameHeader::kBytes];
    header.Write(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof(bytes)), FromHex("050403020110000000c04e"));

    struct Bad {
        const char* name;
        int at;
        uint8_t value;
    };
    const Bad bad[] = {{"check", 9, 0x00}, {"level", 0, 9}, {"length", 8, 0x01}};
    for (const Bad& b : bad) {
        uint8_t changed[sl::QoSFrameHeader::kBytes];
        std::copy(bytes, bytes + sizeof(bytes), changed);
        changed[b.at] = b.value;
        if (b.at != 9) {
            // A valid check over the bad field: the field itself is refused.
            sl::QoSFrameHeader any;
            any.mLevel = sl::PriorityLevel{changed[0]};
            any.mSequence = 0x01020304;
            any.mLength = changed[5] | changed[6] << 8 | changed[7] << 16 | static_cast<uint32_t>(changed[8]) << 24;
            any.Write(changed);
        }
        sl::QoSFrameHeader read;
        EXPECT_EQ(read.Read(changed), hx::sl_DataContentError) << b.name;
        EXPECT_EQ(read.mLength, 0u) << b.name;
    }
}

// The frames of these bodies in order, frame i at level 2i.
std::string QoSFramesOf(const std::vector<std::string>& bodies)
{
    std::string wire;
    for (size_t i = 0; i < bodies.size(); ++i) {
        sl::QoSFrameHeader header;
        header.mLevel = sl::PriorityLevel{static_cast<int>(i * 2)};
        header.mSequence = static_cast<uint32_t>(i);
        header.mLength = static_cast<uint32_t>(bodies[i].size());
        uint8_t bytes[sl::QoSFrameHeader::kBytes];
        header.Write(bytes);
        wire += std::string(reinterpret_cast<char*>(bytes), sizeof(bytes)) + bodies[i];
    }
    return wire;
}

// Frames split at every byte and run together come out whole and in order.
TEST(QoSFrameTest, ReaderCutsFramesOutOfAnyPieces)
{
    const std::vector<std::string> bodies = {"first", "", std::string(5000, 'x'), "last"};
    const std::string wire = QoSFramesOf(bodies);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{11}, wire.size()}) {
        sl::QoSFrameReader reader;
        reader.Start();
        std::vector<std::string> got;
        std::vector<int> levels;
        for (size_t at = 0; at < wire.size(); at += piece) {
            MemoryAtomList bytes = ListOf(wire.substr(at, piece));
            ASSERT_EQ(reader.Append(bytes), hx::NoError);
            sl::PriorityLevel level{};
            MemoryAtomList body;
            hx::ErrorID error = hx::NoError;
            while (reader.Next(level, body, error)) {
                got.push_back(BytesOf(body));
                levels.push_back(level);
            }
            ASSERT_EQ(error, hx::NoError);
        }
        EXPECT_EQ(got, bodies) << "pieces of " << piece;
        EXPECT_EQ(levels, (std::vector<int>{0, 2, 4, 6}));
        EXPECT_EQ(reader.GetPhase(), sl::QoSFrameReader::Header);
    }
    sl::QoSFrameReader idle;
    MemoryAtomList bytes = ListOf("x");
    EXPECT_EQ(idle.Append(bytes), hx::sl_WrongState);
}

// Hands the reader the wire in exactly the pieces it names as missing,
// taking the frames after each; the counts it named, in order.
template <class t_reader, class t_take>
std::vector<uint32_t> FeedWhatIsMissing(t_reader& reader, const std::string& wire, t_take take)
{
    std::vector<uint32_t> asked;
    for (size_t at = 0; at < wire.size();) {
        const uint32_t missing = reader.Missing();
        EXPECT_GT(missing, 0u);
        if (missing == 0) {
            break;
        }
        asked.push_back(missing);
        MemoryAtomList bytes = ListOf(wire.substr(at, missing));
        at += missing;
        EXPECT_EQ(reader.Append(bytes), hx::NoError);
        take();
    }
    return asked;
}

// A reader over a byte stream asks for exactly what the frame under way
// lacks, and never for a byte of the next frame.
TEST(QoSFrameTest, ReaderNamesTheBytesItLacks)
{
    const std::vector<std::string> bodies = {"first", "", std::string(300, 'y')};
    sl::QoSFrameReader reader;
    EXPECT_EQ(reader.Missing(), 0u) << "idle";
    reader.Start();
    std::vector<std::string> got;
    const std::vector<uint32_t> asked = FeedWhatIsMissing(reader, QoSFramesOf(bodies), [&] {
        sl::PriorityLevel level{};
        MemoryAtomList body;
        hx::ErrorID error = hx::NoError;
        while (reader.Next(level, body, error)) {
            got.push_back(BytesOf(body));
        }
        EXPECT_EQ(error, hx::NoError);
    });
    EXPECT_EQ(got, bodies);
    // An empty body needs no read: its header alone is the frame.
    EXPECT_EQ(asked, (std::vector<uint32_t>{11, 5, 11, 11, 300}));
    EXPECT_EQ(reader.Missing(), 11u) << "the next header";
}

TEST(CheckSumFrameTest, FrameBytesAndACorruptedByte)
{
    MemoryAtomList abc = ListOf("abc");
    ASSERT_EQ(sl::CheckSumFrame::Wrap(abc), hx::NoError);
    EXPECT_EQ(BytesOf(abc), FromHex("030000616263c740"));
    MemoryAtomList empty;
    ASSERT_EQ(sl::CheckSumFrame::Wrap(empty), hx::NoError);
    EXPECT_EQ(BytesOf(empty), FromHex("0000008e3f"));

    const std::string wire = BytesOf(empty) + BytesOf(abc);
    for (size_t piece : {size_t{1}, size_t{4}, wire.size()}) {
        sl::CheckSumFrameReader reader;
        reader.Start();
        std::vector<std::string> got;
        for (size_t at = 0; at < wire.size(); at += piece) {
            MemoryAtomList bytes = ListOf(wire.substr(at, piece));
            ASSERT_EQ(reader.Append(bytes), hx::NoError);
            MemoryAtomList payload;
            hx::ErrorID error = hx::NoError;
            while (reader.Next(payload, error)) {
                got.push_back(BytesOf(payload));
            }
            ASSERT_EQ(error, hx::NoError);
        }
        EXPECT_EQ(got, (std::vector<std::string>{"", "abc"}));
    }
    // A changed high length byte announces more than has come: the reader
    // waits for it. Any other changed byte fails the check.
    for (size_t at : {0, 3, 4, 5, 6, 7}) {
        std::string corrupted = BytesOf(abc);
        corrupted[at] ^= 0x10;
        sl::CheckSumFrameReader reader;
        reader.Start();
        MemoryAtomList bytes = ListOf(corrupted + std::string(32, '\0'));
        ASSERT_EQ(reader.Append(bytes), hx::NoError);
        MemoryAtomList payload;
        hx::ErrorID error = hx::NoError;
        EXPECT_FALSE(reader.Next(payload, error)) << "byte " << at;
        EXPECT_EQ(error, hx::sl_DataContentError) << "byte " << at;
        EXPECT_EQ(reader.GetPhase(), 0);
    }
}

TEST(CheckSumFrameTest, ReaderNamesTheBytesItLacks)
{
    const std::vector<std::string> payloads = {"", "abc", std::string(300, 'y')};
    std::string wire;
    for (const std::string& payload : payloads) {
        MemoryAtomList frame = ListOf(payload);
        ASSERT_EQ(sl::CheckSumFrame::Wrap(frame), hx::NoError);
        wire += BytesOf(frame);
    }
    sl::CheckSumFrameReader reader;
    EXPECT_EQ(reader.Missing(), 0u) << "not reading";
    reader.Start();
    std::vector<std::string> got;
    const std::vector<uint32_t> asked = FeedWhatIsMissing(reader, wire, [&] {
        MemoryAtomList payload;
        hx::ErrorID error = hx::NoError;
        while (reader.Next(payload, error)) {
            got.push_back(BytesOf(payload));
        }
        EXPECT_EQ(error, hx::NoError);
    });
    EXPECT_EQ(got, payloads);
    // The length first, then the payload and its check.
    EXPECT_EQ(asked, (std::vector<uint32_t>{3, 2, 3, 5, 3, 302}));
    EXPECT_EQ(reader.Missing(), 3u) << "the next length";
}

TEST(LayerVersionsTest, RecordsOfTheLayers)
{
    struct Case {
        sl::ClassVersion version;
        int type;
        uint16_t id;
        const char* revision;
        const char* compatible;
    };
    const Case cases[] = {
        {sl::SignatureEncoderLayerVersion(), 1, 0x6A0C, "1.13", "1.9"},
        {sl::SignatureDecoderLayerVersion(), 1, 0x8DD4, "1.10", "1.1.2.2"},
        {sl::CheckSumLayerVersion(), 4, 0xCBBC, "1.29", "1.0"},
        {sl::QoSLayerVersion(), 1, 0xFF9C, "1.114", "1.106"},
        {sl::NegotiationLayerVersion(), 1, 0xB8E2, "1.23", "1.1.2.12"},
        {sl::EncryptionLayerVersion(), 1, 0x269D, "1.34", "1.0"},
        {sl::AuthenticationLayerVersion(), 1, 0xCF87, "1.43", "1.0"},
        {sl::NetworkLayerVersion(), 1, 0x5C58, "1.72", "1.62"},
        {sl::DirectSocketLayerVersion(), 1, 0x5C58, "1.83", "1.62"},
        {sl::LocalConnectionLayerVersion(), 1, 0x0F4A, "1.4", "1.3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.version.mType, c.type);
        EXPECT_EQ(c.version.mClassId, c.id);
        EXPECT_EQ(c.version.GetVersion(), c.revision);
        EXPECT_EQ(c.version.GetCompatibleVersion(), c.compatible);
    }
}

sl::ClassVersion Typed(int type, const char* name, const char* revision = "$Revision: 1.5 $",
                       const char* compatible = "$Revision: 1.0 $")
{
    return sl::ClassVersion(static_cast<sl::ClassVersion::Type>(type), name, revision, compatible);
}

TEST(NegotiationRecordsTest, RecordsAreSortedByTheirTypeBits)
{
    sl::ClassVersionList own;
    own.push_back(Typed(24, "Upper24"));
    own.push_back(Typed(8, "Upper8"));
    own.push_back(Typed(64, "Reflected"));
    own.push_back(sl::SignatureEncoderLayerVersion());
    own.push_back(sl::CheckSumLayerVersion());
    own.push_back(Typed(9, "Both"));
    sl::NegotiationRecords records;
    records.Sort(own);
    const auto names = [](const sl::ClassVersionList& list) {
        std::vector<uint16_t> ids;
        for (const auto& version : list) {
            ids.push_back(version.mClassId);
        }
        return ids;
    };
    EXPECT_EQ(names(records.mLists[0]), (std::vector<uint16_t>{0x6A0C, sl::ClassVersion::ClassIdOf("Both")}));
    EXPECT_EQ(names(records.mLists[1]), (std::vector<uint16_t>{sl::ClassVersion::ClassIdOf("Upper24")}));
    EXPECT_EQ(names(records.mLists[2]), (std::vector<uint16_t>{sl::ClassVersion::ClassIdOf("Upper8")}));

    MemoryAtomList message;
    records.Write(message);
    EXPECT_EQ(message.size(), 6u + 4u * sl::ClassVersion::kRecordSize);
    sl::NegotiationRecords read;
    ASSERT_EQ(read.Read(message), hx::NoError);
    EXPECT_EQ(names(read.mLists[0]), names(records.mLists[0]));
    EXPECT_EQ(read.mLists[0][0].mType, 24);
    EXPECT_EQ(records.Compare(read), hx::NoError);
    sl::ClassVersionList peer;
    read.AppendAsPeer(peer);
    EXPECT_EQ(peer.size(), 4u);
}

TEST(NegotiationRecordsTest, BadMessagesAreRefusedWhole)
{
    sl::NegotiationRecords records;
    records.mLists[0].push_back(sl::QoSLayerVersion());
    MemoryAtomList good;
    records.Write(good);
    const std::string bytes = BytesOf(good);
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"empty", ""},
        {"count only", bytes.substr(0, 2)},
        {"short record", bytes.substr(0, 10)},
        {"no third count", bytes.substr(0, bytes.size() - 2)},
        {"left over", bytes + "x"},
        {"huge count", std::string("\xff\xff", 2) + bytes.substr(2)},
    };
    for (const auto& [name, text] : bad) {
        sl::NegotiationRecords read;
        read.mLists[2].push_back(sl::NegotiationLayerVersion());
        EXPECT_EQ(read.Read(ListOf(text)), hx::sl_DataContentError) << name;
        EXPECT_EQ(read.mLists[2].size(), 1u) << name << ": unchanged";
        EXPECT_TRUE(read.mLists[0].empty()) << name;
    }
}

TEST(NegotiationRecordsTest, PeersAreComparedByLayerAndByClass)
{
    struct Case {
        const char* name;
        std::vector<sl::ClassVersion> ours;
        std::vector<sl::ClassVersion> theirs;
        hx::ErrorID result;
    };
    const Case cases[] = {
        {"same chain", {sl::QoSLayerVersion()}, {sl::QoSLayerVersion()}, hx::NoError},
        {"tunnel and direct transports", {sl::NetworkLayerVersion()}, {sl::DirectSocketLayerVersion()}, hx::NoError},
        {"other chain", {sl::QoSLayerVersion()}, {sl::QoSLayerVersion(), sl::NegotiationLayerVersion()},
         hx::sl_ProtocollVersionMismatch},
        {"class only one side has", {Typed(24, "A")}, {Typed(24, "B")}, hx::NoError},
        {"class too new", {Typed(8, "A", "$Revision: 1.0 $", "$Revision: 1.0 $")},
         {Typed(8, "A", "$Revision: 2.0 $", "$Revision: 2.0 $")}, hx::sl_ProtocollVersionToOld},
    };
    for (const Case& c : cases) {
        sl::NegotiationRecords ours;
        sl::NegotiationRecords theirs;
        sl::ClassVersionList ourList;
        ourList.insert(ourList.end(), c.ours.begin(), c.ours.end());
        sl::ClassVersionList theirList;
        theirList.insert(theirList.end(), c.theirs.begin(), c.theirs.end());
        ours.Sort(ourList);
        theirs.Sort(theirList);
        EXPECT_EQ(ours.Compare(theirs), c.result) << c.name;
    }
}

}  // namespace session_frames_test
