#pragma once

#include <type_traits>

#include "ErrorID.h"
#include "FullLog.h"
#include "session/LayerVersions.h"
#include "session/MuxFrame.h"
#include "session/QoSLayerBase.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl {

template <class t_lower>
class CheckSumLayer;

template <class t_layer>
struct IsCheckSumLayer : std::false_type {};
template <class t_lower>
struct IsCheckSumLayer<CheckSumLayer<t_lower>> : std::true_type {};

// The multiplexer at the top of a stack's layer chain: frames each package
// with its port and flags and deflates it (MuxFrame), then hands it to the
// QoS layer's queue of its level, or straight to a checksum layer, whose
// wire carries no level, with level 0's stream. Read packages are taken
// apart again and go to the stack with port and flags set.
// Its level keeps no state of its own: the stack's level above and the
// layer's below tell where the connection is.
// Threads: Write under the stack's data lock; the release of the streams
// under all three stack locks; reads on the lower layer's reading thread.
template <class t_lower>
class UrpMuxerLayer : public TransportStackPolicy<t_lower> {
    using Level = TransportStackPolicy<t_lower>;
    static constexpr bool kOverQoS = requires(t_lower& lower, LayerCallBacks::Package& package) {
        lower.Enqueue(package, PriorityLevel{});
    };

public:
    using Package = LayerCallBacks::Package;

    void ConnectCallBacks(const LayerCallBacks& callbacks)
    {
        mMuxAbove = callbacks;
        LayerCallBacks below = callbacks;
        below.mOnReadFinish = &OnReadFinish;
        below.mReadFinishUser = this;
        t_lower::ConnectCallBacks(below);
    }

    void Enumerate(ClassVersionList& own, ClassVersionList& peer)
    {
        own.push_back(SignatureEncoderLayerVersion());
        own.push_back(SignatureDecoderLayerVersion());
        Level::mLayerName = "UrpMuxerLayer";
        if constexpr (IsCheckSumLayer<t_lower>::value) {
            own.push_back(CheckSumLayerVersion());
            this->t_lower::mLayerName = "CheckSumLayer";
        }
        t_lower::Enumerate(own, peer);
    }

    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode)
    {
        mFrame.ReleaseAll();
        return t_lower::Listen(settings, mode);
    }
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings)
    {
        mFrame.ReleaseAll();
        return t_lower::Connect(settings);
    }
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle)
        requires requires(t_lower& lower) { lower.Accept(settings, handle); }
    {
        mFrame.ReleaseAll();
        return t_lower::Accept(settings, handle);
    }
    void Close(hx::ErrorID reason) { t_lower::Close(reason); }

    // Under the data lock. Nothing is compressed unless the layer below can
    // take the package: a stream must never hold bytes the peer is not sent.
    hx::ErrorID Write(Package& package)
    {
        if constexpr (kOverQoS) {
            if (!t_lower::IsQoSConnected()) {
                return hx::sl_WrongState;
            }
            if (QoSLayerBase::IsCancelled(*package)) {
                return hx::sl_ApplicationCancelsPackage;
            }
            const PriorityLevel level{package->GetPriority()};
            if (const hx::ErrorID error = mFrame.Frame(*package, level); error != hx::NoError) {
                return error;
            }
            return t_lower::Enqueue(package, level);
        } else {
            if (this->t_lower::mState.load() != CONNECTED) {
                return hx::sl_WrongState;
            }
            if (const hx::ErrorID error = mFrame.Frame(*package, PriorityLevel{0}); error != hx::NoError) {
                return error;
            }
            return t_lower::Write(package);
        }
    }

    int InitializeCompressionStates(PriorityLevel level) { return mFrame.InitializeCompressionStates(level); }
    int ReleaseCompressionStates(PriorityLevel level) { return mFrame.ReleaseCompressionStates(level); }
    bool IsCompressionActive(PriorityLevel level) const { return mFrame.IsActive(level); }

    // A package that cannot be taken apart leaves the level's stream
    // unusable: the connection is closed with its error.
    static void OnReadFinish(hx::ErrorID error, Package& package, void* context)
    {
        auto* layer = static_cast<UrpMuxerLayer*>(context);
        if (error == hx::NoError && package) {
            const PriorityLevel level{kOverQoS ? package->GetPriority() : 0};
            error = layer->mFrame.Unframe(*package, level);
            if (error != hx::NoError) {
                layer->t_lower::Close(error);
                return;
            }
        }
        layer->mMuxAbove.mOnReadFinish(error, package, layer->mMuxAbove.mReadFinishUser);
    }

private:
    LayerCallBacks mMuxAbove;
    MuxFrame mFrame;
};

}  // namespace sl
