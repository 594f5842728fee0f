#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ErrorID.h"
#include "reflection/Handle.h"

namespace varno {
class FlatInterfaceFacade;
}

// The client core to which the state accessors hand their commands. Every
// operation but GetFacade answers 0 on success; any other answer is reported
// through the calling accessor's ErrorEvent. Called on the accessors'
// working thread.
class VurorUrpCoreInterface {
public:
    virtual ~VurorUrpCoreInterface() = default;

    virtual hx::ErrorID StartShowMyScreenWoRequest() = 0;
    virtual hx::ErrorID StartShowMyScreenOnRequest() = 0;
    virtual hx::ErrorID RefuseShowMyScreenOnRequest() = 0;
    virtual hx::ErrorID StopShowMyScreen() = 0;
    virtual hx::ErrorID RequestShowSomeonesScreen(varno::Handle user) = 0;
    virtual hx::ErrorID AllowRemoteControlMe(varno::Handle user) = 0;
    virtual hx::ErrorID StopRemoteControlMe() = 0;
    virtual hx::ErrorID SaveOptions() = 0;
    virtual hx::ErrorID LoadOptions() = 0;
    virtual hx::ErrorID DefineDefaultOptionsInt(std::map<std::string, int32_t> options) = 0;
    virtual hx::ErrorID DefineDefaultOptionsString(std::map<std::string, std::string> options) = 0;
    // 1001 create, 1002 connect.
    virtual hx::ErrorID SelectSessionCommand(int32_t command) = 0;
    // Empty for create, the session id for connect.
    virtual hx::ErrorID StartSessionCommand(std::string sessionId) = 0;
    virtual hx::ErrorID UseSessionPassword(std::string password) = 0;
    virtual hx::ErrorID LeaveSession() = 0;
    virtual hx::ErrorID CloseSession() = 0;
    // Always given 0.
    virtual hx::ErrorID CloseApplication(uint32_t value) = 0;
    virtual hx::ErrorID StartSplashClosed() = 0;
    virtual hx::ErrorID EndSplashClosed() = 0;
    virtual hx::ErrorID StartRecording() = 0;
    virtual hx::ErrorID PauseReccording() = 0;
    // The session component's facade.
    virtual varno::FlatInterfaceFacade* GetFacade() = 0;
};
