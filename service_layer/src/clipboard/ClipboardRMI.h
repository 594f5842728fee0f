#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <string>

#include "filetransfer/BlockTransferRMI.h"
#include "SmartPtr.h"
#include "reflection/ClassVersion.h"
#include "reflection/VarnoHandleManager.h"
#include "replication/BindSerial.h"
#include "replication/Serial.h"
#include "replication/SerialScatterGather.h"

namespace service_layer {

// The clipboard's block-transfer domain: "class ClipboardRMI", transport
// class 7, and ClipboardFormatList as the record its offers carry. A peer
// cannot create the domain by class id.
class ClipboardRMI : public BlockTransferRMI {
public:
    static constexpr const char* kClassName = "class ClipboardRMI";
    static constexpr int32_t kTransportClass = 7;
    // The format count travels in one byte.
    static constexpr size_t kMaxFormats = 255;

    // One format of a content: its number, its name where the number alone
    // does not identify it, and its byte count in the uncompressed content.
    struct ClipboardContent {
        int32_t id = 0;
        std::string name;
        int32_t size = 0;
    };

    // One clipboard content: its formats in content order, whose data lie
    // back to back in the content, the time the record was made and the
    // size of the content compressed once into one zlib stream, whose
    // slices are the segments.
    class ClipboardFormatList : public sl::BindSerial<ClipboardFormatList, BlockProperties> {
    public:
        static constexpr sl::BindSerialNames kSerialNames = {"class \"BlockTransferRMI::BlockProperties\"",
                                                             "ClipboardRMI::ClipboardFormatList",
                                                             "$Revision: 1.8 $", "$Revision: 1.8 $"};
        static constexpr const char* kVersionName = "class \"ClipboardRMI::ClipboardFormatList\"";

        // Created now, with no formats and nothing compressed.
        explicit ClipboardFormatList(sl::SerialDomain* domain);

        // The link record's fields, then the format count (one byte), each
        // format's id, name and size, creation time and compressed size. A
        // list of more formats than one byte counts cannot be written.
        void Serialize(sl::SerialScatterGather& package) const override;
        void Deserialize(sl::SerialScatterGather& package) override;
        hx::smart_ptr::Ptr<BlockProperties> Clone(sl::SerialDomain* domain) const override;
        int GetNumberSegments() const override { return static_cast<int>(SegmentsOf(static_cast<uint32_t>(m_compressedSize))); }

        // The sum of the format sizes.
        int32_t GetContentSize() const;

        std::list<ClipboardContent> m_formats;
        int32_t m_creationTime;
        int32_t m_compressedSize = 0;
    };

    explicit ClipboardRMI(hx::VarnoHandleManager& manager);

    static sl::Serial* CreateObject(sl::SerialDomain*) { return nullptr; }

    uint16_t GetClassId() const override { return ClipboardRMI_fullId.mClassId; }
    const std::string& GetName() const override { return ClipboardRMI_fullId.mName; }
    const sl::ClassVersion& GetClassVersion() const override { return objVersion; }

    static const sl::Serial::FullId ClipboardRMI_fullId;
    static const sl::ClassVersion objVersion;
};

// "clip: compressed size: 7, uncompressed size: 15, cr.time: 1000, no
// formats: 2", without a line end.
std::ostream& operator<<(std::ostream& os, const ClipboardRMI::ClipboardFormatList& record);

}  // namespace service_layer
