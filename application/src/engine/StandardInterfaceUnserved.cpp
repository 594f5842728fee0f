// The facade operations that this build of the component does not serve:
// each answers vuror_NotImplemented and changes nothing.
#include "StandardInterface.h"

namespace varno {

hx::ErrorID VarnoComponent::BlockServices_CreateDataBlock(Handle, Handle, const MemoryBlock&, const BlockInformation&,
                                                          Handle&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_CreateDirectoryBlock(Handle, Handle, const BlockInformation&, Handle&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_CreateLinkBlock(Handle, Handle, Handle, const BlockInformation&, Handle&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_DeleteBlock(Handle, Handle)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_DeleteBlockBatch(Handle, const std::vector<Handle>&, Handle&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_QueryBlockBatchInfo(Handle, const std::vector<Handle>&, Handle&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_QueryBlockBatchData(Handle, const std::vector<Handle>&, Handle&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_ChangeDataBlockData(Handle, Handle, const MemoryBlock&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_MoveBlock(Handle, Handle, Handle)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_MoveBlockBatch(Handle, const std::vector<Handle>&, Handle, Handle&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_DuplicateBlock(Handle, Handle, Handle, Handle&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_DuplicateBlockBatch(Handle, const std::vector<Handle>&, Handle, Handle&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_LockBlock(Handle, Handle)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_LockBlockBatch(Handle, const std::vector<Handle>&, Handle&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_UnlockBlock(Handle, Handle)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::BlockServices_UnlockBlockBatch(Handle, const std::vector<Handle>&, Handle&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID VarnoComponent::ApplicationManagement_SetWindowReplacement(Handle, const std::string&)
{
    return hx::vuror_NotImplemented;
}

}  // namespace varno
