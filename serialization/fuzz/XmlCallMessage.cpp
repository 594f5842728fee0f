// XML call messages arrive from peers. Reading one must end on every input,
// stay inside the text and the appendix, and take nothing it cannot check;
// every value it reads must come back unchanged when written and read again.
// A command named "CONNECTION_SETTINGS" holds a settings record, read as the
// settings manager's import reads one.
// Input: a selector byte, the text's length (2 bytes, little-endian), the
// text, then the binary appendix; a length of 0xFFFF takes all that follows
// as text, so that texts of megabytes, as the multiplexer lets through, are
// reached.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "../tests/support/ReflectedObjects.h"
#include "FullLog.h"
#include "reflection/Message.h"
#include "reflection/RpcProperty.h"
#include "replication/SerialScatterGather.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"
#include "transport/ConnectionSettings.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::test::GadgetServer;

template <class T>
bool Same(const T& a, const T& b)
{
    if constexpr (std::is_floating_point_v<T>) {
        return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
    } else {
        return a == b;
    }
}
bool Same(const hx::Region& a, const hx::Region& b)
{
    return a.Equals(b);
}
bool Same(const std::tm& a, const std::tm& b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}
bool Same(const hx::mem::MemoryAtomList& a, const hx::mem::MemoryAtomList& b)
{
    return hx::mem::MemoryAtomList::compare(a, b, nullptr) == 0;
}

// Reads a T at the message's position; a value read without fault must
// survive writing and reading.
template <class T>
void ReadAndCheck(sl::XmlMessage& message)
{
    T value{};
    sl::RpcProperty<T>::Deserialize(&value, message);
    if (message.GetReadError() != hx::NoError) {
        return;
    }
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    sl::RpcProperty<T>::Serialize(*writer, &value);
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*writer->GetBinaryPackage()));
    T again{};
    sl::RpcProperty<T>::Deserialize(&again, *reader);
    if (!Same(value, again) || reader->GetReadError() != hx::NoError) {
        __builtin_trap();
    }
}

// A record read without fault writes the same message again.
void ReadSettings(sl::XmlMessage& message)
{
    sl::CONNECTION_SETTINGS settings;
    settings.Deserialize(message);
    if (message.GetReadError() != hx::NoError) {
        return;
    }
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    settings.Serialize(*writer);
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*writer->GetBinaryPackage()));
    sl::CONNECTION_SETTINGS again;
    again.Deserialize(*reader);
    if (!settings.Equals(again) || reader->GetReadError() != hx::NoError) {
        __builtin_trap();
    }
}

void ReadValue(sl::XmlMessage& message, uint8_t kind)
{
    switch (kind % 14) {
    case 0: ReadAndCheck<int32_t>(message); break;
    case 1: ReadAndCheck<std::string>(message); break;
    case 2: ReadAndCheck<std::vector<std::string>>(message); break;
    case 3: ReadAndCheck<std::map<std::string, int>>(message); break;
    case 4: ReadAndCheck<hx::Region>(message); break;
    case 5: ReadAndCheck<hx::Point>(message); break;
    case 6: ReadAndCheck<std::tm>(message); break;
    case 7: ReadAndCheck<hx::mem::MemoryAtomList>(message); break;
    case 8: ReadAndCheck<double>(message); break;
    case 9: ReadAndCheck<std::multimap<std::string, std::vector<std::string>>>(message); break;
    case 10: ReadAndCheck<std::set<unsigned int>>(message); break;
    case 11: ReadAndCheck<std::pair<bool, long long>>(message); break;
    case 12: ReadAndCheck<float>(message); break;
    default: {
        Ptr<GadgetServer> object;
        sl::RpcProperty<Ptr<GadgetServer>>::Deserialize(&object, message);
        break;
    }
    }
}

struct World {
    World() : mServer("node/"), mPublished(new GadgetServer("node/known"))
    {
        mRepository = new sl::TypeRepository();
        mRepository->AddType(GadgetServer::GetStaticTypeInfo());
        mRepository->AddType(sl::test::GadgetProxy::GetStaticTypeInfo());
        mServer.Publish(mPublished.get());
        mPublished->mSubscribers.Resize(hx::Point(64, 1));
        mPublished->mSubscribers.Set(1, 0);
    }
    sl::test::TestServer mServer;
    Ptr<GadgetServer> mPublished;
    Ptr<sl::TypeRepository> mRepository;
};

void ReadMessage(const uint8_t* data, size_t size, uint8_t selector)
{
    // Never destroyed: the server's locks would outlive the per-thread
    // state they use once the process exits.
    static World& world = *new World();
    size_t textLength = size >= 2 ? (data[0] | data[1] << 8) : 0;
    data += std::min<size_t>(size, 2);
    size -= std::min<size_t>(size, 2);
    textLength = textLength == 0xFFFF ? size : std::min(textLength, size);
    Ptr<sl::SerialScatterGather> packet(new sl::SerialScatterGather());
    packet->mSecondList.push_back(data, static_cast<uint32_t>(textLength));
    packet->push_back(data + textLength, static_cast<uint32_t>(size - textLength));

    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    GadgetServer reader("node/reader");
    context->PushCurrentRPC_Server(world.mServer.Get(), false);
    context->PushCurrentObject(&reader);
    context->mSenders.push_back(selector & 1 ? 1 : 2);

    Ptr<sl::XmlMessage> message(new sl::XmlMessage());
    message->mTypeRepository = world.mRepository;
    message->Initialize(*packet);
    size_t commands = 0;
    while (message->HasCurrentElement()) {
        sl::Message::ReadCommand command(*message);
        if (++commands > textLength) {
            __builtin_trap();
        }
        if (!command.mCommandValid) {
            continue;
        }
        if (command.mCommandMethod == "CONNECTION_SETTINGS") {
            ReadSettings(*message);
        } else if (const sl::MethodInfo* method =
                       GadgetServer::GetStaticTypeInfo()->GetMethod(command.mCommandMethod)) {
            GadgetServer target;
            method->Invoke(&target, *message);
        } else {
            for (size_t i = 0; i < command.mCommandMethod.size() && i < 8; ++i) {
                ReadValue(*message, static_cast<uint8_t>(command.mCommandMethod[i] + selector));
            }
        }
    }
    std::ostringstream text;
    text << *message;
    message->GetBinaryPackage();

    context->mSenders.pop_back();
    context->mCurrentObjects.pop_back();
    context->PopCurrentRPC_Server();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    ReadMessage(data + 1, size - 1, data[0]);
    return 0;
}
