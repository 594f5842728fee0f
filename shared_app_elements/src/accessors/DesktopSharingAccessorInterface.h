#pragma once

#include <string>

#include "ErrorID.h"
#include "SmartPtr.h"
#include "facade/UserInformation.h"
#include "reflection/Handle.h"
#include "reflection/TypeInfo.h"
#include "rpc/IExternizable.h"

// Screen sharing in the current session as a remotely observable object:
// whose screen is shown, who controls whom (the three remote user
// properties) and, on the object itself only, the transfer of each role.
// This class is also the bare mirror of a remote accessor: its setters and
// commands do nothing here, and its event bodies keep a mirror's user
// properties in step with the original's.
// Any thread: the object's lock guards the handles and the user properties;
// a record's own lock guards its members.
class DesktopSharingAccessorInterface : public sl::IExternizable {
public:
    using UserInfoPtr = hx::smart_ptr::Ptr<varno::UserInformation>;

    DesktopSharingAccessorInterface();
    ~DesktopSharingAccessorInterface() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, unsigned int lifeCycleValue,
                                           unsigned int subscribeRetry);

    virtual void SeeingStarted(varno::Handle transfer);
    virtual void SeeingStopped();
    virtual void ShowingStarted(UserInfoPtr user, varno::Handle transfer);
    virtual void ShowingStopped();
    virtual void MeShowingRequested(UserInfoPtr user);
    virtual void RemoteControlledStarted(UserInfoPtr user, varno::Handle transfer);
    virtual void RemoteControllerStarted(UserInfoPtr user, varno::Handle transfer);
    virtual void RemoteControllingStopped();

    virtual void StartShowMyScreenWoRequest();
    virtual void StartShowMyScreenOnRequest();
    virtual void RefuseShowMyScreenOnRequest();
    virtual void StopShowMyScreen();
    virtual void RequestShowSomeonesScreen(UserInfoPtr user);
    virtual void AllowRemoteControlMe(UserInfoPtr user);
    virtual void StopRemoteControlMe();

    // Sends the report to the subscribers; nothing happens here.
    virtual void ErrorEvent(hx::ErrorID error, bool flag1, bool flag2, const std::string& where);

    virtual void OnMeStartedSeeing();
    virtual void OnMeStoppedSeeing();
    virtual void OnSomeoneStartedShowing(UserInfoPtr user);
    // Empties the showing user; the argument is not used.
    virtual void OnStoppedShowing(UserInfoPtr user);
    virtual void OnSomeoneStartedRemoteControlling(UserInfoPtr user);
    virtual void OnSomeoneStartedBeingRemoteControlled(UserInfoPtr user);
    // Empties the controlled, then the controlling user.
    virtual void OnStoppedRemoteControl();
    virtual void OnShowScreenRequest(UserInfoPtr user);

    varno::Handle GetSeeingTransfer() const;
    varno::Handle GetShowingTransfer() const;
    varno::Handle GetControllingTransfer() const;
    varno::Handle GetControlledTransfer() const;
    // The handle in the user's record; none when nobody holds the role.
    varno::Handle GetShowingUser() const;
    varno::Handle GetControllingUser() const;
    varno::Handle GetControlledUser() const;
    bool IsSomeOneShowing() const;
    bool IsRemoteControlActive() const;

    // The handle held in a record, read under the record's lock; none for
    // an empty pointer.
    static varno::Handle HandleOf(const UserInfoPtr& user);

    varno::Handle mSeeingTransfer;
    UserInfoPtr mShowingUserInfo;
    varno::Handle mShowingTransfer;
    UserInfoPtr mControllingUserInfo;
    varno::Handle mControllingTransfer;
    UserInfoPtr mControlledUserInfo;
    varno::Handle mControlledTransfer;
};
