#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "session/NegotiationLayer.h"
#include "session/NegotiationRecords.h"
#include "socket/DirectLayerTestSupport.h"
#include "stack/BottomStack.h"

namespace negotiation_over_socket_test {

using Chain = sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>;
using Strings = std::vector<std::string>;

// The negotiation layer straight over a socket, its peer a plain socket the
// test writes: the peer's class versions are read from the byte stream
// piece by piece.
class NegotiationOverSocketTest : public sl::test::DirectLayerFixture {
public:
    void SetUp() override
    {
        DirectLayerFixture::SetUp();
        mPreviousClock = sl::ControlConnector::SetClock(&sl::test::SteppedClock);
        sl::test::gClockStep = 0;
        stack = sl::CreateBottomStack<Chain>();
        signals.Attach(*stack);
        listener = sl::test::PlainSocket::Listening();
        ASSERT_EQ(stack->Connect(Target("127.0.0.1", listener.Port())), hx::NoError);
        peer = listener.Accept();
        ASSERT_TRUE(peer.valid());
    }
    void TearDown() override
    {
        stack->Close(hx::sl_UserCancelsConnection);
        EXPECT_TRUE(TickUntil([this] { return stack->IsClosed(); }));
        sl::test::gClockStep = 100;
        signals.disconnect_all();
        stack->DeleteThis();
        sl::ControlConnector::SetClock(mPreviousClock);
        DirectLayerFixture::TearDown();
    }
    // What this end sent: its own message, which the peer mirrors.
    std::string OwnMessage()
    {
        sl::NegotiationRecords records;
        records.Sort(static_cast<sl::StackFrame&>(*stack).mVersions);
        hx::mem::MemoryAtomList expected;
        records.Write(expected);
        std::string own;
        EXPECT_TRUE(TickUntil([&] {
            own += peer.Available();
            return own.size() >= expected.size();
        }));
        EXPECT_EQ(own.size(), expected.size());
        return own;
    }

    sl::ControlConnector::Clock mPreviousClock = nullptr;
    sl::ControlConnector* stack = nullptr;
    sl::test::SignalRecorder signals;
    sl::test::PlainSocket listener;
    sl::test::PlainSocket peer;
};

TEST_F(NegotiationOverSocketTest, PeerMessageInPiecesCompletesTheConnect)
{
    const std::string own = OwnMessage();
    // The same chain on the other end sends the same lists; one byte at a
    // time, so that every read waits for the peer.
    for (char byte : own) {
        ASSERT_TRUE(peer.Send(std::string(1, byte)));
        Tick();
    }
    ASSERT_TRUE(TickUntil([&] { return !signals.Seen().empty(); }));
    EXPECT_EQ(signals.Seen(), Strings{"connect 0"});
    EXPECT_NE(stack->GetPeerVersion("NegotiationLayer").mType, sl::ClassVersion::UNDEFINED);
}

TEST_F(NegotiationOverSocketTest, OversizedListFailsTheConnectWithOneLogLine)
{
    OwnMessage();
    hx::test::LogCapture log;
    // 1025 records announced in the first list.
    ASSERT_TRUE(peer.Send(std::string("\x01\x04", 2)));
    ASSERT_TRUE(TickUntil([&] { return !signals.Seen().empty(); }));
    EXPECT_EQ(signals.Seen(), Strings{"connect " + std::to_string(hx::sl_DataContentError)});
    EXPECT_TRUE(stack->IsClosed());
    size_t lines = 0;
    for (const std::string& line : log.lines()) {
        lines += line.find("a list of 1025 class versions is refused") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(lines, 1u);
}

}  // namespace negotiation_over_socket_test
