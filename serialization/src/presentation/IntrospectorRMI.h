#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "rpc/IExternizable.h"
#include "presentation/SerializableObjectInfo.h"

namespace sl::presentation {

// The remote interface of the introspector: the tree of descriptions of a
// server's objects and the period of its refresh. Made on its own it only
// holds a tree and a period; the server side publishes them.
// Threads: the request runs on the caller's thread; the object's lock
// guards mUpdatePeriod and, in the server, the tree.
class IntrospectorRMI : public IExternizable {
public:
    static const std::string IntrospectorSingletonInstanceName;  // "IntrospectorRMI"
    // The period in 100 ms steps that a new introspector refreshes with.
    static constexpr unsigned int kDefaultUpdatePeriod = 10;

    // Named and registered as "IntrospectorRMI".
    IntrospectorRMI();
    // Empties the tree first.
    ~IntrospectorRMI() override;

    static TypeInfo* GetTypeInfoLocation();
    static const TypeInfo* GetStaticTypeInfo();
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                       uint32_t subscribeRetry);

    // Runs the event locally with the period (0 counts as 1), then tells
    // the subscribers.
    virtual void SetUpdatePeriodRequest(unsigned int period);
    // Stores the period.
    virtual void OnSetUpdatePeriodEvent(unsigned int period);

    SerializableObjectInfo mObjectRepository;
    unsigned int mUpdatePeriod = kDefaultUpdatePeriod;
};

// Writes nothing.
std::ostream& operator<<(std::ostream& os, const IntrospectorRMI& introspector);

}  // namespace sl::presentation
