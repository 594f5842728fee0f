#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "configuration/PropertyStoreInterface.h"
#include "graphic/RGBQUAD.h"
#include "reflection/ClassVersion.h"
#include "replication/SerialArgument.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "replication/SerialScatterGather.h"
#include "replication/TransportProperties.h"

namespace service_layer {

// The bottom layer of every window manager of a type store TS: the named
// desktops with their root nodes, the active desktop and the output lock,
// and the four remote calls that carry them (object ids 1 to 4 by write
// order: SelectDesktop, AddDesktop, RemoveDesktop, LockOutput). The desktop
// calls are bound to the handlers of TS::ManagerType, the nearest layer that
// declares each; an upper layer's handler does its own work and calls the one
// below, so a received call runs through every layer. LockOutput is this
// layer's alone. Local code changes the state through the ManagerType's
// handlers too, before it sends the call.
//
// The replica empties itself whenever its domain starts receiving on its
// first port, stops on its last one, or reads a full state.
//
// The desktops, the active name and the flag are guarded by the domain lock;
// handlers run under it on the thread that delivers the domain's packages.
template <class TS>
class WindowManagerRMI : public WindowManagerInterface {
    using Self = WindowManagerRMI;

public:
    using ManagerType = typename TS::ManagerType;
    using NodeType = typename TS::NodeType;
    using NodePtr = hx::smart_ptr::Ptr<NodeType>;

    // The name that means no desktop is active.
    static inline const std::string kInvalidDesktop = "QuorvelInvalidDesktop";
    // The level of RemoveDesktop; the other calls take the domain's.
    static constexpr int32_t kRemoveDesktopPriority = 5;

    // The registration every store's manager shares.
    static inline const sl::Serial::FullId& WindowManagerRMI_fullId = WindowTreeClasses::WindowManagerRMI_fullId;
    static inline const sl::ClassVersion& objVersion = WindowTreeClasses::objVersion;
    static inline const std::string kName = WindowTreeClasses::kManagerNames.mShortName;

    struct Desktop {
        NodePtr root;
        // Set when the byte received with AddDesktop is not 0.
        bool flag = false;
        hx::RGBQUAD colour;
        // Filled only by the capturing layer; they never travel.
        NodePtr accessDeniedNode;
        NodePtr desktopWindowNode;
    };
    // Byte-wise name order: std::string compares its chars as unsigned.
    using DesktopMap = std::map<std::string, Desktop>;

    WindowManagerRMI(hx::configuration::PropertyStoreInterface& store, uint32_t rate)
        : WindowManagerInterface(rate),
          mRpcSelectDesktop(this, Bound<decltype(mRpcSelectDesktop)>(&ManagerType::HandleRpcSelectDesktop)),
          mRpcAddDesktop(this, &Self::ReceiveAddDesktop),
          mRpcRemoveDesktop(this, Bound<decltype(mRpcRemoveDesktop)>(&ManagerType::HandleRpcRemoveDesktop)),
          mRpcLockOutput(this, &Self::HandleRpcLockOutput),
          mActiveDesktop(kInvalidDesktop),
          mRemoveDesktopProperties(new sl::TransportProperties(kRemoveDesktopPriority)),
          mStore(&store)
    {
        WindowTreeClasses::EnterClassCreators<TS>(*this);
        {
            // The domain emits its sink-added signal under its lock, so the
            // domain lock comes first; holding it over the walk and the
            // connection lets no sink connect unnoticed in between.
            hx::threading::BasicLock guard(GetDomainLock());
            for (sl::SinkConnector* sink : mSinks) {
                OnAddedSinkConnector(sink);
            }
            mSinkAddedEvent.connect(this, &Self::OnAddedSinkConnector);
        }
        mSinkRemovedEvent.connect(this, &Self::OnRemovedSinkConnector);
        mRpcRemoveDesktop.mTransportProperties = mRemoveDesktopProperties;
    }

