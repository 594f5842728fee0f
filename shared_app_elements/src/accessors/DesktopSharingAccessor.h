#pragma once

#include <string>

#include "DesktopSharingAccessorInterface.h"
#include "Lockable.h"
#include "accessors/VurorUrpCoreInterface.h"

// The desktop-sharing accessor the system instantiates. Its setters run on
// the caller's thread: each stores its transfer and raises its event both at
// the subscribers and here, where the event's body sets the user property.
// Its commands run on the default worker thread and hand their work to the
// core; a peer's command is only a request to the local core, so no peer
// starts showing or control by itself. Without a core a command reports
// vuror_NotImplemented and calls nothing.
class DesktopSharingAccessor : public DesktopSharingAccessorInterface {
public:
    DesktopSharingAccessor();
    explicit DesktopSharingAccessor(VurorUrpCoreInterface& core);
    ~DesktopSharingAccessor() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, unsigned int lifeCycleValue,
                                           unsigned int subscribeRetry);

    void SeeingStarted(varno::Handle transfer) override;
    void SeeingStopped() override;
    void ShowingStarted(UserInfoPtr user, varno::Handle transfer) override;
    // Raises OnStoppedShowing with the user who was showing, possibly none.
    void ShowingStopped() override;
    // Only tells the subscribers that user asks to see the local screen.
    void MeShowingRequested(UserInfoPtr user) override;
    void RemoteControlledStarted(UserInfoPtr user, varno::Handle transfer) override;
    void RemoteControllerStarted(UserInfoPtr user, varno::Handle transfer) override;
    // Ends both directions of remote control.
    void RemoteControllingStopped() override;

    void StartShowMyScreenWoRequest() override;
    void StartShowMyScreenOnRequest() override;
    void RefuseShowMyScreenOnRequest() override;
    void StopShowMyScreen() override;
    // The core gets the handle held in the user's record.
    void RequestShowSomeonesScreen(UserInfoPtr user) override;
    void AllowRemoteControlMe(UserInfoPtr user) override;
    void StopRemoteControlMe() override;

    virtual void ConnectToDesktopSP(varno::Handle transfer);
    virtual void ConnectToRemoteControlSP(varno::Handle transfer);

private:
    VurorUrpCoreInterface* const mCore = nullptr;
    // Held from a setter's store to the end of its event, so that the
    // subscribers and the user properties see the roles change in the order
    // of the calls; the object's lock is held only for each store, as a send
    // may run a receiving server's dispatch.
    hx::threading::Lockable mEventOrder;
};
