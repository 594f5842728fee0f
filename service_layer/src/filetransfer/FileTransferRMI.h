#pragma once

#include <cstdint>
#include <string>

#include "BlockTransferRMI.h"
#include "SmartPtr.h"
#include "io/Path.h"
#include "reflection/ClassVersion.h"
#include "reflection/VarnoHandleManager.h"
#include "replication/BindSerial.h"
#include "replication/Serial.h"
#include "replication/SerialScatterGather.h"

namespace service_layer {

// The file-transfer block domain: "class FileTransferRMI", transport class
// 8, and NetFileInfo as the record its offers carry. A peer cannot create
// the domain by class id.
class FileTransferRMI : public BlockTransferRMI {
public:
    static constexpr const char* kClassName = "class FileTransferRMI";
    static constexpr int32_t kTransportClass = 8;
    // m_kind values.
    static constexpr int32_t kFile = 1;
    static constexpr int32_t kDirectory = 2;

    // One offered file (its size in bytes) or directory (8 bytes per entry,
    // the entries' block handles), with its name and the directory path it
    // goes under. The path is kept as the peer sent it: whoever places the
    // item confines it to the directory the user chose.
    class NetFileInfo : public sl::BindSerial<NetFileInfo, BlockProperties> {
    public:
        static constexpr sl::BindSerialNames kSerialNames = {"class \"BlockTransferRMI::BlockProperties\"",
                                                             "FileTransferRMI::NetFileInfo", "$Revision: 1.10 $",
                                                             "$Revision: 1.10 $"};
        static constexpr const char* kVersionName = "class \"FileTransferRMI::NetFileInfo\"";

        explicit NetFileInfo(sl::SerialDomain* domain) : BindSerial(domain) {}
        // A new record in other's domain with its fields, no id, no byte list.
        NetFileInfo(const NetFileInfo& other);

        // The link record's fields, the name, then the path's wire form.
        void Serialize(sl::SerialScatterGather& package) const override;
        void Deserialize(sl::SerialScatterGather& package) override;
        hx::smart_ptr::Ptr<BlockProperties> Clone(sl::SerialDomain* domain) const override;
        // Of the 64-bit size; the low 32 bits.
        int GetNumberSegments() const override { return static_cast<int>(SegmentsOf(m_size)); }

        std::string m_name;
        hx::io::Path m_path;
    };

    explicit FileTransferRMI(hx::VarnoHandleManager& manager);

    static sl::Serial* CreateObject(sl::SerialDomain*) { return nullptr; }

    uint16_t GetClassId() const override { return FileTransferRMI_fullId.mClassId; }
    const std::string& GetName() const override { return FileTransferRMI_fullId.mName; }
    const sl::ClassVersion& GetClassVersion() const override { return objVersion; }

    static const sl::Serial::FullId FileTransferRMI_fullId;
    static const sl::ClassVersion objVersion;
};

}  // namespace service_layer
