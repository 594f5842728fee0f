#pragma once

// A provider over a small test domain with the common attach, a block
// provider with nothing of its own, and a stack whose Close calls are
// counted, for the provider tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/BlockServiceProviderInterface.h"
#include "providers/DomainAttachment.h"
#include "providers/PeerConnection.h"
#include "providers/ServiceProviderInterface.h"
#include "support/TestDomains.h"
#include "session/SessionTestSupport.h"

namespace al::test {

// Notes which side of the channel was attached, in order.
class AttachOrderDomain : public sl::test::CallDomain {
public:
    AttachOrderDomain() : CallDomain(0x2A01) {}

    void StartSend() override
    {
        mSeen.push_back("send");
        CallDomain::StartSend();
    }
    void StartReceive(uint16_t port) override
    {
        mSeen.push_back("receive");
        CallDomain::StartReceive(port);
    }

    std::vector<std::string> mSeen;
};

class TestStreamProvider : public StreamServiceProviderWithoutProperties {
public:
    hx::ErrorID AddPeerConnection(PeerConnection& peer, ServiceDirection direction) override
    {
        return AttachDomain(peer, direction, mDomain);
    }
    hx::ErrorID RemovePeerConnection(PeerConnection& peer, ServiceDirection direction) override
    {
        return DetachDomain(peer, direction, mDomain);
    }
    hx::ErrorID StartSending() override { return hx::NoError; }
    hx::ErrorID StopSending() override { return hx::NoError; }
    hx::ErrorID StartReceiving() override { return hx::NoError; }
    hx::ErrorID StopReceiving() override { return hx::NoError; }

    AttachOrderDomain mDomain;
};

// The property operations answer vuror_NotImplemented and leave the
// outputs as they were.
inline void ExpectPropertiesRefused(ServiceProviderInterface& provider, const char* name = "")
{
    std::string text = "untouched";
    int number = 17;
    EXPECT_EQ(provider.SetPropertyAsString("public_wr:any", "value"), hx::vuror_NotImplemented) << name;
    EXPECT_EQ(provider.GetPropertyAsString("public:any", text), hx::vuror_NotImplemented) << name;
    EXPECT_EQ(provider.SetPropertyAsInt("local_wr:any", 3), hx::vuror_NotImplemented) << name;
    EXPECT_EQ(provider.GetPropertyAsInt("special:any", number), hx::vuror_NotImplemented) << name;
    EXPECT_EQ(text, "untouched") << name;
    EXPECT_EQ(number, 17) << name;
}

class TestBlockProvider : public BlockServiceProviderInterface {
public:
    hx::ErrorID AddPeerConnection(PeerConnection&, ServiceDirection) override { return hx::NoError; }
    hx::ErrorID RemovePeerConnection(PeerConnection&, ServiceDirection) override { return hx::NoError; }
    hx::ErrorID SetPropertyAsString(const std::string&, const std::string&) override { return hx::vuror_NotImplemented; }
    hx::ErrorID GetPropertyAsString(const std::string&, std::string&) const override { return hx::vuror_NotImplemented; }
    hx::ErrorID SetPropertyAsInt(const std::string&, int) override { return hx::vuror_NotImplemented; }
    hx::ErrorID GetPropertyAsInt(const std::string&, int&) const override { return hx::vuror_NotImplemented; }
    hx::ErrorID StartSending() override { return hx::NoError; }
    hx::ErrorID StopSending() override { return hx::NoError; }
    hx::ErrorID StartReceiving() override { return hx::NoError; }
    hx::ErrorID StopReceiving() override { return hx::NoError; }
    void InitEvents() override {}
    hx::ErrorID UnmountBlock(varno::Handle) override { return hx::NoError; }
    hx::ErrorID StartBlockDownload(const std::string&, varno::Handle, hx::smart_ptr::Ptr<hx::UserToken>) override
    {
        return hx::NoError;
    }
    hx::ErrorID CancelBlockDownload(varno::Handle) override { return hx::NoError; }
    hx::ErrorID ApplyDownloadedBlock(varno::Handle) override { return hx::NoError; }
    hx::ErrorID GetAvailableBlocks(std::vector<varno::Handle>&) override { return mAvailableBlocksResult; }
    hx::ErrorID GetBlockInfo(varno::Handle, varno::BlockInformation&) override { return hx::NoError; }

    // What GetAvailableBlocks answers.
    hx::ErrorID mAvailableBlocksResult = hx::NoError;
};

// The Close calls that reached the transport under a stack.
inline int TransportCloses(const sl::test::ScriptedLayer& bottom)
{
    int closes = 0;
    for (const std::string& call : bottom.mCalls) {
        closes += call.rfind("Close ", 0) == 0 ? 1 : 0;
    }
    return closes;
}

// Whether sink is connected on the port of source.
inline bool IsAttached(const sl::SourceConnector& source, uint16_t port, const sl::SinkConnector& sink)
{
    hx::BitArray mask;
    source.GetSinkIdMask(port, mask);
    return sink.mSinkId < mask.width() && mask.Test(sink.mSinkId, 0);
}

}  // namespace al::test
