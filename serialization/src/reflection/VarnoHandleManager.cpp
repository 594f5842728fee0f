#include "reflection/VarnoHandleManager.h"

namespace hx {

uint32_t VarnoHandleManager::GetId() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mId;
}

void VarnoHandleManager::SetId(uint32_t id)
{
    std::lock_guard<std::mutex> guard(mLock);
    mId = id;
}

varno::Handle VarnoHandleManager::GetOwnHandle() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mOwnHandle;
}

void VarnoHandleManager::SetOwnHandle(const varno::Handle& own)
{
    std::lock_guard<std::mutex> guard(mLock);
    mOwnHandle = own;
    mId = own.mWord1 & kLow24;
}

uint32_t VarnoHandleManager::Word0(uint32_t kind) const
{
    std::lock_guard<std::mutex> guard(mLock);
    return (kind << 24) + (mId & kLow24);
}

varno::Handle VarnoHandleManager::NewHandle(uint32_t kind)
{
    const uint32_t word0 = Word0(kind);
    return varno::Handle(word0, TakeCount() & kLow24);
}

varno::Handle VarnoHandleManager::NewServicePointHandle(uint8_t serviceType)
{
    const uint32_t word0 = Word0(kServicePoint);
    return varno::Handle(word0, (TakeCount() & kLow24) + (uint32_t{serviceType} << 24));
}

}  // namespace hx
