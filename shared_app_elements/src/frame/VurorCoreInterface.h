#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Delegate.h"
#include "ErrorID.h"
#include "facade/ProxyLoginSettings.h"
#include "facade/SessionRecords.h"
#include "facade/UserInformation.h"
#include "reflection/Handle.h"

namespace hx {
// The context in which an error is shown to the user.
using MessageID = int32_t;
namespace configuration {
class PropertyFilter;
class PropertyStoreInterface;
}  // namespace configuration
}  // namespace hx

namespace varno {
class FlatInterfaceFacade;
using ApplicationId = uint32_t;
}  // namespace varno

namespace quorvel {
using ApplicationRole = uint32_t;
}

class VurorAccessInterface;

// What the state machines and the user-interface side ask of the
// application core. The base re-posts the user-interface questions and
// updates to the main thread's message loop, gives the hooks empty bodies
// and suggests user colours; the control mediator supplies the rest.
// Threads: the re-posting operations on any thread, the operations they
// re-post on the main thread, in the order queued; a call still queued when
// the object goes is dropped by the CallBack base. No lock of its own.
class VurorCoreInterface : public hx::delegate::comfort::CallBack {
public:
    // The clock of the colour suggestion, in milliseconds.
    using Clock = std::function<uint64_t()>;

    VurorCoreInterface(varno::FlatInterfaceFacade& facade, varno::ApplicationId id, quorvel::ApplicationRole role);
    virtual ~VurorCoreInterface() = default;

    virtual bool Init();
    virtual bool Uninit();
    virtual void Run() = 0;
    virtual void InitPropertyDefaults(hx::configuration::PropertyFilter& filter);
    virtual void InitRegistryProperties(hx::configuration::PropertyFilter& filter);
    virtual void RearrangeControls() = 0;
    virtual void DoConnect(const std::string& target);
    virtual void DisplayShowScreenQuestion();
    virtual void DisplayAllowRemoteControlQuestion();
    virtual void StartClosingApp(bool update) = 0;
    virtual void ClearSecuritySettings() = 0;
    virtual void StartUrlPush(const std::string& url);
    virtual void StopUrlPush();
    virtual bool HandleError(hx::ErrorID error, hx::ErrorID hxError, hx::MessageID context, int detail) const = 0;
    // The program has no such object.
    virtual void* GetFileDropProxy();
    virtual hx::configuration::PropertyStoreInterface* GetConfigPropertyStore();
    // 0x00RRGGBB of one entry of the colour table, chosen by the clock.
    virtual uint32_t GetUserColorSuggestion();
    virtual bool CanClose() = 0;
    virtual bool HasZeroFootprint() = 0;
    virtual bool IsUpToDate() = 0;
    virtual bool IsFirstStart() = 0;
    virtual bool IsValidSessionIdChar(char c);
    virtual bool IsValidEncryptionKeyChar(char& c);
    virtual bool IsClosing() = 0;
    virtual int GetExitBehaviour();
    virtual std::string GenerateEncryptionKey(int length);
    virtual void DoDisplayStartSplash() = 0;
    virtual void DoDisplayEndSplash() = 0;
    virtual void OnUserEntered(varno::UserInformation& user);
    virtual void OnUserLeft(const varno::UserInformation& user);
    virtual void OnOwnUserInformation(varno::UserInformation& user);
    virtual void DoSessionStartGuiAction() = 0;
    virtual void DoSessionEndGuiAction() = 0;
    virtual void OnApplicationStartupFinished();
    virtual void OnEnteringSession();
    virtual void OnEnteredSession();
    virtual void OnLeavingSession();
    virtual void OnLeftSession();
    virtual void OnMeStartedSeeing();
    virtual void OnMeStoppedSeeing();
    virtual void OnUserStartedShowing(varno::Handle user);
    virtual void OnUserStoppedShowing(varno::Handle user);
    virtual void OnUserStartedRemoteControlling(varno::Handle user);
    virtual void OnUserStoppedRemoteControlling(varno::Handle user);
    virtual void OnUserStartedRemoteControlled(varno::Handle user);
    virtual void OnUserStoppedRemoteControlled(varno::Handle user);
    virtual void OnUserMountedFile(varno::BlockInformation block);
    virtual void OnUserDownloadedFile(varno::BlockInformation block);
    virtual void OnNewFileAvailable(varno::BlockInformation block);
    virtual void OnNewClipboardAvailable(varno::BlockInformation block);
    virtual VurorAccessInterface* GetVurorAccessInterface() = 0;
    virtual void DoUpdateGui() = 0;
    virtual void DoDisplayShowScreenQuestion() = 0;
    virtual void DoDisplayAllowRemoteControlQuestion();
    virtual void DoAskProxyLoginData(varno::ProxyLoginSettings settings) = 0;
    virtual void DoAskSessionPassword(bool remoteSession) = 0;
    virtual void DoFirstStartDialog() = 0;
    virtual void DoDisplayUpdateQuestion() = 0;
    virtual void DoRemoteConnectionSelection(std::vector<varno::UserInformation> users);
    virtual void DoDisplayUserAnnouncement(varno::Handle user) = 0;

    // Each runs its Do operation on the main thread: at once when called
    // there, else queued with a copy of the argument.
    void DisplayUserAnnouncement(varno::Handle user);
    void DisplayUpdateQuestion();
    void DisplayFirstStartDialog();
    void UpdateGui();
    void AskSessionPassword(bool remoteSession);
    void RemoteConnectionSelection(std::vector<varno::UserInformation> users);
    void AskProxyLoginData(varno::ProxyLoginSettings settings);

    // Tests step the colour suggestion's clock.
    void SetClock(Clock clock) { mClock = std::move(clock); }

protected:
    // Whether this thread runs a DoUpdateGui that a machine's UpdateGui
    // started at once: that may be inside a component callback, with the
    // component's callback lock and a machine's lock held, so it must not
    // feed a machine inline.
    static bool InMachineRefresh();

    varno::ApplicationId mApplicationId;
    varno::FlatInterfaceFacade& mFacade;
    quorvel::ApplicationRole mApplicationRole;

private:
    Clock mClock;
};
