// The session component's callback registries, their registration rules,
// the dispatch that picks a callback and the delivery to the component
// thread.
#include <memory>

#include "facade/EventIds.h"
#include "FullLog.h"
#include "providers/ServiceProviderForClipboard.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "providers/ServiceProviderForFileTransfer.h"
#include "providers/ServiceProviderForRemoteOverlayPeer.h"
#include "providers/ServiceProviderForXmlTransfer.h"
#include "StandardInterface.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "threading/Semaphore.h"
#include "threading/Wait.h"

namespace varno {

namespace {

bool IsInvalidHandle(Handle h)
{
    return h == Handle();
}

}  // namespace

template <class Fn, class Key>
hx::ErrorID VarnoComponent::Register(Registry<Fn, Key>& registry, const Key& key, Fn fn, void* user, bool* stored)
{
    const auto it = registry.find(key);
    if (it == registry.end()) {
        if (fn) {
            registry.emplace(key, Registration<Fn>{fn, user});
            if (stored) {
                *stored = true;
            }
        }
        return hx::NoError;
    }
    if (!fn) {
        registry.erase(it);
        return hx::NoError;
    }
    return hx::vuror_EventHandlerCannotBeSetTwice;
}

template <class Fn, class Key>
bool VarnoComponent::Lookup(const Registry<Fn, Key>& registry, const Key& key, Registration<Fn>& found) const
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    const auto it = registry.find(key);
    if (it == registry.end() || !it->second.mFunction) {
        return false;
    }
    found = it->second;
    return true;
}

template <class Signal, class... A>
void VarnoComponent::Deliver(const Signal& signal, bool wait, const A&... a)
{
    if (!wait || CurrentIsInternalVarnoThread()) {
        signal(a...);
        return;
    }
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent());
    signal(a..., done);
    if (done->GetRemainingTicks() > 0) {
        hx::threading::WaitForObjectEx(done, hx::threading::kInfinite);
    }
}

template <class Visit>
void VarnoComponent::ForEachRegistrySignal(Visit&& visit)
{
    visit("proxy-login signal", mProxyLoginSignal, &VarnoComponent::ExecuteProxyLoginSettingsCallback);
    visit("single-handle signal", mSingleHandleSignal, &VarnoComponent::FindAndExecuteSingleHandleCallbackAsync);
    visit("double-handle signal", mDoubleHandleSignal, &VarnoComponent::ExecuteDoubleHandleCallback);
    visit("triple-handle signal", mTripleHandleSignal, &VarnoComponent::ExecuteTripleHandleCallback);
    visit("session-information signal", mSessionInfoSignal, &VarnoComponent::ExecuteSessionInfoCallback);
    visit("room-information signal", mRoomInfoSignal, &VarnoComponent::ExecuteRoomInfoCallback);
    visit("service-point-information signal", mServicePointInfoSignal,
          &VarnoComponent::ExecuteServicePointInfoCallback);
    visit("block-information signal", mBlockInfoSignal, &VarnoComponent::ExecuteBlockInfoCallback);
    visit("user-information signal", mUserInfoSignal, &VarnoComponent::ExecuteUserInfoCallback);
    visit("handle-list signal", mHandleListSignal, &VarnoComponent::ExecuteHandleListCallback);
    visit("memory-block signal", mMemoryBlockSignal, &VarnoComponent::ExecuteMemoryBlockCallback);
    visit("desktop-part signal", mDesktopPartSignal, &VarnoComponent::ExecuteDesktopPartCallback);
}

void VarnoComponent::ConnectDeliverySignals()
{
    ForEachRegistrySignal([this](const char* name, auto& signal, auto slot) {
        signal.connect(this, slot, mInternalThread);
        Trace(name);
    });
}

void VarnoComponent::DisconnectDeliverySignals()
{
    // Killing the connections drops the deliveries still queued for them.
    ForEachRegistrySignal([this](const char* name, auto& signal, auto) {
        signal.disconnect(this);
        Trace(name);
    });
    if (al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory ? mServiceFactory->GetDesktopProvider() : nullptr) {
        if (service_layer::WindowManagerInterface::CapturingWindowEvent* windows =
                desktop->GetWindowManager().GetCapturingWindowEvent()) {
            windows->disconnect(this);
        }
    }
    Trace("window events");
}

