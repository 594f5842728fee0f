#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "reflection/Handle.h"

namespace al {

class PeerConnection;
class BlockServiceProviderInterface;
class StreamServiceProviderInterface;

// The root of every session service provider: the provider's own handle.
class ServiceNodeInterface {
public:
    // Any other value attaches nothing; the fixed type lets the engine pass
    // such values through.
    enum ServiceDirection : int {
        RECEIVE = 1,
        SEND = 2,
        SEND_AND_RECEIVE = 3,
    };

    ServiceNodeInterface() = default;
    explicit ServiceNodeInterface(varno::Handle own) : mOwnHandle(own) {}
    virtual ~ServiceNodeInterface() = default;
    ServiceNodeInterface(const ServiceNodeInterface&) = delete;
    ServiceNodeInterface& operator=(const ServiceNodeInterface&) = delete;

    static bool Sends(ServiceDirection direction) { return direction == SEND || direction == SEND_AND_RECEIVE; }
    static bool Receives(ServiceDirection direction)
    {
        return direction == RECEIVE || direction == SEND_AND_RECEIVE;
    }

    // Unset for the providers built at start-up.
    varno::Handle mOwnHandle;
};

// How the session engine drives one in-session service: attaching the
// peer connection in a direction, the start and stop switches, pausing,
// properties. The state does not gate any operation; the two counters are
// the engine's, the provider neither reads nor changes them.
// Threads: the engine's calls on any thread; the state word is atomic, the
// counters are changed only by the engine on its own thread.
class ServiceProviderInterface : public ServiceNodeInterface {
public:
    enum ServiceState : int32_t {
        SERVICE_INACTIVE = 0,
        SERVICE_ACTIVE = 1,
        SERVICE_PAUSED = 2,
    };

    ServiceProviderInterface() = default;
    explicit ServiceProviderInterface(varno::Handle own) : ServiceNodeInterface(own) {}

    virtual hx::ErrorID AddPeerConnection(PeerConnection& peer, ServiceDirection direction) = 0;
    virtual hx::ErrorID RemovePeerConnection(PeerConnection& peer, ServiceDirection direction) = 0;
    virtual hx::ErrorID SetPropertyAsString(const std::string& name, const std::string& value) = 0;
    virtual hx::ErrorID GetPropertyAsString(const std::string& name, std::string& value) const = 0;
    virtual hx::ErrorID SetPropertyAsInt(const std::string& name, int value) = 0;
    virtual hx::ErrorID GetPropertyAsInt(const std::string& name, int& value) const = 0;
    virtual hx::ErrorID StartSending() = 0;
    virtual hx::ErrorID StopSending() = 0;
    virtual hx::ErrorID StartReceiving() = 0;
    virtual hx::ErrorID StopReceiving() = 0;
    // vuror_ServiceIsInactive while inactive, vuror_ServiceAlreadyPaused or
    // vuror_ServiceAlreadyRunning when the state is already the one asked
    // for; otherwise the state changes and 0. Only the state word changes.
    virtual hx::ErrorID PauseService(bool pause);
    virtual void Activate();
    virtual void Deactivate();
    virtual BlockServiceProviderInterface* GetBlockBasedSpInterface() = 0;
    virtual StreamServiceProviderInterface* GetStreamBasedInterface() = 0;
    virtual bool IsPaused() const;
    virtual bool IsInactive() const;

    ServiceState GetServiceState() const { return mServiceState.load(std::memory_order_acquire); }

    std::atomic<ServiceState> mServiceState{SERVICE_INACTIVE};
    // Transfer connections that use the provider now.
    int32_t mConnectionCount = 0;
    // Selections not yet released.
    int32_t mReferenceCount = 0;

protected:
    // The state change of PauseService once its checks passed.
    void SetPaused(bool pause) { mServiceState.store(pause ? SERVICE_PAUSED : SERVICE_ACTIVE); }
};

// Providers whose service is a continuous stream.
class StreamServiceProviderInterface : public ServiceProviderInterface {
public:
    StreamServiceProviderInterface() = default;
    explicit StreamServiceProviderInterface(varno::Handle own) : ServiceProviderInterface(own) {}

    BlockServiceProviderInterface* GetBlockBasedSpInterface() override { return nullptr; }
    StreamServiceProviderInterface* GetStreamBasedInterface() override { return this; }
};

// Stream providers whose service has no named properties: the four
// property operations answer vuror_NotImplemented and leave the outputs as
// they were.
class StreamServiceProviderWithoutProperties : public StreamServiceProviderInterface {
public:
    StreamServiceProviderWithoutProperties() = default;
    explicit StreamServiceProviderWithoutProperties(varno::Handle own) : StreamServiceProviderInterface(own) {}

    hx::ErrorID SetPropertyAsString(const std::string& name, const std::string& value) override;
    hx::ErrorID GetPropertyAsString(const std::string& name, std::string& value) const override;
    hx::ErrorID SetPropertyAsInt(const std::string& name, int value) override;
    hx::ErrorID GetPropertyAsInt(const std::string& name, int& value) const override;
};

}  // namespace al
