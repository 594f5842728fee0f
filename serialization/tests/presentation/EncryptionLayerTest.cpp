#include "presentation/EncryptionLayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Crc16.h"
#include "ExternalTool.h"
#include "LogCapture.h"
#include "replication/SerialScatterGather.h"
#include "presentation/AuthenticationLayerBase.h"
#include "presentation/EncryptionHelper.h"
#include "presentation/HandshakeRecords.h"
#include "presentation/PipeLayer.h"

namespace encryption_layer_test {

using sl::EncryptionHelper;
using sl::HandshakeRecords;
using sl::test::ChainEnd;
using sl::test::PipeLayer;
using Bytes = std::vector<unsigned char>;
using Chain = sl::EncryptionLayer<PipeLayer>;
using Package = hx::smart_ptr::Ptr<sl::SerialScatterGather>;

const Bytes kKey = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
const Bytes kIv = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

std::string KeyProperties(const Bytes& key, const Bytes& iv)
{
    return sl::AuthenticationLayerBase::Option("netLayerCryptoKey", HandshakeRecords::Hex(key)) +
           sl::AuthenticationLayerBase::Option("netLayerIV", HandshakeRecords::Hex(iv));
}

Bytes Payload(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    return bytes;
}

Package MakePackage(const Bytes& bytes)
{
    Package package(new sl::SerialScatterGather());
    if (!bytes.empty()) {
        package->WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    return package;
}

// Keyed with the layer's own form of the key options, then connected.
void Connect(ChainEnd<Chain>& end, const Bytes& key = kKey, const Bytes& iv = kIv)
{
    sl::CONNECTION_SETTINGS settings;
    ASSERT_EQ(end.chain().Connect(settings), hx::NoError);
    end.pipe().ReportProperties(KeyProperties(key, iv));
    end.pipe().ReportConnect(hx::NoError);
}

class EncryptionLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PipeLayer::Join(mWriter.pipe(), mReader.pipe());
        Connect(mWriter);
        Connect(mReader);
    }

    // The reader asks for count bytes; true when they came at once.
    bool Read(uint32_t count)
    {
        sl::SerialScatterGather package;
        bool done = false;
        EXPECT_EQ(mReader.chain().Read(count, package, &done), hx::NoError);
        if (done) {
            Bytes bytes(package.size());
            if (!bytes.empty()) {
                package.copy(bytes.data());
            }
            mReader.top().mBytes.insert(mReader.top().mBytes.end(), bytes.begin(), bytes.end());
        }
        return done;
    }

    // A frame as a writer on the reader's chain would send it, from a plain
    // length block that a test may have spoiled.
    Bytes FrameFromBlock(const Bytes& block, const Bytes& body)
    {
        Bytes wire;
        EXPECT_TRUE(mForger.encryptUpdate_cbc(wire, block.data(), block.size()));
        Bytes encrypted;
        EXPECT_TRUE(mForger.encryptUpdate_cbc(encrypted, body.data(), body.size()));
        wire.insert(wire.end(), encrypted.begin(), encrypted.end());
        return wire;
    }
    void KeyForger()
    {
        ASSERT_TRUE(mForger.setKey(kKey.data(), static_cast<int>(kKey.size())));
        ASSERT_TRUE(mForger.initCipherEncrypt_cbc(kIv.data(), kIv.size()));
    }

    ChainEnd<Chain> mWriter;
    ChainEnd<Chain> mReader;
    EncryptionHelper mForger;
};

TEST_F(EncryptionLayerTest, ConnectKeysTheLayerAndPassesTheKeyOptionsUp)
{
    EXPECT_EQ(mWriter.top().mEvents, std::vector<std::string>{"connect 0"});
    ASSERT_EQ(mWriter.top().mProperties.size(), 1u);
    EXPECT_EQ(mWriter.top().mProperties[0], KeyProperties(kKey, kIv));
    EXPECT_EQ(mWriter.chain().GetReadPhase(), Chain::IDLE);
    EXPECT_EQ(mWriter.chain().mState.load(), sl::CONNECTED);
}

