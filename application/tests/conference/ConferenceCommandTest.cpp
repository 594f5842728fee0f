// The command domain on the wire: its identity, the packages the client's
// requests make, and what the client's domain does with what arrives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conference/ConferenceCommandRMI.h"
#include "ConferenceTestPeers.h"
#include "ErrorID.h"
#include "ExternalTool.h"
#include "LogCapture.h"
#include "support/LoopbackDomain.h"
#include "support/TestSinks.h"
#include "reflection/Handle.h"
#include "replication/SerialDomain.h"

namespace {

using CallBytes = std::vector<uint8_t>;
using al::ConferenceCommandRMI;
using al::test::JoinedConference;
using al::test::RecordingClient;
using sl::test::PackageOf;
using sl::test::RecordingSink;
using varno::Handle;

struct ClientOnWire : JoinedConference<RecordingSink> {
    // The last package the client sent, checking its 6-byte object id.
    CallBytes LastCall(uint8_t objectId) const
    {
        const CallBytes bytes = sl::test::Bytes(*wire.Packages().back());
        EXPECT_GE(bytes.size(), 6u);
        EXPECT_EQ(CallBytes(bytes.begin(), bytes.begin() + 6), (CallBytes{0, 0, 0, 0, 0, objectId}));
        return CallBytes(bytes.begin() + 6, bytes.end());
    }
    // A call package as the server would send it to the client.
    void Deliver(const CallBytes& bytes, hx::ErrorID expected = hx::NoError)
    {
        sl::SerialDomain::Package package = PackageOf(bytes);
        client.mDomain.WriteEvent(package);
        EXPECT_EQ(package->mError, expected);
    }
};

CallBytes Addressed(uint8_t objectId, const CallBytes& payload)
{
    CallBytes bytes{0, 0, 0, 0, 0, objectId};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

TEST(ConferenceCommandTest, ClassIdIsTheCrcOfTheNameAsCrcmodComputesIt)
{
    RecordingClient client;
    EXPECT_EQ(client.mDomain.GetName(), "class ConferenceCommandRMI");
    EXPECT_EQ(client.mDomain.GetClassId(), 0xE077);
    EXPECT_EQ(client.mDomain.GetPort(), 0x2077);
    EXPECT_EQ(client.mDomain.mDomainProperty, sl::SerialDomain::DomainProperty{2});
    EXPECT_EQ(client.mDomain.GetClassVersion().GetVersion(), "1.3");
    EXPECT_EQ(client.mDomain.GetClassVersion().GetCompatibleVersion(), "1.3");
    EXPECT_EQ(ConferenceCommandRMI::CreateObject(&client.mDomain), nullptr);

    const auto crc = hx::test::RunCommand(
        "/usr/bin/python3 -c \"import crcmod.predefined;"
        "print(crcmod.predefined.mkCrcFun('crc-16-usb')(b'class ConferenceCommandRMI'))\"");
    ASSERT_TRUE(crc.has_value()) << "python3-crcmod is missing";
    EXPECT_EQ(std::stoi(*crc), client.mDomain.GetClassId());
}

TEST(ConferenceCommandTest, RequestsBeforeTheStateHasGoneSendNothing)
{
    RecordingClient client;
    RecordingSink wire;
    EXPECT_EQ(client.DoQueryAllUsers(), hx::sl_ConnectionClosed);
    EXPECT_EQ(client.DoQueryUserInformation(Handle(1, 2)), hx::sl_ConnectionClosed);
    EXPECT_EQ(wire.Count(), 0u);

    // Without a domain at all.
    struct Lonely : RecordingClient {
        Lonely() { SetConferenceCommandRMI(nullptr); }
    } lonely;
    EXPECT_EQ(lonely.DoCloseSession(), hx::sl_ConnectionClosed);
}

TEST(ConferenceCommandTest, FullStateNumbersTheCallsAndCarriesNoArguments)
{
    ClientOnWire link;
    ASSERT_TRUE(link.connected);
    ASSERT_EQ(link.wire.Count(), 1u);
    EXPECT_TRUE(sl::test::Bytes(*link.wire.Packages()[0]).empty());
    EXPECT_EQ(link.client.mDomain.mEnterSessionRequest.mSendId, 1u);
    EXPECT_EQ(link.client.mDomain.mDoDisconnect.mSendId, 40u);
    EXPECT_EQ(link.server.mQueryUserInformation.mReceiveId, 35u);
    EXPECT_EQ(link.server.mRequests.Count(), 0u);
    EXPECT_EQ(link.client.mAnswers.Count(), 0u);
}

TEST(ConferenceCommandTest, RequestPackagesAreTheIdAndThePayload)
{
    ClientOnWire link;
    ASSERT_EQ(link.client.DoQueryUserInformation(Handle(0x05000001, 2)), hx::NoError);
    EXPECT_EQ(sl::test::Bytes(*link.wire.Packages().back()),
              (CallBytes{0, 0, 0, 0, 0, 0x23, 0x01, 0, 0, 0x05, 0x02, 0, 0, 0}));

    ASSERT_EQ(link.client.DoQueryAllUsers(), hx::NoError);
    EXPECT_TRUE(link.LastCall(33).empty());

    ASSERT_EQ(link.client.DoDisconnectUser(Handle(0x0A0B0C0D, 7)), hx::NoError);
    EXPECT_EQ(link.LastCall(39), (CallBytes{0x0D, 0x0C, 0x0B, 0x0A, 7, 0, 0, 0}));

    ASSERT_EQ(link.client.DoCreateRoom("", Handle(0x03000001, 1), false), hx::NoError);
    EXPECT_EQ(link.LastCall(9), (CallBytes{0, 0, 0, 0, 1, 0, 0, 3, 1, 0, 0, 0, 0}));

    ASSERT_EQ(link.client.DoStartTransferConnection(Handle(1, 1), Handle(2, 2), true), hx::NoError);
    EXPECT_EQ(link.LastCall(22).back(), 1);
    ASSERT_EQ(link.client.DoStartTransferConnection(Handle(1, 1), Handle(2, 2), false), hx::NoError);
    EXPECT_EQ(link.LastCall(22).back(), 0);
    EXPECT_EQ(link.LastCall(22).size(), 17u);
    EXPECT_EQ(link.server.mRequests.Count(), 6u);
}

TEST(ConferenceCommandTest, AnswersReachTheirReceivers)
{
    ClientOnWire link;
    link.Deliver(Addressed(2, {0x01, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(link.client.mAnswers.Count(), 1u);
    const al::test::Recorded answer = link.client.mAnswers.Calls()[0];
    EXPECT_EQ(answer.number, ConferenceCommandRMI::kEnterSessionAnswer);
    EXPECT_EQ(answer.handles, (std::vector<Handle>{Handle(1, 2)}));
    EXPECT_EQ(answer.numbers, (std::vector<uint32_t>{0}));

    // SendAvailableBlocks with an empty list.
    link.Deliver(Addressed(32, {1, 0, 0, 6, 1, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(link.client.mAnswers.Count(), 2u);
    const al::test::Recorded blocks = link.client.mAnswers.Calls()[1];
    EXPECT_EQ(blocks.number, ConferenceCommandRMI::kSendAvailableBlocks);
    ASSERT_EQ(blocks.lists.size(), 1u);
    EXPECT_TRUE(blocks.lists[0].empty());
    EXPECT_EQ(blocks.numbers, (std::vector<uint32_t>{5, 0}));

    // DoDisconnect with a flag byte of 2.
    link.Deliver(Addressed(40, {2}));
    EXPECT_EQ(link.client.mAnswers.Calls().back().flags, (std::vector<bool>{true}));
}

TEST(ConferenceCommandTest, AFullStateRunsNoHandlerAndALaterCallRunsItOnce)
{
    RecordingClient client;
    sl::SerialDomain::Package full = PackageOf({});
    full->mFirstFlag = true;
    client.mDomain.WriteEvent(full);
    EXPECT_EQ(full->mError, hx::NoError);
    EXPECT_EQ(client.mAnswers.Count(), 0u);

    sl::SerialDomain::Package call = PackageOf(Addressed(2, {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
    client.mDomain.WriteEvent(call);
    ASSERT_EQ(client.mAnswers.Count(), 1u);
    EXPECT_EQ(client.mAnswers.Calls()[0].number, ConferenceCommandRMI::kEnterSessionAnswer);
}

TEST(ConferenceCommandTest, UnknownIdsAndRequestsReachNobody)
{
    ClientOnWire link;
    hx::test::LogCapture log;
    link.Deliver(Addressed(41, {1, 2, 3}), hx::sl_UnknownObject);
    link.Deliver(Addressed(200, {}), hx::sl_UnknownObject);
    // CloseSession and QueryAllUsers, requests, arriving at the client.
    link.Deliver(Addressed(8, {}));
    link.Deliver(Addressed(33, {}));
    link.Deliver(Addressed(35, {1, 0, 0, 5, 2, 0, 0, 0}));
    EXPECT_EQ(link.client.mAnswers.Count(), 0u);
    EXPECT_EQ(link.wire.Count(), 1u);
}

TEST(ConferenceCommandTest, ShortOrMalformedCallsAreDroppedWholeWithOneLogLine)
{
    struct Case {
        const char* what;
        CallBytes bytes;
    };
    const Case cases[] = {
        {"answer cut inside its error", Addressed(2, {1, 0, 0, 0, 2, 0, 0, 0, 0, 0})},
        {"negative list count", Addressed(34, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"list count past the end", Addressed(34, {0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"block length past the end",
         Addressed(38, {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0x7F, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"text length past the end", Addressed(7, {0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"service point with a negative count",
         Addressed(18, {1, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientOnWire link;
        hx::test::LogCapture log;
        link.Deliver(c.bytes, hx::sl_DataContentError);
        EXPECT_EQ(link.client.mAnswers.Count(), 0u);
        EXPECT_EQ(log.count(), 1);
    }
}

TEST(ConferenceCommandTest, BytesAfterTheLastArgumentAreLoggedAndIgnored)
{
    ClientOnWire link;
    hx::test::LogCapture log;
    link.Deliver(Addressed(2, {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB}));
    ASSERT_EQ(link.client.mAnswers.Count(), 1u);
    EXPECT_EQ(link.client.mAnswers.Calls()[0].handles[0], Handle(1, 2));
    EXPECT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("2 bytes after the arguments"), std::string::npos);
}

TEST(ConferenceCommandTest, OverlongBlocksAndListsAreRefusedAndNotSent)
{
    ClientOnWire link;
    hx::test::LogCapture log;
    const std::vector<uint8_t> bytes(40000, 1);
    EXPECT_EQ(link.client.DoSendCustomMessage(Handle(1, 1), varno::MemoryBlock(bytes.data(), 40000, "")),
              hx::hx_WrongParameter);
    EXPECT_EQ(link.wire.Count(), 1u);
    EXPECT_EQ(link.server.mRequests.Count(), 0u);
    EXPECT_EQ(link.client.DoSendCustomMessage(Handle(1, 1), varno::MemoryBlock(bytes.data(), 32767, "x")),
              hx::NoError);
    ASSERT_EQ(link.server.mRequests.Count(), 1u);
    EXPECT_EQ(link.server.mRequests.Calls()[0].blocks[0].mSize, 32767u);
}

}  // namespace
