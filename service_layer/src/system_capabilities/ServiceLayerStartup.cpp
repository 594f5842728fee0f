#include "ServiceLayerStartup.h"

#include <mutex>

#include "pointer/RemoteOverlayPeerRMI.h"
#include "pointer/ShowOwnMouseRMI.h"
#include "capture/TopLevelWindowInfoList.h"
#include "bitmap_compression/PixelCloud.h"
#include "command_line/CommandLineInterface.h"
#include "configuration/ConfigurationManager.h"
#include "configuration/RegistryManager.h"
#include "log/LogManipulators.h"
#include "log/LogTiming.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/RemoteControlPeerRMI.h"
#include "CapabilitiesServer.h"

namespace service_layer {

std::atomic<int32_t> gServiceLeayerInitialized{0};

// The peer channels' class registrations, before main and in this order:
// both overlay variants register one name, and the server variant's comes
// first, so the name and its class id stay bound to the server's factory.
template <>
const sl::Serial::FullId ShowOwnMouseRMI<ShowOwnMouseServer>::ShowOwnMouseRMI_fullId =
    sl::Serial::ReportClass(kClassName, &CreateObject, true);
template <>
const sl::ClassVersion ShowOwnMouseRMI<ShowOwnMouseServer>::objVersion(sl::ClassVersion::SERIAL_CLASS, kClassName,
                                                                       kRevision, kCompatibleRevision);

template <>
const sl::Serial::FullId RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::RemoteOverlayPeerRMI_fullId =
    sl::Serial::ReportClass(kClassName, &CreateObject, true);
template <>
const sl::ClassVersion RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::objVersion(sl::ClassVersion::SERIAL_CLASS,
                                                                                 kClassName, kRevision,
                                                                                 kCompatibleRevision);

template <>
const sl::Serial::FullId RemoteControlPeerRMI<RemoteControlPeerServer>::RemoteControlPeerRMI_fullId =
    sl::Serial::ReportClass(kClassName, &CreateObject, true);
template <>
const sl::ClassVersion RemoteControlPeerRMI<RemoteControlPeerServer>::objVersion(sl::ClassVersion::SERIAL_CLASS,
                                                                                 kClassName, kRevision,
                                                                                 kCompatibleRevision);

template <>
const sl::Serial::FullId RemoteOverlayPeerRMI<RemoteOverlayPeerClient>::RemoteOverlayPeerRMI_fullId =
    sl::Serial::ReportClass(kClassName, &CreateObject, true);
template <>
const sl::ClassVersion RemoteOverlayPeerRMI<RemoteOverlayPeerClient>::objVersion(sl::ClassVersion::SERIAL_CLASS,
                                                                                 kClassName, kRevision,
                                                                                 kCompatibleRevision);

namespace {

// Start and release as a whole: nobody sees a half-started layer.
std::mutex& StartupLock()
{
    static std::mutex lock;
    return lock;
}

// The options of the process's command line, in their order; none without a
// configuration manager (a process whose frame made none).
hx::CL_COMMANDS CommandLineOptions()
{
    hx::CL_COMMANDS options;
    hx::ConfigurationManager* configuration = hx::ConfigurationManager::GetSingletonPtr();
    hx::RegistryManager* registry = configuration ? configuration->GetRegistryManager() : nullptr;
    if (hx::commandLineInterface* commandLine = registry ? registry->GetCommandLineInterface() : nullptr) {
        commandLine->ExtractToCommands(options);
    }
    return options;
}

}  // namespace

hx::ErrorID InitializeServiceLayer()
{
    std::lock_guard<std::mutex> guard(StartupLock());
    if (const int32_t count = gServiceLeayerInitialized.load(); count != 0) {
        gServiceLeayerInitialized.store(count + 1);
        return hx::NoError;
    }
    bmp_processing::InitializeShiftedColorTable();
    using service::system_capabilities::CapabilitiesRMI;
    using service::system_capabilities::CapabilitiesServer;
    CapabilitiesServer::Create(CapabilitiesRMI::CapabilitiesSingletonInstanceName, CommandLineOptions());
    hx::AddTimingSample(hx::START_UP, hx::MakeMSVCLikeFuncAndLine(__PRETTY_FUNCTION__, 93));
    // Counted only now: a thread that sees the layer started finds it whole.
    gServiceLeayerInitialized.store(1);
    return hx::NoError;
}

hx::ErrorID ReleaseServiceLayer()
{
    std::lock_guard<std::mutex> guard(StartupLock());
    const int32_t count = gServiceLeayerInitialized.load();
    if (count == 0) {
        return hx::hx_LibIsNotInitialized;
    }
    gServiceLeayerInitialized.store(count - 1);
    if (count != 1) {
        return hx::hx_LibIsNotInitialized;
    }
    hx::windows::TopLevelWindowInfoList::Delete();
    hx::ISingleton<service::system_capabilities::CapabilitiesServer>::ReleaseSingleton();
    service::remote_control::InputControlServer::LocalDestroy();
    return hx::NoError;
}

bool IsServiceLayerInitialized()
{
    return gServiceLeayerInitialized.load() != 0;
}

}  // namespace service_layer