TEST_F(EncryptionLayerTest, PackagesOfZeroBytesToOneMebibyteCrossInOrder)
{
    const size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 1000, 65536, 1 << 20};
    Bytes expected;
    for (size_t size : sizes) {
        const Bytes payload = Payload(size, static_cast<unsigned>(size));
        Package package = MakePackage(payload);
        ASSERT_EQ(mWriter.chain().Write(package), hx::NoError) << size;
        expected.insert(expected.end(), payload.begin(), payload.end());
    }
    for (size_t size : sizes) {
        Read(static_cast<uint32_t>(size));
        sl::test::PumpBoth(mWriter.pipe(), mReader.pipe());
    }
    EXPECT_EQ(mReader.top().mBytes, expected);
    EXPECT_EQ(mReader.chain().ReadRequestCount(), 0u);
    // Every write is reported with its package, emptied.
    ASSERT_EQ(mWriter.top().mEvents.size(), 1 + std::size(sizes));
    EXPECT_EQ(mWriter.top().mEvents.back(), "write 0 0");
    EXPECT_EQ(mWriter.chain().PendingWriteCount(), 0u);
}

TEST_F(EncryptionLayerTest, ReadsOfAnySplitSeeTheByteStream)
{
    const Bytes first = Payload(100, 1);
    const Bytes second = Payload(30, 2);
    for (const Bytes* payload : {&first, &second}) {
        Package package = MakePackage(*payload);
        ASSERT_EQ(mWriter.chain().Write(package), hx::NoError);
    }
    // 130 bytes asked for as 3, 120 and 7: requests span frames.
    for (uint32_t count : {3u, 120u, 7u}) {
        Read(count);
        sl::test::PumpBoth(mWriter.pipe(), mReader.pipe());
    }
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(mReader.top().mBytes, expected);
}

std::string Hex(const Bytes& bytes)
{
    return HandshakeRecords::Hex(bytes);
}

TEST_F(EncryptionLayerTest, FramesAreWhatTheOpensslCommandLineReadsAndWrites)
{
    const Bytes payload = Payload(77, 9);
    Package package = MakePackage(payload);
    ASSERT_EQ(mWriter.chain().Write(package), hx::NoError);
    const Bytes& wire = mWriter.pipe().mWire;
    ASSERT_EQ(wire.size(), 8u + 80u);
    const auto decrypt = [](const Bytes& message, const Bytes& iv) {
        hx::test::TempFile file(std::vector<uint8_t>(message.begin(), message.end()));
        const auto out = hx::test::RunCommand("openssl enc -d -bf-cbc -provider legacy -provider default -K " +
                                              Hex(kKey) + " -iv " + Hex(iv) + " -in " + file.path());
        return out ? Bytes(out->begin(), out->end()) : Bytes{0xEE};
    };
    Bytes block;
    sl::AuthenticationLayerBase::buildLengthBlock(block, 77);
    EXPECT_EQ(decrypt(Bytes(wire.begin(), wire.begin() + 8), kIv), block);
    EXPECT_EQ(decrypt(Bytes(wire.begin() + 8, wire.end()), Bytes(wire.begin(), wire.begin() + 8)), payload);

    // The other way: openssl writes a frame, the layer reads it.
    const Bytes text = Payload(21, 10);
    const auto encrypt = [](const Bytes& message, const Bytes& iv) {
        hx::test::TempFile file(std::vector<uint8_t>(message.begin(), message.end()));
        const auto out = hx::test::RunCommand("openssl enc -bf-cbc -provider legacy -provider default -K " +
                                              Hex(kKey) + " -iv " + Hex(iv) + " -in " + file.path());
        return out ? Bytes(out->begin(), out->end()) : Bytes{};
    };
    Bytes theirBlock;
    sl::AuthenticationLayerBase::buildLengthBlock(theirBlock, static_cast<unsigned>(text.size()));
    Bytes frame = encrypt(theirBlock, kIv);
    ASSERT_EQ(frame.size(), 8u) << "the openssl command line is needed";
    const Bytes body = encrypt(text, frame);
    frame.insert(frame.end(), body.begin(), body.end());
    ChainEnd<Chain> reader;
    Connect(reader);
    reader.pipe().Inject(frame);
    sl::SerialScatterGather read;
    bool done = false;
    ASSERT_EQ(reader.chain().Read(static_cast<uint32_t>(text.size()), read, &done), hx::NoError);
    reader.pipe().Pump();
    EXPECT_EQ(reader.top().mBytes, text);
}

