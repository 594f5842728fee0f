// Two participants, the sharing one on an X display: what another client
// of the display leaves crosses the clipboard pull and is what other
// clients paste after the partner applied it.
#include <algorithm>

#include "ClipboardXDisplaySupport.h"
#include "ThreadTestSupport.h"

namespace {

using namespace service_layer::test;
using ClipboardXDisplayPairTest = ClipboardXDisplayFixture;

TEST_F(ClipboardXDisplayPairTest, AnotherClientsTextCrossesThePullAndIsWhatOtherClientsPasteAfterIt)
{
    mPartner.emplace(2);
    hx::test::ServingThread toClient;
    hx::test::ServingThread toPartner;
    Forward intoClient(**mClient);
    Forward intoPartner(**mPartner);
    ASSERT_EQ((*mClient)->ConnectSink((*mClient)->GetPort(), intoPartner, toPartner->GetThreadInfo()), hx::NoError);
    ASSERT_EQ((*mPartner)->ConnectSink((*mPartner)->GetPort(), intoClient, toClient->GetThreadInfo()), hx::NoError);
    for (const size_t size : kSizes) {
        SCOPED_TRACE(size);
        const std::string text = TextOfSize(size);
        ASSERT_NO_FATAL_FAILURE(XclipOwns(text));
        const varno::Handle block = (*mClient)->CacheAndLinkCurrentClipboard();
        ASSERT_NE(block, varno::Handle());
        ASSERT_TRUE(hx::test::WaitUntil([&] {
            const auto offers = (*mPartner)->EnumerateRemoteBlocks();
            return std::find(offers->begin(), offers->end(), block) != offers->end();
        })) << "the offer did not arrive";
        ASSERT_EQ((*mPartner)->RequestSharedClipboard(block), hx::NoError);
        ASSERT_TRUE(hx::test::WaitUntil([&] { return (*mPartner)->UseClipboard(block) == hx::NoError; }))
            << "the pull did not end well";
        EXPECT_EQ(sServer->Output("xclip -selection clipboard -o"), text);
        // the partner's paste is a change to this participant's watch
        EXPECT_TRUE(WatchHearsAChange());
        (*mClient)->UnlinkClipboard(block);
    }
    (*mClient)->DisconnectAll((*mClient)->GetPort());
    (*mPartner)->DisconnectAll((*mPartner)->GetPort());
}

}  // namespace