    // The desktops go first, their nodes scheduling their contents; then the
    // domain's queue of the lazy-delete cache is dropped, so nothing stays
    // queued for a domain that has ended. No handler runs, nothing is sent.
    ~WindowManagerRMI() override
    {
        disconnect_all();
        hx::threading::BasicLock guard(GetDomainLock());
        mDesktops.clear();
        WindowContentInterface::ClearLazyDeleteCache(this);
    }

    static bool IsValidDesktop(const std::string& name) { return name != kInvalidDesktop; }

    // The root of the desktop name, or of the active desktop; none when
    // there is no such desktop.
    NodePtr RootOf(const std::string& name) const
    {
        const auto entry = mDesktops.find(name);
        return entry == mDesktops.end() ? NodePtr() : entry->second.root;
    }
    NodePtr ActiveRoot() const { return IsValidDesktop(mActiveDesktop) ? RootOf(mActiveDesktop) : NodePtr(); }

    // A manager comes only from its factory.
    static sl::Serial* CreateObject(sl::SerialDomain* domain) { return WindowTreeClasses::CreateManagerObject(domain); }

    uint16_t GetClassId() const override { return WindowManagerRMI_fullId.mClassId; }
    const std::string& GetName() const override { return kName; }
    const sl::ClassVersion& GetClassVersion() const override { return objVersion; }
    uint64_t GetTypeId() const override { return TS::kManagerTypeId; }

    // The calls as static members: no bytes, their ids.
    void Serialize(sl::SerialScatterGather& package) const override { WriteCalls(package); }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        sl::SerialDomain* domain = package.mDomain;
        if (!domain) {
            NoDomain(package, "read");
            return;
        }
        for (sl::Serial* call : Calls()) {
            if (!domain->DeserializeStaticObject(*call, package)) {
                return;
            }
        }
    }

    // Every desktop is removed through the top layer's handler, in name
    // order, as if each removal had been received.
    void ResetReceive() override
    {
        hx::threading::BasicLock guard(GetDomainLock());
        WindowManagerInterface::ResetReceive();
        while (!mDesktops.empty()) {
            std::string name = mDesktops.begin()->first;
            Top().HandleRpcRemoveDesktop(name);
            // A layer that kept the entry must not stall the reset.
            mDesktops.erase(name);
        }
        mActiveDesktop = kInvalidDesktop;
        WindowContentInterface::ClearLazyDeleteCache(this);
        mLockOutput = false;
    }

    virtual void StartReceive() { ResetReceive(); }
    virtual void StopReceive() { ResetReceive(); }
    // Hooks for sinks that connect to the domain or leave it.
    virtual void OnAddedSinkConnector(sl::SinkConnector*) {}
    virtual void OnRemovedSinkConnector(sl::SinkConnector*) {}

    // The first port to start and the last to stop empty the replica.
    void StartReceive(uint16_t port) override
    {
        if (mReceiveCount.load() == 0) {
            hx::threading::BasicLock guard(GetDomainLock());
            StartReceive();
        }
        sl::SinkConnector::StartReceive(port);
    }
    void StopReceive(uint16_t port) override
    {
        sl::SinkConnector::StopReceive(port);
        if (mReceiveCount.load() == 0) {
            hx::threading::BasicLock guard(GetDomainLock());
            StopReceive();
        }
    }

    void HandleRpcSelectDesktop(std::string& name)
    {
        if (mDesktops.count(name) != 0) {
            mActiveDesktop = name;
        }
    }
    // Never activates a desktop. A desktop without a root is refused.
    void HandleRpcAddDesktop(std::string& name, NodePtr& root, unsigned char& flag, hx::RGBQUAD& colour)
    {
        if (!root) {
            RefuseRootless(name);
            return;
        }
        Desktop& desktop = mDesktops[name];
        desktop.root = root;
        desktop.flag = flag != 0;
        desktop.colour = colour;
    }
    // Removing any desktop makes the first remaining one active.
    void HandleRpcRemoveDesktop(std::string& name)
    {
        if (mDesktops.erase(name) == 0) {
            return;
        }
        mActiveDesktop = mDesktops.empty() ? kInvalidDesktop : mDesktops.begin()->first;
    }
    void HandleRpcLockOutput(bool& lock) { mLockOutput = lock; }

