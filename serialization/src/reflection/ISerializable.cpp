#include "reflection/ISerializable.h"

#include "replication/SerialScatterGather.h"
#include "reflection/XmlMessage.h"

namespace sl {

namespace {

hx::smart_ptr::Ptr<SerialScatterGather> PacketOf(const ISerializable& value)
{
    hx::smart_ptr::Ptr<XmlMessage> message(new XmlMessage());
    value.Serialize(*message);
    return message->GetBinaryPackage();
}

}  // namespace

bool ISerializable::Equals(const ISerializable& other) const
{
    const hx::smart_ptr::Ptr<SerialScatterGather> mine = PacketOf(*this);
    const hx::smart_ptr::Ptr<SerialScatterGather> theirs = PacketOf(other);
    // The texts first: appendices are compared only when they are equal.
    if (hx::mem::MemoryAtomList::compare(mine->mSecondList, theirs->mSecondList, nullptr) != 0) {
        return false;
    }
    return hx::mem::MemoryAtomList::compare(*mine, *theirs, nullptr) == 0;
}

std::ostream& operator<<(std::ostream& os, const ISerializable& value)
{
    hx::smart_ptr::Ptr<XmlMessage> message(new XmlMessage());
    value.Serialize(*message);
    const hx::smart_ptr::Ptr<SerialScatterGather> packet = message->GetBinaryPackage();
    return os << *message << "\n" << static_cast<const hx::mem::MemoryAtomList&>(*packet);
}

}  // namespace sl
