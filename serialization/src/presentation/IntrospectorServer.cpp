#include "presentation/IntrospectorServer.h"

#include <utility>
#include <vector>

#include "reflection/AdressLabel.h"
#include "rpc/IExternizableAndRpcServerContext.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeInfo.h"
#include "log/LogManipulators.h"
#include "time/LayerTimer.h"

namespace sl::presentation {

namespace {

using WriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

constexpr uint64_t kMicrosecondsPerPeriodUnit = 100000;

std::string InstanceNameOf(const std::string& path)
{
    std::string location;
    std::string name;
    AdressLabel::SplitPath(location, name, path);
    return name;
}

// Kills a refresh timer taken away under the introspector's lock; called
// without it, since the kill waits for a refresh, which takes it.
void KillRefresh(unsigned id)
{
    if (id != hx::LayerTimer::INVALID_HANDLE) {
        hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(id, nullptr);
    }
}

}  // namespace

IntrospectorServer::IntrospectorServer() : mRefreshTimer(hx::LayerTimer::INVALID_HANDLE) {}

IntrospectorServer::~IntrospectorServer()
{
    KillRefreshTimer();
    WriteGuard guard(this);
    mIsPublishing = false;
}

void IntrospectorServer::OnSetUpdatePeriodEvent(unsigned int period)
{
    {
        WriteGuard guard(this);
        if (period == std::exchange(mUpdatePeriod, period)) {
            return;
        }
    }
    RearmRefreshTimer(__PRETTY_FUNCTION__, 125);
}

void IntrospectorServer::RearmRefreshTimer(const char* caller, int line)
{
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    unsigned int period;
    unsigned replaced;
    {
        WriteGuard guard(this);
        period = mUpdatePeriod;
        replaced = std::exchange(mRefreshTimer, hx::LayerTimer::INVALID_HANDLE);
    }
    // A peer's request runs under the server's lock, which the server's timer
    // pass takes inside its callback: waiting for the timer's callbacks here
    // would deadlock. The object outlives a refresh still under way.
    timer->DropTimer(replaced);
    unsigned id = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &IntrospectorServer::PeriodicRefreshProperties, this,
                                  hx::LayerTimer::IntervalTicks(period * kMicrosecondsPerPeriodUnit,
                                                                timer->GetResolution()),
                                  nullptr, hx::MakeMSVCLikeFuncAndLine(caller, line));
    {
        WriteGuard guard(this);
        std::swap(id, mRefreshTimer);
    }
    // Two changes raced and each armed a timer: the older one goes.
    timer->DropTimer(id);
}

void IntrospectorServer::KillRefreshTimer()
{
    unsigned id;
    {
        WriteGuard guard(this);
        id = std::exchange(mRefreshTimer, hx::LayerTimer::INVALID_HANDLE);
    }
    KillRefresh(id);
}

void IntrospectorServer::PeriodicRefreshProperties(void* introspector, const uint64_t&)
{
    auto* self = static_cast<IntrospectorServer*>(introspector);
    {
        WriteGuard guard(self);
        if (!self->mIsPublishing || self->GetNumberSubscribers() != 0) {
            self->mObjectRepository.SendUpdate();
            return;
        }
    }
    // Inside its own callback the timer's kill returns at once.
    self->StopPublishingWhenUnsubscribed();
}

void IntrospectorServer::OnEventSubscribedByPeer(const hx::StatBitArray& peers)
{
    IExternizable::OnEventSubscribedByPeer(peers);
    StartPublishing();
}

