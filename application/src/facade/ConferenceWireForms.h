#pragma once

// The forms in which the conference calls carry the session component's
// records, one after the other in a call's payload, without tags, lengths
// of their own or padding; numbers in host order, texts as a u32 count and
// the bytes.
//
// Handle list: i16 count, then count handles of 8 bytes. Memory block: i16
// length, the bytes, the text. Session settings: session id, reserved text,
// session password, an empty text in place of the local password, create
// parameter, marker, application id, the two spare numbers, the two spare
// texts (the connection kind stays local). User information: user handle,
// name, first extra text, the six numbers, custom XML data, extra handle,
// second extra text. Session information: id, rooms, second handles,
// value, second text. Room information: service points, second handles,
// room, name, flag byte, second text. Block information: size,
// transferred, name, the four handles, trailing number, description (the
// service type, kind and creation time stay local).
//
// Writers refuse a list or block above 32767 entries with hx_WrongParameter
// on the package, which then is not sent. Readers refuse a negative count
// and a count or length running past the package with sl_DataContentError
// and one log line, before allocating anything from it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ServicePointInformation.h"
#include "facade/SessionRecords.h"
#include "facade/UserInformation.h"
#include "reflection/Handle.h"
#include "replication/SerialScatterGather.h"

namespace varno::wire {

// The most handles of a list and bytes of a block.
constexpr size_t kMaxCount = 32767;

// The i16 count of a list, or the error for one that cannot be written.
bool WriteCount(sl::SerialScatterGather& package, size_t count, const char* what);
// The handles straight from their storage.
void WriteHandles(sl::SerialScatterGather& package, const Handle* handles, size_t count);
// An i16 count of which `lists` lists of `itemBytes` each must follow whole.
bool ReadCount(sl::SerialScatterGather& package, size_t itemBytes, size_t lists, size_t& count, const char* what);
// Resizes to count (new entries unset, a shrink drops the tail) and reads
// the handles straight into the storage.
bool ReadHandles(sl::SerialScatterGather& package, std::vector<Handle>& handles, size_t count);

void WriteHandleList(sl::SerialScatterGather& package, const std::vector<Handle>& handles);
bool ReadHandleList(sl::SerialScatterGather& package, std::vector<Handle>& handles);

}  // namespace varno::wire

namespace sl {

template <>
struct SerialArgument<std::vector<varno::Handle>> {
    static void Write(SerialScatterGather& package, const std::vector<varno::Handle>& value)
    {
        varno::wire::WriteHandleList(package, value);
    }
    static bool Read(SerialScatterGather& package, std::vector<varno::Handle>& value)
    {
        return varno::wire::ReadHandleList(package, value);
    }
};

template <>
struct SerialArgument<varno::HandleListWrapper> {
    static void Write(SerialScatterGather& package, const varno::HandleListWrapper& value)
    {
        varno::wire::WriteHandleList(package, value);
    }
    static bool Read(SerialScatterGather& package, varno::HandleListWrapper& value)
    {
        return varno::wire::ReadHandleList(package, value);
    }
};

template <>
struct SerialArgument<varno::MemoryBlock> {
    static void Write(SerialScatterGather& package, const varno::MemoryBlock& value);
    static bool Read(SerialScatterGather& package, varno::MemoryBlock& value);
};

template <>
struct SerialArgument<varno::SessionSettings> {
    static void Write(SerialScatterGather& package, const varno::SessionSettings& value);
    static bool Read(SerialScatterGather& package, varno::SessionSettings& value);
};

template <>
struct SerialArgument<varno::UserInformation> {
    static void Write(SerialScatterGather& package, const varno::UserInformation& value);
    static bool Read(SerialScatterGather& package, varno::UserInformation& value);
};

template <>
struct SerialArgument<varno::SessionInformation> {
    static void Write(SerialScatterGather& package, const varno::SessionInformation& value);
    static bool Read(SerialScatterGather& package, varno::SessionInformation& value);
};

template <>
struct SerialArgument<varno::RoomInformation> {
    static void Write(SerialScatterGather& package, const varno::RoomInformation& value);
    static bool Read(SerialScatterGather& package, varno::RoomInformation& value);
};

template <>
struct SerialArgument<varno::BlockInformation> {
    static void Write(SerialScatterGather& package, const varno::BlockInformation& value);
    static bool Read(SerialScatterGather& package, varno::BlockInformation& value);
};

template <>
struct SerialArgument<varno::ServicePointInformation> {
    static void Write(SerialScatterGather& package, const varno::ServicePointInformation& value)
    {
        value.Serialize(package);
    }
    static bool Read(SerialScatterGather& package, varno::ServicePointInformation& value)
    {
        return package.mError == hx::NoError && value.Deserialize(package).mError == hx::NoError;
    }
};

}  // namespace sl
