#include "system_capabilities/CapabilitiesRMI.h"

#include <sstream>

#include "reflection/ClassVersion.h"
#include "Manager.h"
#include "remote_control/NameTablePointer.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "reflection/SerializationContext.h"
#include "configuration/ConfigurationManager.h"
#include "configuration/RegistryManager.h"
#include "io/Path.h"
#include "log/LogFile.h"
#include "threading/ThreadInfo.h"
#include "unix/BasicService.h"

namespace service::system_capabilities {

const std::map<int, std::string> SessionChangeReason2String = {
    {WtsUnknown, "WtsUnknown"},
    {WtsConsoleConnect, "WtsConsoleConnect"},
    {WtsConsoleDisconnect, "WtsConsoleDisconnect"},
    {WtsRemoteConnect, "WtsRemoteConnect"},
    {WtsRemoteDisconnect, "WtsRemoteDisconnect"},
    {WtsSessionLogon, "WtsSessionLogon"},
    {WtsSessionLogoff, "WtsSessionLogoff"},
    {WtsSessionLock, "WtsSessionLock"},
    {WtsSessionUnlock, "WtsSessionUnlock"},
    {WtsSessionRemoteControl, "WtsSessionRemoteControl"},
};

const std::map<int, std::string> ConfigurationConstants2String = {
    {cCommandLine, "cCommandLine"},
    {cUserDefined, "cUserDefined"},
};

const std::string CapabilitiesRMI::CapabilitiesSingletonInstanceName = "SystemCapabilities";
const std::map<int, std::string>* const CapabilitiesRMI::cSessionChangeReasonIDs = &SessionChangeReason2String;
const std::map<int, std::string>* const CapabilitiesRMI::cConfigurationConstantsNames =
    &ConfigurationConstants2String;

namespace {

using WriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

std::ostream& PrintNamed(std::ostream& os, const std::map<int, std::string>& names, const char* typeName, int value)
{
    if (auto it = names.find(value); it != names.end()) {
        return os << it->second;
    }
    return os << "unknown " << typeName << " id (" << value << ")";
}

// Two empty rectangles are the same area wherever they lie.
bool SameMonitors(const std::vector<hx::Rect>& a, const std::vector<hx::Rect>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const hx::Rect& x, const hx::Rect& y) {
        return (x.IsEmpty() && y.IsEmpty()) || x == y;
    });
}

}  // namespace

std::ostream& operator<<(std::ostream& os, SessionChangeReason reason)
{
    return PrintNamed(os, SessionChangeReason2String, "SessionChangeReason", reason);
}

std::ostream& operator<<(std::ostream& os, ConfigurationConstants constant)
{
    return PrintNamed(os, ConfigurationConstants2String, "ConfigurationConstants", constant);
}

std::vector<std::string> CommandLineSecrets()
{
    hx::ConfigurationManager* configuration = hx::ConfigurationManager::GetSingletonPtr();
    hx::RegistryManager* registry = configuration ? configuration->GetRegistryManager() : nullptr;
    hx::commandLineInterface* options = registry ? registry->GetCommandLineInterface() : nullptr;
    return options ? options->getSecretValues() : std::vector<std::string>();
}

std::string PublishedCommandLine()
{
    // Peers read the configuration: passwords given as options must not
    // reach them.
    return hx::RedactedText(hx::io::Path::mCommandLineArgs, CommandLineSecrets());
}

CapabilitiesRMI::CapabilitiesRMI()
    : mUserName(hx::basic_service::GetUserName()),
      mHostName(hx::basic_service::GetHostName()),
      mRunsAsService(hx::basic_service::IsRunningAsService()),
      mRunsAsRemoteSession(hx::basic_service::IsRunningAsRemoteSession(hx::basic_service::GetStartSession())),
      mVurorRevision(hx::SVN_REVISION_NUMBER),
      mVurorBuildNumber(hx::BUILD_NUMBER),
      mProcessId(hx::threading::GetCurrentProcessID())
{
    std::ostringstream key;
    key << cCommandLine;
    mApplicationConfiguration.emplace(key.str(), std::vector<std::string>{PublishedCommandLine()});
}

CapabilitiesRMI::~CapabilitiesRMI() = default;

