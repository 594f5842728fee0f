// The XML, clipboard and file providers while several threads send and the
// engine side's receivers come and go; the pair is ticked on the test's
// thread, every wait bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BlockProviderTestSupport.h"
#include "facade/EventIds.h"
#include "RelayedPairTestSupport.h"
#include "providers/ServiceProviderForClipboard.h"
#include "providers/ServiceProviderForFileTransfer.h"
#include "providers/ServiceProviderForXmlTransfer.h"
#include "filetransfer/FileTransferTestSupport.h"
#include "threading/ThreadObj.h"

namespace events = varno::events;

namespace al::test {
namespace {

using service_layer::XmlServiceRMI;

constexpr int kStringsPerThread = 200;
constexpr int kReceiverRounds = 300;
constexpr varno::Handle kViewerXml{0x05000001, 11};
constexpr varno::Handle kPartnerXml{0x05000001, 12};

// The texts of kXmlStringReceived, from any thread.
class XmlTexts : public hx::delegate::comfort::CallBack {
public:
    ~XmlTexts() { disconnect_all(); }
    void OnBlock(varno::Handle, varno::Handle, const varno::MemoryBlock& block, varno::EventId, hx::ErrorID, bool)
    {
        std::string text(static_cast<const char*>(block.mData), block.mSize - 1);
        std::lock_guard<std::mutex> guard(mMutex);
        mTexts.push_back(std::move(text));
    }
    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mTexts;
    }
    size_t Count() const { return Texts().size(); }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mTexts;
};

class SessionProviderThreadTest : public RelayedPairTest {
protected:
    void SetUp() override
    {
        ResetPasteboard();
        RelayedPairTest::SetUp();
        mViewerHandles.SetOwnHandle(kViewerUser);
        mPartnerHandles.SetOwnHandle(kOtherUser);
        mDelivery = new hx::threading::ThreadObj();
        mDelivery->Start();
    }
    void TearDown() override
    {
        mDelivery->FinishThreadAndDelete(5000);
        RelayedPairTest::TearDown();
        ResetPasteboard();
    }
    // Where the engine side's receivers run.
    hx::threading::ThreadObj* mDelivery = nullptr;
};

// Each sender's strings arrive whole and in its order.
void ExpectInOrder(const std::vector<std::string>& texts, const std::string& prefix)
{
    int next = 0;
    for (const std::string& text : texts) {
        if (text.rfind(prefix, 0) == 0) {
            EXPECT_EQ(text, prefix + std::to_string(next)) << prefix;
            ++next;
        }
    }
    EXPECT_EQ(next, kStringsPerThread) << prefix;
}

TEST_F(SessionProviderThreadTest, XmlStringsBothWaysFromTwoThreadsEachDuringDelivery)
{
    ServiceProviderForXmlTransfer viewer(nullptr, kViewerUser, kViewerXml, XmlServiceRMI::PRIO_HIGH);
    ServiceProviderForXmlTransfer partner(nullptr, kOtherUser, kPartnerXml, XmlServiceRMI::PRIO_LOW);
    ASSERT_EQ(viewer.AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
    ASSERT_EQ(partner.AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
    XmlTexts atViewer;
    XmlTexts atPartner;
    viewer.mMemoryBlockEvent.connect(&atViewer, &XmlTexts::OnBlock, mDelivery->GetThreadInfo());
    partner.mMemoryBlockEvent.connect(&atPartner, &XmlTexts::OnBlock);
    Step(4);

    std::vector<std::thread> senders;
    for (const char* name : {"v0-", "v1-"}) {
        senders.emplace_back([&viewer, name] {
            for (int i = 0; i < kStringsPerThread; ++i) {
                viewer.SendXmlString(name + std::to_string(i));
            }
        });
    }
    for (const char* name : {"p0-", "p1-"}) {
        senders.emplace_back([&partner, name] {
            for (int i = 0; i < kStringsPerThread; ++i) {
                partner.SendXmlString(name + std::to_string(i));
            }
        });
    }
    const size_t each = 2 * kStringsPerThread;
    const bool arrived = PumpUntil([&] { return atViewer.Count() == each && atPartner.Count() == each; });
    for (std::thread& sender : senders) {
        sender.join();
    }
    ASSERT_TRUE(arrived);
    ExpectInOrder(atPartner.Texts(), "v0-");
    ExpectInOrder(atPartner.Texts(), "v1-");
    ExpectInOrder(atViewer.Texts(), "p0-");
    ExpectInOrder(atViewer.Texts(), "p1-");
    viewer.RemovePeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
    partner.RemovePeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
}

TEST_F(SessionProviderThreadTest, AnAnswerSentFromInsideEvent87OnTheEnginesThreadArrives)
{
    ServiceProviderForXmlTransfer viewer(nullptr, kViewerUser, kViewerXml, XmlServiceRMI::PRIO_HIGH);
    ServiceProviderForXmlTransfer partner(nullptr, kOtherUser, kPartnerXml, XmlServiceRMI::PRIO_HIGH);
    ASSERT_EQ(viewer.AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
    ASSERT_EQ(partner.AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
    struct Answering : hx::delegate::comfort::CallBack {
        ~Answering() { disconnect_all(); }
        void OnBlock(varno::Handle, varno::Handle, const varno::MemoryBlock& block, varno::EventId, hx::ErrorID,
                     bool)
        {
            provider->SendXmlString("re:" + std::string(static_cast<const char*>(block.mData), block.mSize - 1));
            ++answered;
        }
        ServiceProviderForXmlTransfer* provider = nullptr;
        std::atomic<int> answered{0};
    } answering;
    answering.provider = &partner;
    XmlTexts atViewer;
    partner.mMemoryBlockEvent.connect(&answering, &Answering::OnBlock, mDelivery->GetThreadInfo());
    viewer.mMemoryBlockEvent.connect(&atViewer, &XmlTexts::OnBlock);
    Step(4);
    EXPECT_EQ(viewer.SendXmlString("ping"), hx::NoError);
    ASSERT_TRUE(PumpUntil([&] { return atViewer.Count() == 1; }));
    EXPECT_EQ(atViewer.Texts(), std::vector<std::string>{"re:ping"});
    EXPECT_EQ(answering.answered.load(), 1);
    viewer.RemovePeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
    partner.RemovePeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
}

TEST_F(SessionProviderThreadTest, BlockEventsWhileTheEnginesReceiversComeAndGo)
{
    service_layer::test::TransferFolder source;
    service_layer::test::WriteBytes(source.File("f.bin"), service_layer::test::Pattern(5000));
    ServiceProviderForClipboard clipOffer(nullptr, mViewerHandles, varno::Handle());
    ServiceProviderForClipboard clipPeer(nullptr, mPartnerHandles, varno::Handle());
    ServiceProviderForFileTransfer fileOffer(nullptr, varno::Handle(), mViewerHandles);
    ServiceProviderForFileTransfer filePeer(nullptr, varno::Handle(), mPartnerHandles);
    std::vector<BlockServiceProviderInterface*> all = {&clipOffer, &clipPeer, &fileOffer, &filePeer};
    for (BlockServiceProviderInterface* provider : all) {
        provider->InitEvents();
    }
    ASSERT_EQ(clipOffer.AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
    ASSERT_EQ(fileOffer.AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
    ASSERT_EQ(clipPeer.AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
    ASSERT_EQ(filePeer.AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
    // A receiver that stays, counting what the peers raise.
    BlockEventLog steady;
    steady.Listen(clipPeer);
    steady.Listen(filePeer);
    Step(4);
    PasteText({'t', 'e', 'x', 't'});

    std::atomic<bool> done{false};
    std::thread receivers([&] {
        for (int i = 0; i < kReceiverRounds; ++i) {
            BlockEventLog passing;
            for (BlockServiceProviderInterface* provider : all) {
                passing.Listen(*provider);
            }
            if (i % 2) {
                for (BlockServiceProviderInterface* provider : all) {
                    provider->mSingleHandleEvent.disconnect(&passing);
                    provider->mDoubleHandleEvent.disconnect(&passing);
                }
            }
        }
        done = true;
    });
    int rounds = 0;
    const auto deadline = std::chrono::steady_clock::now() + kRelayWaitBound;
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
        varno::Handle clip;
        varno::Handle file;
        ASSERT_EQ(clipOffer.MountClipboardBlock(clip), hx::NoError);
        ASSERT_EQ(fileOffer.MountFileBlock(source.File("f.bin"), "", varno::Handle(), file, nullptr), hx::NoError);
        Step(2);
        clipOffer.UnmountBlock(clip);
        fileOffer.UnmountBlock(file);
        Step(2);
        ++rounds;
    }
    receivers.join();
    ASSERT_TRUE(done.load());
    // Every offer came and went at the peers.
    EXPECT_TRUE(PumpUntil([&] { return steady.Count(events::kRemoteBlockWithdrawn) == 4u * rounds; }));
    EXPECT_EQ(steady.Count(events::kRemoteBlockOffered), 4u * rounds);
    for (BlockServiceProviderInterface* provider : std::vector<BlockServiceProviderInterface*>{&clipOffer, &fileOffer}) {
        provider->RemovePeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
    }
    for (BlockServiceProviderInterface* provider : std::vector<BlockServiceProviderInterface*>{&clipPeer, &filePeer}) {
        provider->RemovePeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
    }
}

}  // namespace
}  // namespace al::test
