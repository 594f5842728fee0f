#include "session/NegotiationRecords.h"

#include "FullLog.h"

namespace sl {

void NegotiationRecords::Sort(const ClassVersionList& own)
{
    for (ClassVersionList& list : mLists) {
        list.clear();
    }
    for (const ClassVersion& version : own) {
        const int32_t type = version.mType;
        if (type & 1) {
            mLists[0].push_back(version);
        } else if (type & 8) {
            mLists[(type & 16) ? 1 : 2].push_back(version);
        }
    }
}

void NegotiationRecords::Write(hx::mem::MemoryAtomList& out) const
{
    for (const ClassVersionList& list : mLists) {
        const uint16_t count = static_cast<uint16_t>(list.size());
        const uint8_t bytes[2] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
        out.push_back(bytes, sizeof(bytes));
        for (const ClassVersion& version : list) {
            version.Serialize(out);
        }
    }
}

hx::ErrorID NegotiationRecords::Read(const hx::mem::MemoryAtomList& in)
{
    hx::mem::MemoryAtomList rest(in);
    std::array<ClassVersionList, kLists> lists;
    for (ClassVersionList& list : lists) {
        uint8_t bytes[2];
        if (!rest.pop_front(bytes, sizeof(bytes))) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "class version message of " << in.size()
                                      << " bytes ends before a record count";
            return hx::sl_DataContentError;
        }
        const uint32_t count = bytes[0] | static_cast<uint32_t>(bytes[1]) << 8;
        if (count > kMaxRecordsPerList || uint64_t{count} * ClassVersion::kRecordSize > rest.size()) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "class version message announces " << count
                                      << " records with " << rest.size() << " bytes left";
            return hx::sl_DataContentError;
        }
        list.resize(count);
        for (ClassVersion& version : list) {
            version.Deserialize(rest);  // cannot fail: the count was checked
            version.mType = kPeerType;
        }
    }
    if (rest.size() != 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "class version message with " << rest.size()
                                  << " bytes after its records";
        return hx::sl_DataContentError;
    }
    mLists = std::move(lists);
    return hx::NoError;
}

hx::ErrorID NegotiationRecords::Compare(const NegotiationRecords& peer) const
{
    if (const hx::ErrorID result = mLists[0].Equals(peer.mLists[0]); result != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "protocol layers do not match the peer's: " << result;
        return result;
    }
    for (size_t i = 1; i < kLists; ++i) {
        for (const ClassVersion& theirs : peer.mLists[i]) {
            for (const ClassVersion& ours : mLists[i]) {
                if (ours.mClassId != theirs.mClassId) {
                    continue;
                }
                if (const hx::ErrorID result = ours.Equals(theirs); result != hx::NoError) {
                    hx::FullLog(hx::LogError) << HX_LOG_POS << "class " << ours << " does not match the peer's "
                                              << theirs << ": " << result;
                    return result;
                }
            }
        }
    }
    return hx::NoError;
}

void NegotiationRecords::AppendAsPeer(ClassVersionList& list) const
{
    for (const ClassVersionList& own : mLists) {
        for (ClassVersion version : own) {
            version.mType = kPeerType;
            list.push_back(version);
        }
    }
}

}  // namespace sl
