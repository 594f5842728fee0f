#include "replication/Serial.h"

#include <mutex>

#include "reflection/ClassVersion.h"
#include "replication/SerialDomain.h"

namespace sl {

const ClassVersion Serial::serialVersion(ClassVersion::UNDEFINED, "class sl::Serial", "$Revision: 1.33 $",
                                         "Revision: 1.0 $");

Serial::Serial(SerialDomain* domain)
    : mDomain(domain), mTransportProperties(domain ? domain->mTransportProperties : nullptr)
{
    if (mDomain) {
        mDomain->AddMember(*this);
    }
}

Serial::Serial(SerialDomain* domain, const hx::smart_ptr::Ptr<TransportProperties>& properties)
    : mDomain(domain), mTransportProperties(properties)
{
    // A domain's own part is made before the domain can keep anything.
    if (mDomain && static_cast<Serial*>(mDomain) != this) {
        mDomain->AddMember(*this);
    }
}

Serial::~Serial()
{
    // A domain's own part is gone by now; it is never in its maps anyway.
    if (mDomain && mKind != kDomain) {
        mDomain->RemoveMember(*this);
    }
}

bool Serial::OnLastRelease() const noexcept
{
    if (mDomain && mKind != kDomain) {
        // The domain changes only its own books of the object.
        mDomain->RetireTree(const_cast<Serial&>(*this));
    }
    return false;
}

const hx::threading::Lockable* Serial::GetDomainLock() const
{
    return mDomain ? mDomain->GetDomainLock() : nullptr;
}

const ClassVersion& Serial::GetClassVersion() const
{
    return serialVersion;
}

std::map<std::string, Serial::Factory>& Serial::GetClassIdList()
{
    static std::map<std::string, Factory> classIdList;
    return classIdList;
}

std::map<uint32_t, Serial::Factory>& Serial::GetClassId2Object()
{
    static std::map<uint32_t, Factory> classId2Object;
    return classId2Object;
}

Serial::FullId Serial::ReportClass(const std::string& name, Factory factory, bool creatable)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const auto [entry, isNew] = GetClassIdList().emplace(name, factory);
    const uint16_t classId = ClassVersion::ClassIdOf(name);
    if (isNew && creatable) {
        GetClassId2Object().emplace(classId, factory);
    }
    return FullId{classId, entry->first};
}

Serial* Serial::CreateObject(const std::pair<uint64_t, uint16_t>& ids, SerialDomain* domain)
{
    if (domain) {
        const auto own = domain->mClassCreators.find(ids.second);
        if (own != domain->mClassCreators.end()) {
            return own->second(domain);
        }
    }
    const auto& registry = GetClassId2Object();
    const auto registered = registry.find(ids.second);
    return registered != registry.end() ? registered->second(domain) : nullptr;
}

}  // namespace sl
