#include "FileTransferRMI.h"

#include "ErrorID.h"

namespace service_layer {

using sl::SerialScatterGather;

const sl::Serial::FullId FileTransferRMI::FileTransferRMI_fullId =
    sl::Serial::ReportClass(kClassName, &FileTransferRMI::CreateObject, true);
const sl::ClassVersion FileTransferRMI::objVersion(sl::ClassVersion::SERIAL_CLASS, kClassName, "$Revision: 1.10 $",
                                                   "Revision: 1.0 $");

FileTransferRMI::FileTransferRMI(hx::VarnoHandleManager& manager)
    : BlockTransferRMI(manager, DomainProperty{0}, new sl::TransportProperties(kTransportClass))
{
    mClassCreators[NetFileInfo::g_id.mClassId] = &NetFileInfo::CreateObject;
}

FileTransferRMI::NetFileInfo::NetFileInfo(const NetFileInfo& other)
    : hx::smart_ptr::Obj(), BindSerial(other.mDomain), m_name(other.m_name), m_path(other.m_path)
{
    other.CopyFieldsTo(*this);
}

void FileTransferRMI::NetFileInfo::Serialize(SerialScatterGather& package) const
{
    SerializeFields(package);
    package << m_name;
    m_path.Serialize(package);
}

void FileTransferRMI::NetFileInfo::Deserialize(SerialScatterGather& package)
{
    DeserializeFields(package);
    std::string name;
    package >> name;
    if (package.mError != hx::NoError) {
        return;
    }
    hx::io::Path path;
    // The path's reader logs what it refuses.
    if (path.Deserialize(package) != hx::NoError) {
        package.SetError(hx::sl_DataContentError);
        return;
    }
    m_name.swap(name);
    m_path = path;
}

hx::smart_ptr::Ptr<BlockTransferRMI::BlockProperties> FileTransferRMI::NetFileInfo::Clone(
    sl::SerialDomain* domain) const
{
    hx::smart_ptr::Ptr<NetFileInfo> copy(new NetFileInfo(domain));
    CopyFieldsTo(*copy);
    copy->m_name = m_name;
    copy->m_path = m_path;
    return copy;
}

}  // namespace service_layer
