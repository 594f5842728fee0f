#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Delegate.h"
#include "ErrorID.h"
#include "facade/FlatInterfaceFacade.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "StandardInterface.h"
#include "threading/AutoEvent.h"

namespace sl {
class RPC_Server;
}
namespace service::applicationsharing {
class IDesktopSwitching;
}

namespace varno {

class VarnoFactoryInterface {
public:
    virtual FlatInterfaceFacade* CreateVarno(sl::RPC_Server* server,
                                             service::applicationsharing::IDesktopSwitching* switching) = 0;
    virtual hx::ErrorID DestroyVarno(FlatInterfaceFacade* instance) = 0;

protected:
    ~VarnoFactoryInterface() = default;
};

template <class T>
class VarnoFactory;

// Makes and destroys session components and starts the libraries that its
// caller has not started; the layers it started go with the last instance.
// Threads: any. mLock (recursive) guards the flags and mInstanceCount and
// is held neither while an instance is built nor while one is destroyed.
template <>
class VarnoFactory<VarnoComponent> : public VarnoFactoryInterface, public hx::delegate::comfort::CallBack {
public:
    // How an instance is built: the server, the desktop switching and
    // whether it takes a thread of its own.
    using ComponentBuilder =
        std::function<VarnoComponent*(sl::RPC_Server*, service::applicationsharing::IDesktopSwitching*, bool)>;
    // The library starts and releases the factory calls.
    struct Libraries {
        std::function<bool()> isManagerInitialized;
        std::function<hx::ErrorID()> initializeManager;
        std::function<bool()> isSerializationInitialized;
        std::function<hx::ErrorID()> initializeSerialization;
        std::function<hx::ErrorID()> releaseSerialization;
        std::function<bool()> isServiceLayerInitialized;
        std::function<hx::ErrorID()> initializeServiceLayer;
        std::function<hx::ErrorID()> releaseServiceLayer;
    };
    static constexpr const char* kOptionFileName = "VurorOptions.txt";

    static Libraries ProcessLibraries();
    explicit VarnoFactory(ComponentBuilder build = {}, Libraries libraries = ProcessLibraries());
    ~VarnoFactory() { disconnect_all(); }
    VarnoFactory(const VarnoFactory&) = delete;
    VarnoFactory& operator=(const VarnoFactory&) = delete;

    // A new component, or null (logged) when it could not be completed.
    FlatInterfaceFacade* CreateVarno(sl::RPC_Server* server,
                                     service::applicationsharing::IDesktopSwitching* switching) override;
    // The instance's Uninit error, or 0 once it is gone. On the instance's
    // own thread the deletion runs on a pool thread while this thread keeps
    // serving its queue.
    hx::ErrorID DestroyVarno(FlatInterfaceFacade* instance) override;
    // Deletes the instance, counts it gone and counts done down.
    void AsyncDeleteVarnoInstance(FlatInterfaceFacade* instance, hx::smart_ptr::Ptr<hx::threading::CountableEvent> done);

    int32_t GetInstanceCount() const;
    bool StartedBaseLibrary() const;
    bool StartedSerialization() const;
    bool StartedServiceLayer() const;

private:
    void StartLibraries();
    // The words of the option file beside the program, for the process
    // command line; nothing when there is none.
    static void ReadProgramOptionFile();
    // Under mLock.
    void CountInstanceGone();

    bool mLibrariesStarted = false;
    bool mStartedBaseLibrary = false;
    bool mStartedSerialization = false;
    bool mStartedServiceLayer = false;
    int32_t mInstanceCount = 0;
    mutable hx::threading::Lockable mLock;
    ComponentBuilder mBuild;
    Libraries mLibraries;
};

using VarnoComponentFactory = VarnoFactory<VarnoComponent>;

// The process-wide factory, made by the application frame; null until then.
extern VarnoComponentFactory* spVarnoFactory;

// DestroyVarno of the process-wide factory.
hx::ErrorID DestroyVarnoInstance(FlatInterfaceFacade* instance);

}  // namespace varno
