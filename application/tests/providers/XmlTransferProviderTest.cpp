// XML transfers of two members over the in-memory stack pair: a string sent
// on one side arrives at the other as kXmlStringReceived of its own transfer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Delegate.h"
#include "facade/EventIds.h"
#include "ProviderPairTestSupport.h"
#include "providers/ServiceProviderForXmlTransfer.h"
#include "ServiceProviderTestSupport.h"
#include "facade/SessionRecords.h"

namespace events = varno::events;

namespace al::test {
namespace {

using service_layer::XmlServiceRMI;

constexpr varno::Handle kViewerTransfer{0x05000001, 1};
constexpr varno::Handle kPartnerTransfer{0x05000001, 2};
constexpr varno::Handle kSecondTransfer{0x05000001, 3};

struct XmlEvent {
    varno::Handle first;
    varno::Handle second;
    std::vector<uint8_t> bytes;
    varno::EventId event;
    hx::ErrorID error;
    bool wait;
};

class XmlEventLog : public hx::delegate::comfort::CallBack {
public:
    ~XmlEventLog() { disconnect_all(); }
    void OnBlock(varno::Handle first, varno::Handle second, const varno::MemoryBlock& block, varno::EventId event,
                 hx::ErrorID error, bool wait)
    {
        const auto* data = static_cast<const uint8_t*>(block.mData);
        mSeen.push_back({first, second, std::vector<uint8_t>(data, data + block.mSize), event, error, wait});
        EXPECT_TRUE(block.mText.empty());
    }
    std::vector<XmlEvent> mSeen;
};

std::vector<uint8_t> WithNul(const std::string& text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

class XmlTransferProviderTest : public ProviderPairTest {
protected:
    void SetUp() override
    {
        ProviderPairTest::SetUp();
        mViewer = std::make_unique<ServiceProviderForXmlTransfer>(nullptr, kViewerUser, kViewerTransfer,
                                                                  XmlServiceRMI::PRIO_HIGH);
        mPartner = std::make_unique<ServiceProviderForXmlTransfer>(nullptr, kOtherUser, kPartnerTransfer,
                                                                   XmlServiceRMI::PRIO_HIGH);
        ASSERT_EQ(mViewer->AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
        ASSERT_EQ(mPartner->AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
        mPartner->mMemoryBlockEvent.connect(&mPartnerEvents, &XmlEventLog::OnBlock);
        mViewer->mMemoryBlockEvent.connect(&mViewerEvents, &XmlEventLog::OnBlock);
        Tick(4);
    }
    void TearDown() override
    {
        mViewer->RemovePeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
        mPartner->RemovePeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
        mPartner.reset();
        mViewer.reset();
        ProviderPairTest::TearDown();
    }

    std::unique_ptr<ServiceProviderForXmlTransfer> mViewer;
    std::unique_ptr<ServiceProviderForXmlTransfer> mPartner;
    XmlEventLog mViewerEvents;
    XmlEventLog mPartnerEvents;
};

TEST_F(XmlTransferProviderTest, ReceivedTextArrivesAsEvent87WithOneNul)
{
    const std::vector<std::string> texts = {"abc", std::string("a\0b\0", 4), "", "<doc><x a=\"&amp;\"/></doc>"};
    for (const std::string& text : texts) {
        EXPECT_EQ(mViewer->SendXmlString(text), hx::NoError);
    }
    ASSERT_TRUE(TickUntil([&] { return mPartnerEvents.mSeen.size() == texts.size(); }));
    ASSERT_EQ(mPartnerEvents.mSeen.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const XmlEvent& got = mPartnerEvents.mSeen[i];
        EXPECT_EQ(got.first, kPartnerTransfer);
        EXPECT_EQ(got.second, kViewerUser);
        EXPECT_EQ(got.bytes, WithNul(texts[i])) << i;
        EXPECT_EQ(got.event, events::kXmlStringReceived);
        EXPECT_EQ(got.error, hx::NoError);
        // The engine's dispatcher must not hold the receiving thread.
        EXPECT_FALSE(got.wait);
    }
    EXPECT_EQ(mPartnerEvents.mSeen[0].bytes.size(), 4u);
    EXPECT_EQ(mPartnerEvents.mSeen[2].bytes.size(), 1u);
    EXPECT_TRUE(mViewerEvents.mSeen.empty());
}

TEST_F(XmlTransferProviderTest, EachTransferReportsItsOwnHandle)
{
    ServiceProviderForXmlTransfer second(nullptr, kOtherUser, kSecondTransfer, XmlServiceRMI::PRIO_LOW);
    XmlEventLog secondEvents;
    second.mMemoryBlockEvent.connect(&secondEvents, &XmlEventLog::OnBlock);
    ServiceProviderForXmlTransfer secondSender(nullptr, kViewerUser, kViewerTransfer, XmlServiceRMI::PRIO_LOW);
    // Two transfers on one channel port: the second pair is joined directly.
    const uint16_t port = second.mChannel.GetPort();
    ASSERT_EQ(secondSender.mChannel.ConnectSink(port, second.mChannel), hx::NoError);
    ASSERT_EQ(second.mChannel.ConnectSink(port, secondSender.mChannel), hx::NoError);

    EXPECT_EQ(secondSender.SendXmlString("second"), hx::NoError);
    EXPECT_EQ(mViewer->SendXmlString("first"), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !mPartnerEvents.mSeen.empty(); }));
    ASSERT_EQ(secondEvents.mSeen.size(), 1u);
    EXPECT_EQ(secondEvents.mSeen[0].first, kSecondTransfer);
    EXPECT_EQ(secondEvents.mSeen[0].bytes, WithNul("second"));
    ASSERT_EQ(mPartnerEvents.mSeen.size(), 1u);
    EXPECT_EQ(mPartnerEvents.mSeen[0].first, kPartnerTransfer);
    EXPECT_EQ(mPartnerEvents.mSeen[0].bytes, WithNul("first"));

    second.mChannel.DisconnectSink(port, secondSender.mChannel);
    secondSender.mChannel.DisconnectSink(port, second.mChannel);
}

TEST_F(XmlTransferProviderTest, StringsGoBothWaysAndAnAnswerFromInsideTheEventArrives)
{
    // The partner answers every string from inside its kXmlStringReceived.
    struct Answering : hx::delegate::comfort::CallBack {
        ~Answering() { disconnect_all(); }
        void OnBlock(varno::Handle, varno::Handle, const varno::MemoryBlock& block, varno::EventId, hx::ErrorID,
                     bool)
        {
            provider->SendXmlString("re:" + std::string(static_cast<const char*>(block.mData), block.mSize - 1));
        }
        ServiceProviderForXmlTransfer* provider = nullptr;
    } answering;
    answering.provider = mPartner.get();
    mPartner->mMemoryBlockEvent.connect(&answering, &Answering::OnBlock);
    EXPECT_EQ(mViewer->SendXmlString("ping"), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !mViewerEvents.mSeen.empty(); }));
    EXPECT_EQ(mViewerEvents.mSeen[0].first, kViewerTransfer);
    EXPECT_EQ(mViewerEvents.mSeen[0].second, kOtherUser);
    EXPECT_EQ(mViewerEvents.mSeen[0].bytes, WithNul("re:ping"));
}

TEST_F(XmlTransferProviderTest, PrioritiesSendAtTheirTransportClasses)
{
    struct Case {
        XmlServiceRMI::ServicePrio prio;
        int32_t level;
    };
    for (const Case& c : {Case{XmlServiceRMI::PRIO_HIGH, 0}, Case{XmlServiceRMI::PRIO_LOW, 8}}) {
        ServiceProviderForXmlTransfer provider(nullptr, kViewerUser, kViewerTransfer, c.prio);
        EXPECT_EQ(provider.mChannel.mTransportProperties->GetPriority(), c.level);
        EXPECT_EQ(provider.mChannel.mWriteXmlString.mTransportProperties->GetPriority(), c.level);
    }
}

TEST(XmlTransferProviderAloneTest, SendsWithoutPeerAndPausesFromAnyState)
{
    ServiceProviderForXmlTransfer provider(nullptr, varno::Handle(), kViewerTransfer, XmlServiceRMI::PRIO_HIGH);
    EXPECT_EQ(provider.mOwnHandle, kViewerTransfer);
    EXPECT_EQ(provider.SendXmlString("<lost/>"), hx::NoError);
    EXPECT_EQ(provider.SendXmlString(""), hx::NoError);
    EXPECT_EQ(provider.mChannel.mDomainProperty, sl::SerialDomain::DomainProperty{0});
    EXPECT_EQ(provider.GetStreamBasedInterface(), &provider);
    EXPECT_EQ(provider.GetBlockBasedSpInterface(), nullptr);

    EXPECT_TRUE(provider.IsInactive());
    EXPECT_EQ(provider.PauseService(true), hx::NoError);
    EXPECT_TRUE(provider.IsPaused());
    EXPECT_EQ(provider.PauseService(true), hx::NoError);
    EXPECT_EQ(provider.PauseService(false), hx::NoError);
    EXPECT_EQ(provider.PauseService(false), hx::NoError);
    EXPECT_EQ(provider.GetServiceState(), ServiceProviderInterface::SERVICE_ACTIVE);
    EXPECT_EQ(provider.StartSending(), hx::NoError);
    EXPECT_EQ(provider.StopSending(), hx::NoError);
    EXPECT_EQ(provider.StartReceiving(), hx::NoError);
    EXPECT_EQ(provider.StopReceiving(), hx::NoError);
    ExpectPropertiesRefused(provider);
}

}  // namespace
}  // namespace al::test