TEST_F(EncryptionLayerTest, BadLengthBlocksCloseWithDataContentErrorAndDeliverNothing)
{
    struct Case {
        const char* what;
        uint32_t length;
        bool spoilCheck;
    };
    const Case cases[] = {
        {"check value", 16, true},
        {"length 0", 0, false},
        {"length not a multiple of 8", 12, false},
        {"length past the bound", sl::EncryptionFrame::kMaxBodyBytes + 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChainEnd<Chain> reader;
        Connect(reader);
        KeyForger();
        Bytes block(6);
        for (int i = 0; i < 4; ++i) {
            block[i] = static_cast<unsigned char>(c.length >> (8 * i));
        }
        hx::Crc16 crc{0xFFFF};
        crc.crc16_update(block.data(), 4);
        const uint16_t check = static_cast<uint16_t>(~crc.value ^ (c.spoilCheck ? 1 : 0));
        block[4] = static_cast<unsigned char>(check);
        block[5] = static_cast<unsigned char>(check >> 8);
        reader.pipe().Inject(FrameFromBlock(block, Bytes(16, 'x')));
        hx::test::LogCapture log;
        sl::SerialScatterGather package;
        bool done = false;
        ASSERT_EQ(reader.chain().Read(16, package, &done), hx::NoError);
        EXPECT_FALSE(done);
        reader.pipe().Pump();
        EXPECT_EQ(reader.pipe().mCalls.back(), "Close " + std::to_string(hx::sl_DataContentError));
        EXPECT_EQ(reader.top().mEvents,
                  (std::vector<std::string>{"connect 0", "read 131074 0", "close 131074"}));
        EXPECT_TRUE(reader.top().mBytes.empty());
        EXPECT_GE(log.count(), 1);
    }
}

TEST_F(EncryptionLayerTest, BodyThatDoesNotDecryptClosesWithDataContentError)
{
    KeyForger();
    Bytes block;
    sl::AuthenticationLayerBase::buildLengthBlock(block, 10);
    Bytes frame = FrameFromBlock(block, Payload(10, 3));
    frame.back() ^= 0x55;  // the padding no longer checks
    mReader.pipe().Inject(frame);
    hx::test::LogCapture log;
    Read(10);
    mReader.pipe().Pump();
    EXPECT_EQ(mReader.top().mEvents.back(), "close 131074");
    EXPECT_TRUE(mReader.top().mBytes.empty());
}

TEST(EncryptionLayerKeyTest, ShortKeyOrIvFailsTheConnect)
{
    struct Case {
        const char* what;
        Bytes key;
        Bytes iv;
        bool afterASession;
    };
    const Case cases[] = {
        {"key of 15 bytes", Bytes(kKey.begin(), kKey.end() - 1), kIv, false},
        {"iv of 7 bytes", kKey, Bytes(kIv.begin(), kIv.end() - 1), false},
        {"no key", Bytes{}, kIv, false},
        // The last session's key is not this connection's.
        {"no key after a session", Bytes{}, kIv, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hx::test::LogCapture log;
        ChainEnd<Chain> end;
        if (c.afterASession) {
            Connect(end);
            end.chain().Close(hx::NoError);
            end.pipe().Pump();
            ASSERT_EQ(end.top().mEvents, (std::vector<std::string>{"connect 0", "close 0"}));
            end.top().mEvents.clear();
        }
        sl::CONNECTION_SETTINGS settings;
        ASSERT_EQ(end.chain().Connect(settings), hx::NoError);
        if (!c.key.empty()) {
            end.pipe().ReportProperties(KeyProperties(c.key, c.iv));
        }
        end.pipe().ReportConnect(hx::NoError);
        EXPECT_TRUE(end.top().mEvents.empty());
        end.pipe().Pump();
        EXPECT_EQ(end.top().mEvents, std::vector<std::string>{"connect 131074"});
        EXPECT_EQ(end.pipe().mCalls.back(), "Close 131074");
        Package package = MakePackage(Bytes(4, 1));
        EXPECT_EQ(end.chain().Write(package), hx::sl_ConnectionClosed);
    }
}

TEST(EncryptionLayerKeyTest, ConnectErrorGoesUpUnkeyed)
{
    ChainEnd<Chain> end;
    sl::CONNECTION_SETTINGS settings;
    ASSERT_EQ(end.chain().Connect(settings), hx::NoError);
    end.pipe().ReportConnect(hx::sl_ConnectionRefused);
    EXPECT_EQ(end.top().mEvents, std::vector<std::string>{"connect " + std::to_string(hx::sl_ConnectionRefused)});
    EXPECT_EQ(end.chain().mState.load(), sl::CLOSED);
}

TEST_F(EncryptionLayerTest, CloseHandsBackEveryReadAndWriteUnderWayBeforeTheClose)
{
    mWriter.pipe().mFinishWritesAtOnce = false;
    for (int i = 0; i < 2; ++i) {
        Package package = MakePackage(Bytes(5, 7));
        ASSERT_EQ(mWriter.chain().Write(package), hx::NoError);
    }
    for (uint32_t count : {4u, 6u}) {
        sl::SerialScatterGather package;
        bool done = false;
        ASSERT_EQ(mWriter.chain().Read(count, package, &done), hx::NoError);
    }
    mWriter.chain().Close(hx::sl_UserCancelsConnection);
    mWriter.pipe().Pump();
    const std::string error = std::to_string(hx::sl_UserCancelsConnection);
    EXPECT_EQ(mWriter.top().mEvents,
              (std::vector<std::string>{"connect 0", "read " + error + " 0", "read " + error + " 0",
                                        "write " + error + " 0", "write " + error + " 0", "close " + error}));
    EXPECT_EQ(mWriter.chain().PendingWriteCount(), 0u);
    EXPECT_EQ(mWriter.chain().ReadRequestCount(), 0u);
    EXPECT_EQ(mWriter.chain().GetReadPhase(), Chain::IDLE);
    // Reports that come after the close name packages the layer no longer holds.
    mWriter.pipe().FinishWrites(hx::NoError);
    EXPECT_EQ(mWriter.top().mEvents.size(), 6u);
}

TEST_F(EncryptionLayerTest, ReadErrorBelowIsReportedOnceForEachRequest)
{
    for (uint32_t count : {4u, 6u}) {
        sl::SerialScatterGather package;
        bool done = false;
        ASSERT_EQ(mReader.chain().Read(count, package, &done), hx::NoError);
    }
    Package none(new sl::SerialScatterGather());
    Chain::OnReadFinish(hx::sl_ConnectionClosed, none, &mReader.chain());
    mReader.chain().Close(hx::sl_ConnectionClosed);
    mReader.pipe().Pump();
    const std::string error = std::to_string(hx::sl_ConnectionClosed);
    EXPECT_EQ(mReader.top().mEvents, (std::vector<std::string>{"connect 0", "read " + error + " 0",
                                                               "read " + error + " 0", "close " + error}));
    EXPECT_EQ(mReader.chain().ReadRequestCount(), 0u);
}

TEST_F(EncryptionLayerTest, WriteReportsGoUpInWriteOrderAndForeignReportsAreDropped)
{
    mWriter.pipe().mFinishWritesAtOnce = false;
    Package first = MakePackage(Bytes(3, 1));
    Package second = MakePackage(Bytes(9, 2));
    ASSERT_EQ(mWriter.chain().Write(first), hx::NoError);
    ASSERT_EQ(mWriter.chain().Write(second), hx::NoError);
    Package foreign = MakePackage(Bytes(2, 0));
    Chain::OnWriteFinish(hx::NoError, foreign, &mWriter.chain());
    EXPECT_EQ(mWriter.chain().PendingWriteCount(), 2u);
    mWriter.pipe().FinishWrites(hx::sl_ConnectionClosed);
    const std::string error = std::to_string(hx::sl_ConnectionClosed);
    EXPECT_EQ(mWriter.top().mEvents,
              (std::vector<std::string>{"connect 0", "write " + error + " 0", "write " + error + " 0"}));
    EXPECT_EQ(first->size(), 0u);
    EXPECT_EQ(second->size(), 0u);
}

TEST_F(EncryptionLayerTest, RefusedWriteLeavesTheChainInStep)
{
    mWriter.pipe().mWriteResult = hx::sl_InsufficientRessources;
    Package refused = MakePackage(Bytes(12, 4));
    EXPECT_EQ(mWriter.chain().Write(refused), hx::sl_InsufficientRessources);
    EXPECT_EQ(mWriter.chain().PendingWriteCount(), 0u);
    EXPECT_EQ(refused->size(), 12u);
    mWriter.pipe().mWriteResult = hx::NoError;
    const Bytes payload = Payload(40, 5);
    Package package = MakePackage(payload);
    ASSERT_EQ(mWriter.chain().Write(package), hx::NoError);
    Read(40);
    sl::test::PumpBoth(mWriter.pipe(), mReader.pipe());
    EXPECT_EQ(mReader.top().mBytes, payload);
}

// A sender above may write its next package from the report of the last
// one, inside that write: a refused write after it still steps the chain
// back to where the peer's chain is.
TEST_F(EncryptionLayerTest, WriteMadeFromAWriteReportKeepsALaterRefusedWriteInStep)
{
    struct Resender {
        Chain* chain;
        Package next;
        static void OnWriteFinish(hx::ErrorID, Package&, void* self)
        {
            auto* resender = static_cast<Resender*>(self);
            if (resender->next) {
                Package package = std::move(resender->next);
                EXPECT_EQ(resender->chain->Write(package), hx::NoError);
            }
        }
    };
    const Bytes first = Payload(20, 1);
    const Bytes second = Payload(30, 2);
    const Bytes third = Payload(40, 3);
    Resender resender{&mWriter.chain(), MakePackage(second)};
    sl::LayerCallBacks top = mWriter.top().CallBacks();
    top.mOnWriteFinish = &Resender::OnWriteFinish;
    top.mWriteFinishUser = &resender;
    mWriter.chain().ConnectCallBacks(top);

    Package package = MakePackage(first);
    ASSERT_EQ(mWriter.chain().Write(package), hx::NoError);
    ASSERT_FALSE(resender.next) << "the second package was written from the first one's report";
    mWriter.pipe().mWriteResult = hx::sl_InsufficientRessources;
    Package refused = MakePackage(Bytes(12, 4));
    EXPECT_EQ(mWriter.chain().Write(refused), hx::sl_InsufficientRessources);
    mWriter.pipe().mWriteResult = hx::NoError;
    package = MakePackage(third);
    ASSERT_EQ(mWriter.chain().Write(package), hx::NoError);

    Read(static_cast<uint32_t>(first.size() + second.size() + third.size()));
    sl::test::PumpBoth(mWriter.pipe(), mReader.pipe());
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(mReader.top().mBytes, expected);
    EXPECT_EQ(mReader.chain().mState.load(), sl::CONNECTED);
}

TEST_F(EncryptionLayerTest, CallbacksWithoutTheLayerAsContextThrowNothingAndChangeNothing)
{
    hx::test::LogCapture log;
    Package package = MakePackage(Bytes(1, 0));
    EXPECT_NO_THROW(Chain::OnConnect(hx::NoError, nullptr));
    EXPECT_NO_THROW(Chain::OnClose(hx::NoError, nullptr));
    EXPECT_NO_THROW(Chain::OnWriteFinish(hx::NoError, package, nullptr));
    EXPECT_NO_THROW(Chain::OnReadFinish(hx::NoError, package, nullptr));
    std::string properties;
    EXPECT_EQ(Chain::OnSetProperties(properties, nullptr), hx::sl_GeneralException);
    EXPECT_EQ(log.count(), 5);
    EXPECT_NE(log.last().find("error within classToValidateType"), std::string::npos);
}

TEST_F(EncryptionLayerTest, WritesAndReadsBeforeTheConnectAreRefused)
{
    ChainEnd<Chain> end;
    Package package = MakePackage(Bytes(3, 1));
    EXPECT_EQ(end.chain().Write(package), hx::sl_ConnectionClosed);
    sl::SerialScatterGather into;
    bool done = true;
    EXPECT_EQ(end.chain().Read(3, into, &done), hx::sl_ConnectionClosed);
    EXPECT_FALSE(done);
}

}  // namespace encryption_layer_test
