#include "ClipboardRMI.h"

#include <ctime>

#include "ErrorID.h"
#include "FullLog.h"

namespace service_layer {

using sl::SerialScatterGather;

const sl::Serial::FullId ClipboardRMI::ClipboardRMI_fullId =
    sl::Serial::ReportClass(kClassName, &ClipboardRMI::CreateObject, true);
const sl::ClassVersion ClipboardRMI::objVersion(sl::ClassVersion::SERIAL_CLASS, kClassName, "$Revision: 1.8 $",
                                                "Revision: 1.0 $");

ClipboardRMI::ClipboardRMI(hx::VarnoHandleManager& manager)
    : BlockTransferRMI(manager, DomainProperty{0}, new sl::TransportProperties(kTransportClass))
{
    mClassCreators[ClipboardFormatList::g_id.mClassId] = &ClipboardFormatList::CreateObject;
}

ClipboardRMI::ClipboardFormatList::ClipboardFormatList(sl::SerialDomain* domain)
    : BindSerial(domain), m_creationTime(static_cast<int32_t>(std::time(nullptr)))
{
}

int32_t ClipboardRMI::ClipboardFormatList::GetContentSize() const
{
    uint32_t sum = 0;
    for (const ClipboardContent& format : m_formats) {
        sum += static_cast<uint32_t>(format.size);
    }
    return static_cast<int32_t>(sum);
}

void ClipboardRMI::ClipboardFormatList::Serialize(SerialScatterGather& package) const
{
    if (m_formats.size() > kMaxFormats) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "clipboard record of " << m_formats.size()
                                  << " formats cannot be written";
        package.SetError(hx::hx_WrongParameter);
        return;
    }
    SerializeFields(package);
    package << static_cast<uint8_t>(m_formats.size());
    for (const ClipboardContent& format : m_formats) {
        package << format.id << format.name << format.size;
    }
    package << m_creationTime << m_compressedSize;
}

void ClipboardRMI::ClipboardFormatList::Deserialize(SerialScatterGather& package)
{
    DeserializeFields(package);
    uint8_t count = 0;
    package >> count;
    std::list<ClipboardContent> formats(count);
    for (ClipboardContent& format : formats) {
        package >> format.id >> format.name >> format.size;
    }
    int32_t creationTime = 0;
    int32_t compressedSize = 0;
    package >> creationTime >> compressedSize;
    if (package.mError != hx::NoError) {
        return;
    }
    m_formats.swap(formats);
    m_creationTime = creationTime;
    m_compressedSize = compressedSize;
}

hx::smart_ptr::Ptr<BlockTransferRMI::BlockProperties> ClipboardRMI::ClipboardFormatList::Clone(
    sl::SerialDomain* domain) const
{
    hx::smart_ptr::Ptr<ClipboardFormatList> copy(new ClipboardFormatList(domain));
    CopyFieldsTo(*copy);
    copy->m_formats = m_formats;
    copy->m_creationTime = m_creationTime;
    copy->m_compressedSize = m_compressedSize;
    return copy;
}

std::ostream& operator<<(std::ostream& os, const ClipboardRMI::ClipboardFormatList& record)
{
    return os << "clip: compressed size: " << record.m_compressedSize
              << ", uncompressed size: " << record.GetContentSize() << ", cr.time: " << record.m_creationTime
              << ", no formats: " << record.m_formats.size();
}

}  // namespace service_layer
