#include "RPC_Server.h"

#include "AdressLabel.h"
#include "IExternizable.h"
#include "SerializationContext.h"

namespace sl {

IExternizable* GetObjectPtr(const std::string& path)
{
    const hx::smart_ptr::Ptr<RPC_Server> server = SerializationContext::GetCurrentRPC_Server();
    if (!server) {
        return nullptr;
    }
    const std::vector<const IExternizable*>& objects = SerializationContext::GetSerializationContext()->mCurrentObjects;
    if (objects.empty() || !objects.back()) {
        return server->GetIExternizableInstance(path);
    }
    const IExternizable* current = objects.back();
    std::string location;
    {
        hx::threading::ReaderLock guard(current);
        location = current->mLocation;
    }
    return server->GetIExternizableInstance(AdressLabel::MergePath(location, path));
}

}  // namespace sl
