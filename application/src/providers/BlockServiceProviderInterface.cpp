#include "BlockServiceProviderInterface.h"

namespace al {

hx::ErrorID BlockServiceProviderInterface::MountFileBlock(const std::string&, const std::string&,
                                                          const varno::Handle&, varno::Handle&,
                                                          hx::smart_ptr::Ptr<hx::UserToken>)
{
    return hx::vuror_WrongServiceType;
}

hx::ErrorID BlockServiceProviderInterface::MountDirectoryBlock(const std::string&, const std::string&,
                                                               const varno::Handle&, varno::Handle&,
                                                               hx::smart_ptr::Ptr<hx::UserToken>)
{
    return hx::vuror_WrongServiceType;
}

hx::ErrorID BlockServiceProviderInterface::MountClipboardBlock(varno::Handle&)
{
    return hx::vuror_WrongServiceType;
}

void BlockServiceProviderInterface::CollectBlocks(std::vector<varno::Handle>& blocks,
                                                  const hx::smart_ptr::Ptr<HandleList>& local,
                                                  const hx::smart_ptr::Ptr<HandleList>& remote)
{
    blocks.clear();
    for (const hx::smart_ptr::Ptr<HandleList>& list : {local, remote}) {
        if (list) {
            blocks.insert(blocks.end(), list->begin(), list->end());
        }
    }
}

void BlockServiceProviderInterface::RaiseLocal(varno::Handle subject, varno::EventId event)
{
    mSingleHandleEvent(subject, event, hx::NoError);
}

void BlockServiceProviderInterface::RaiseRemote(varno::Handle block, varno::EventId event)
{
    mSingleHandleEvent(block, event, hx::NoError);
    mDoubleHandleEvent(mConnectionHandle, mConnectionHandle, block, event, hx::NoError, false);
}

void BlockServiceProviderInterface::RaiseDownloadEnded(varno::Handle block, hx::ErrorID clientError)
{
    const hx::ErrorID error = DownloadResultOf(clientError);
    mSingleHandleEvent(block, varno::events::kDownloadEnded, error);
    mMemoryBlockEvent(block, varno::Handle(), varno::MemoryBlock(), varno::events::kDownloadEnded, error, false);
}

hx::ErrorID BlockServiceProviderInterface::RefusedDownload(varno::Handle block, hx::ErrorID clientError)
{
    if (clientError != hx::NoError) {
        RaiseDownloadEnded(block, clientError);
    }
    return clientError;
}

void BlockServiceProviderInterface::ParticipantLeft(varno::Handle) {}

hx::ErrorID BlockServiceProviderWithoutProperties::SetPropertyAsString(const std::string&, const std::string&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID BlockServiceProviderWithoutProperties::GetPropertyAsString(const std::string&, std::string&) const
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID BlockServiceProviderWithoutProperties::SetPropertyAsInt(const std::string&, int)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID BlockServiceProviderWithoutProperties::GetPropertyAsInt(const std::string&, int&) const
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID BlockServiceProviderWithoutProperties::StartSending()
{
    return hx::NoError;
}

hx::ErrorID BlockServiceProviderWithoutProperties::StopSending()
{
    return hx::NoError;
}

hx::ErrorID BlockServiceProviderWithoutProperties::StartReceiving()
{
    return hx::NoError;
}

hx::ErrorID BlockServiceProviderWithoutProperties::StopReceiving()
{
    return hx::NoError;
}

}  // namespace al
