#include "CompressState.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "mem/MemoryAtomListTestUtil.h"

namespace {

using hx::BitArray;
using hx::CompressState;
using hx::mem::MemoryAtomList;
using hx::mem::test::Bytes;

// Receivers as a peer mask: one bit per receiver number, 64 wide.
BitArray Mask(std::initializer_list<int> receivers, int width = 64)
{
    BitArray a;
    a.Resize(hx::Point(width, 1), false, nullptr);
    for (int r : receivers) {
        a.Set(r, 0);
    }
    return a;
}

void SendOne(CompressState& s)
{
    MemoryAtomList msg;
    msg.push_back("message", 7);
    ASSERT_EQ(s.Compress(msg), 0);
}

TEST(CompressStateTest, SufficientStateFollowsTheHolders)
{
    CompressState s;
    EXPECT_FALSE(s.HasSufficientState(Mask({1})));
    ASSERT_EQ(s.InitializeCompressionStates(4), Z_OK);
    EXPECT_TRUE(s.HasSufficientState(Mask({1, 40})));  // fresh: everyone sees it from the start

    s.UpdateConnectedClients(Mask({1, 2}));
    EXPECT_EQ(s.Holders().SumSetPositions(), 2);
    SendOne(s);
    s.UpdateConnectedClients(Mask({2, 3}));
    EXPECT_EQ(s.Holders().SumSetPositions(), 1);
    EXPECT_TRUE(s.Holders().Test(2, 0));
    EXPECT_TRUE(s.HasSufficientState(Mask({2})));
    EXPECT_FALSE(s.HasSufficientState(Mask({3})));
    EXPECT_FALSE(s.HasSufficientState(Mask({2, 3})));
    s.RemoveClients(Mask({2}));
    EXPECT_FALSE(s.HasSufficientState(Mask({2})));
    EXPECT_TRUE(s.HasSufficientState(Mask({})));
}

TEST(CompressStateTest, ReceiversBeyondTheHoldersGeometryLackTheState)
{
    CompressState s;
    ASSERT_EQ(s.InitializeCompressionStates(4), Z_OK);
    s.UpdateConnectedClients(Mask({1, 70}, 100));
    SendOne(s);
    EXPECT_TRUE(s.HasSufficientState(Mask({70}, 100)));
    EXPECT_FALSE(s.HasSufficientState(Mask({150}, 200)));
    // A narrower connected set drops every receiver beyond it.
    s.UpdateConnectedClients(Mask({1}, 8));
    EXPECT_FALSE(s.HasSufficientState(Mask({70}, 100)));
    EXPECT_TRUE(s.HasSufficientState(Mask({1}, 8)));
}

TEST(CompressStateTest, FreshCompressingStreamIsKept)
{
    CompressState s;
    ASSERT_EQ(s.InitializeCompressionStates(4), Z_OK);
    z_stream* stream = s.Stream();
    s.UpdateConnectedClients(Mask({5}));
    ASSERT_EQ(s.InitializeCompressionStates(9), Z_OK);
    EXPECT_EQ(s.CompressorResets(), 0u);
    EXPECT_EQ(s.Holders().SumSetPositions(), 1);
    SendOne(s);
    ASSERT_EQ(s.InitializeCompressionStates(4), Z_OK);
    EXPECT_EQ(s.CompressorResets(), 1u);
    EXPECT_EQ(s.Holders().SumSetPositions(), 0);
    EXPECT_EQ(s.Stream(), stream);
    EXPECT_EQ(s.GetMode(), CompressState::Compressing);
}

TEST(CompressStateTest, LevelOutsideZlibsRangeIsRefused)
{
    hx::test::LogCapture log;
    for (unsigned level : {10u, 0xFFFFFFFFu}) {
        CompressState s;
        log.clear();
        EXPECT_EQ(s.InitializeCompressionStates(level), Z_STREAM_ERROR);
        EXPECT_EQ(s.GetMode(), CompressState::NoStream);
        EXPECT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("deflateInit2 returned error: -2, close the stack!"), std::string::npos)
            << log.last();
    }
}