    // The active names and, pairwise in name order, the names and the roots;
    // flags and colours do not count. Both domain locks, in address order.
    bool Equals(const ManagerType& other) const
    {
        const Self& that = other;
        const hx::threading::Lockable* first = GetDomainLock();
        const hx::threading::Lockable* second = that.GetDomainLock();
        if (std::less<const void*>()(second, first)) {
            std::swap(first, second);
        }
        hx::threading::BasicLock firstGuard(first);
        hx::threading::BasicLock secondGuard(second);
        if (mActiveDesktop != that.mActiveDesktop || mDesktops.size() != that.mDesktops.size()) {
            return false;
        }
        for (auto a = mDesktops.begin(), b = that.mDesktops.begin(); a != mDesktops.end(); ++a, ++b) {
            if (a->first != b->first || !SameRoot(a->second.root, b->second.root)) {
                return false;
            }
        }
        return true;
    }

    bool Compare(const WindowManagerInterface& other) const override
    {
        return GetTypeId() == other.GetTypeId() && Equals(static_cast<const ManagerType&>(other));
    }

    // The settings store the layers and the contents read.
    hx::configuration::PropertyStoreInterface& GetPropertyStore() const { return *mStore; }

    // In binding and write order. Mutable: the full-state write, which is
    // const to the manager, sends through them.
    mutable SerialRemoteCall_1<Self, std::string> mRpcSelectDesktop;
    mutable SerialRemoteCall_4<Self, std::string, NodePtr, unsigned char, hx::RGBQUAD> mRpcAddDesktop;
    SerialRemoteCall_1<Self, std::string> mRpcRemoveDesktop;
    SerialRemoteCall_1<Self, bool> mRpcLockOutput;

    DesktopMap mDesktops;
    std::string mActiveDesktop;
    bool mLockOutput = false;
    hx::smart_ptr::Ptr<sl::TransportProperties> mRemoveDesktopProperties;

protected:
    void WriteCalls(sl::SerialScatterGather& package) const
    {
        sl::SerialDomain* domain = package.mDomain;
        if (!domain) {
            NoDomain(package, "written");
            return;
        }
        for (const sl::Serial* call : Calls()) {
            domain->SerializeStaticObject(*call, package);
        }
    }

private:
    template <class Call, class Method>
    static typename Call::Handler Bound(Method method)
    {
        return static_cast<typename Call::Handler>(method);
    }

    ManagerType& Top() { return static_cast<ManagerType&>(*this); }

    std::array<const sl::Serial*, 4> Calls() const
    {
        return {&mRpcSelectDesktop, &mRpcAddDesktop, &mRpcRemoveDesktop, &mRpcLockOutput};
    }
    std::array<sl::Serial*, 4> Calls()
    {
        return {&mRpcSelectDesktop, &mRpcAddDesktop, &mRpcRemoveDesktop, &mRpcLockOutput};
    }

    static bool SameRoot(const NodePtr& a, const NodePtr& b)
    {
        if (!a || !b) {
            return !a && !b;
        }
        return a->Equals(*b);
    }

    void NoDomain(sl::SerialScatterGather& package, const char* how) const
    {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "window manager " << how << " without a domain";
        package.SetError(hx::hx_WrongParameter);
    }

    static void RefuseRootless(const std::string& name)
    {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "AddDesktop of a desktop of " << name.size()
                                  << " bytes refused: no root node (" << hx::sl_DataContentError << ")";
    }

    // The received form: a desktop without a root reaches no layer.
    void ReceiveAddDesktop(std::string& name, NodePtr& root, unsigned char& flag, hx::RGBQUAD& colour)
    {
        if (!root) {
            RefuseRootless(name);
            return;
        }
        Top().HandleRpcAddDesktop(name, root, flag, colour);
    }

    // Not owned: the factory's caller keeps it alive.
    hx::configuration::PropertyStoreInterface* mStore;
};

}  // namespace service_layer