void IntrospectorServer::StartPublishing()
{
    // Released after the lock: a description that the tree does not take
    // (its name is taken) leaves the server, which takes the server's lock.
    std::vector<hx::smart_ptr::Ptr<SerializableObjectInfo>> made;
    // So are the records that describing the objects replaces.
    ReplacedRecordsScope replaced;
    bool arm = false;
    {
        WriteGuard guard(this);
        if (!mIsPublishing) {
            // The descriptions register themselves in this repository while
            // the copy is walked.
            const std::vector<std::pair<std::string, IExternizable*>> objects(begin(), end());
            const std::string ownType = GetTypeInfo()->GetCppName();
            for (const auto& [path, object] : objects) {
                if (!object || object->mParent || object->GetTypeInfo()->GetCppName() == ownType) {
                    continue;
                }
                IExternizableAndRpcServerContext scope(this, true);
                made.push_back(SerializableObjectInfo::Create(object));
                Mirror(mObjectRepository, object, made.back());
            }
            arm = mRefreshTimer == hx::LayerTimer::INVALID_HANDLE;
        }
        mIsPublishing = true;
    }
    if (arm) {
        RearmRefreshTimer(__PRETTY_FUNCTION__, 233);
    }
}

void IntrospectorServer::StopPublishingWhenUnsubscribed()
{
    SerializableObjectInfo::Children dropped;
    {
        WriteGuard guard(this);
        if (GetNumberSubscribers() != 0) {
            return;
        }
        // Dropped descriptions leave the repository: not mirrored any more.
        mIsPublishing = false;
        dropped = mObjectRepository.TakeAll();
        mDescribedObjects.clear();
    }
    // Released without the lock: a description leaving the server takes the
    // server's lock, which is taken before this one.
    dropped.clear();
    unsigned refresh;
    {
        WriteGuard guard(this);
        // A peer subscribing meanwhile started the publishing again, which
        // found this refresh armed and keeps it.
        if (mIsPublishing) {
            return;
        }
        refresh = std::exchange(mRefreshTimer, hx::LayerTimer::INVALID_HANDLE);
    }
    KillRefresh(refresh);
}

bool IntrospectorServer::IsPublishing() const
{
    hx::threading::ReaderLock guard(this);
    return mIsPublishing;
}

SerializableObjectInfo* IntrospectorServer::GetOwnerDescr(const IExternizable* object)
{
    if (!object) {
        return nullptr;
    }
    // Instance names repeat below different owners: the owner's description
    // is reached along its chain of ancestors from the top. Each link is
    // read under its object's lock: another thread may rename an ancestor.
    // An object found under the server's lock is whole: one going on
    // another thread leaves the server, then its tree, at its last release,
    // and that removal waits for the lock.
    std::vector<std::string> chain;
    const IExternizable* ancestor = nullptr;
    {
        hx::threading::ReaderLock guard(object);
        ancestor = object->mParent;
    }
    while (ancestor) {
        hx::threading::ReaderLock guard(ancestor);
        chain.push_back(ancestor->mInstanceName);
        ancestor = ancestor->mParent;
    }
    SerializableObjectInfo* owner = &mObjectRepository;
    for (auto name = chain.rbegin(); name != chain.rend(); ++name) {
        const auto it = owner->mChilds.find(*name);
        if (it == owner->mChilds.end() || !it->second) {
            return &mObjectRepository;
        }
        // The tree holds the description: the pointer outlives this call.
        owner = it->second.get();
    }
    return owner;
}

bool IntrospectorServer::AssignObject(IExternizable* object)
{
    // Declared before the guard: released after it, as in StartPublishing.
    hx::smart_ptr::Ptr<SerializableObjectInfo> description;
    ReplacedRecordsScope replaced;
    WriteGuard guard(this);
    if (!ObjectRepository::AssignObject(object)) {
        return false;
    }
    // Descriptions that this introspector makes register themselves here
    // too; they are not described in turn.
    const SerializationContext* context = SerializationContext::GetSerializationContext();
    if (mIsPublishing && object && object != this && context->HasObjectInParentContextStack(this) == -1) {
        if (SerializableObjectInfo* owner = GetOwnerDescr(object)) {
            IExternizableAndRpcServerContext scope(this, true);
            description = SerializableObjectInfo::Create(object);
            Mirror(*owner, object, description);
        }
    }
    return true;
}