TEST(CompressStateTest, StatisticsLineCountsBothSides)
{
    CompressState sender;
    CompressState receiver;
    ASSERT_EQ(sender.InitializeCompressionStates(4), Z_OK);
    ASSERT_EQ(receiver.InitializeDecompressionStates(), Z_OK);
    MemoryAtomList msg;
    msg.push_back("abc", 3);
    ASSERT_EQ(sender.Compress(msg), 0);
    ASSERT_EQ(receiver.DeCompress(msg, 3), 0);
    std::ostringstream line;
    line << sender << " | " << receiver;
    EXPECT_EQ(line.str(),
              "in: 1 blocks with 3 bytes, out: 11 bytes, 0 resets; decompressor: 0 blocks with 0 bytes, out: 0 "
              "bytes, 0 resets; | in: 0 blocks with 0 bytes, out: 0 bytes, 0 resets; decompressor: 1 blocks "
              "with 11 bytes, out: 3 bytes, 0 resets;");
}

TEST(CompressStateTest, ThreadsShareTheSingletonUnderItsLock)
{
    hx::CompressStateSingleton* shared = hx::CompressStateSingleton::GetDynamicSingletonPtr();
    {
        hx::threading::BasicLock<hx::threading::Lockable> guard(*shared);
        ASSERT_EQ(shared->InitializeCompressionStates(5), Z_OK);
    }
    // Each message is compressed and queued under the lock, so the queue
    // holds the stream in order.
    std::vector<std::pair<std::string, MemoryAtomList>> sent;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, shared, &sent] {
            for (int i = 0; i < 50; ++i) {
                std::string text = "thread " + std::to_string(t) + " message " + std::to_string(i);
                MemoryAtomList msg;
                msg << text;
                hx::threading::BasicLock<hx::threading::Lockable> guard(*shared);
                std::string plain = Bytes(msg);
                ASSERT_EQ(shared->Compress(msg), 0);
                sent.emplace_back(plain, msg);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    CompressState receiver;
    ASSERT_EQ(receiver.InitializeDecompressionStates(), Z_OK);
    for (auto& [plain, msg] : sent) {
        ASSERT_EQ(receiver.DeCompress(msg, static_cast<unsigned>(plain.size())), 0);
        ASSERT_EQ(Bytes(msg), plain);
    }
    EXPECT_EQ(sent.size(), 200u);
    hx::CompressStateSingleton::ReleaseSingleton();
}

// Messages sent without their length come back whole, one after the
// other from one stream, large ones across many blocks; a message inflating
// past the limit and bytes that are no deflate data fail and leave the
// buffer as it was.
TEST(CompressStateTest, FlushedMessagesInflateWithoutTheirLength)
{
    CompressState sender;
    CompressState receiver;
    ASSERT_EQ(sender.InitializeCompressionStates(6), Z_OK);
    ASSERT_EQ(receiver.InitializeDecompressionStates(), Z_OK);
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 7919) % 251);
    }
    for (const std::string& plain : {std::string("first"), std::string(), big, std::string("last")}) {
        MemoryAtomList msg;
        msg.push_back(plain.data(), static_cast<uint32_t>(plain.size()));
        ASSERT_EQ(sender.Compress(msg), 0);
        ASSERT_EQ(receiver.DeCompressFlushed(msg, 1 << 20), 0);
        ASSERT_EQ(Bytes(msg), plain);
    }

    MemoryAtomList tooLong;
    tooLong.push_back(big.data(), static_cast<uint32_t>(big.size()));
    ASSERT_EQ(sender.Compress(tooLong), 0);
    const std::string compressed = Bytes(tooLong);
    hx::test::LogCapture log;
    EXPECT_EQ(receiver.DeCompressFlushed(tooLong, 1000), hx::sl_DataContentError);
    EXPECT_EQ(Bytes(tooLong), compressed);

    CompressState fresh;
    ASSERT_EQ(fresh.InitializeDecompressionStates(), Z_OK);
    MemoryAtomList garbage;
    garbage.push_back("\xff\xff\xff\xff", 4);
    EXPECT_EQ(fresh.DeCompressFlushed(garbage, 1000), hx::dl_CompressionError);
    EXPECT_EQ(garbage.size(), 4u);
}

