#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "accessors/ApplicationStateAccessorInterface.h"
#include "ErrorID.h"
#include "MachineLock.h"
#include "SessionStartupFsmForStandard.h"
#include "accessors/VurorAccessInterface.h"
#include "frame/VurorCoreInterface.h"
#include "log/LogManipulators.h"
#include "log/LogTiming.h"

namespace varno {
class FlatInterfaceFacade;
}

// Events of the application start-up machine.
enum ApplicationStartupEvents : int32_t {
    ApplicationStartupEvent_Start = 1,
    ApplicationStartupEvent_None = 2,
    ApplicationStartupEvent_Entry = 4,
    ApplicationStartupEvent_UpdateAccepted = 103,
    ApplicationStartupEvent_UpdateDeclined = 104,
    ApplicationStartupEvent_UpdateDeclinedForNow = 105,
    ApplicationStartupEvent_BeginEnd = 106,
    ApplicationStartupEvent_SplashClosed = 107,
};

// The client's start-up sequence and its end: start splash, update check and
// question, the running state, the start of the session start-up machine
// below it, end splash and the request to close. Each step of the start-up
// leaves an entry in the "StartUpTiming" list.
// Threads: fed on the client-loop thread, the splash events nested inside
// its entry actions. The recursive mAppLock lets one event in at a time and
// guards mAppState; it is taken before the session start-up machine's lock.
template <class sessionStartupType>
class ApplicationStartupFsmForStandard : public sessionStartupType {
public:
    enum ApplicationStartupState : int32_t {
        AppState_None = 0,
        AppState_StartSplash = 101,
        AppState_UpdateCheck = 104,
        AppState_UpdateQuestion = 105,
        AppState_Running = 106,
        AppState_EndSplash = 107,
        AppState_Exit = 108,
        AppState_ExitAndUpdate = 109,
    };

    // The signature of the machine function as GCC writes it, which names
    // the template parameter: the timing entries read the same whichever
    // compiler built the program.
    static constexpr char kMachineSignature[] =
        "hx::ErrorID ApplicationStartupFsmForStandard<sessionStartupType>::ApplicationStartupStateMachine("
        "ApplicationStartupEvents)";

    // The base is built from the remaining arguments.
    template <class... BaseArguments>
    ApplicationStartupFsmForStandard(varno::FlatInterfaceFacade& facade, VurorAccessInterface& access,
                                     VurorCoreInterface& core, BaseArguments&&... baseArguments)
        : sessionStartupType(std::forward<BaseArguments>(baseArguments)...),
          mAppFacade(&facade),
          mAppAccessInterface(&access),
          mAppCore(&core)
    {
    }
    ~ApplicationStartupFsmForStandard() override = default;

    // Always 0.
    hx::ErrorID ApplicationStartupStateMachine(ApplicationStartupEvents event)
    {
        std::lock_guard<MachineLock> guard(mAppLock);
        if (event == ApplicationStartupEvent_Start) {
            GoTo(AppState_StartSplash);
            return hx::NoError;
        }
        if (event == ApplicationStartupEvent_None) {
            return hx::NoError;
        }
        if (event == ApplicationStartupEvent_Entry) {
            EntryAction();
            return hx::NoError;
        }
        switch (mAppState) {
        case AppState_StartSplash:
            if (event == ApplicationStartupEvent_SplashClosed) {
                GoTo(AppState_UpdateCheck);
            }
            break;
        case AppState_UpdateQuestion:
            if (event == ApplicationStartupEvent_UpdateAccepted) {
                GoTo(AppState_ExitAndUpdate);
            } else if (event == ApplicationStartupEvent_UpdateDeclined ||
                       event == ApplicationStartupEvent_UpdateDeclinedForNow) {
                GoTo(AppState_Running);
            }
            break;
        case AppState_Running:
            if (event == ApplicationStartupEvent_BeginEnd) {
                GoTo(AppState_EndSplash);
            }
            break;
        case AppState_EndSplash:
            if (event == ApplicationStartupEvent_SplashClosed) {
                GoTo(AppState_Exit);
            }
            break;
        default:
            break;
        }
        return hx::NoError;
    }

    int32_t GetApplicationStartupState() const
    {
        std::lock_guard<MachineLock> guard(mAppLock);
        return mAppState;
    }

    // Not used by the steps; kept for the front ends.
    varno::FlatInterfaceFacade* mAppFacade;
    VurorAccessInterface* mAppAccessInterface;
    VurorCoreInterface* mAppCore;
    int32_t mAppState = AppState_None;

private:
    void GoTo(int32_t state)
    {
        mAppState = state;
        ApplicationStartupStateMachine(ApplicationStartupEvent_Entry);
    }

    void EntryAction()
    {
        switch (mAppState) {
        case AppState_StartSplash:
            Timing(269, "open start splash - start");
            mAppCore->DoDisplayStartSplash();
            Timing(271, "open start splash - end");
            break;
        case AppState_UpdateCheck:
            Timing(335, "checking update - start");
            GoTo(mAppCore->IsUpToDate() ? AppState_Running : AppState_UpdateQuestion);
            break;
        case AppState_UpdateQuestion:
            mAppCore->DisplayUpdateQuestion();
            break;
        case AppState_Running:
            Timing(383, "finished startup sequence");
            SetApplicationState(ApplicationStateAccessorInterface::ApplicationState_Running);
            Timing(385, "update application state");
            mAppCore->OnApplicationStartupFinished();
            Timing(387, "init session startup fsm - start");
            sessionStartupType::SessionStartupStateMachine(SessionStartupEvent_Start);
            Timing(389, "init session startup fsm - end");
            break;
        case AppState_EndSplash:
            mAppCore->DoDisplayEndSplash();
            break;
        case AppState_Exit:
            SetApplicationState(ApplicationStateAccessorInterface::ApplicationState_Exit);
            mAppCore->StartClosingApp(false);
            break;
        case AppState_ExitAndUpdate:
            SetApplicationState(ApplicationStateAccessorInterface::ApplicationState_ExitAndUpdate);
            mAppCore->StartClosingApp(false);
            break;
        default:
            break;
        }
    }

    void SetApplicationState(ApplicationStateAccessorInterface::ApplicationState state)
    {
        if (mAppAccessInterface->mApplicationStateAccessor) {
            mAppAccessInterface->mApplicationStateAccessor->SetApplicationState(state);
        }
    }

    static void Timing(int line, const char* label)
    {
        hx::AddTimingSample(hx::START_UP, hx::gSpaceFiller.substr(0, 1) +
                                              hx::MakeMSVCLikeFuncAndLine(kMachineSignature, line) + " - " + label);
    }

    mutable MachineLock mAppLock;
};