void VarnoComponent::ConnectDesktopEvents()
{
    if (al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory->GetDesktopProvider()) {
        desktop->mSingleHandleEvent.connect(this, &VarnoComponent::FindAndExecuteSingleHandleCallback);
    }
}

void VarnoComponent::ConnectBlockEvents(al::BlockServiceProviderInterface& provider, bool handleLists)
{
    provider.mSingleHandleEvent.connect(this, &VarnoComponent::FindAndExecuteSingleHandleCallback);
    provider.mDoubleHandleEvent.connect(this, &VarnoComponent::FindAndExecuteDoubleHandleCallback);
    provider.mMemoryBlockEvent.connect(this, &VarnoComponent::FindAndExecuteMemoryBlockCallback);
    if (handleLists) {
        provider.mHandleListEvent.connect(this, &VarnoComponent::FindAndExecuteHandleListCallback);
    }
}

void VarnoComponent::ConnectOverlayEvents()
{
    mServiceFactory->GetRemoteOverlayProvider().mChannel.mPointerEvent.connect(
        &mVirtualMouseManager, &VirtualMouseManager::HandleMouseActionCallback);
}

void VarnoComponent::ConnectPictureEvents()
{
    if (al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory->GetDesktopProvider()) {
        desktop->mBitmapPartChangedEvent.connect(this, &VarnoComponent::BitmapPartChangedSignalCallback);
        desktop->mBitmapReallocatedEvent.connect(this, &VarnoComponent::BitmapReallocatedSignalCallback);
        desktop->mBitmapResizedEvent.connect(this, &VarnoComponent::BitmapResizedSignalCallback);
    }
}

void VarnoComponent::ConnectWindowEvents()
{
    if (al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory->GetDesktopProvider()) {
        if (service_layer::WindowManagerInterface::CapturingWindowEvent* windows =
                desktop->GetWindowManager().GetCapturingWindowEvent()) {
            windows->connect(this, &VarnoComponent::OnWindowEvent, mInternalThread);
        }
    }
}

void VarnoComponent::ConnectXmlEvents(al::ServiceProviderInterface* provider)
{
    if (al::ServiceProviderForXmlTransfer* xml = mServiceFactory->XmlProviderOf(provider)) {
        xml->mMemoryBlockEvent.connect(this, &VarnoComponent::FindAndExecuteMemoryBlockCallback);
    }
}

// Registration.

hx::ErrorID VarnoComponent::RegisterEventHandler(EventId id, SingleHandleCallback fn, void* user, bool)
{
    hx::threading::BasicLock<> guard(mCallbackLock);
    return Register(mSingleHandleCallbacks, id, fn, user);
}

hx::ErrorID VarnoComponent::RegisterEventHandler(EventId id, DoubleHandleCallback fn, void* user, bool)
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    return Register(mDoubleHandleCallbacks, id, fn, user);
}

hx::ErrorID VarnoComponent::RegisterMemoryBlockEventHandler(EventId id, MemoryBlockCallback fn, void* user)
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    return Register(mMemoryBlockCallbacks, id, fn, user);
}

hx::ErrorID VarnoComponent::RegisterHandleListEventHandler(EventId id, HandleListCallback fn, void* user)
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    return Register(mHandleListCallbacks, id, fn, user);
}

hx::ErrorID VarnoComponent::SessionManagement_RegisterSessionInformationEventHandler(
    EventId id, SessionInformationCallback fn, void* user)
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    return Register(mSessionInfoCallbacks, id, fn, user);
}

hx::ErrorID VarnoComponent::RoomManagement_RegisterRoomInformationEventHandler(EventId id, RoomInformationCallback fn,
                                                                              void* user)
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    return Register(mRoomInfoCallbacks, id, fn, user);
}

hx::ErrorID VarnoComponent::ServicePointManagement_RegisterServicePointInformationEventHandler(
    EventId id, ServicePointInformationCallback fn, void* user)
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    return Register(mServicePointInfoCallbacks, id, fn, user);
}

hx::ErrorID VarnoComponent::BlockServices_RegisterBlockInfoEventHandler(EventId id, BlockInformationCallback fn,
                                                                       void* user)
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    return Register(mBlockInfoCallbacks, id, fn, user);
}

