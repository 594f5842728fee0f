#pragma once

#include <string>

#include "IExternizable.h"

namespace sl {

// The built-in object of every RPC server, registered under
// BiosSingletonInstanceName in each of them.
class RPCServerBios : public IExternizable {
public:
    static const std::string BiosSingletonInstanceName;

    RPCServerBios();
    ~RPCServerBios() override;

    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static const TypeInfo* GetStaticTypeInfo();
    static IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, uint32_t lifeCycleValue,
                                       uint32_t subscribeRetry);
};

}  // namespace sl
