#pragma once

#include <cstdint>
#include <string>

#include "rpc/IExternizable.h"
#include "configuration/MapPropertyStore.h"

namespace sl {

// A property store that is also a remotely visible object: its text and
// integer properties travel with the object, and each change is announced
// to the subscribers as an event. Pointer properties stay local, and so do
// names that outside callers may not read ("local:", "local_wr:"): neither
// the state nor the events carry them.
// Setters run on the caller's thread; the maps have no lock of their own
// (owners serialise their calls), the object's lock is held only while an
// event is written.
class ExternizableMapPropertyStore : public IExternizable, public hx::configuration::MapPropertyStore {
public:
    ExternizableMapPropertyStore() = default;
    ~ExternizableMapPropertyStore() override;

    static TypeInfo* GetTypeInfoLocation();
    static const TypeInfo* GetStaticTypeInfo();
    const TypeInfo* InitTypeInfo() const override;
    static IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycle,
                                       uint32_t subscribeRetry);

    // Stores and announces the value. Called by a peer, only names whose
    // access prefix lets outside callers write, and not "local_wr:" ones,
    // are taken, and none on an image; local callers write every name.
    void SetStringProperty(const std::string& name, const std::string& value);
    void SetIntProperty(const std::string& name, int value);
    // The announcements. On the image of a store they carry the change from
    // the bound original into the maps.
    void OnSetStringProperty(const std::string& name, const std::string& value);
    void OnSetIntProperty(const std::string& name, int value);

    // The store's facade: the access rule unless internal, then stored and
    // announced as the setters above.
    bool SetPropertyAsString(const std::string& name, const std::string& value, bool internal) override;
    bool SetPropertyAsInt(const std::string& name, int32_t value, bool internal) override;

    // A peer may write name: writable from outside, and not local only.
    static bool MayPeerWrite(const std::string& name);
};

}  // namespace sl
