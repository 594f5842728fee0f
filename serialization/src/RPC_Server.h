#pragma once

#include <cstdint>
#include <map>
#include "Lockable.h"
#include <string>

#include "QoSBindings.h"
#include "SmartPtr.h"

namespace sl {

class IExternizable;
class NameResolution;
class ObjectRepository;
class RPCServerBios;
class TypeRepository;
namespace presentation {
class IntrospectorServer;
}

// The endpoint through which remotely visible objects are reached by XML
// call messages. One server holds the objects of one node in the object
// repository of its introspector, and owns three objects of its own: the
// built-in object, the name resolution and the introspector.
// Made with Create and ended with Destroy (the server holds a reference to
// itself until then). Any thread; the repository has its own reader/writer
// lock, the network address is read under the name resolution's lock.
class RPC_Server : public hx::smart_ptr::Obj {
public:
    static constexpr uint32_t TIMER_EVENT_PERIOD_MS = 48;
    static constexpr uint32_t PING_PERIOD_MS = 2500;
    static constexpr uint32_t MAX_TIME_WITHIN_RPC_QS = 10000;

    // name is the node's name: its network address is name followed by "/"
    // until the name resolution gives it another.
    RPC_Server(const std::string& name, bool rootNode, bool sendPing);
    RPC_Server(const std::string& name, hx::smart_ptr::Ptr<TypeRepository>& typeRepository, bool rootNode,
               bool sendPing);
    ~RPC_Server() override;
    RPC_Server(const RPC_Server&) = delete;
    RPC_Server& operator=(const RPC_Server&) = delete;

    static RPC_Server* Create(const std::string& name, bool rootNode, bool sendPing);
    static RPC_Server* Create(const std::string& name, hx::smart_ptr::Ptr<TypeRepository>& typeRepository,
                              bool rootNode, bool sendPing);
    // Shuts the server down, drops its reference to itself and nulls the
    // caller's pointer; a null pointer does nothing.
    static void Destroy(RPC_Server*& server);
    // Removes and tells every registered object, then deletes the built-in
    // objects. Safe to call more than once.
    void ShutDown();

    // Publishes the object under its path and tells it; a taken path leaves
    // everything unchanged.
    void AssignObject(IExternizable* object);
    // Removes the object (only when its path holds this object) and tells it.
    bool RemoveObject(IExternizable* object);
    bool RemoveObject(const std::string& name);
    // Moves a registration; false when the old path does not hold the object
    // or the new path is taken.
    bool RenameObject(const std::string& oldName, const std::string& newName, const IExternizable* object);

    // Null once shut down.
    ObjectRepository* GetObjectRepository();
    const ObjectRepository* GetObjectRepository() const;
    presentation::IntrospectorServer* GetIntrospector() { return mIntrospector; }
    RPCServerBios* GetBios() { return mBios; }
    NameResolution* GetNameResolution() { return mNameResolution; }
    const hx::smart_ptr::Ptr<TypeRepository>& GetTypeRepository() const { return mTypeRepository; }

    // A process-wide unique object name: prefix, the process id and a
    // per-prefix counter, both in hexadecimal ("s1f4_a").
    static std::string GetNewObjName(const char* prefix);

    // The network address of the server's own node, ending with "/", which
    // the paths of events and responses carry in front.
    std::string GetNetworkAddress() const;
    // The object registered under exactly this path, or null; read under
    // the repository's read lock.
    IExternizable* GetIExternizableInstance(const std::string& path) const;

    // Compares the two repositories' objects.
    bool Equals(const RPC_Server& other) const;

private:
    void Construct(const std::string& name, bool rootNode);

    presentation::IntrospectorServer* mIntrospector = nullptr;
    hx::smart_ptr::Ptr<TypeRepository> mTypeRepository;
    RPCServerBios* mBios = nullptr;
    NameResolution* mNameResolution = nullptr;
    bool mSendPing = false;
    // Guards the built-in objects' pointers against a concurrent ShutDown.
    hx::threading::Lockable mLock;
    hx::smart_ptr::Ptr<RPC_Server> mSelf;
};

// The object registered under path at the calling thread's current server,
// the path taken relative to the location of the object in process on the
// thread; null without a current server or such an object.
IExternizable* GetObjectPtr(const std::string& path);

}  // namespace sl
