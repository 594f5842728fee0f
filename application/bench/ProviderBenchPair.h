#pragma once

// The in-memory stack pair of the provider benchmarks: the multiplexer, QoS
// and negotiation layers on each side, connected, on a hand-ticked timer,
// with a peer connection around each end.

#include <cstdint>
#include <memory>

#include "capture/DisplayDescription.h"
#include "providers/PeerConnection.h"
#include "SmartPtr.h"
#include "session/NegotiationLayer.h"
#include "session/QoSLayer.h"
#include "session/UrpMuxerLayer.h"
#include "stack/BottomStack.h"
#include "stack/StackTestLayers.h"
#include "time/LayerTimer.h"

namespace al::bench {

using Chain = sl::UrpMuxerLayer<sl::QoSLayer<sl::NegotiationLayer<sl::test::ScriptedLayer>>>;
using Stack = sl::BottomStack<Chain>;

class BenchTicks : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return mNow; }
    uint64_t mNow = 1000000;
};

// The stack pair, connected, on a hand-ticked timer.
class BenchPair {
public:
    BenchPair() : mTimer(std::make_unique<hx::LayerTimer>(16, mTicks)), mClient(new Stack()), mServer(new Stack())
    {
        auto& clientBottom = static_cast<sl::test::ScriptedLayer&>(*mClient);
        auto& serverBottom = static_cast<sl::test::ScriptedLayer&>(*mServer);
        sl::test::ScriptedLayer::Join(clientBottom, serverBottom);
        clientBottom.mCloseAtOnce = true;
        serverBottom.mCloseAtOnce = true;
        sl::CONNECTION_SETTINGS settings;
        mClient->Connect(settings);
        mServer->Connect(settings);
        clientBottom.ReportConnect(hx::NoError);
        serverBottom.ReportConnect(hx::NoError);
        mClientStack = mClient;
        mServerStack = mServer;
        mViewer = hx::smart_ptr::Ptr<al::PeerConnection>(new al::PeerConnection(mClientStack));
        mPartner = hx::smart_ptr::Ptr<al::PeerConnection>(new al::PeerConnection(mServerStack));
    }
    ~BenchPair()
    {
        mViewer = nullptr;
        mPartner = nullptr;
        mClientStack = nullptr;
        mServerStack = nullptr;
        mClient = nullptr;
        mServer = nullptr;
        mTimer.reset();
        service_layer::DisplayDescription::ReleaseSingleton();
    }
    bool Connected() const { return mClient->IsConnected() && mServer->IsConnected(); }
    void Tick()
    {
        mTicks.mNow += 16000;
        mTimer->Tick();
    }

    BenchTicks mTicks;
    std::unique_ptr<hx::LayerTimer> mTimer;
    hx::smart_ptr::Ptr<Stack> mClient;
    hx::smart_ptr::Ptr<Stack> mServer;
    hx::smart_ptr::Ptr<sl::ControlConnector> mClientStack;
    hx::smart_ptr::Ptr<sl::ControlConnector> mServerStack;
    hx::smart_ptr::Ptr<al::PeerConnection> mViewer;
    hx::smart_ptr::Ptr<al::PeerConnection> mPartner;
};

}  // namespace al::bench
