#include "BlockTransferRMI.h"

#include <array>

#include "FullLog.h"

namespace service_layer {

using sl::SerialScatterGather;

void BlockTransferRMI::BlockProperties::SerializeFields(SerialScatterGather& package) const
{
    package << m_size << m_blockHandle << m_parentHandle << m_ownerHandle << m_kind << m_extra;
}

void BlockTransferRMI::BlockProperties::DeserializeFields(SerialScatterGather& package)
{
    package >> m_size >> m_blockHandle >> m_parentHandle >> m_ownerHandle >> m_kind;
    // A received record's byte list holds what this package brought.
    m_extra.clear();
    package >> m_extra;
}

void BlockTransferRMI::BlockProperties::Serialize(SerialScatterGather& package) const
{
    SerializeFields(package);
}

void BlockTransferRMI::BlockProperties::Deserialize(SerialScatterGather& package)
{
    // Every offer is a record of a domain's own type; the process-wide
    // factory's bare record is no offer a peer may make.
    if (GetClassId() == g_id.mClassId) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "link record of the bare class 0x" << std::hex << g_id.mClassId
                                  << std::dec << " on port " << package.mClassId << " refused";
        package.SetError(hx::sl_DataContentError);
        return;
    }
    DeserializeFields(package);
}

void BlockTransferRMI::BlockProperties::CopyFieldsTo(BlockProperties& copy) const
{
    copy.m_size = m_size;
    copy.m_blockHandle = m_blockHandle;
    copy.m_ownerHandle = m_ownerHandle;
    copy.m_parentHandle = m_parentHandle;
    copy.m_kind = m_kind;
    copy.mTransportProperties = mTransportProperties;
}

hx::smart_ptr::Ptr<BlockTransferRMI::BlockProperties> BlockTransferRMI::BlockProperties::Clone(
    sl::SerialDomain* domain) const
{
    hx::smart_ptr::Ptr<BlockProperties> copy(new BlockProperties(domain));
    CopyFieldsTo(*copy);
    return copy;
}

BlockTransferRMI::BlockTransferRMI(hx::VarnoHandleManager& manager, sl::SerialDomain::DomainProperty property,
                                   const hx::smart_ptr::Ptr<sl::TransportProperties>& transport)
    : SerialDomain(property, transport, kNoRateLimit),
      m_addLink(this, &BlockTransferRMI::HandleAddLink),
      m_addLinks(this, &BlockTransferRMI::HandleAddLinks),
      m_removeLink(this, &BlockTransferRMI::HandleRemoveLink),
      m_removeLinks(this, &BlockTransferRMI::HandleRemoveLinks),
      m_removeAllLinks(this, &BlockTransferRMI::HandleRemoveAllLinks),
      m_writeBlock(this, &BlockTransferRMI::HandleWriteBlock),
      m_readBlock(this, &BlockTransferRMI::HandleReadBlock),
      m_cancelReadBlock(this, &BlockTransferRMI::HandleCancelReadBlock),
      m_blockTransport(new sl::TransportProperties(kBlockTransportClass)),
      m_handleManager(manager)
{
}

std::array<sl::Serial*, 8> BlockTransferRMI::CallObjects()
{
    return {&m_addLink,  &m_addLinks,   &m_removeLink, &m_removeLinks, &m_removeAllLinks,
            &m_writeBlock, &m_readBlock, &m_cancelReadBlock};
}

void BlockTransferRMI::Serialize(SerialScatterGather& package) const
{
    for (sl::Serial* call : const_cast<BlockTransferRMI*>(this)->CallObjects()) {
        package.mDomain->SerializeStaticObject(*call, package);
    }
}

void BlockTransferRMI::Deserialize(SerialScatterGather& package)
{
    for (sl::Serial* call : CallObjects()) {
        if (!package.mDomain->DeserializeStaticObject(*call, package)) {
            return;
        }
    }
}

}  // namespace service_layer
