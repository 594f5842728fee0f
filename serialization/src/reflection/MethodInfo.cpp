#include "reflection/MethodInfo.h"

#include "FullLog.h"
#include "reflection/SignatureInfo.h"
#include "reflection/TypeInfo.h"

namespace sl {

MethodInfo::MethodInfo(std::string name, int32_t attributes, const SignatureInfo* signature, const void* address,
                       size_t count)
    : mName(std::move(name)), mSignature(signature), mAddress(ToAddress(address, count)), mAttributes(attributes)
{
}

hx::ErrorID MethodInfo::InvokedWithoutObject() const
{
    hx::FullLog(hx::LogError) << HX_LOG_POS << "method " << mName << " invoked without an object";
    return hx::sl_WrongState;
}

const std::string& MethodInfo::GetComment() const
{
    static const std::string none;
    return none;
}

std::ostream& operator<<(std::ostream& os, const MethodInfo& method)
{
    const SignatureInfo* signature = method.mSignature;
    if (signature && signature->mIsStatic) {
        os << "static ";
    }
    if (signature && signature->mResultType) {
        os << signature->mResultType->GetCppName();
    }
    os << " " << method.mName << "( ";
    if (signature) {
        const char* separator = "";
        for (const TypeInfo* argument : signature->mArgumentTypes) {
            os << separator << (argument ? argument->GetCppName() : std::string());
            separator = ", ";
        }
    }
    return os << ");";
}

}  // namespace sl
