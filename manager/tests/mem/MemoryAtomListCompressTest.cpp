#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CompressState.h"
#include "ExternalTool.h"
#include "LogCapture.h"
#include "mem/MemoryAtomList.h"
#include "MemoryAtomListTestUtil.h"

namespace {

using hx::CompressState;
using hx::mem::kBlockSize;
using hx::mem::MemoryAtomList;
using hx::mem::test::Bytes;
using hx::mem::test::Cut;
using hx::mem::test::Sound;

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

MemoryAtomList Buffer(const std::string& s)
{
    MemoryAtomList b;
    b.push_back(s.data(), static_cast<uint32_t>(s.size()));
    return b;
}

// Compressible text mixed with noise, of the given size.
std::string Message(std::mt19937& random, size_t n)
{
    static const std::string words[] = {"window ", "tile ", "pixel ", "region ", "0000", "\xff\xfe"};
    std::string s;
    while (s.size() < n) {
        if (random() % 4 == 0) {
            s += static_cast<char>(random());
        } else {
            s += words[random() % 6];
        }
    }
    s.resize(n);
    return s;
}

// Cuts a buffer's bytes into atoms at random places.
MemoryAtomList Scatter(std::mt19937& random, const std::string& s)
{
    std::vector<std::string> pieces;
    for (size_t at = 0; at < s.size();) {
        size_t n = std::min<size_t>(s.size() - at, 1 + random() % 3000);
        pieces.push_back(s.substr(at, n));
        at += n;
    }
    return Cut(pieces);
}

class Streams {
public:
    Streams(int level = 4)
    {
        EXPECT_EQ(mSender.InitializeCompressionStates(static_cast<unsigned>(level)), Z_OK);
        EXPECT_EQ(mReceiver.InitializeDecompressionStates(), Z_OK);
    }
    CompressState mSender;
    CompressState mReceiver;
};

class CompressTest : public ::testing::Test {
protected:
    hx::test::LogCapture mLog;
};

TEST_F(CompressTest, MessagesEndInASyncFlushAndOnlyTheFirstHasAHeader)
{
    Streams s;
    MemoryAtomList first = Buffer("abc");
    ASSERT_EQ(s.mSender.Compress(first), 0);
    EXPECT_EQ(Hex(Bytes(first)), "68 43 4a 4c 4a 06 00 00 00 ff ff");
    MemoryAtomList second = Buffer("abc");
    ASSERT_EQ(s.mSender.Compress(second), 0);
    EXPECT_EQ(Hex(Bytes(second)), "4a 4c 4a 06 00 00 00 ff ff");

    MemoryAtomList copy = second;
    ASSERT_EQ(s.mReceiver.DeCompress(first, 3), 0);
    EXPECT_EQ(Bytes(first), "abc");
    ASSERT_EQ(s.mReceiver.DeCompress(second, 3), 0);
    EXPECT_EQ(Bytes(second), "abc");

    // A receiver that missed the first message cannot read the second.
    CompressState late;
    ASSERT_EQ(late.InitializeDecompressionStates(), Z_OK);
    EXPECT_EQ(late.DeCompress(copy, 3), hx::dl_CompressionError);
    EXPECT_EQ(Hex(Bytes(copy)), "4a 4c 4a 06 00 00 00 ff ff");
    EXPECT_EQ(mLog.count(), 1);
}

TEST_F(CompressTest, EmptyBufferStaysEmptyWithoutTouchingTheStream)
{
    Streams s;
    MemoryAtomList empty;
    EXPECT_EQ(s.mSender.Compress(empty), 0);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(s.mSender.Stream()->total_out, 0u);
    EXPECT_EQ(s.mReceiver.DeCompress(empty, 0), 0);
    EXPECT_EQ(empty.size(), 0u);
}

TEST_F(CompressTest, WrongAnnouncedLengthsFailAndKeepTheCompressedBytes)
{
    const std::string data = std::string(300, 'q') + "tail of the message";
    const struct {
        int64_t delta;  // announced minus real length
        int result;
    } cases[] = {
        {-1, hx::sl_DataContentError},   // a few bytes short: an error, not dropped silently
        {-10, hx::sl_DataContentError},
        {-20, hx::sl_DataContentError},
        {+1, hx::dl_CompressionError},   // the stream runs dry
        {+100000, hx::dl_CompressionError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        mLog.clear();
        Streams s;
        MemoryAtomList msg = Buffer(data);
        ASSERT_EQ(s.mSender.Compress(msg), 0);
        std::string compressed = Bytes(msg);
        EXPECT_EQ(s.mReceiver.DeCompress(msg, static_cast<unsigned>(static_cast<int64_t>(data.size()) + c.delta)),
                  c.result);
        EXPECT_EQ(Bytes(msg), compressed);
        EXPECT_TRUE(Sound(msg));
        EXPECT_EQ(mLog.count(), 1);
    }
}

TEST_F(CompressTest, LargeResultsRoundTripOrFailWholeAtEveryLength)
{
    // Lengths around a block and around the larger steps in which big
    // results are inflated.
    constexpr uint32_t kStep = 64 << 10;
    const uint32_t lengths[] = {kBlockSize, kBlockSize + 1, kStep, kStep + 1, kStep + kBlockSize,
                                kStep + kBlockSize + 1, 3 * kStep + 17};
    const struct {
        int64_t delta;
        int result;
    } announced[] = {{0, 0}, {-1, hx::sl_DataContentError}, {+1, hx::dl_CompressionError}};
    std::mt19937 random(13);
    for (uint32_t n : lengths) {
        std::string data = Message(random, n);
        for (const auto& a : announced) {
            SCOPED_TRACE(::testing::Message() << n << " bytes announced as " << n + a.delta);
            mLog.clear();
            Streams s;
            MemoryAtomList msg = Scatter(random, data);
            ASSERT_EQ(s.mSender.Compress(msg), 0);
            std::string compressed = Bytes(msg);
            EXPECT_EQ(s.mReceiver.DeCompress(msg, static_cast<unsigned>(n + a.delta)), a.result);
            EXPECT_EQ(Bytes(msg), a.result == 0 ? data : compressed);
            EXPECT_EQ(mLog.count(), a.result == 0 ? 0 : 1);
            EXPECT_TRUE(Sound(msg));
        }
    }
}

TEST_F(CompressTest, AnnouncedLengthAboveTheLimitIsRefusedBeforeAnyWork)
{
    Streams s;
    MemoryAtomList msg = Buffer("abc");
    ASSERT_EQ(s.mSender.Compress(msg), 0);
    std::string compressed = Bytes(msg);
    EXPECT_EQ(msg.decompress(s.mReceiver.Stream(), 0xFFFFFFFFu), hx::sl_DataContentError);
    EXPECT_EQ(msg.decompress(s.mReceiver.Stream(), 4, 3), hx::sl_DataContentError);
    EXPECT_EQ(Bytes(msg), compressed);
    EXPECT_EQ(s.mReceiver.Stream()->total_in, 0u);
    EXPECT_EQ(msg.decompress(s.mReceiver.Stream(), 3, 3), 0);
    EXPECT_EQ(Bytes(msg), "abc");
}

TEST_F(CompressTest, CorruptDataFailsAndKeepsTheBuffer)
{
    Streams s;
    MemoryAtomList msg = Buffer(std::string("\x68\x43\xff\xff\xff\xff\x00\x00\xff\xff", 10));
    EXPECT_EQ(s.mReceiver.DeCompress(msg, 100), hx::dl_CompressionError);
    EXPECT_EQ(msg.size(), 10u);
    EXPECT_NE(mLog.last().find("an error (-3) while decompressing..."), std::string::npos) << mLog.last();
}

TEST_F(CompressTest, MessagesCutAnywhereIntoAtomsRoundTrip)
{
    std::mt19937 random(7);
    Streams s(6);
    for (int i = 0; i < 60; ++i) {
        size_t n = i % 10 == 0 ? 3 * kBlockSize + random() % 50000 : random() % 2000;
        std::string data = Message(random, n);
        MemoryAtomList msg = Scatter(random, data);
        ASSERT_EQ(s.mSender.Compress(msg), 0);
        ASSERT_TRUE(Sound(msg));
        // Cut the compressed bytes anywhere too, the flush marker included.
        std::string compressed = Bytes(msg);
        MemoryAtomList received = i % 2 == 0 && compressed.size() > 2
                                      ? Cut({compressed.substr(0, compressed.size() - 2),
                                             compressed.substr(compressed.size() - 2)})
                                      : Scatter(random, compressed);
        ASSERT_EQ(s.mReceiver.DeCompress(received, static_cast<unsigned>(n)), 0) << "message " << i << ": " << mLog.last();
        ASSERT_EQ(Bytes(received), data);
        ASSERT_TRUE(Sound(received));
    }
    EXPECT_EQ(mLog.count(), 0);
}

TEST_F(CompressTest, BufferAndDataFormsGiveTheSameStream)
{
    std::mt19937 random(3);
    std::string data = Message(random, 40000);
    MemoryAtomList source = Scatter(random, data);
    CompressState a;
    CompressState b;
    ASSERT_EQ(a.InitializeCompressionStates(5), Z_OK);
    ASSERT_EQ(b.InitializeCompressionStates(5), Z_OK);
    MemoryAtomList inPlace(source);
    ASSERT_EQ(inPlace.compress(a.Stream(), Z_SYNC_FLUSH), 0);
    MemoryAtomList appended = Buffer("hdr");
    ASSERT_EQ(appended.compress(b.Stream(), source, true, Z_SYNC_FLUSH), 0);
    EXPECT_EQ("hdr" + Bytes(inPlace), Bytes(appended));
    EXPECT_EQ(Bytes(source), data);
}

TEST_F(CompressTest, FinishingFlushWritesACompleteStream)
{
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::mt19937 random(5);
    std::string data = Message(random, 100000);
    MemoryAtomList out;
    ASSERT_EQ(out.compress(&z, data.data(), static_cast<uint32_t>(data.size()), true, Z_FINISH), 0);
    deflateEnd(&z);
    std::string compressed = Bytes(out);
    std::string back(data.size(), '\0');
    uLongf length = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &length,
                         reinterpret_cast<const Bytef*>(compressed.data()), static_cast<uLong>(compressed.size())),
              Z_OK);
    EXPECT_EQ(back, data);
}