// A message cut anywhere but after its flush marker is refused and kept as
// it came: the inflater still holds the start of the cut block, which would
// otherwise become the start of the next message.
TEST(CompressStateTest, FlushedMessageCutBeforeItsEndIsRefused)
{
    std::string plain(20000, '\0');
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<char>((i * 7919) % 251);
    }
    CompressState sender;
    ASSERT_EQ(sender.InitializeCompressionStates(6), Z_OK);
    MemoryAtomList whole;
    whole.push_back(plain.data(), static_cast<uint32_t>(plain.size()));
    ASSERT_EQ(sender.Compress(whole), 0);
    const std::string compressed = Bytes(whole);
    ASSERT_GT(compressed.size(), 100u);

    struct Case {
        const char* what;
        size_t kept;
    };
    const Case cases[] = {
        {"inside the header", 1},
        {"inside the data", compressed.size() / 2},
        {"before the flush marker", compressed.size() - 4},
        {"inside the flush marker", compressed.size() - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompressState receiver;
        ASSERT_EQ(receiver.InitializeDecompressionStates(), Z_OK);
        MemoryAtomList cut;
        cut.push_back(compressed.data(), static_cast<uint32_t>(c.kept));
        hx::test::LogCapture log;
        EXPECT_EQ(receiver.DeCompressFlushed(cut, 1 << 20), hx::sl_DataContentError);
        EXPECT_TRUE(Bytes(cut) == compressed.substr(0, c.kept)) << "the cut message changed";
    }

    CompressState receiver;
    ASSERT_EQ(receiver.InitializeDecompressionStates(), Z_OK);
    MemoryAtomList complete;
    complete.push_back(compressed.data(), static_cast<uint32_t>(compressed.size()));
    ASSERT_EQ(receiver.DeCompressFlushed(complete, 1 << 20), 0);
    EXPECT_TRUE(Bytes(complete) == plain);
}

