#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/HandTicks.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "SmartPtr.h"
#include "support/TestDomains.h"
#include "stack/BottomStack.h"
#include "stack/StackTestLayers.h"

namespace stack_exchange_test {

using hx::smart_ptr::Ptr;
using sl::test::ScriptedLayer;
using Stack = sl::BottomStack<ScriptedLayer>;

// A domain with one value and a call that records what it was sent.
class CallDomain : public sl::SerialDomain {
public:
    CallDomain(uint16_t classId, std::string name)
        : SerialDomain(DomainProperty{}, kNoRateLimit),
          mValue(this, 7),
          mSet(this, &CallDomain::HandleSet),
          mClassIdValue(classId),
          mName(std::move(name))
    {
    }
    ~CallDomain() override { disconnect_all(); }

    uint16_t GetClassId() const override { return mClassIdValue; }
    const std::string& GetName() const override { return mName; }
    void Serialize(sl::SerialScatterGather& package) const override
    {
        package.mDomain->SerializeStaticObject(mValue, package);
        package.mDomain->SerializeStaticObject(mSet, package);
    }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        package.mDomain->DeserializeStaticObject(mValue, package);
        package.mDomain->DeserializeStaticObject(mSet, package);
    }

    void HandleSet(uint32_t& value) { mSeen.push_back(value); }

    sl::test::ByteMember mValue;
    SerialRemoteCall_1<CallDomain, uint32_t> mSet;
    std::vector<uint32_t> mSeen;

private:
    uint16_t mClassIdValue;
    std::string mName;
};

ScriptedLayer& LayerOf(Stack& stack)
{
    return static_cast<ScriptedLayer&>(stack);
}

TEST(StackExchangeTest, TwoDomainsExchangeThroughJoinedStacksInOrderPerPort)
{
    sl::test::HandTimer timer;
    Ptr<Stack> client(new Stack());
    Ptr<Stack> server(new Stack());
    ScriptedLayer::Join(LayerOf(*client), LayerOf(*server));
    sl::CONNECTION_SETTINGS settings;
    ASSERT_EQ(client->Connect(settings), hx::NoError);
    ASSERT_EQ(server->Listen(settings, 1), hx::NoError);
    LayerOf(*server).ReportListen(hx::NoError, "memory");
    LayerOf(*client).ReportConnect(hx::NoError);
    LayerOf(*server).ReportConnect(hx::NoError);

    CallDomain sendA(0x1101, "class SendA");
    CallDomain sendB(0x1202, "class SendB");
    CallDomain receiveA(0x1101, "class SendA");
    CallDomain receiveB(0x1202, "class SendB");
    ASSERT_NE(sendA.GetPort(), sendB.GetPort());
    sendA.mValue.mValue = 42;
    ASSERT_EQ(server->ConnectSink(receiveA.GetPort(), receiveA), hx::NoError);
    ASSERT_EQ(server->ConnectSink(receiveB.GetPort(), receiveB), hx::NoError);
    ASSERT_EQ(sendA.ConnectSink(sendA.GetPort(), *client), hx::NoError);
    ASSERT_EQ(sendB.ConnectSink(sendB.GetPort(), *client), hx::NoError);
    EXPECT_EQ(receiveA.mValue.mValue, 42) << "the whole state arrives first";

    for (uint32_t i = 1; i <= 5; ++i) {
        ASSERT_EQ(sendA.mSet.Update(-1, i), hx::NoError);
        ASSERT_EQ(sendB.mSet.Update(-1, 100 * i), hx::NoError);
    }
    EXPECT_EQ(receiveA.mSeen, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(receiveB.mSeen, (std::vector<uint32_t>{100, 200, 300, 400, 500}));
    EXPECT_EQ(client->GetSentPackets(9).first, server->GetReceivedPackets().first);
    EXPECT_EQ(client->GetScheduledPackets(9), (sl::ControlConnector::Counts{0, 0}));

    sendA.DisconnectAll(sendA.GetPort());
    sendB.DisconnectAll(sendB.GetPort());
    LayerOf(*client).mCloseAtOnce = true;
    LayerOf(*server).mCloseAtOnce = true;
}

}  // namespace stack_exchange_test
