#pragma once

// A serial domain with no state of its own, for tests that need a domain's
// lock and property store.

#include <cstdint>
#include <string>

#include "replication/SerialDomain.h"

namespace service_layer::test {

class BareDomain : public sl::SerialDomain {
public:
    BareDomain() : SerialDomain(DomainProperty{}, kNoRateLimit) {}
    uint16_t GetClassId() const override { return 0x0B29; }
    const std::string& GetName() const override
    {
        static const std::string name = "class BareDomain";
        return name;
    }
    void Serialize(sl::SerialScatterGather&) const override {}
    void Deserialize(sl::SerialScatterGather&) override {}
};

}  // namespace service_layer::test