hx::ErrorID VarnoComponent::UserManagement_RegisterUserInformationEventHandler(EventId id, UserInformationCallback fn,
                                                                              void* user)
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    return Register(mUserInfoCallbacks, id, fn, user);
}

hx::ErrorID VarnoComponent::RegisterPerObject(Handle object, EventId id, DoubleHandleCallback fn, void* user,
                                              bool room)
{
    bool stored = false;
    hx::ErrorID result = hx::NoError;
    {
        hx::threading::BasicLock<> guard(mRegistryLock);
        // The id's map, once made, stays: it routes the id's events by object.
        result = Register(mPerObjectCallbacks[id], object, fn, user, &stored);
    }
    if (stored) {
        if (room) {
            DoRegisterRoomEventHandler(object, id);
        } else {
            DoRegisterServicePointEventHandler(object, id);
        }
    }
    return result;
}

hx::ErrorID VarnoComponent::RoomManagement_RegisterRoomEventHandler(Handle room, EventId id, DoubleHandleCallback fn,
                                                                   void* user)
{
    return RegisterPerObject(room, id, fn, user, true);
}

hx::ErrorID VarnoComponent::BlockServices_RegisterConnectionEventHandler(Handle connection, EventId id,
                                                                        DoubleHandleCallback fn, void* user)
{
    return RegisterPerObject(connection, id, fn, user, true);
}

hx::ErrorID VarnoComponent::BlockServices_RegisterConnectionEventHandler(Handle, EventId, TripleHandleCallback, void*)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId id,
                                                                                   DoubleHandleCallback fn,
                                                                                   void* user)
{
    return RegisterPerObject(servicePoint, id, fn, user, false);
}

hx::ErrorID VarnoComponent::ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId id,
                                                                                   TripleHandleCallback fn,
                                                                                   void* user)
{
    if (!events::IsTripleHandleEvent(id)) {
        return hx::vuror_EventTypeNotSupported;
    }
    bool stored = false;
    hx::ErrorID result = hx::NoError;
    {
        hx::threading::BasicLock<> guard(mRegistryLock);
        result = Register(mTripleHandleCallbacks[id], servicePoint, fn, user, &stored);
    }
    if (stored) {
        DoRegisterServicePointEventHandler(servicePoint, id);
    }
    return result;
}

hx::ErrorID VarnoComponent::DesktopTransferService_RegisterDesktopPartCallback(Handle transfer, EventId id,
                                                                              DesktopPartCallback fn, void* user)
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    return Register(id == events::kDesktopPartChanged ? mDesktopPartChangedCallbacks : mDesktopPartCallbacks, transfer,
                    fn, user);
}

hx::ErrorID VarnoComponent::SessionManagement_RegisterProxyLoginRequestEventHandler(ProxyLoginCallback fn, void* user)
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    if (fn && mProxyLoginCallback.mFunction && fn != mProxyLoginCallback.mFunction) {
        return hx::vuror_EventHandlerCannotBeSetTwice;
    }
    mProxyLoginCallback = {fn, user};
    return hx::NoError;
}

// Dispatch.

void VarnoComponent::FindAndExecuteSingleHandleCallback(Handle h, EventId id, hx::ErrorID error)
{
    mSingleHandleSignal(h, id, error);
}

void VarnoComponent::FindAndExecuteSingleHandleCallbackAsync(Handle h, EventId id, hx::ErrorID error)
{
    hx::threading::BasicLock<> guard(mCallbackLock);
    const auto it = mSingleHandleCallbacks.find(id);
    if (it != mSingleHandleCallbacks.end()) {
        it->second.mFunction(this, h, id, error, it->second.mUser);
    }
}

void VarnoComponent::FindAndExecuteDoubleHandleCallback(Handle owner, Handle first, Handle second, EventId id,
                                                        hx::ErrorID error, bool wait)
{
    Registration<DoubleHandleCallback> found;
    if (IsInvalidHandle(owner)) {
        if (!Lookup(mDoubleHandleCallbacks, id, found)) {
            return;
        }
    } else {
        hx::threading::BasicLock<> guard(mRegistryLock);
        const auto byId = mPerObjectCallbacks.find(id);
        if (byId == mPerObjectCallbacks.end()) {
            return;
        }
        const auto it = byId->second.find(owner);
        if (it == byId->second.end()) {
            return;
        }
        found = it->second;
    }
    Deliver(mDoubleHandleSignal, wait, found.mFunction, first, second, id, error, found.mUser);
}

