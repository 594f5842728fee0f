#pragma once

#include <string>

#include "IExternizable.h"
#include "ObjectRepository.h"

namespace sl::presentation {

// The serving side of the introspector and, at the same time, the object
// repository of an RPC server: one object and one lock (the shared virtual
// reader/writer base) for both.
class IntrospectorServer : public IExternizable, public ObjectRepository {
public:
    IntrospectorServer();
    ~IntrospectorServer() override;

    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static const TypeInfo* GetStaticTypeInfo();
};

}  // namespace sl::presentation
