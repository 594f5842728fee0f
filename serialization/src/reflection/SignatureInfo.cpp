#include "reflection/SignatureInfo.h"

#include "FullLog.h"
#include "reflection/TypeInfo.h"

namespace sl {

namespace {

bool ArgumentsFit(const SignatureInfo& signature, size_t count)
{
    if (count == signature.mArgumentTypes.size()) {
        return true;
    }
    hx::FullLog(hx::LogError) << HX_LOG_POS << count << " arguments given to a signature of "
                              << signature.mArgumentTypes.size();
    return false;
}

}  // namespace

void SignatureInfo::SerializeArgs(Message& message, void* const* values, size_t count) const
{
    if (!ArgumentsFit(*this, count)) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (const TypeInfo* type = mArgumentTypes[i]; type && type->mSerialize) {
            type->mSerialize(message, values[i]);
        }
    }
}

void SignatureInfo::DeserializeArgs(Message& message, void* const* values, size_t count) const
{
    if (!ArgumentsFit(*this, count)) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (const TypeInfo* type = mArgumentTypes[i]; type && type->mDeserialize) {
            type->mDeserialize(values[i], message);
        }
    }
}

}  // namespace sl
