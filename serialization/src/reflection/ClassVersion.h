#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ErrorID.h"

namespace hx::mem {
class MemoryAtomList;
}

namespace sl {

// The identity and version of a versioned class, as the two ends of a
// connection exchange and compare them: a 16-bit id derived from the class
// name, the class's own four-part version and the oldest version of the
// peer's class it works with. A plain value; no lock.
class ClassVersion {
public:
    // What kind of class carries the version; not part of the record.
    enum Type : int32_t {
        UNDEFINED = 0,
        PROTOCOL_LAYER = 1,
        SERIAL_CLASS = 8,
        REFLECTED_CLASS = 64,
    };
    // Most significant number first.
    using Numbers = std::array<uint16_t, 4>;

    ClassVersion() = default;
    ClassVersion(Type type, const char* name, const char* revision, const char* compatibleRevision);

    void Init(Type type, const char* name, const char* revision, const char* compatibleRevision);

    // Bytes of the exchanged record: the class id, then the version, then the
    // compatible version, each number 2 bytes in host order.
    static constexpr uint32_t kRecordSize = 18;
    static uint32_t SizeOf() { return kRecordSize; }

    // The complement of the CRC-16/ARC of the name started at 0xFFFF, which
    // is the CRC-16/USB of the name.
    static uint16_t ClassIdOf(std::string_view name);
    // The up to four dotted numbers after the text's first word
    // ("$Revision: 1.23 $" gives 1.23.0.0); what is not there reads as 0 and
    // each number keeps its low 16 bits.
    static Numbers ParseRevision(const char* text);

    // Appends the record.
    void Serialize(hx::mem::MemoryAtomList& buf) const;
    // Takes one record from the front; the type stays. A short buffer is
    // sl_DataContentError, logged, with buffer and version unchanged.
    hx::ErrorID Deserialize(hx::mem::MemoryAtomList& buf);

    // 0 when this side can work with the peer's class; otherwise
    // sl_ProtocollVersionMismatch (another class), sl_ProtocollVersionToNew
    // (the peer is older than we accept) or sl_ProtocollVersionToOld (we are
    // older than the peer accepts).
    hx::ErrorID Equals(const ClassVersion& peer) const;

    // Dotted decimal; the third and fourth numbers only where they matter.
    std::string GetVersion() const;
    std::string GetCompatibleVersion() const;

    uint16_t mClassId = 0;
    Numbers mVersion{};
    Numbers mCompatibleVersion{};
    Type mType = UNDEFINED;
};

std::ostream& operator<<(std::ostream& os, const ClassVersion& version);

// The versions of the layers of a stack, in the order they append themselves.
class ClassVersionList : public std::vector<ClassVersion> {
public:
    // The first entry with the class id of the name, or end().
    const_iterator Find(std::string_view name) const;
    // Entries compared pairwise, this list as our side: the first result that
    // is not 0; lists of different length are sl_ProtocollVersionMismatch,
    // logged with both lengths.
    hx::ErrorID Equals(const ClassVersionList& peer) const;
};

std::ostream& operator<<(std::ostream& os, const ClassVersionList& list);

}  // namespace sl
