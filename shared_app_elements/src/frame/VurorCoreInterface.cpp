#include "VurorCoreInterface.h"

#include <array>

#include "TavikRand.h"
#include "accessors/VurorAccessInterface.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "time/Time.h"

namespace {

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// White stands twice.
constexpr std::array<Rgb, 16> kUserColors = {{
    {255, 0, 0},
    {255, 255, 0},
    {0, 255, 0},
    {0, 0, 255},
    {128, 0, 255},
    {255, 128, 0},
    {0, 255, 255},
    {128, 0, 0},
    {192, 192, 0},
    {0, 128, 255},
    {255, 255, 255},
    {255, 255, 255},
    {192, 192, 192},
    {0, 192, 0},
    {128, 128, 128},
    {255, 255, 128},
}};

hx::MessageLoop& MainLoop()
{
    return *hx::ISingleton<hx::MessageLoop>::GetDynamicSingletonPtr();
}

}  // namespace

VurorCoreInterface::VurorCoreInterface(varno::FlatInterfaceFacade& facade, varno::ApplicationId id,
                                       quorvel::ApplicationRole role)
    : mApplicationId(id), mFacade(facade), mApplicationRole(role), mClock(&hx::time::time_ms)
{
}

bool VurorCoreInterface::Init()
{
    return false;
}

bool VurorCoreInterface::Uninit()
{
    return false;
}

void VurorCoreInterface::InitPropertyDefaults(hx::configuration::PropertyFilter&) {}
void VurorCoreInterface::InitRegistryProperties(hx::configuration::PropertyFilter&) {}
void VurorCoreInterface::DoConnect(const std::string&) {}

void VurorCoreInterface::DisplayShowScreenQuestion()
{
    MainLoop().Execute(this, &VurorCoreInterface::DoDisplayShowScreenQuestion);
}

void VurorCoreInterface::DisplayAllowRemoteControlQuestion()
{
    MainLoop().Execute(this, &VurorCoreInterface::DoDisplayAllowRemoteControlQuestion);
}

void VurorCoreInterface::StartUrlPush(const std::string&) {}
void VurorCoreInterface::StopUrlPush() {}

void* VurorCoreInterface::GetFileDropProxy()
{
    return nullptr;
}

hx::configuration::PropertyStoreInterface* VurorCoreInterface::GetConfigPropertyStore()
{
    VurorAccessInterface* root = GetVurorAccessInterface();
    return root ? &root->mConfigurationData : nullptr;
}

uint32_t VurorCoreInterface::GetUserColorSuggestion()
{
    hx::tavik_rand random(static_cast<float>(mClock()));
    const Rgb& color = kUserColors[random.getRand() & 15];
    return (static_cast<uint32_t>(color.red) << 16) | (static_cast<uint32_t>(color.green) << 8) | color.blue;
}

bool VurorCoreInterface::IsValidSessionIdChar(char)
{
    return true;
}

bool VurorCoreInterface::IsValidEncryptionKeyChar(char&)
{
    return true;
}

int VurorCoreInterface::GetExitBehaviour()
{
    return 0;
}

std::string VurorCoreInterface::GenerateEncryptionKey(int)
{
    return std::string();
}

void VurorCoreInterface::OnUserEntered(varno::UserInformation&) {}
void VurorCoreInterface::OnUserLeft(const varno::UserInformation&) {}
void VurorCoreInterface::OnOwnUserInformation(varno::UserInformation&) {}
void VurorCoreInterface::OnApplicationStartupFinished() {}
void VurorCoreInterface::OnEnteringSession() {}
void VurorCoreInterface::OnEnteredSession() {}
void VurorCoreInterface::OnLeavingSession() {}
void VurorCoreInterface::OnLeftSession() {}
void VurorCoreInterface::OnMeStartedSeeing() {}
void VurorCoreInterface::OnMeStoppedSeeing() {}
void VurorCoreInterface::OnUserStartedShowing(varno::Handle) {}
void VurorCoreInterface::OnUserStoppedShowing(varno::Handle) {}
void VurorCoreInterface::OnUserStartedRemoteControlling(varno::Handle) {}
void VurorCoreInterface::OnUserStoppedRemoteControlling(varno::Handle) {}
void VurorCoreInterface::OnUserStartedRemoteControlled(varno::Handle) {}
void VurorCoreInterface::OnUserStoppedRemoteControlled(varno::Handle) {}
void VurorCoreInterface::OnUserMountedFile(varno::BlockInformation) {}
void VurorCoreInterface::OnUserDownloadedFile(varno::BlockInformation) {}
void VurorCoreInterface::OnNewFileAvailable(varno::BlockInformation) {}
void VurorCoreInterface::OnNewClipboardAvailable(varno::BlockInformation) {}
void VurorCoreInterface::DoDisplayAllowRemoteControlQuestion() {}
void VurorCoreInterface::DoRemoteConnectionSelection(std::vector<varno::UserInformation>) {}

void VurorCoreInterface::DisplayUserAnnouncement(varno::Handle user)
{
    MainLoop().Execute(this, &VurorCoreInterface::DoDisplayUserAnnouncement, user);
}

void VurorCoreInterface::DisplayUpdateQuestion()
{
    MainLoop().Execute(this, &VurorCoreInterface::DoDisplayUpdateQuestion);
}

void VurorCoreInterface::DisplayFirstStartDialog()
{
    MainLoop().Execute(this, &VurorCoreInterface::DoFirstStartDialog);
}

namespace {
thread_local int tMachineRefreshDepth = 0;
}  // namespace

bool VurorCoreInterface::InMachineRefresh()
{
    return tMachineRefreshDepth > 0;
}

void VurorCoreInterface::UpdateGui()
{
    // Counts only for a refresh run here; a queued one runs later with no
    // lock of the caller held.
    ++tMachineRefreshDepth;
    MainLoop().Execute(this, &VurorCoreInterface::DoUpdateGui);
    --tMachineRefreshDepth;
}

void VurorCoreInterface::AskSessionPassword(bool remoteSession)
{
    MainLoop().Execute(this, &VurorCoreInterface::DoAskSessionPassword, remoteSession);
}

void VurorCoreInterface::RemoteConnectionSelection(std::vector<varno::UserInformation> users)
{
    MainLoop().Execute(this, &VurorCoreInterface::DoRemoteConnectionSelection, users);
}

void VurorCoreInterface::AskProxyLoginData(varno::ProxyLoginSettings settings)
{
    MainLoop().Execute(this, &VurorCoreInterface::DoAskProxyLoginData, settings);
}
