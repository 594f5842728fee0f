#include "VarnoFactory.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "FullLog.h"
#include "Manager.h"
#include "system_capabilities/ServiceLayerStartup.h"
#include "command_line/CommandLineInterface.h"
#include "replication/SerializationStartup.h"
#include "threading/ThreadPool.h"
#include "threading/Wait.h"

namespace varno {

VarnoComponentFactory* spVarnoFactory = nullptr;

namespace {

constexpr uint32_t kFactoryWaitSliceMs = 100;
constexpr int32_t kFactoryThreadFinishMs = 5000;

void FinishComponentThread(hx::smart_ptr::Ptr<hx::threading::ThreadObj> thread)
{
    thread->FinishThread(kFactoryThreadFinishMs);
}

}  // namespace

VarnoComponentFactory::Libraries VarnoComponentFactory::ProcessLibraries()
{
    return Libraries{
        &hx::IsManagerInitialized,
        [] { return hx::InitializeManager(true, 0, nullptr); },
        &sl::IsSerializationInitialized,
        &sl::InitializeSerialization,
        &sl::ReleaseSerialization,
        &service_layer::IsServiceLayerInitialized,
        &service_layer::InitializeServiceLayer,
        &service_layer::ReleaseServiceLayer,
    };
}

VarnoComponentFactory::VarnoFactory(ComponentBuilder build, Libraries libraries)
    : mBuild(std::move(build)), mLibraries(std::move(libraries))
{
}

void VarnoComponentFactory::ReadProgramOptionFile()
{
    // The text names no file: option files come only from the program's
    // own folder, never from an option string.
    hx::commandLineInterface* cli = hx::commandLineInterface::GlobalInstance("-I VurorOptions.txt", 0, nullptr);
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!cli || failed) {
        return;
    }
    const std::string name = (program.parent_path() / kOptionFileName).string();
    std::vector<std::string> words;
    hx::commandLineInterface::TRANS_MODE mode = hx::commandLineInterface::BETWEEN_WORDS;
    if (cli->readOptionFile(name, words, mode) != hx::NoError) {
        return;
    }
    cli->init(words, hx::commandLineInterface::PROCESS_COMMAND_LINE);
}

void VarnoComponentFactory::StartLibraries()
{
    if (!mLibraries.isManagerInitialized()) {
        ReadProgramOptionFile();
        mLibraries.initializeManager();
        mStartedBaseLibrary = true;
    }
    if (!mLibraries.isSerializationInitialized()) {
        mLibraries.initializeSerialization();
        mStartedSerialization = true;
    }
    if (!mLibraries.isServiceLayerInitialized()) {
        mLibraries.initializeServiceLayer();
        mStartedServiceLayer = true;
    }
    mLibrariesStarted = true;
}

FlatInterfaceFacade* VarnoComponentFactory::CreateVarno(sl::RPC_Server* server,
                                                        service::applicationsharing::IDesktopSwitching* switching)
{
    bool ownThread = false;
    {
        hx::threading::BasicLock<> guard(mLock);
        if (!mLibrariesStarted) {
            StartLibraries();
        }
        ++mInstanceCount;
        ownThread = mStartedBaseLibrary;
    }
    VarnoComponent* instance = mBuild ? mBuild(server, switching, ownThread)
                                      : new VarnoComponent(server, switching, ownThread);
    const hx::ErrorID built = instance ? instance->GetConstructionResult() : hx::vuror_InternalLibInitFailed;
    if (built == hx::NoError) {
        return instance;
    }
    hx::FullLog(hx::LogError) << HX_LOG_POS << "the session component could not be completed (" << built << ")";
    delete instance;
    hx::threading::BasicLock<> guard(mLock);
    CountInstanceGone();
    return nullptr;
}

hx::ErrorID VarnoComponentFactory::DestroyVarno(FlatInterfaceFacade* instance)
{
    if (!instance) {
        return hx::NoError;
    }
    const hx::ErrorID refused = instance->Uninit();
    if (refused != hx::NoError) {
        return refused;
    }
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent());
    done->IncrementTicks(1);
    hx::threading::ThreadPool* pool = hx::threading::ThreadPool::GetDynamicSingletonPtr();
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> ownThread;
    if (instance->CurrentIsInternalVarnoThread()) {
        // This thread cannot wait for its own end inside the deletion.
        if (auto* component = dynamic_cast<VarnoComponent*>(instance)) {
            ownThread = component->TakeOwnThread();
        }
        pool->Execute(this, &VarnoComponentFactory::AsyncDeleteVarnoInstance, instance, done);
    } else {
        AsyncDeleteVarnoInstance(instance, done);
    }
    while (done->GetRemainingTicks() != 0) {
        hx::threading::WaitForObjectEx(done, kFactoryWaitSliceMs);
    }
    if (ownThread) {
        pool->Execute(&FinishComponentThread, ownThread);
    }
    return hx::NoError;
}

void VarnoComponentFactory::AsyncDeleteVarnoInstance(FlatInterfaceFacade* instance,
                                                     hx::smart_ptr::Ptr<hx::threading::CountableEvent> done)
{
    delete instance;
    hx::threading::BasicLock<> guard(mLock);
    CountInstanceGone();
    done->DecrementTicks();
}

void VarnoComponentFactory::CountInstanceGone()
{
    if (--mInstanceCount != 0) {
        return;
    }
    if (mStartedServiceLayer) {
        mLibraries.releaseServiceLayer();
    }
    if (mStartedSerialization) {
        mLibraries.releaseSerialization();
    }
    mLibrariesStarted = false;
}

int32_t VarnoComponentFactory::GetInstanceCount() const
{
    hx::threading::BasicLock<> guard(mLock);
    return mInstanceCount;
}

bool VarnoComponentFactory::StartedBaseLibrary() const
{
    hx::threading::BasicLock<> guard(mLock);
    return mStartedBaseLibrary;
}

bool VarnoComponentFactory::StartedSerialization() const
{
    hx::threading::BasicLock<> guard(mLock);
    return mStartedSerialization;
}

bool VarnoComponentFactory::StartedServiceLayer() const
{
    hx::threading::BasicLock<> guard(mLock);
    return mStartedServiceLayer;
}

hx::ErrorID DestroyVarnoInstance(FlatInterfaceFacade* instance)
{
    return spVarnoFactory->DestroyVarno(instance);
}

}  // namespace varno
