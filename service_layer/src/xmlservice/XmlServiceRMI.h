#pragma once

#include <cstdint>
#include <string>

#include "reflection/ClassVersion.h"
#include "reflection/Handle.h"
#include "replication/Serial.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "replication/SerialScatterGather.h"

namespace service_layer {

// The XML string channel between members: a serial domain whose one remote
// call, object 1, carries the sender's handle and the text as it is (no
// escaping or validation; the text is the application's). A high-priority
// channel travels at transport class 0, any other at 8.
//
// Call data: handle word 0, word 1, text length (4 bytes), the text.
//
// CreateObject makes nothing: a peer never creates the domain by class id.
// Threads: sends on any thread; HandleWriteXmlString runs under the domain
// lock on the domain's delivery thread.
class XmlServiceRMI : public sl::SerialDomain {
public:
    enum ServicePrio : int32_t {
        PRIO_LOW = 1,
        PRIO_HIGH = 2,
    };

    static constexpr const char* kClassName = "class XmlServiceRMI";
    static constexpr const char* kRevision = "$Revision: 1.3 $";
    static constexpr const char* kCompatibleRevision = "Revision: 1.0 $";
    static constexpr int32_t kHighPriorityClass = 0;
    static constexpr int32_t kLowPriorityClass = 8;

    using WriteXmlStringCall = SerialRemoteCall_2<XmlServiceRMI, varno::Handle, std::string>;

    XmlServiceRMI(DomainProperty property, ServicePrio prio);

    static sl::Serial* CreateObject(sl::SerialDomain*) { return nullptr; }
    static int32_t TransportClassOf(ServicePrio prio)
    {
        return prio == PRIO_HIGH ? kHighPriorityClass : kLowPriorityClass;
    }

    uint16_t GetClassId() const override { return XmlServiceRMI_fullId.mClassId; }
    const std::string& GetName() const override { return XmlServiceRMI_fullId.mName; }
    const sl::ClassVersion& GetClassVersion() const override { return objVersion; }

    void Serialize(sl::SerialScatterGather& package) const override;
    void Deserialize(sl::SerialScatterGather& package) override;

    virtual void HandleWriteXmlString(varno::Handle& sender, std::string& text) = 0;

    static const sl::Serial::FullId XmlServiceRMI_fullId;
    static const sl::ClassVersion objVersion;

    WriteXmlStringCall mWriteXmlString;
};

}  // namespace service_layer
