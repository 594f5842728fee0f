#pragma once

// Test fixtures over the clipboard participants: an empty pasteboard per
// test, joins that must succeed and call packages checked by object id.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ClipboardTestPeers.h"
#include "ErrorID.h"
#include "runloop/EventQueue.h"
#include "appkit/Pasteboard.h"
#include "replication/SinkConnector.h"

namespace service_layer::test {

// The argument bytes of a call package after its 6-byte object id, which
// must be the call's.
inline Bytes CallArguments(const sl::SinkConnector::Package& package, uint8_t objectId)
{
    Bytes bytes = BytesOf(*package);
    EXPECT_GE(bytes.size(), 6u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{0, 0, 0, 0, 0, objectId}));
    return bytes.size() >= 6 ? Bytes(bytes.begin() + 6, bytes.end()) : Bytes();
}

inline uint8_t ObjectIdOf(const sl::SinkConnector::Package& package)
{
    const Bytes bytes = BytesOf(*package);
    return bytes.size() >= 6 ? bytes[5] : 0;
}

// Each test starts from an empty pasteboard and leaves no timer fire queued.
class PasteboardFixture : public ::testing::Test {
protected:
    PasteboardFixture()
    {
        platform::EventQueue::Main().RunUntilIdle();
        platform::pasteboard::Reset();
    }
    ~PasteboardFixture() override
    {
        platform::EventQueue::Main().RunUntilIdle();
        platform::pasteboard::Reset();
    }

    static void Write(const std::vector<platform::pasteboard::Item>& items)
    {
        platform::pasteboard::WriteAsOtherProgram(kClipboardName, items);
    }
    static std::vector<platform::pasteboard::Item> Pasted() { return platform::pasteboard::Contents(kClipboardName); }
    // The pasteboard holds one item with these flavours in this order.
    static void ExpectPasted(const std::vector<std::pair<std::string, Bytes>>& flavors)
    {
        const auto pasted = Pasted();
        ASSERT_EQ(pasted.size(), 1u) << "every format goes to item 1";
        ASSERT_EQ(pasted[0].size(), flavors.size());
        for (size_t i = 0; i < flavors.size(); ++i) {
            EXPECT_EQ(pasted[0][i].type, flavors[i].first) << i;
            EXPECT_EQ(pasted[0][i].data, flavors[i].second) << i;
        }
    }
};

// Connects from's sends to to's receiving side.
inline void Join(BlockTransferRMI& from, sl::SinkConnector& to)
{
    EXPECT_EQ(from.ConnectSink(from.GetPort(), to), hx::NoError);
}

// Hands each package on to its client, on the thread it was delivered on:
// connecting takes the sending domain's lock and the sink's, so the two
// clients' own locks are never taken together.
class Forward : public sl::SinkConnector {
public:
    explicit Forward(ClipboardClient& target) : mTarget(target) {}
    ~Forward() override { disconnect_all(); }
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override { mTarget.WriteEvent(package); }

private:
    ClipboardClient& mTarget;
};

}  // namespace service_layer::test
