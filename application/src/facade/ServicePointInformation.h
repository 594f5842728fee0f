#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "facade/SessionRecords.h"
#include "reflection/Handle.h"
#include "replication/SerialScatterGather.h"

namespace varno {

// What the server reports about one service point. The users of a pair of
// lists and their transfers have the same length and order. The four
// reference members alias members of the same record, a copy's its own.
//
// Serial form: n (i16), n receiving users, n receiving transfers, first
// handle, service point, m (i16), m sending users, m sending transfers,
// value A, value B, service type (u32 each), flag A, flag B (a byte each),
// name, text. Handles are word 0 then word 1, host order.
class ServicePointInformation {
public:
    // The most entries of a list pair: the counts are signed 16-bit fields.
    static constexpr size_t kMaxEntries = 32767;

    ServicePointInformation();
    ServicePointInformation(const ServicePointInformation& other);
    // Assigns the values; the references keep aliasing this record.
    ServicePointInformation& operator=(const ServicePointInformation& other);
    ~ServicePointInformation() = default;

    // A pair longer than kMaxEntries, or whose transfer list is shorter than
    // its user list, sets hx_WrongParameter on the package and writes nothing
    // more of the record.
    sl::SerialScatterGather& Serialize(sl::SerialScatterGather& package) const;
    // A negative count or one that runs past the package sets the package's
    // error, logs once and reads nothing more; the lists are only resized
    // when their bytes are there.
    sl::SerialScatterGather& Deserialize(sl::SerialScatterGather& package);

    bool operator==(const ServicePointInformation& other) const;

    std::vector<Handle> mReceivingUsers;
    std::vector<Handle> mReceivingTransfers;
    std::vector<Handle> mSendingUsers;
    std::vector<Handle> mSendingTransfers;
    uint32_t mValueA = 0;
    uint32_t mValueB = 0;
    std::vector<Handle>& rReceivingUsers;
    std::vector<Handle>& rReceivingTransfers;
    std::vector<Handle>& rSendingTransfers;
    uint32_t& rValueB;
    Handle mFirstHandle;
    Handle mServicePoint;
    ServiceTypeId mServiceType = 0;
    bool mFlagA = false;
    bool mFlagB = false;
    std::string mName;
    std::string mText;
};

}  // namespace varno
