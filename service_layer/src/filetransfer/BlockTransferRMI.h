#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>

#include "ErrorID.h"
#include "SmartPtr.h"
#include "mem/MemoryAtomList.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "replication/BindSerial.h"
#include "replication/Serial.h"
#include "replication/SerialArgument.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "replication/SerialScatterGather.h"
#include "replication/SerializableList.h"
#include "replication/TransportProperties.h"

namespace service_layer {

// The pull protocol that clipboard sharing and file transfer share: the
// owner of a content announces it with a link record, a requester asks for
// it one segment of 131072 bytes at a time and the owner answers each
// request with that segment or an error. Eight remote calls, objects 1 to 8
// of the domain, each bound to a handler that the clients implement; every
// call goes to all sinks of the domain. Arguments are little-endian, a
// handle word 0 then word 1.
//
// The domain classes on it give it its name, version and transport class
// and enter their record type in the domain's own class creators.
// Handlers run under the domain lock on the domain's delivery thread.
class BlockTransferRMI : public sl::SerialDomain {
public:
    static constexpr uint32_t kSegmentShift = 17;
    static constexpr uint32_t kSegmentSize = 1u << kSegmentShift;
    // The transport class of m_blockTransport.
    static constexpr int32_t kBlockTransportClass = 7;

    // The link record every offer carries. A received record starts with
    // its handles unset and takes the rest from the wire. The base class is
    // never sent: a peer's record of this class is refused.
    class BlockProperties : public sl::BindSerial<BlockProperties, sl::Serial, true, false> {
    public:
        static constexpr sl::BindSerialNames kSerialNames = {
            "class \"sl::Serial\"", "service_layer::BlockTransferRMI::BlockProperties", "$Revision: 1.14 $",
            "$Revision: 1.14 $"};
        static constexpr const char* kVersionName = "class \"service_layer::BlockTransferRMI::BlockProperties\"";

        explicit BlockProperties(sl::SerialDomain* domain) : BindSerial(domain) {}

        // Size, block, parent and owner handle, kind, the byte list.
        void Serialize(sl::SerialScatterGather& package) const override;
        void Deserialize(sl::SerialScatterGather& package) override;

        // A new record of the same type in domain, without id or byte list.
        virtual hx::smart_ptr::Ptr<BlockProperties> Clone(sl::SerialDomain* domain) const;
        virtual int GetNumberSegments() const { return 0; }

        // Records by block handle, word 0 then word 1, both unsigned.
        struct SmallestBlockHandle {
            template <class A, class B>
            bool operator()(const hx::smart_ptr::Ptr<A>& a, const hx::smart_ptr::Ptr<B>& b) const
            {
                return a->m_blockHandle < b->m_blockHandle;
            }
        };

        uint64_t m_size = 0;
        varno::Handle m_blockHandle;
        varno::Handle m_ownerHandle;
        varno::Handle m_parentHandle;
        int32_t m_kind = 0;
        hx::mem::MemoryAtomList m_extra;

    protected:
        void SerializeFields(sl::SerialScatterGather& package) const;
        void DeserializeFields(sl::SerialScatterGather& package);
        // The fields a clone shares with this record.
        void CopyFieldsTo(BlockProperties& copy) const;
    };

    using RecordPtr = hx::smart_ptr::Ptr<BlockProperties>;
    using RecordList = sl::SerializableList<std::list<RecordPtr>>;
    using HandleList = sl::SerializableList<std::list<varno::Handle>>;

    using AddLinkCall = SerialRemoteCall_1<BlockTransferRMI, RecordPtr, sl::SerialRemoteCallBase::FLAGGED>;
    using AddLinksCall =
        SerialRemoteCall_1<BlockTransferRMI, hx::smart_ptr::Ptr<RecordList>, sl::SerialRemoteCallBase::FLAGGED>;
    using RemoveLinkCall = SerialRemoteCall_1<BlockTransferRMI, varno::Handle>;
    using RemoveLinksCall =
        SerialRemoteCall_1<BlockTransferRMI, hx::smart_ptr::Ptr<HandleList>, sl::SerialRemoteCallBase::FLAGGED>;
    using RemoveAllLinksCall = SerialRemoteCall_1<BlockTransferRMI, varno::Handle>;
    using WriteBlockCall =
        SerialRemoteCall_5<BlockTransferRMI, varno::Handle, varno::Handle, hx::ErrorID, int, hx::mem::MemoryAtomList>;
    using ReadBlockCall = SerialRemoteCall_4<BlockTransferRMI, varno::Handle, varno::Handle, int, int>;
    using CancelReadBlockCall = SerialRemoteCall_2<BlockTransferRMI, varno::Handle, varno::Handle>;

    // The segments of a transfer form of size bytes.
    static uint32_t SegmentsOf(uint64_t size) { return static_cast<uint32_t>((size + kSegmentSize - 1) >> kSegmentShift); }

    // The eight call objects are static members of the domain's state, in
    // the order of the members below; they carry no bytes in it.
    void Serialize(sl::SerialScatterGather& package) const override;
    void Deserialize(sl::SerialScatterGather& package) override;

    virtual void HandleAddLink(RecordPtr& record) = 0;
    virtual void HandleAddLinks(hx::smart_ptr::Ptr<RecordList>& records) = 0;
    virtual void HandleRemoveLink(varno::Handle& block) = 0;
    virtual void HandleRemoveLinks(hx::smart_ptr::Ptr<HandleList>& blocks) = 0;
    virtual void HandleRemoveAllLinks(varno::Handle& owner) = 0;
    virtual void HandleWriteBlock(varno::Handle& owner, varno::Handle& block, hx::ErrorID& error, int& segment,
                                  hx::mem::MemoryAtomList& data) = 0;
    virtual void HandleReadBlock(varno::Handle& owner, varno::Handle& block, int& segment, int& lastReceived) = 0;
    virtual void HandleCancelReadBlock(varno::Handle& from, varno::Handle& block) = 0;

    AddLinkCall m_addLink;
    AddLinksCall m_addLinks;
    RemoveLinkCall m_removeLink;
    RemoveLinksCall m_removeLinks;
    RemoveAllLinksCall m_removeAllLinks;
    WriteBlockCall m_writeBlock;
    ReadBlockCall m_readBlock;
    CancelReadBlockCall m_cancelReadBlock;
    hx::smart_ptr::Ptr<sl::TransportProperties> m_blockTransport;
    // Not owned: the session's, which outlives its domains.
    hx::VarnoHandleManager& m_handleManager;

protected:
    // For the domain classes: property and transport record of their own,
    // no bandwidth model.
    BlockTransferRMI(hx::VarnoHandleManager& manager, sl::SerialDomain::DomainProperty property,
                     const hx::smart_ptr::Ptr<sl::TransportProperties>& transport);

private:
    // The call objects in their numbering order.
    std::array<sl::Serial*, 8> CallObjects();
};

}  // namespace service_layer