// A finished stream ends with its check value; without all of it the
// inflater still waits for the rest, which it would take from the next
// message.
TEST_F(CompressTest, FinishedStreamCutBeforeItsEndIsRefused)
{
    std::mt19937 random(9);
    const std::string data = Message(random, 5000);
    for (int level : {0, 6}) {
        z_stream z{};
        ASSERT_EQ(deflateInit(&z, level), Z_OK);
        MemoryAtomList finished;
        ASSERT_EQ(finished.compress(&z, data.data(), static_cast<uint32_t>(data.size()), true, Z_FINISH), 0);
        deflateEnd(&z);
        const std::string compressed = Bytes(finished);
        for (size_t cut = 0; cut <= 6; ++cut) {
            SCOPED_TRACE(::testing::Message() << "level " << level << ", " << cut << " bytes cut");
            z_stream in{};
            ASSERT_EQ(inflateInit(&in), Z_OK);
            MemoryAtomList msg = Scatter(random, compressed.substr(0, compressed.size() - cut));
            mLog.clear();
            const int result = msg.decompress(&in, static_cast<uint32_t>(data.size()));
            inflateEnd(&in);
            EXPECT_TRUE(Sound(msg));
            if (cut == 0) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(Bytes(msg) == data);
                continue;
            }
            EXPECT_NE(result, 0);
            EXPECT_TRUE(Bytes(msg) == compressed.substr(0, compressed.size() - cut));
            EXPECT_EQ(mLog.count(), 1);
        }
    }
}