void VarnoComponent::FindAndExecuteMemoryBlockCallback(Handle first, Handle second, const MemoryBlock& block,
                                                       EventId id, hx::ErrorID error, bool wait)
{
    Registration<MemoryBlockCallback> found;
    if (Lookup(mMemoryBlockCallbacks, id, found)) {
        Deliver(mMemoryBlockSignal, wait, found.mFunction, first, second, block, id, error, found.mUser);
    }
}

void VarnoComponent::FindAndExecuteHandleListCallback(Handle, Handle h, const std::vector<Handle>& list, EventId id,
                                                      hx::ErrorID error, bool wait)
{
    Registration<HandleListCallback> found;
    if (Lookup(mHandleListCallbacks, id, found)) {
        Deliver(mHandleListSignal, wait, found.mFunction, h, list, id, error, found.mUser);
    }
}

void VarnoComponent::FindAndExecuteBlockInfoCallback(Handle h, const BlockInformation& info, EventId id,
                                                     hx::ErrorID error, bool wait)
{
    Registration<BlockInformationCallback> found;
    if (Lookup(mBlockInfoCallbacks, id, found)) {
        Deliver(mBlockInfoSignal, wait, found.mFunction, h, info, id, error, found.mUser);
    }
}

void VarnoComponent::FindAndExecuteDesktopPartCallback(Handle transfer, hx::Rect rect, void* pixels,
                                                       hx::smart_ptr::Ptr<hx::Bitmap> bitmap, EventId id,
                                                       hx::ErrorID error)
{
    Registration<DesktopPartCallback> found;
    if (Lookup(id == events::kDesktopPartChanged ? mDesktopPartChangedCallbacks : mDesktopPartCallbacks, transfer,
               found)) {
        mDesktopPartSignal(found.mFunction, transfer, rect, pixels, bitmap, id, error, found.mUser);
    }
}

// Execution on the component thread.

void VarnoComponent::ExecuteDoubleHandleCallback(DoubleHandleCallback fn, Handle first, Handle second, EventId id,
                                                 hx::ErrorID error, void* user)
{
    fn(this, first, second, id, error, user);
}

void VarnoComponent::ExecuteTripleHandleCallback(TripleHandleCallback fn, Handle first, Handle second, Handle third,
                                                 EventId id, hx::ErrorID error, void* user)
{
    fn(this, first, second, third, id, error, user);
}

void VarnoComponent::ExecuteMemoryBlockCallback(MemoryBlockCallback fn, Handle first, Handle second,
                                                const MemoryBlock& block, EventId id, hx::ErrorID error, void* user)
{
    fn(this, first, second, block, id, error, user);
}

void VarnoComponent::ExecuteHandleListCallback(HandleListCallback fn, Handle h, const std::vector<Handle>& list,
                                               EventId id, hx::ErrorID error, void* user)
{
    fn(this, h, list, id, error, user);
}

void VarnoComponent::ExecuteBlockInfoCallback(BlockInformationCallback fn, Handle h, const BlockInformation& info,
                                              EventId id, hx::ErrorID error, void* user)
{
    fn(this, h, info, id, error, user);
}

void VarnoComponent::ExecuteServicePointInfoCallback(ServicePointInformationCallback fn, Handle h,
                                                     const ServicePointInformation& info, EventId id,
                                                     hx::ErrorID error, void* user)
{
    fn(this, h, info, id, error, user);
}

void VarnoComponent::ExecuteRoomInfoCallback(RoomInformationCallback fn, Handle h, const RoomInformation& info,
                                             EventId id, hx::ErrorID error, void* user)
{
    fn(this, h, info, id, error, user);
}

void VarnoComponent::ExecuteSessionInfoCallback(SessionInformationCallback fn, const SessionInformation& info,
                                                EventId id, hx::ErrorID error, void* user)
{
    fn(this, info, id, error, user);
}

void VarnoComponent::ExecuteUserInfoCallback(UserInformationCallback fn, Handle h, const UserInformation& info,
                                             EventId id, hx::ErrorID error, void* user)
{
    fn(this, h, info, id, error, user);
}

void VarnoComponent::ExecuteProxyLoginSettingsCallback(ProxyLoginCallback fn, const ProxyLoginSettings& settings,
                                                       void* user)
{
    fn(this, settings, user);
}

