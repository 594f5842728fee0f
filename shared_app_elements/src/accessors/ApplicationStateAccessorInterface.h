#pragma once

#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "reflection/TypeInfo.h"
#include "rpc/IExternizable.h"

// The state of the client application as a remotely observable object: one
// number from 100 to 105 and six application commands. This class is also
// the bare mirror of a remote accessor: its commands do nothing here.
// The setter and the getter run on the caller's thread under the object's
// lock, which guards mApplicationState.
class ApplicationStateAccessorInterface : public sl::IExternizable {
public:
    enum ApplicationState : int32_t {
        Undefined = 100,
        Error = 101,
        WaitingForFirstStartGui = 102,
        Running = 103,
        Exit = 104,
        ExitAndUpdate = 105,
    };
    static constexpr ApplicationState ApplicationState_Undefined = Undefined;
    static constexpr ApplicationState ApplicationState_Error = Error;
    static constexpr ApplicationState ApplicationState_WaitingForFirstStartGui = WaitingForFirstStartGui;
    static constexpr ApplicationState ApplicationState_Running = Running;
    static constexpr ApplicationState ApplicationState_Exit = Exit;
    static constexpr ApplicationState ApplicationState_ExitAndUpdate = ExitAndUpdate;

    ApplicationStateAccessorInterface();
    ~ApplicationStateAccessorInterface() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, unsigned int lifeCycleValue,
                                           unsigned int subscribeRetry);

    // Stores the value; any value is taken.
    virtual void SetApplicationState(ApplicationState state);
    ApplicationState GetApplicationState() const;
    // Sends the report to the subscribers; nothing happens here.
    virtual void ErrorEvent(hx::ErrorID error, bool flag1, bool flag2, const std::string& where);
    virtual void OnApplicationState(ApplicationState state);
    virtual void StartSplashClosed();
    virtual void EndSplashClosed();
    virtual void UpdateNow();
    virtual void UpdateLater();
    virtual void UpdateNot();
    virtual void CloseApplication();

    ApplicationState mApplicationState = Undefined;
};
