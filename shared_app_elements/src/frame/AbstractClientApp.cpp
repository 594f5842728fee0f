#include "AbstractClientApp.h"

#include "control/ControlMediator.h"
#include "FullLog.h"
#include "Manager.h"
#include "system_capabilities/ServiceLayerStartup.h"
#include "settings/Settings.h"
#include "engine/VarnoFactory.h"
#include "command_line/CommandLineInterface.h"
#include "configuration/ConfigurationManager.h"
#include "replication/SerializationStartup.h"
#include "unix/AbstractUi.h"

AbstractClientApp::AbstractClientApp() = default;

AbstractClientApp::~AbstractClientApp()
{
    if (mInitialized) {
        DeInit();
    }
}

bool AbstractClientApp::Init(int argc, char** argv)
{
    hx::InitializeManager(false, argc, argv);
    sl::InitializeSerialization();
    hx::ConfigurationManager::GetDynamicSingletonPtr()->GetRegistryManager()->Init(argc, argv, nullptr, 0, "", "",
                                                                                  nullptr);
    hx::commandLineInterface::GlobalInstance(nullptr, argc, argv);
    service_layer::InitializeServiceLayer();
    mSettings = std::make_unique<Settings>(&mSettingsBackend);
    LoadConfig();

    if (!varno::spVarnoFactory) {
        // Process-wide: it outlives every frame.
        varno::spVarnoFactory = new varno::VarnoComponentFactory();
    }
    mFacade = varno::spVarnoFactory->CreateVarno(nullptr, nullptr);
    if (!mFacade) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Got no instance of Varno";
        TearDown(Started_ServiceLayer);
        return false;
    }
    mUi = CreateUi(mSettings.get());
    if (!mUi || !mUi->Init()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Could not init UI";
        TearDown(Started_ServiceLayer);
        return false;
    }
    mMediator = new ControlMediator(*mFacade, mApplicationId, mApplicationRole, mSettings.get(), mUi);
    if (!mMediator->Init()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Control Mediator->Init() caused an error";
        TearDown(Started_ServiceLayer);
        return false;
    }
    hx::FullLog(hx::LogProfile) << HX_LOG_POS << "Init of AbstractClientApp successfull";
    hx::FullLog(hx::LogProfile) << HX_LOG_POS << "BuildNum: " << hx::BUILD_NUMBER << " (This file built @"
                                << __DATE__ << ")";
    mInitialized = true;
    return true;
}

int AbstractClientApp::Run(bool deinitAfterwards)
{
    if (!mInitialized) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Won't run as not successfull initialized";
        return 1;
    }
    if (!mUi->Show()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "GUI doesn't want to show up";
        return 2;
    }
    mMediator->Run(mCreateSessionOnRun);
    if (mSaveConfigOnExit) {
        SaveConfig();
    }
    if (deinitAfterwards) {
        DeInit();
    }
    return 0;
}

void AbstractClientApp::LoadConfig()
{
    if (!mSettingsBackend.Load(mConfigFileName) && !mSettingsBackend.LoadProblem().empty()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << mConfigFileName << " cannot be read ("
                                  << mSettingsBackend.LoadProblem() << "); the defaults are used";
    }
    for (const auto& entry : kDefaultSettings) {
        if (!mSettingsBackend.IsSet(entry[0])) {
            mSettingsBackend.Store(entry[0], entry[1]);
        }
    }
}

bool AbstractClientApp::SaveConfig()
{
    // a file that could not be read is the user's to mend: it is not replaced
    if (!mSettingsBackend.LoadProblem().empty()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << mConfigFileName << " is not written: it could not be read ("
                                  << mSettingsBackend.LoadProblem() << ")";
        return false;
    }
    return mSettingsBackend.SaveAs(mConfigFileName);
}

void AbstractClientApp::DeInit()
{
    TearDown(Started_ServiceLayer);
}

void AbstractClientApp::TearDown(StartedLibraries started)
{
    // The mediator first: its machines still tell the interface of the
    // users they drop while it ends.
    delete mMediator;
    mMediator = nullptr;
    delete mUi;
    mUi = nullptr;
    if (mFacade) {
        varno::DestroyVarnoInstance(mFacade);
        mFacade = nullptr;
    }
    if (started >= Started_ServiceLayer) {
        service_layer::ReleaseServiceLayer();
    }
    if (started >= Started_Serialization) {
        sl::ReleaseSerialization();
    }
    if (started >= Started_Manager) {
        hx::ReleaseManager();
    }
    mInitialized = false;
}
