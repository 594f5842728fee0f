#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Signal.h"
#include "Singleton.h"
#include "system_capabilities/CapabilitiesRMI.h"

namespace service_layer {
class DisplayDescription;
}

namespace service::system_capabilities {

// The process-wide capabilities object: keeps the published monitor
// rectangles current and refreshes the usage values on the layer timer every
// period a peer asks for.
// Threads: made and deleted by the service layer's start and release;
// SetUpdatePeriodRequest runs where the object's requests run, DisplayEvent
// on the thread that raises the monitor-settings signal, the refresh on the
// layer-timer thread without a lock. mRefreshTimer and mArmedPeriod are
// guarded by the object's lock.
class CapabilitiesServer : public CapabilitiesRMI,
                           public hx::ISingleton<CapabilitiesServer> {
public:
    using OptionList = std::vector<std::pair<std::string, std::vector<std::string>>>;

    // The singleton, made (as the platform's class) when there is none, and
    // registered under name each time.
    static CapabilitiesServer* Create(const std::string& name);
    // The same; the options are not published (see the constructor).
    static CapabilitiesServer* Create(const std::string& name, const OptionList& options);
    // What the singleton base makes when there is no instance.
    static CapabilitiesServer* CreateSingletonInstance();

    CapabilitiesServer();
    // Publishes the options under their names, each value that an option
    // declared secret hidden.
    explicit CapabilitiesServer(const OptionList& options);
    ~CapabilitiesServer() override;

    void SetUpdatePeriodRequest(unsigned int period) override;
    // Re-reads the displays and publishes their rectangles.
    void DisplayEvent();

    static void PeriodicRefreshProperties(void* server, const uint64_t& now);
    virtual void PeriodicRefreshProperties(const unsigned long long& now);

    // The layer-timer ticks of one refresh period (tenths of a second): at
    // least one, computed in 64 bits so that long periods do not wrap.
    static int RefreshTicks(unsigned int period, uint32_t tickMicroseconds);

protected:
    // Every class that overrides the refresh allows it at the end of its
    // constructors and stops it first in its destructor, so that the timer
    // thread never calls into a half-built or half-destroyed object: the
    // timer runs from the base's constructor on. Stopping also takes the
    // object off its RPC server and ends the display slot, which runs on the
    // thread that notices a change. Stopped is for good: a period request
    // arms no timer any more.
    void AllowRefresh() { mRefreshState.store(RefreshState::Allowed, std::memory_order_release); }
    void StopRefresh();

private:
    enum class RefreshState { Building, Allowed, Stopped };

    void Construct();
    void KillRefreshTimer();

    // Changed to Stopped under the object's lock, where the timer is armed.
    std::atomic<RefreshState> mRefreshState{RefreshState::Building};

    unsigned mRefreshTimer;
    // The period mRefreshTimer was armed for.
    unsigned int mArmedPeriod = 0;
    service_layer::DisplayDescription* mDisplayDescription;
};

// The class made on this platform: it has no usage values to refresh.
class CapabilitiesServer_unix : public CapabilitiesServer {
public:
    CapabilitiesServer_unix() { AllowRefresh(); }
    explicit CapabilitiesServer_unix(const OptionList& options) : CapabilitiesServer(options) { AllowRefresh(); }
    ~CapabilitiesServer_unix() override { StopRefresh(); }

    void PeriodicRefreshProperties(const unsigned long long&) override {}
};

}  // namespace service::system_capabilities