sl::TypeInfo* CapabilitiesRMI::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* CapabilitiesRMI::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "CapabilitiesRMI",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(sl::IExternizable::GetStaticTypeInfo());
        sl::NameReflectedClass(type);

        using sl::MethodInfo;
        type.AddMethod(MethodInfo::IS_EVENT, &CapabilitiesRMI::OnResolutionChangedEvent, "OnResolutionChangedEvent");
        type.AddMethod(MethodInfo::IS_EVENT, &CapabilitiesRMI::OnLogonSessionStateChangedEvent,
                       "OnLogonSessionStateChangedEvent");
        type.AddMethod(MethodInfo::IS_EVENT, &CapabilitiesRMI::OnUsageUpdateEvent, "OnUsageUpdateEvent");
        type.AddMethod(MethodInfo::IS_EVENT, &CapabilitiesRMI::OnUpdatePeriodChangedEvent,
                       "OnUpdatePeriodChangedEvent");
        type.AddMethod(MethodInfo::IS_REQUEST, &CapabilitiesRMI::SetUpdatePeriodRequest, "SetUpdatePeriodRequest");

        type.AddProperty(&CapabilitiesRMI::mUserName, "mUserName");
        type.AddProperty(&CapabilitiesRMI::mHostName, "mHostName");
        type.AddProperty(&CapabilitiesRMI::mMonitors, "mMonitors");
        type.AddProperty(&CapabilitiesRMI::mSessionState, "mSessionState");
        type.AddProperty(&CapabilitiesRMI::mRunsAsService, "mRunsAsService");
        type.AddProperty(&CapabilitiesRMI::mRunsAsRemoteSession, "mRunsAsRemoteSession");
        type.AddProperty(&CapabilitiesRMI::mProcessId, "mProcessId");
        type.AddProperty(&CapabilitiesRMI::mApplicationConfiguration, "mApplicationConfiguration");
        type.AddProperty(&CapabilitiesRMI::mMemoryUsage, "mMemoryUsage");
        type.AddProperty(&CapabilitiesRMI::mHandleCount, "mHandleCount");
        type.AddProperty(&CapabilitiesRMI::mStartTime, "mStartTime");
        type.AddProperty(&CapabilitiesRMI::mCpuUserTimeQs, "mCpuUserTimeQs");
        type.AddProperty(&CapabilitiesRMI::mCpuKernelTimeQs, "mCpuKernelTimeQs");
        type.AddProperty(&CapabilitiesRMI::mUpdateIntervall, "mUpdateIntervall");
        type.AddProperty(&CapabilitiesRMI::mVurorRevision, "mVurorRevision");
        type.AddProperty(&CapabilitiesRMI::mVurorBuildNumber, "mVurorBuildNumber");
        type.AddPropertyRecord(service_layer::NameTablePointerType(), "cSessionChangeReasonIDs",
                               reinterpret_cast<uintptr_t>(&cSessionChangeReasonIDs));
        type.AddPropertyRecord(service_layer::NameTablePointerType(), "cConfigurationConstantsNames",
                               reinterpret_cast<uintptr_t>(&cConfigurationConstantsNames));
        type.AddProperty(&CapabilitiesSingletonInstanceName, "CapabilitiesSingletonInstanceName");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* CapabilitiesRMI::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                 uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    auto* object = new CapabilitiesRMI();
    object->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return object;
}

void CapabilitiesRMI::SetUpdatePeriodRequest(unsigned int period)
{
    OnUpdatePeriodChangedEvent(period);
}

void CapabilitiesRMI::OnUsageUpdateEvent(unsigned long long userTimeQs, unsigned long long kernelTimeQs,
                                         unsigned int memoryUsage, unsigned int handleCount)
{
    {
        WriteGuard guard(this);
        mCpuUserTimeQs = userTimeQs;
        mCpuKernelTimeQs = kernelTimeQs;
        mMemoryUsage = memoryUsage;
        mHandleCount = handleCount;
    }
    RemoteInvoke(sl::AdressLabel(), &CapabilitiesRMI::OnUsageUpdateEvent, userTimeQs, kernelTimeQs, memoryUsage,
                 handleCount);
}

void CapabilitiesRMI::OnLogonSessionStateChangedEvent(SessionChangeReason reason)
{
    {
        WriteGuard guard(this);
        if (reason == mSessionState) {
            return;
        }
        mSessionState = reason;
    }
    RemoteInvoke(sl::AdressLabel(), &CapabilitiesRMI::OnLogonSessionStateChangedEvent, reason);
    mLogonSessionStateChangedSignal(reason);
}

void CapabilitiesRMI::OnResolutionChangedEvent(const std::vector<hx::Rect>& monitors)
{
    {
        WriteGuard guard(this);
        if (SameMonitors(monitors, mMonitors)) {
            return;
        }
        mMonitors = monitors;
    }
    RemoteInvoke(sl::AdressLabel(), &CapabilitiesRMI::OnResolutionChangedEvent, monitors);
    mResolutionChangedSignal();
}

void CapabilitiesRMI::OnUpdatePeriodChangedEvent(unsigned int period)
{
    {
        WriteGuard guard(this);
        if (period == mUpdateIntervall) {
            return;
        }
        // Published before it is announced, as the other events do.
        mUpdateIntervall = period;
    }
    // A peer that asked for the period is not told about it again.
    sl::AdressLabel label;
    label.mExcludedChannel = sl::SerializationContext::GetSender();
    RemoteInvoke(label, &CapabilitiesRMI::OnUpdatePeriodChangedEvent, period);
}

void CapabilitiesRMI::GetVirtualDisplayRgn(hx::Rectlist& out) const
{
    hx::threading::ReaderLock guard(this);
    out.CopyFrom(mMonitors);
}

}  // namespace service::system_capabilities
