#include "system_capabilities/CapabilitiesServer.h"


#include "capture/DisplayDescription.h"
#include "log/LogFile.h"
#include "log/LogManipulators.h"
#include "time/LayerTimer.h"

namespace service::system_capabilities {

namespace {

constexpr uint64_t kMicrosecondsPerPeriodUnit = 100000;

hx::LayerTimer* Timer()
{
    return hx::LayerTimer::GetDynamicSingletonPtr();
}

}  // namespace

CapabilitiesServer* CapabilitiesServer::Create(const std::string& name)
{
    CapabilitiesServer* server = GetDynamicSingletonPtr();
    server->RegisterAs(name);
    return server;
}

CapabilitiesServer* CapabilitiesServer::Create(const std::string& name, const OptionList&)
{
    return Create(name);
}

CapabilitiesServer* CapabilitiesServer::CreateSingletonInstance()
{
    return new CapabilitiesServer_unix();
}

CapabilitiesServer::CapabilitiesServer()
{
    Construct();
}

CapabilitiesServer::CapabilitiesServer(const OptionList& options)
{
    const std::vector<std::string> secrets = CommandLineSecrets();
    for (const auto& [option, words] : options) {
        std::vector<std::string> published;
        published.reserve(words.size());
        for (const std::string& word : words) {
            published.push_back(hx::RedactedText(word, secrets));
        }
        mApplicationConfiguration.emplace(option, std::move(published));
    }
    Construct();
}

void CapabilitiesServer::Construct()
{
    mRefreshTimer = hx::LayerTimer::INVALID_HANDLE;
    mDisplayDescription = service_layer::DisplayDescription::GetDynamicSingletonPtr();
    DisplayEvent();
    mDisplayDescription->GetMonitorSettingsChangedEvent().connect(this, &CapabilitiesServer::DisplayEvent);
    SetUpdatePeriodRequest(10);
    RegisterSingleton();
}

CapabilitiesServer::~CapabilitiesServer()
{
    // Also ends the display slot: none may run while the members go.
    StopRefresh();
}

void CapabilitiesServer::StopRefresh()
{
    // Nobody counts the server: its RPC server would go on dispatching
    // peers' calls, which read the members, while they go.
    LeaveServer();
    // A display slot runs on the thread that noticed the change: it must not
    // be running while the derived class's members go.
    disconnect_all();
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
        mRefreshState.store(RefreshState::Stopped, std::memory_order_release);
    }
    KillRefreshTimer();
}

void CapabilitiesServer::KillRefreshTimer()
{
    unsigned id;
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
        id = std::exchange(mRefreshTimer, hx::LayerTimer::INVALID_HANDLE);
    }
    // Killed without the object's lock: KillTimer waits for a running
    // callback, which must not wait for this thread.
    if (id != hx::LayerTimer::INVALID_HANDLE) {
        Timer()->KillTimer(id, nullptr);
    }
}

int CapabilitiesServer::RefreshTicks(unsigned int period, uint32_t tickMicroseconds)
{
    return hx::LayerTimer::IntervalTicks(period * kMicrosecondsPerPeriodUnit, tickMicroseconds);
}

void CapabilitiesServer::SetUpdatePeriodRequest(unsigned int period)
{
    OnUpdatePeriodChangedEvent(period);
    hx::LayerTimer* timer = Timer();
    // Another request may store its period between this one's store and its
    // arming: each arms for the period published then, until the timer runs
    // for the one that stays.
    for (;;) {
        unsigned int published;
        unsigned replaced;
        {
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
            // Once stopped, the stop kills the timer and waits for its refresh.
            if (mRefreshState.load(std::memory_order_acquire) == RefreshState::Stopped) {
                return;
            }
            published = mUpdateIntervall;
            // The running timer keeps its phase.
            if (mRefreshTimer != hx::LayerTimer::INVALID_HANDLE && mArmedPeriod == published) {
                return;
            }
            replaced = std::exchange(mRefreshTimer, hx::LayerTimer::INVALID_HANDLE);
        }
        // A peer's request runs under the server's lock, which the server's
        // timer pass takes inside its callback: waiting for the timer's
        // callbacks here would deadlock. The object outlives a refresh still
        // under way.
        timer->DropTimer(replaced);
        unsigned id =
            timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &CapabilitiesServer::PeriodicRefreshProperties, this,
                            RefreshTicks(published, timer->GetResolution()), nullptr,
                            hx::MakeMSVCLikeFuncAndLine(__PRETTY_FUNCTION__, 122));
        bool stopped;
        bool current;
        {
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
            // A request let in while a destructor runs, after the refresh
            // stopped, must not leave a timer behind that outlives the object.
            stopped = mRefreshState.load(std::memory_order_acquire) == RefreshState::Stopped;
            if (!stopped) {
                // Kept even for a period that moved on, so that a stop from
                // now on finds a timer to kill and waits for the refreshes.
                std::swap(id, mRefreshTimer);
                mArmedPeriod = published;
            }
            current = mUpdateIntervall == published;
        }
        if (stopped) {
            // The object goes: its refresh must not be running any more.
            timer->KillTimer(id, nullptr);
            return;
        }
        // Two requests racing each armed a timer: the older one goes.
        timer->DropTimer(id);
        if (current) {
            return;
        }
    }
}

void CapabilitiesServer::DisplayEvent()
{
    std::vector<hx::Rect> monitors;
    monitors.reserve(8);
    const unsigned int count = mDisplayDescription->GetNumberDisplays();
    for (unsigned int i = 0; i < count; ++i) {
        monitors.push_back(mDisplayDescription->GetDisplay(i));
    }
    OnResolutionChangedEvent(monitors);
}

void CapabilitiesServer::PeriodicRefreshProperties(void* server, const uint64_t& now)
{
    auto* self = static_cast<CapabilitiesServer*>(server);
    if (self->mRefreshState.load(std::memory_order_acquire) == RefreshState::Allowed) {
        self->PeriodicRefreshProperties(now);
    }
}

void CapabilitiesServer::PeriodicRefreshProperties(const unsigned long long&) {}

}  // namespace service::system_capabilities