void VarnoComponent::ExecuteDesktopPartCallback(DesktopPartCallback fn, Handle transfer, hx::Rect rect, void* pixels,
                                                hx::smart_ptr::Ptr<hx::Bitmap>, EventId id, hx::ErrorID error,
                                                void* user)
{
    int width = 0;
    int height = 0;
    if (rect.left < rect.right && rect.top < rect.bottom) {
        width = rect.right - rect.left;
        height = rect.bottom - rect.top;
    }
    fn(this, transfer, rect.left, rect.top, width, height, pixels, id, error, user);
}

// The desktop provider's picture signals.

void VarnoComponent::BitmapPartChangedSignalCallback(Handle transfer, hx::Rect rect, void* pixels,
                                                     hx::smart_ptr::Ptr<hx::Bitmap> bitmap)
{
    FindAndExecuteDesktopPartCallback(transfer, rect, pixels, bitmap, events::kDesktopPartChanged, hx::NoError);
}

void VarnoComponent::BitmapReallocatedSignalCallback(Handle transfer, void* pixels, int size)
{
    MemoryBlock block(pixels, size < 0 ? 0 : static_cast<uint32_t>(size), std::string());
    // The queued block keeps the picture alive: the provider may replace it
    // before the callback has read the pixels.
    al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory->GetDesktopProvider();
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap = desktop ? desktop->GetDesktopBitmap() : nullptr;
    if (bitmap && pixels) {
        block.mStorage =
            std::shared_ptr<const uint8_t[]>(static_cast<const uint8_t*>(pixels), [bitmap](const uint8_t*) {});
    }
    FindAndExecuteMemoryBlockCallback(transfer, Handle(), block, events::kDesktopPictureReallocated, hx::NoError,
                                      false);
}

void VarnoComponent::BitmapResizedSignalCallback(Handle transfer)
{
    FindAndExecuteSingleHandleCallback(transfer, events::kDesktopSizeChanged, hx::NoError);
}

// The server's information records and service-point events, to their
// registrations without waiting.

void VarnoComponent::FindAndExecuteTripleHandleCallback(Handle owner, Handle first, Handle second, EventId id,
                                              hx::ErrorID error)
{
    Registration<TripleHandleCallback> found;
    {
        hx::threading::BasicLock<> guard(mRegistryLock);
        const auto byId = mTripleHandleCallbacks.find(id);
        if (byId == mTripleHandleCallbacks.end()) {
            return;
        }
        const auto it = byId->second.find(owner);
        if (it == byId->second.end()) {
            return;
        }
        found = it->second;
    }
    Deliver(mTripleHandleSignal, false, found.mFunction, owner, first, second, id, error, found.mUser);
}

void VarnoComponent::FindAndExecuteSessionInfoCallback(const SessionInformation& info, EventId id, hx::ErrorID error)
{
    Registration<SessionInformationCallback> found;
    if (Lookup(mSessionInfoCallbacks, id, found)) {
        Deliver(mSessionInfoSignal, false, found.mFunction, info, id, error, found.mUser);
    }
}

void VarnoComponent::FindAndExecuteRoomInfoCallback(Handle room, const RoomInformation& info, EventId id,
                                                    hx::ErrorID error)
{
    Registration<RoomInformationCallback> found;
    if (Lookup(mRoomInfoCallbacks, id, found)) {
        Deliver(mRoomInfoSignal, false, found.mFunction, room, info, id, error, found.mUser);
    }
}

void VarnoComponent::FindAndExecuteServicePointInfoCallback(Handle point, const ServicePointInformation& info,
                                                            EventId id, hx::ErrorID error)
{
    Registration<ServicePointInformationCallback> found;
    if (Lookup(mServicePointInfoCallbacks, id, found)) {
        Deliver(mServicePointInfoSignal, false, found.mFunction, point, info, id, error, found.mUser);
    }
}

void VarnoComponent::FindAndExecuteUserInfoCallback(Handle user, const UserInformation& info, EventId id,
                                                    hx::ErrorID error)
{
    Registration<UserInformationCallback> found;
    if (Lookup(mUserInfoCallbacks, id, found)) {
        Deliver(mUserInfoSignal, false, found.mFunction, user, info, id, error, found.mUser);
    }
}

}  // namespace varno
