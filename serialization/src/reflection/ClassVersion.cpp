#include "reflection/ClassVersion.h"

#include <cstring>
#include <sstream>

#include "Crc16.h"
#include "FullLog.h"
#include "mem/MemoryAtomList.h"

namespace sl {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string Dotted(const ClassVersion::Numbers& n, size_t count)
{
    std::string text = std::to_string(n[0]);
    for (size_t i = 1; i < count; ++i) {
        text += '.';
        text += std::to_string(n[i]);
    }
    return text;
}

// Trailing zero numbers are left out, but never the second.
std::string Trimmed(const ClassVersion::Numbers& n)
{
    return Dotted(n, n[3] != 0 ? 4 : n[2] != 0 ? 3 : 2);
}

}  // namespace

ClassVersion::ClassVersion(Type type, const char* name, const char* revision, const char* compatibleRevision)
{
    Init(type, name, revision, compatibleRevision);
}

void ClassVersion::Init(Type type, const char* name, const char* revision, const char* compatibleRevision)
{
    mClassId = ClassIdOf(name ? std::string_view(name) : std::string_view());
    mVersion = ParseRevision(revision);
    mCompatibleVersion = ParseRevision(compatibleRevision);
    mType = type;
}

uint16_t ClassVersion::ClassIdOf(std::string_view name)
{
    hx::Crc16 crc{0xFFFF};
    crc.crc16_update(name.data(), name.size());
    return static_cast<uint16_t>(~crc.value);
}

ClassVersion::Numbers ClassVersion::ParseRevision(const char* text)
{
    Numbers numbers{};
    if (!text) {
        return numbers;
    }
    const char* p = text;
    while (IsBlank(*p)) {
        ++p;
    }
    while (*p && !IsBlank(*p)) {
        ++p;
    }
    while (IsBlank(*p)) {
        ++p;
    }
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            if (p[0] != '.' || p[1] < '0' || p[1] > '9') {
                break;
            }
            ++p;
        }
        if (*p < '0' || *p > '9') {
            break;
        }
        uint16_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
        }
        numbers[i] = value;
    }
    return numbers;
}

void ClassVersion::Serialize(hx::mem::MemoryAtomList& buf) const
{
    uint16_t record[kRecordSize / 2];
    record[0] = mClassId;
    std::memcpy(record + 1, mVersion.data(), 8);
    std::memcpy(record + 5, mCompatibleVersion.data(), 8);
    buf.push_back(record, kRecordSize);
}

hx::ErrorID ClassVersion::Deserialize(hx::mem::MemoryAtomList& buf)
{
    uint16_t record[kRecordSize / 2];
    if (!buf.pop_front(record, kRecordSize)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "class version record needs " << kRecordSize
                                  << " bytes, but only " << buf.size() << " remain";
        return hx::sl_DataContentError;
    }
    mClassId = record[0];
    std::memcpy(mVersion.data(), record + 1, 8);
    std::memcpy(mCompatibleVersion.data(), record + 5, 8);
    return hx::NoError;
}

hx::ErrorID ClassVersion::Equals(const ClassVersion& peer) const
{
    if (mClassId != peer.mClassId) {
        return hx::sl_ProtocollVersionMismatch;
    }
    if (peer.mVersion < mCompatibleVersion) {
        return hx::sl_ProtocollVersionToNew;
    }
    if (mVersion < peer.mCompatibleVersion) {
        return hx::sl_ProtocollVersionToOld;
    }
    return hx::NoError;
}

std::string ClassVersion::GetVersion() const
{
    return Trimmed(mVersion);
}

std::string ClassVersion::GetCompatibleVersion() const
{
    return Trimmed(mCompatibleVersion);
}

std::ostream& operator<<(std::ostream& os, const ClassVersion& version)
{
    const std::ios_base::fmtflags flags = os.flags();
    os << "class_id: 0x" << std::hex << version.mClassId;
    os.flags(flags);
    os << ",\n"
       << hx::tab << " version: " << Dotted(version.mVersion, 4) << "\n"
       << hx::tab << " compatible to: " << Dotted(version.mCompatibleVersion, 4);
    return os;
}

ClassVersionList::const_iterator ClassVersionList::Find(std::string_view name) const
{
    const uint16_t id = ClassVersion::ClassIdOf(name);
    for (auto it = begin(); it != end(); ++it) {
        if (it->mClassId == id) {
            return it;
        }
    }
    return end();
}

hx::ErrorID ClassVersionList::Equals(const ClassVersionList& peer) const
{
    if (size() != peer.size()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "different number of class objects are stacked (own size: "
                                  << size() << ", remote size: " << peer.size() << ")!";
        return hx::sl_ProtocollVersionMismatch;
    }
    for (size_t i = 0; i < size(); ++i) {
        if (const hx::ErrorID result = (*this)[i].Equals(peer[i]); result != hx::NoError) {
            return result;
        }
    }
    return hx::NoError;
}

std::ostream& operator<<(std::ostream& os, const ClassVersionList& list)
{
    os << "class version list consisting of " << list.size() << " layers:\n";
    for (const ClassVersion& version : list) {
        os << version << "\n";
    }
    return os;
}

}  // namespace sl