bool IntrospectorServer::RenameObject(const std::string& oldPath, const std::string& newPath,
                                      const IExternizable* object)
{
    // A description that the rename replaces goes after the guard, as in
    // StartPublishing.
    hx::smart_ptr::Ptr<SerializableObjectInfo> replaced;
    WriteGuard guard(this);
    if (!ObjectRepository::RenameObject(oldPath, newPath, object)) {
        return false;
    }
    if (mIsPublishing) {
        // The tree is keyed by instance names, the repository by paths.
        const IExternizable* renamed = GetIExternizableInstance(newPath);
        if (SerializableObjectInfo* owner = GetOwnerDescr(renamed)) {
            const std::string oldName = InstanceNameOf(oldPath);
            const std::string newName = InstanceNameOf(newPath);
            if (DescribesAnother(*owner, oldName, renamed)) {
                return true;
            }
            if (DescribesAnother(*owner, newName, renamed)) {
                // The new name stays with the other object's description.
                replaced = owner->TakeInstance(oldName);
                mDescribedObjects.erase(replaced.get());
                return true;
            }
            if (const auto it = owner->mChilds.find(newName); it != owner->mChilds.end()) {
                replaced = it->second;
                mDescribedObjects.erase(replaced.get());
            }
            owner->RenameInstance(oldName, newName);
        }
    }
    return true;
}

void IntrospectorServer::Mirror(SerializableObjectInfo& owner, const IExternizable* object,
                                const hx::smart_ptr::Ptr<SerializableObjectInfo>& description)
{
    const std::string name = object->GetInstanceName();
    owner.AddInstance(name, description);
    const auto it = owner.mChilds.find(name);
    if (it != owner.mChilds.end() && it->second == description) {
        mDescribedObjects[description.get()] = object;
    }
}

hx::smart_ptr::Ptr<SerializableObjectInfo> IntrospectorServer::Unmirror(IExternizable* object,
                                                                   const std::string& path)
{
    SerializableObjectInfo* owner = GetOwnerDescr(object);
    if (!owner) {
        return {};
    }
    const std::string name = InstanceNameOf(path);
    if (DescribesAnother(*owner, name, object)) {
        return {};
    }
    hx::smart_ptr::Ptr<SerializableObjectInfo> removed = owner->TakeInstance(name);
    mDescribedObjects.erase(removed.get());
    return removed;
}

bool IntrospectorServer::DescribesAnother(const SerializableObjectInfo& owner, const std::string& name,
                                          const IExternizable* object) const
{
    const auto it = owner.mChilds.find(name);
    if (it == owner.mChilds.end()) {
        return false;
    }
    const auto described = mDescribedObjects.find(it->second.get());
    return described != mDescribedObjects.end() && described->second != object;
}

IExternizable* IntrospectorServer::RemoveObject(const std::string& path)
{
    // Declared before the guard: released after it.
    hx::smart_ptr::Ptr<SerializableObjectInfo> removed;
    WriteGuard guard(this);
    if (mIsPublishing) {
        auto it = find(path);
        if (it == end()) {
            return nullptr;
        }
        if (it->second) {
            removed = Unmirror(it->second, path);
        }
    }
    return ObjectRepository::RemoveObject(path);
}

IExternizable* IntrospectorServer::RemoveObject(IExternizable* object)
{
    hx::smart_ptr::Ptr<SerializableObjectInfo> removed;
    WriteGuard guard(this);
    if (mIsPublishing && object) {
        const std::string path = object->GetPath();
        auto it = find(path);
        if (it == end() || it->second != object) {
            return nullptr;
        }
        removed = Unmirror(object, path);
    }
    return ObjectRepository::RemoveObject(object);
}

bool IntrospectorServer::Equals(const ObjectRepository& other) const
{
    if (size() != other.size()) {
        return false;
    }
    const std::string ownType = GetTypeInfo()->GetCppName();
    for (auto mine = begin(), theirs = other.begin(); mine != end(); ++mine, ++theirs) {
        IExternizable* object = mine->second;
        if (!object || object->IsOwnedByType(ownType)) {
            continue;
        }
        if (!theirs->second || !object->ISerializable::Equals(*theirs->second)) {
            return false;
        }
    }
    return true;
}

}  // namespace sl::presentation
