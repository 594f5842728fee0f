#include "StandardInterfaceServiceFactory.h"

#include <array>

#include "FullLog.h"
#include "providers/ServiceProviderForClipboard.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "providers/ServiceProviderForXmlTransfer.h"
#include "capture/WindowEvents.h"
#include "xmlservice/XmlServiceRMI.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "remote_control/InputControlServer.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace varno {

namespace {

using CatalogueTypes = VarnoServiceFactory;

struct CatalogueRow {
    ServiceInformation info;
    hx::ErrorID result;
};

const std::array<CatalogueRow, 8>& Catalogue()
{
    static const std::array<CatalogueRow, 8> rows = {{
        {{"DesktopTransferService", CatalogueTypes::kDesktopType, true, false, 1, -1}, hx::NoError},
        {{"MouseTransferService", CatalogueTypes::kMouseType, true, false, 1, -1}, hx::vuror_ObsoleteFeature},
        {{"RemoteControlService", CatalogueTypes::kRemoteControlType, true, false, 1, -1}, hx::NoError},
        {{"PointerMouseService", CatalogueTypes::kPointerMouseType, true, false, -1, -1}, hx::NoError},
        {{"ClipboardTransferService", CatalogueTypes::kClipboardType, false, true, -1, -1}, hx::NoError},
        {{"ShareBasedFileTransferService", CatalogueTypes::kFileTransferType, false, true, -1, -1}, hx::NoError},
        {{"XmlTransferService with high priority", CatalogueTypes::kXmlHighType, true, false, -1, -1}, hx::NoError},
        {{"XmlTransferService with low priority", CatalogueTypes::kXmlLowType, true, false, -1, -1}, hx::NoError},
    }};
    return rows;
}

// Half the side of the visible monitor region, centred on the origin.
constexpr int32_t kMonitorReach = 16000;

constexpr std::array<ServiceTypeId, 7> kOfferedTypes = {CatalogueTypes::kDesktopType,      CatalogueTypes::kRemoteControlType,
                                                        CatalogueTypes::kPointerMouseType, CatalogueTypes::kFileTransferType,
                                                        CatalogueTypes::kClipboardType,    CatalogueTypes::kXmlHighType,
                                                        CatalogueTypes::kXmlLowType};

}  // namespace

VarnoServiceFactory::StandardInterfaceServiceFactory(Component& component, sl::RPC_Server* server,
                                                     service::applicationsharing::IDesktopSwitching* switching,
                                                     hx::VarnoHandleManager& handles,
                                                     hx::configuration::PropertyStoreInterface& providerProperties,
                                                     VirtualMouseManager& pointers,
                                                     std::chrono::milliseconds clipboardWait)
    : mHandleManager(handles),
      mRemoteControlProvider(server, service::remote_control::InputControlServer::LocalCreate(switching),
                             Handle(), handles),
      mRemoteOverlayProvider(server, Handle(), handles),
      mFileTransferProvider(server, Handle(), handles),
      mOwner(component),
      mVirtualMouseManager(pointers),
      mServer(server)
{
    CreateDesktopProvider(server, switching, providerProperties);
    mFileTransferProvider.InitEvents();
    service_layer::WindowEvents::Instance();
    MakeClipboardProviderOnMainThread(clipboardWait);
}

VarnoServiceFactory::~StandardInterfaceServiceFactory()
{
    // A creation still queued to the main thread must find nothing to do.
    disconnect_all();
    {
        std::lock_guard<std::mutex> guard(mClipboardLock);
        mClosing = true;
    }
    DeleteDesktopProvider();
    delete mClipboardProvider;
    mClipboardProvider = nullptr;
}

hx::ErrorID VarnoServiceFactory::Services_GetServices(std::vector<ServiceTypeId>& types)
{
    types.insert(types.end(), kOfferedTypes.begin(), kOfferedTypes.end());
    return hx::NoError;
}

hx::ErrorID VarnoServiceFactory::Services_GetServiceInformation(ServiceTypeId type, ServiceInformation& info)
{
    for (const CatalogueRow& row : Catalogue()) {
        if (row.info.mType == type) {
            info = row.info;
            return row.result;
        }
    }
    return hx::vuror_ServiceTypeUnknown;
}

