#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "rpc/IExternizable.h"
#include "Signal.h"
#include "reflection/TypeInfo.h"
#include "graphic/Rect.h"
#include "graphic/Rectlist.h"

namespace service::system_capabilities {

// The logon-session changes of the terminal-services notification; 0 while
// none was reported.
enum SessionChangeReason : int32_t {
    WtsUnknown = 0,
    WtsConsoleConnect = 1,
    WtsConsoleDisconnect = 2,
    WtsRemoteConnect = 3,
    WtsRemoteDisconnect = 4,
    WtsSessionLogon = 5,
    WtsSessionLogoff = 6,
    WtsSessionLock = 7,
    WtsSessionUnlock = 8,
    WtsSessionRemoteControl = 9,
};

// Keys of the application configuration that the system itself defines.
enum ConfigurationConstants : int32_t {
    cCommandLine = 2,
    cUserDefined = 0x1000,
};

extern const std::map<int, std::string> SessionChangeReason2String;
extern const std::map<int, std::string> ConfigurationConstants2String;

// The name, or "unknown SessionChangeReason id (<n>)".
std::ostream& operator<<(std::ostream& os, SessionChangeReason reason);
std::ostream& operator<<(std::ostream& os, ConfigurationConstants constant);

// The remotely visible description of the machine and the running process,
// with the four events that tell its subscribers about changes. The server
// class fills it; a replica on a subscriber's side runs the same senders
// when the events arrive, so both copies change alike.
// Threads: a sender runs on the thread that calls it (the server's display
// slot, its period request, or the thread dispatching an arriving call).
// The object's own lock guards the properties the senders change.
class CapabilitiesRMI : public sl::IExternizable {
public:
    using ApplicationConfiguration = std::multimap<std::string, std::vector<std::string>>;

    static const std::string CapabilitiesSingletonInstanceName;  // "SystemCapabilities"
    static const std::map<int, std::string>* const cSessionChangeReasonIDs;
    static const std::map<int, std::string>* const cConfigurationConstantsNames;

    CapabilitiesRMI();
    ~CapabilitiesRMI() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

    // The reflected request; here it announces the period, the server also
    // re-arms its refresh.
    virtual void SetUpdatePeriodRequest(unsigned int period);

    // The events: each stores the value, tells the subscribers (when the
    // object has a server) and, for two of them, signals local observers.
    // An object that is no image ignores them when a peer sends them.
    void OnUsageUpdateEvent(unsigned long long userTimeQs, unsigned long long kernelTimeQs, unsigned int memoryUsage,
                            unsigned int handleCount);
    void OnLogonSessionStateChangedEvent(SessionChangeReason reason);
    void OnResolutionChangedEvent(const std::vector<hx::Rect>& monitors);
    void OnUpdatePeriodChangedEvent(unsigned int period);

    void GetVirtualDisplayRgn(hx::Rectlist& out) const;

    std::string mUserName;
    std::string mHostName;
    SessionChangeReason mSessionState = WtsUnknown;
    bool mRunsAsService = false;
    bool mRunsAsRemoteSession = false;
    std::vector<hx::Rect> mMonitors;
    std::string mVurorRevision;
    std::string mVurorBuildNumber;
    long long mProcessId = 0;
    ApplicationConfiguration mApplicationConfiguration;
    unsigned int mMemoryUsage = 0;
    unsigned int mHandleCount = 0;
    std::tm mStartTime{};
    unsigned long long mCpuUserTimeQs = 0;
    unsigned long long mCpuKernelTimeQs = 0;
    // Tenths of a second; all ones until a period is announced.
    unsigned int mUpdateIntervall = 0xFFFFFFFF;
    hx::delegate::signal0<void, true> mResolutionChangedSignal;
    hx::delegate::signal1<SessionChangeReason, void, true> mLogonSessionStateChangedSignal;
};

// The values that the process's options declared secret; none without a
// configuration manager.
std::vector<std::string> CommandLineSecrets();
// The process's command line as it may be published: those values hidden.
std::string PublishedCommandLine();

}  // namespace service::system_capabilities
