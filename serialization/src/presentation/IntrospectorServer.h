#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "rpc/IExternizable.h"
#include "rpc/ObjectRepository.h"
#include "presentation/IntrospectorRMI.h"

namespace sl::presentation {

// The serving side of the introspector and, at the same time, the object
// repository of an RPC server: one object and one lock (the shared virtual
// reader/writer base) for the repository, the description tree and the
// fields below. While it publishes, every assignment, rename and removal of
// a server object is mirrored into the tree.
// Threads: the repository operations run on the threads that change the
// server's objects, the refresh on the layer-timer thread; all take the
// write lock. The refresh timer is killed outside that lock, since the
// refresh waits for it.
//
// Peers becoming subscribers start the publishing before the introspector's
// state is written for them. When the last one has gone, the next refresh
// stops it: a channel shuts down under the object's lock, and stopping waits
// for the refresh, which takes that lock.
class IntrospectorServer : public IntrospectorRMI, public ObjectRepository {
public:
    IntrospectorServer();
    ~IntrospectorServer() override;

    using IExternizable::OnEventSubscribedByPeer;
    void OnEventSubscribedByPeer(const hx::StatBitArray& peers) override;

    // Stores the period; a change re-arms the refresh. Ignored when a peer
    // sends it: peers ask with the request.
    void OnSetUpdatePeriodEvent(unsigned int period) override;
    // The layer-timer callback: refreshes the tree.
    static void PeriodicRefreshProperties(void* introspector, const uint64_t& now);

    // The first call builds the tree of every top-level object (but the
    // introspector) and arms the refresh; later calls change nothing.
    void StartPublishing();
    // Without subscribers left: the refresh stops, the tree empties and
    // changes are no longer mirrored.
    void StopPublishingWhenUnsubscribed();
    bool IsPublishing() const;

    // The description under which object's description belongs: the root
    // for an object without owner or whose owner is not described; null for
    // no object. Call under the write lock.
    SerializableObjectInfo* GetOwnerDescr(const IExternizable* object);

    bool AssignObject(IExternizable* object) override;
    bool RenameObject(const std::string& oldPath, const std::string& newPath, const IExternizable* object) override;
    IExternizable* RemoveObject(const std::string& path) override;
    IExternizable* RemoveObject(IExternizable* object) override;
    // Compares the objects position by position, not counting the
    // introspector and its descriptions.
    bool Equals(const ObjectRepository& other) const override;

private:
    // Replaces the armed refresh timer by one for the current period; named
    // after the caller and line.
    void RearmRefreshTimer(const char* caller, int line);
    // Takes the timer id away under the lock and kills it without.
    void KillRefreshTimer();
    // Removes the description of object (which the repository holds under
    // path) from its owner's. Under the write lock, while publishing.
    // Returns the removed description: a description leaving its server
    // takes the server's lock, so the caller releases it after its own.
    hx::smart_ptr::Ptr<SerializableObjectInfo> Unmirror(IExternizable* object, const std::string& path);
    // Whether the entry under name below owner is the description of an
    // object other than object.
    bool DescribesAnother(const SerializableObjectInfo& owner, const std::string& name,
                          const IExternizable* object) const;
    // Adds object's description below owner; notes whose it is when the
    // tree takes it (its instance name is not taken there).
    void Mirror(SerializableObjectInfo& owner, const IExternizable* object,
                const hx::smart_ptr::Ptr<SerializableObjectInfo>& description);

    unsigned mRefreshTimer;
    bool mIsPublishing = false;
    // The object each description added by Mirror stands for: instance
    // names repeat across locations, so a name alone does not tell whose
    // description the tree holds.
    std::map<const SerializableObjectInfo*, const IExternizable*> mDescribedObjects;
};

}  // namespace sl::presentation