hx::ErrorID VarnoServiceFactory::SelectAndCreateServiceProvider(TransferConnectionDescriptor& record)
{
    hx::ErrorID error = hx::NoError;
    al::ServiceProviderInterface* provider = nullptr;
    switch (record.mServiceType) {
    case kDesktopType:
        provider = SelectDesktopProvider(record, error);
        break;
    case kRemoteControlType:
        provider = &mRemoteControlProvider;
        break;
    case kPointerMouseType:
        provider = &mRemoteOverlayProvider;
        break;
    case kClipboardType:
        provider = GetClipboardProvider();
        error = provider ? hx::NoError : hx::vuror_ServiceTypeNotSupported;
        break;
    case kFileTransferType:
        provider = &mFileTransferProvider;
        break;
    case kXmlHighType:
    case kXmlLowType:
        provider = CreateXmlProvider(record);
        break;
    case kMouseType:
        error = hx::vuror_ObsoleteFeature;
        break;
    case kUnsupportedType:
        error = hx::vuror_ServiceTypeNotSupported;
        break;
    default:
        error = hx::vuror_ServiceTypeUnknown;
        break;
    }
    if (!provider) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "no provider for transfer " << record.mTransfer.mWord0 << ":"
                                    << record.mTransfer.mWord1 << " of service type " << record.mServiceType << " ("
                                    << error << ")";
        return error;
    }
    record.mProvider = provider;
    ++provider->mReferenceCount;
    ++provider->mConnectionCount;
    if (al::BlockServiceProviderInterface* blocks = provider->GetBlockBasedSpInterface()) {
        blocks->mConnectionHandle = record.mTransfer;
    }
    return hx::NoError;
}

hx::ErrorID VarnoServiceFactory::ReleaseAndDeleteServiceProvider(const TransferConnectionDescriptor& record)
{
    al::ServiceProviderInterface* provider = record.mProvider;
    if (!provider || --provider->mReferenceCount != 0) {
        return hx::NoError;
    }
    if (record.mServiceType == kDesktopType) {
        --mDesktopProviderUses;
    } else if (record.mServiceType == kXmlHighType || record.mServiceType == kXmlLowType) {
        mXmlProviders.erase(provider);
    }
    return hx::NoError;
}

void VarnoServiceFactory::CreateClipboardProvider()
{
    std::lock_guard<std::mutex> guard(mClipboardLock);
    if (mClosing || mClipboardProvider) {
        return;
    }
    mClipboardProvider = new al::ServiceProviderForClipboard(mServer, mHandleManager, Handle());
    mClipboardMade.notify_all();
}

bool VarnoServiceFactory::IsReady() const
{
    return GetClipboardProvider() != nullptr;
}

al::ServiceProviderForClipboard* VarnoServiceFactory::GetClipboardProvider() const
{
    std::lock_guard<std::mutex> guard(mClipboardLock);
    return mClipboardProvider;
}

al::ServiceProviderInterface* VarnoServiceFactory::CreateXmlProvider(const TransferConnectionDescriptor& record)
{
    const auto prio = record.mServiceType == kXmlHighType ? service_layer::XmlServiceRMI::PRIO_HIGH
                                                          : service_layer::XmlServiceRMI::PRIO_LOW;
    auto provider = std::make_unique<al::ServiceProviderForXmlTransfer>(mServer, mHandleManager.GetOwnHandle(),
                                                                        record.mTransfer, prio);
    al::ServiceProviderInterface* selected = provider.get();
    mXmlProviders.emplace(selected, std::move(provider));
    return selected;
}

al::ServiceProviderForXmlTransfer* VarnoServiceFactory::XmlProviderOf(al::ServiceProviderInterface* provider) const
{
    const auto found = mXmlProviders.find(provider);
    return found == mXmlProviders.end() ? nullptr : found->second.get();
}

void VarnoServiceFactory::CreateDesktopProvider(sl::RPC_Server* server,
                                                service::applicationsharing::IDesktopSwitching* switching,
                                                hx::configuration::PropertyStoreInterface& providerProperties)
{
    mDesktopProvider = new al::ServiceProviderForDesktopTransfer(server, switching, Handle(), providerProperties);
    // Every monitor a partner may have lies inside it.
    mDesktopProvider->GetWindowManager().SetVisibleMonitorRegion(
        hx::Region(hx::Rect(-kMonitorReach, -kMonitorReach, kMonitorReach, kMonitorReach)));
}

void VarnoServiceFactory::DeleteDesktopProvider()
{
    delete mDesktopProvider;
    mDesktopProvider = nullptr;
}

al::ServiceProviderInterface* VarnoServiceFactory::SelectDesktopProvider(const TransferConnectionDescriptor& record,
                                                                         hx::ErrorID& error)
{
    if (mDesktopProviderUses > 0) {
        error = hx::vuror_TooManyTransfers;
        return nullptr;
    }
    ++mDesktopProviderUses;
    mDesktopProvider->mDesktopHandle.store(record.mTransfer);
    return mDesktopProvider;
}

void VarnoServiceFactory::MakeClipboardProviderOnMainThread(std::chrono::milliseconds wait)
{
    hx::MessageLoop* loop = hx::MessageLoop::GetDynamicSingletonPtr();
    loop->Execute(this, &StandardInterfaceServiceFactory::CreateClipboardProvider);
    std::unique_lock<std::mutex> guard(mClipboardLock);
    if (!mClipboardMade.wait_for(guard, wait, [this] { return mClipboardProvider != nullptr; })) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the main thread did not make the clipboard provider within "
                                  << wait.count() << " ms";
    }
}

}  // namespace varno
