#pragma once

#include <memory>
#include <string>

#include "VurorCoreInterface.h"
#include "settings/XMLSettingsBackend.h"

class AbstractUi;
class ControlMediator;
class Settings;

namespace varno {
class FlatInterfaceFacade;
}

// The frame of the client process: starts the libraries, keeps the
// settings file, creates the session component, the user interface (made
// by the front end) and the control mediator, hands the calling thread to
// the client loop and tears everything down in the reverse order.
// Threads: Init on the main thread, Run on the client-loop thread, DeInit on
// the thread that calls it once the loop has ended. No lock of its own.
class AbstractClientApp {
public:
    AbstractClientApp();
    // DeInit when initialised; the settings file is not written here.
    virtual ~AbstractClientApp();
    AbstractClientApp(const AbstractClientApp&) = delete;
    AbstractClientApp& operator=(const AbstractClientApp&) = delete;

    // The front end's user interface over settings; the frame owns it.
    virtual AbstractUi* CreateUi(Settings* settings) = 0;
    // The settings file, then the defaults of the keys it does not hold.
    virtual void LoadConfig();
    // Whether the settings file was written; a file that could not be read
    // is left as it is.
    virtual bool SaveConfig();

    // True when the whole chain came up. A failure undoes what this call
    // started or created, so that nothing of it stays behind.
    bool Init(int argc, char** argv);
    // 0 the loop ran and ended, 1 not initialised, 2 the interface refused
    // to show.
    int Run(bool deinitAfterwards);
    void DeInit();

    bool IsInitialized() const { return mInitialized; }
    ControlMediator* GetMediator() const { return mMediator; }
    AbstractUi* GetUi() const { return mUi; }
    varno::FlatInterfaceFacade* GetFacade() const { return mFacade; }
    Settings* GetSettings() const { return mSettings.get(); }
    XMLSettingsBackend& GetSettingsBackend() { return mSettingsBackend; }

protected:
    // The defaults LoadConfig adds, key and stored text, in this order.
    static constexpr const char* kDefaultSettings[][2] = {
        {"Username", "LinuxClient"}, {"AutoAllowControl", "0"},         {"AutoShowWindows", "1"},
        {"AutoSelfShow", "0"},       {"WindowContextMode", "OpenGLMode"},
    };

    bool mInitialized = false;
    AbstractUi* mUi = nullptr;
    ControlMediator* mMediator = nullptr;
    XMLSettingsBackend mSettingsBackend;
    std::unique_ptr<Settings> mSettings;
    varno::ApplicationId mApplicationId = 7;
    quorvel::ApplicationRole mApplicationRole = 3000;
    varno::FlatInterfaceFacade* mFacade = nullptr;
    std::string mConfigFileName = "settings.xml";
    bool mCreateSessionOnRun = false;
    bool mSaveConfigOnExit = false;

private:
    // The libraries started so far by Init, for the undo of a failed one.
    enum StartedLibraries { Started_None, Started_Manager, Started_Serialization, Started_ServiceLayer };

    // Releases the interface, the mediator, the component and the
    // libraries up to started, in the reverse order of their start.
    void TearDown(StartedLibraries started);
};
