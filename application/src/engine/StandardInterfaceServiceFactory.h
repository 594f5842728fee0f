#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Delegate.h"
#include "ErrorID.h"
#include "providers/ServiceProviderForFileTransfer.h"
#include "providers/ServiceProviderForRemoteControl.h"
#include "providers/ServiceProviderForRemoteOverlayPeer.h"
#include "providers/ServiceProviderInterface.h"
#include "facade/SessionRecords.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"

namespace sl {
class RPC_Server;
}
namespace hx::configuration {
class PropertyStoreInterface;
}
namespace service::applicationsharing {
class IDesktopSwitching;
}
namespace al {
class BlockServiceProviderInterface;
class ServiceProviderForClipboard;
class ServiceProviderForDesktopTransfer;
class ServiceProviderForXmlTransfer;
}  // namespace al

namespace varno {

class VirtualMouseManager;

// The one configuration of the session component this client is built in.
struct VarnoReducedSizeForGuestNoVoip {};

template <class Configuration>
class StandardInterface;

template <class Configuration, class Component>
class StandardInterfaceServiceFactory;

// The session component's service factory: the providers that exist once
// per component (desktop, remote control, partner pointer, file transfer,
// clipboard), one new XML-transfer provider per XML transfer, and the
// catalogue of the service types offered. It selects the provider of a
// transfer and counts its uses; releasing the last use of an XML provider
// deletes it.
// Threads: built and destroyed on the component's constructing thread; the
// clipboard provider is made on the main thread. No lock of its own: the
// selection, release and counts are called under the component's state
// lock. mClipboardLock guards mClipboardProvider while it is being made.
template <>
class StandardInterfaceServiceFactory<VarnoReducedSizeForGuestNoVoip,
                                      StandardInterface<VarnoReducedSizeForGuestNoVoip>>
    : public hx::delegate::comfort::CallBack {
public:
    using Component = StandardInterface<VarnoReducedSizeForGuestNoVoip>;

    // One transfer or block connection of the component's transfer table.
    struct TransferConnectionDescriptor {
        // Set by SelectAndCreateServiceProvider; owned by the factory.
        al::ServiceProviderInterface* mProvider = nullptr;
        Handle mServicePoint;
        ServiceTypeId mServiceType = 0;
        Handle mTransfer;
        // True: this side sends to the service point.
        bool mSending = false;
    };

    // The service types of the catalogue.
    static constexpr ServiceTypeId kDesktopType = 1;
    static constexpr ServiceTypeId kMouseType = 2;
    static constexpr ServiceTypeId kRemoteControlType = 3;
    static constexpr ServiceTypeId kPointerMouseType = 4;
    static constexpr ServiceTypeId kClipboardType = 5;
    static constexpr ServiceTypeId kFileTransferType = 7;
    static constexpr ServiceTypeId kUnsupportedType = 8;
    static constexpr ServiceTypeId kXmlHighType = 9;
    static constexpr ServiceTypeId kXmlLowType = 10;

    static constexpr std::chrono::milliseconds kClipboardWaitDefault{10000};

    // Builds the providers; a clipboard provider that the main thread does
    // not make within clipboardWait leaves the factory not ready (one log
    // line).
    StandardInterfaceServiceFactory(Component& component, sl::RPC_Server* server,
                                    service::applicationsharing::IDesktopSwitching* switching,
                                    hx::VarnoHandleManager& handles,
                                    hx::configuration::PropertyStoreInterface& providerProperties,
                                    VirtualMouseManager& pointers,
                                    std::chrono::milliseconds clipboardWait = kClipboardWaitDefault);
    virtual ~StandardInterfaceServiceFactory();
    StandardInterfaceServiceFactory(const StandardInterfaceServiceFactory&) = delete;
    StandardInterfaceServiceFactory& operator=(const StandardInterfaceServiceFactory&) = delete;

    // Appends the offered types after what types holds; 0.
    virtual hx::ErrorID Services_GetServices(std::vector<ServiceTypeId>& types);
    // Fills info from the catalogue: 0, vuror_ObsoleteFeature for the mouse
    // transfer; vuror_ServiceTypeUnknown with info untouched for any type
    // not listed.
    virtual hx::ErrorID Services_GetServiceInformation(ServiceTypeId type, ServiceInformation& info);

    // On 0 the record's provider is set and counted. A type without
    // provider is refused with nothing selected and no count changed:
    // vuror_TooManyTransfers while the desktop provider serves a transfer,
    // vuror_ObsoleteFeature, vuror_ServiceTypeNotSupported or
    // vuror_ServiceTypeUnknown.
    hx::ErrorID SelectAndCreateServiceProvider(TransferConnectionDescriptor& record);
    // Gives back one use of the record's provider; always 0.
    hx::ErrorID ReleaseAndDeleteServiceProvider(const TransferConnectionDescriptor& record);
    // Main thread only.
    void CreateClipboardProvider();

    // False when the clipboard provider was not made in time.
    bool IsReady() const;

    al::ServiceProviderForRemoteControl& GetRemoteControlProvider() { return mRemoteControlProvider; }
    al::ServiceProviderForRemoteOverlayPeer& GetRemoteOverlayProvider() { return mRemoteOverlayProvider; }
    al::ServiceProviderForFileTransfer& GetFileTransferProvider() { return mFileTransferProvider; }
    al::ServiceProviderForClipboard* GetClipboardProvider() const;
    al::ServiceProviderForDesktopTransfer* GetDesktopProvider() const { return mDesktopProvider; }
    int32_t GetDesktopProviderUses() const { return mDesktopProviderUses; }
    // The XML-transfer provider behind a selected provider, null for any
    // other.
    al::ServiceProviderForXmlTransfer* XmlProviderOf(al::ServiceProviderInterface* provider) const;
    Component& GetOwner() { return mOwner; }
    VirtualMouseManager& GetVirtualMouseManager() { return mVirtualMouseManager; }
    // How many XML-transfer providers exist now.
    size_t GetXmlProviderCount() const { return mXmlProviders.size(); }

private:
    al::ServiceProviderInterface* SelectDesktopProvider(const TransferConnectionDescriptor& record,
                                                        hx::ErrorID& error);
    al::ServiceProviderInterface* CreateXmlProvider(const TransferConnectionDescriptor& record);
    void CreateDesktopProvider(sl::RPC_Server* server, service::applicationsharing::IDesktopSwitching* switching,
                               hx::configuration::PropertyStoreInterface& providerProperties);
    void DeleteDesktopProvider();
    void MakeClipboardProviderOnMainThread(std::chrono::milliseconds wait);

    hx::VarnoHandleManager& mHandleManager;
    al::ServiceProviderForRemoteControl mRemoteControlProvider;
    al::ServiceProviderForRemoteOverlayPeer mRemoteOverlayProvider;
    al::ServiceProviderForDesktopTransfer* mDesktopProvider = nullptr;
    int32_t mDesktopProviderUses = 0;
    al::ServiceProviderForFileTransfer mFileTransferProvider;
    al::ServiceProviderForClipboard* mClipboardProvider = nullptr;
    Component& mOwner;
    VirtualMouseManager& mVirtualMouseManager;
    sl::RPC_Server* mServer;
    // The XML-transfer providers made for transfers, until their release.
    std::map<al::ServiceProviderInterface*, std::unique_ptr<al::ServiceProviderForXmlTransfer>> mXmlProviders;
    mutable std::mutex mClipboardLock;
    std::condition_variable mClipboardMade;
    // Set by the destructor: a creation that runs late makes nothing.
    bool mClosing = false;
};

using VarnoServiceFactory =
    StandardInterfaceServiceFactory<VarnoReducedSizeForGuestNoVoip, StandardInterface<VarnoReducedSizeForGuestNoVoip>>;
using TransferConnectionDescriptor = VarnoServiceFactory::TransferConnectionDescriptor;

}  // namespace varno