// ---- against Python's zlib ----

std::vector<uint8_t> ToVector(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

void Put32(std::string& out, uint32_t v)
{
    out.append(reinterpret_cast<const char*>(&v), 4);
}

TEST_F(CompressTest, PythonZlibReadsOurMessages)
{
    std::mt19937 random(11);
    Streams s(7);
    std::string records;   // compressed length, compressed bytes
    std::string expected;  // what Python prints: length, bytes
    for (int i = 0; i < 40; ++i) {
        std::string data = Message(random, i % 8 == 0 ? 30000 : random() % 3000);
        MemoryAtomList msg = Scatter(random, data);
        ASSERT_EQ(s.mSender.Compress(msg), 0);
        Put32(records, msg.size());
        records += Bytes(msg);
        Put32(expected, static_cast<uint32_t>(data.size()));
        expected += data;
    }
    hx::test::TempFile input(ToVector(records));
    ASSERT_TRUE(input.ok());
    const std::string script =
        "import sys, struct, zlib\n"
        "d = zlib.decompressobj(14)\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "out = sys.stdout.buffer\n"
        "i = 0\n"
        "while i < len(raw):\n"
        "    (n,) = struct.unpack_from('<I', raw, i)\n"
        "    data = d.decompress(raw[i + 4:i + 4 + n])\n"
        "    out.write(struct.pack('<I', len(data)) + data)\n"
        "    i += 4 + n\n";
    hx::test::TempFile program(ToVector(script));
    auto output = hx::test::RunCommand("/usr/bin/python3 " + program.path() + " " + input.path());
    ASSERT_TRUE(output.has_value());
    EXPECT_TRUE(*output == expected);
}

TEST_F(CompressTest, WeReadPythonZlibMessages)
{
    const std::string script =
        "import sys, struct, zlib, random\n"
        "r = random.Random(5)\n"
        "c = zlib.compressobj(6, zlib.DEFLATED, 14, 7)\n"
        "out = sys.stdout.buffer\n"
        "words = [b'window ', b'tile ', b'\\x00\\x01', b'pixel ']\n"
        "for i in range(40):\n"
        "    n = 30000 if i % 8 == 0 else r.randrange(3000)\n"
        "    data = b''.join(r.choice(words) if r.random() < 0.7 else bytes([r.randrange(256)])\n"
        "                    for _ in range(n))[:n]\n"
        "    packed = c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)\n"
        "    out.write(struct.pack('<II', len(data), len(packed)) + data + packed)\n";
    hx::test::TempFile program(ToVector(script));
    auto output = hx::test::RunCommand("/usr/bin/python3 " + program.path());
    ASSERT_TRUE(output.has_value());
    MemoryAtomList stream = Buffer(*output);
    CompressState receiver;
    ASSERT_EQ(receiver.InitializeDecompressionStates(), Z_OK);
    int messages = 0;
    while (stream.size() > 0) {
        uint32_t lengths[2];
        ASSERT_TRUE(stream.pop_front(lengths, sizeof(lengths)));
        std::string data(lengths[0], '\0');
        ASSERT_TRUE(stream.pop_front(data.data(), lengths[0]));
        MemoryAtomList packed;
        ASSERT_TRUE(stream.pop_front(packed, lengths[1]));
        ASSERT_EQ(receiver.DeCompress(packed, lengths[0]), 0) << "message " << messages;
        ASSERT_TRUE(Bytes(packed) == data) << "message " << messages;
        ++messages;
    }
    EXPECT_EQ(messages, 40);
}

}  // namespace