// The same holds when the length is announced: the bytes are all there, but
// the block they end in would run on into the next message.
TEST(CompressStateTest, AnnouncedMessageCutBeforeItsFlushMarkerIsRefused)
{
    const std::string plain = std::string(3000, 'w') + "the end of the message";
    CompressState sender;
    ASSERT_EQ(sender.InitializeCompressionStates(6), Z_OK);
    MemoryAtomList whole;
    whole.push_back(plain.data(), static_cast<uint32_t>(plain.size()));
    ASSERT_EQ(sender.Compress(whole), 0);
    const std::string compressed = Bytes(whole);

    struct Case {
        const char* what;
        size_t kept;
        int result;
    };
    const Case cases[] = {
        {"before the flush marker", compressed.size() - 4, hx::sl_DataContentError},
        {"inside the flush marker", compressed.size() - 2, hx::sl_DataContentError},
        {"whole", compressed.size(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompressState receiver;
        ASSERT_EQ(receiver.InitializeDecompressionStates(), Z_OK);
        MemoryAtomList cut;
        cut.push_back(compressed.data(), static_cast<uint32_t>(c.kept));
        hx::test::LogCapture log;
        EXPECT_EQ(receiver.DeCompress(cut, static_cast<unsigned>(plain.size())), c.result);
        EXPECT_TRUE(Bytes(cut) == (c.result == 0 ? plain : compressed.substr(0, c.kept)));
        EXPECT_EQ(log.count(), c.result == 0 ? 0 : 1);
    }
}

}  // namespace

namespace {

std::atomic<int64_t> gSteppedSeconds{0};

}  // namespace

// The position counts the compressed bytes of the stream since its start on
// both sides alike; without a stream it is all ones. A stream's start is
// read on the settable clock.
TEST(CompressStateTest, StreamPositionCountsCompressedBytesOnBothSides)
{
    const CompressState::Clock previous = CompressState::SetClock([] { return gSteppedSeconds.load(); });
    gSteppedSeconds.store(500);
    CompressState sender;
    CompressState receiver;
    EXPECT_EQ(sender.GetStreamPosition(), CompressState::kNoStreamPosition);
    ASSERT_EQ(sender.InitializeCompressionStates(4), Z_OK);
    ASSERT_EQ(receiver.InitializeDecompressionStates(), Z_OK);
    EXPECT_EQ(sender.StartTime(), 500);
    EXPECT_EQ(sender.GetStreamPosition(), 0u);
    EXPECT_EQ(receiver.GetStreamPosition(), 0u);
    uint32_t total = 0;
    for (const char* text : {"first block", "second block, a little longer", ""}) {
        MemoryAtomList msg;
        msg.push_back(text, static_cast<uint32_t>(std::strlen(text)));
        ASSERT_EQ(sender.Compress(msg), 0);
        total += msg.size();
        EXPECT_EQ(sender.GetStreamPosition(), total);
        ASSERT_EQ(receiver.DeCompress(msg, static_cast<unsigned>(std::strlen(text))), 0);
        EXPECT_EQ(receiver.GetStreamPosition(), total);
    }
    gSteppedSeconds.store(531);
    ASSERT_EQ(sender.InitializeCompressionStates(4), Z_OK);
    EXPECT_EQ(sender.GetStreamPosition(), 0u);
    EXPECT_EQ(sender.StartTime(), 531);
    sender.ReleaseCompressionStates();
    EXPECT_EQ(sender.GetStreamPosition(), CompressState::kNoStreamPosition);
    CompressState::SetClock(previous);
}

namespace compress_state_stream_test {

using hx::CompressState;
using hx::mem::MemoryAtomList;

// zlib's own inflate of a whole stream with its trailer; empty on failure.
std::string InflateWhole(const MemoryAtomList& deflated, bool* ok)
{
    std::vector<unsigned char> in(deflated.size());
    deflated.copy(in.data());
    std::vector<unsigned char> out(1 << 20);
    uLongf size = static_cast<uLongf>(out.size());
    *ok = uncompress(out.data(), &size, in.data(), static_cast<uLong>(in.size())) == Z_OK;
    return std::string(out.begin(), out.begin() + static_cast<ptrdiff_t>(*ok ? size : 0));
}

TEST(CompressStateStreamTest, DeflateWithoutFlushThenFinishMakesOneCompleteStream)
{
    CompressState s;
    ASSERT_EQ(s.InitializeCompressionStates(6), Z_OK);
    MemoryAtomList out;
    std::string text;
    for (int i = 0; i < 50; ++i) {
        const std::string piece = "piece " + std::to_string(i) + " ";
        text += piece;
        ASSERT_EQ(s.Deflate(out, piece.data(), static_cast<uint32_t>(piece.size()), Z_NO_FLUSH), 0);
    }
    MemoryAtomList tail;
    tail.push_back("end", 3);
    text += "end";
    ASSERT_EQ(s.Deflate(out, tail, Z_FINISH), 0);
    EXPECT_EQ(tail.size(), 3u) << "the input stays as it was";
    bool ok = false;
    EXPECT_EQ(InflateWhole(out, &ok), text);
    EXPECT_TRUE(ok);
}

TEST(CompressStateStreamTest, LevelZeroStoresTheBytesAsTheyAreAndTheLevelComesBack)
{
    CompressState s;
    ASSERT_EQ(s.InitializeCompressionStates(9), Z_OK);
    MemoryAtomList out;
    const std::string first(3000, 'a');
    ASSERT_EQ(s.Deflate(out, first.data(), 3000, Z_SYNC_FLUSH), 0);
    const uint32_t before = out.size();
    EXPECT_LT(before, 100u);
    ASSERT_EQ(s.SetCompressionLevel(0, out), Z_OK);
    const std::string plain = "stored bytes stay readable";
    ASSERT_EQ(s.Deflate(out, plain.data(), static_cast<uint32_t>(plain.size()), Z_SYNC_FLUSH), 0);
    std::vector<char> bytes(out.size());
    out.copy(bytes.data());
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end()), bytes.end());
    ASSERT_EQ(s.SetCompressionLevel(9, out), Z_OK);
    ASSERT_EQ(s.Deflate(out, first.data(), 3000, Z_FINISH), 0);
    bool ok = false;
    EXPECT_EQ(InflateWhole(out, &ok), first + plain + first);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.SetCompressionLevel(10, out), Z_STREAM_ERROR);
}

// A fresh stream keeps its level through InitializeCompressionStates; a
// restart takes the new one, and each restart begins a stream of its own.
TEST(CompressStateStreamTest, RestartBeginsAFreshStreamAtTheNewLevel)
{
    CompressState s;
    ASSERT_EQ(s.InitializeCompressionStates(9), Z_OK);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(s.RestartCompression(0), Z_OK);
        MemoryAtomList out;
        const std::string text = "round " + std::to_string(round) + " in stored blocks";
        ASSERT_EQ(s.Deflate(out, text.data(), static_cast<uint32_t>(text.size()), Z_FINISH), 0);
        std::vector<char> bytes(out.size());
        out.copy(bytes.data());
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()), bytes.end()) << round;
        bool ok = false;
        EXPECT_EQ(InflateWhole(out, &ok), text);
        EXPECT_TRUE(ok);
    }
    EXPECT_NE(s.RestartCompression(12), Z_OK);
}

}  // namespace compress_state_stream_test
