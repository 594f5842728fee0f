// The settings manager imports its dictionary of connection settings from
// an XML text that comes from outside. Reading one must end on every input
// and stay in its bounds; a refused text leaves the entries as they were,
// and what is taken survives writing and reading again unchanged.
// Input: the XML text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FullLog.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "reflection/XmlMessage.h"
#include "transport/ConnectionSettingsManager.h"

namespace {

using hx::smart_ptr::Ptr;

void Drop(int, const std::string&) {}

Ptr<sl::XmlMessage> Loaded(const uint8_t* data, size_t size)
{
    Ptr<sl::SerialScatterGather> packet(new sl::SerialScatterGather());
    packet->mSecondList.push_back(data, static_cast<uint32_t>(size));
    return Ptr<sl::XmlMessage>(new sl::XmlMessage(*packet));
}

bool SameEntries(const sl::StoredSettings& a, const sl::StoredSettings& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !i->second->Equals(*j->second)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const hx::LogSink quiet = hx::SetLogSink(&Drop);
    (void)quiet;
    sl::StoredSettings entries;
    entries.emplace("kept", Ptr<sl::CONNECTION_SETTINGS>(new sl::CONNECTION_SETTINGS()));
    const sl::CONNECTION_SETTINGS* kept = entries.begin()->second.get();
    Ptr<sl::XmlMessage> message = Loaded(data, size);
    if (sl::ReadSettingsDictionary(*message, entries) != hx::NoError) {
        if (entries.size() != 1 || entries.begin()->second.get() != kept) {
            __builtin_trap();
        }
        return 0;
    }
    if (entries.size() > sl::ConnectionSettingsManager::kMaxImportedEntries) {
        __builtin_trap();
    }
    for (const auto& [key, record] : entries) {
        if (key.empty() || key.size() > sl::ConnectionSettingsManager::kMaxKeyLength || !record) {
            __builtin_trap();
        }
    }
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    sl::WriteSettingsDictionary(*writer, entries);
    const Ptr<sl::SerialScatterGather> packet = writer->GetBinaryPackage();
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*packet));
    sl::StoredSettings again;
    if (sl::ReadSettingsDictionary(*reader, again) != hx::NoError || !SameEntries(entries, again)) {
        __builtin_trap();
    }
    return 0;
}
