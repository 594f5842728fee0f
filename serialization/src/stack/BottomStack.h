#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "stack/AcceptHandle.h"
#include "stack/ControlConnector.h"
#include "stack/StackFrame.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl {

// A protocol stack: the frame over the static layer chain t_layer, one heap
// object; the frame's own level sits on the chain's top layer, and calls
// into the chain are direct. A layer provides ConnectCallBacks(LayerCallBacks),
// Enumerate(own, peer), Write(package), Listen(settings, mode),
// Connect(settings), Close(reason) and, if it can take accepted connections
// over, Accept(settings, handle); a top layer that frames packages apart
// from the data lock and hands them on itself, FrameApart(package). A bottom layer that passes the owner's
// property strings up the chain provides CallBacksAbove(), the callbacks
// registered with it; one with a description for logs, operator<<.
// Made by CreateBottomStack (DeleteThis ends it) or held through Ptr.
template <class t_layer>
class BottomStack final : public StackFrame, public TransportStackPolicy<t_layer> {
    using Level = TransportStackPolicy<t_layer>;
    using Bottom = typename ChainBottom<t_layer>::type;

public:
    // The frame's names hide the layers' names of the same spelling.
    using StackFrame::Accept;
    using StackFrame::Close;
    using StackFrame::Connect;
    using StackFrame::IsClosed;
    using StackFrame::IsClosing;
    using StackFrame::IsConnected;
    using StackFrame::IsConnecting;
    using StackFrame::IsListening;
    using StackFrame::IsAccepting;
    using StackFrame::GetProperties;
    using StackFrame::Listen;
    using StackFrame::OnAccept;
    using StackFrame::OnClose;
    using StackFrame::OnConnect;
    using StackFrame::OnGetProperties;
    using StackFrame::OnListen;
    using StackFrame::OnReadFinish;
    using StackFrame::OnSetProperties;
    using StackFrame::OnWriteFinish;
    using StackFrame::Print;
    using StackFrame::SetProperties;
    using StackFrame::WriteEvent;
    static constexpr int kLayers = ChainBottom<t_layer>::kLayers;

    BottomStack()
    {
        this->mLayerName = "BottomStack";
        t_layer::Enumerate(mVersions, mPeerVersions);
        t_layer::ConnectCallBacks(FrameCallBacks());
        Level::AssignLockRefs(&mControlLock, &mDataLock, &mStateLock);
    }
    ~BottomStack() override { Teardown(); }

    int32_t GetMinTimeOut() const override { return Level::mMinTimeOut.load(); }
    int32_t GetMaxTimeOut() const override { return Level::mMaxTimeOut.load(); }
    void SetMinTimeOut(int32_t ms) override
    {
        Level::ForEachLevel([ms](auto& level) { level.mMinTimeOut = ms; });
    }
    void SetMaxTimeOut(int32_t ms) override
    {
        Level::ForEachLevel([ms](auto& level) { level.mMaxTimeOut = ms; });
    }

    void SetProperties(std::string& properties) override
    {
        if constexpr (requires(const Bottom& bottom) { bottom.CallBacksAbove(); }) {
            const LayerCallBacks& above = Bottom::CallBacksAbove();
            if (above.mOnSetProperties) {
                above.mOnSetProperties(properties, above.mSetPropertiesUser);
            }
        }
    }
    void GetProperties(std::string& properties) const override
    {
        if constexpr (requires(const Bottom& bottom) { bottom.CallBacksAbove(); }) {
            const LayerCallBacks& above = Bottom::CallBacksAbove();
            if (above.mOnGetProperties) {
                above.mOnGetProperties(properties, above.mGetPropertiesUser);
            }
        }
    }

protected:
    State StackState() const override { return Level::mState.load(); }
    void SetStackState(State state) override { Level::SetState(state); }
    hx::ErrorID TopWrite(Package& package) override { return t_layer::Write(package); }
    bool TopFramesApart() const override { return kFramesApart; }
    hx::ErrorID TopFrameApart(Package& package) override
    {
        if constexpr (kFramesApart) {
            return t_layer::FrameApart(package);
        } else {
            return TopWrite(package);
        }
    }
    hx::ErrorID TopListen(const CONNECTION_SETTINGS& settings, int mode) override
    {
        return t_layer::Listen(settings, mode);
    }
    hx::ErrorID TopConnect(const CONNECTION_SETTINGS& settings) override { return t_layer::Connect(settings); }
    void FreeRetiredBottom() override
    {
        if constexpr (requires(Bottom& bottom) { bottom.FreeEndedTransports(); }) {
            Bottom::FreeEndedTransports();
        }
    }
    hx::ErrorID TopAccept(const CONNECTION_SETTINGS& settings, AcceptHandle handle) override
    {
        // A chain whose bottom cannot take connections over reports success
        // and leaves the outcome to its own connect.
        if constexpr (requires(t_layer& layer) { layer.Accept(settings, handle); }) {
            return t_layer::Accept(settings, handle);
        } else {
            return hx::NoError;
        }
    }
    void TopClose(hx::ErrorID reason) override { t_layer::Close(reason); }
    void TopEnumerate(ClassVersionList& own, ClassVersionList& peer) override { t_layer::Enumerate(own, peer); }
    hx::smart_ptr::Ptr<StackFrame> NewStack() const override
    {
        return hx::smart_ptr::Ptr<StackFrame>(new BottomStack<t_layer>());
    }
    int LayerCount() const override { return kLayers; }
    std::ostream& PrintBottomLayer(std::ostream& os) const override
    {
        if constexpr (requires(std::ostream& out, const Bottom& bottom) { out << bottom; }) {
            return os << static_cast<const Bottom&>(*this);
        } else {
            return os;
        }
    }

private:
    static constexpr bool kFramesApart = requires(t_layer& layer, Package& package) { layer.FrameApart(package); };

    template <class t_chain>
    friend ControlConnector* CreateBottomStack();
};

// The builder of every stack type: a new stack over the chain, closed and
// attached to nothing, with one reference held for its owner, whom
// DeleteThis releases. Each named stack type's builder is this over its
// chain.
template <class t_chain>
ControlConnector* CreateBottomStack()
{
    auto* stack = new BottomStack<t_chain>();
    stack->mOwnerReference = hx::smart_ptr::Ptr<ControlConnector>(stack);
    return stack;
}

}  // namespace sl
