#pragma once

#include <cstdint>
#include <limits>

#include "ErrorID.h"
#include "FullLog.h"
#include "SmartPtr.h"
#include "replication/SerialArgument.h"
#include "replication/SerialScatterGather.h"

namespace sl {

// A list that travels as one call argument: List is a standard container
// of values with a binary form (hx::smart_ptr::Ptr to a replicated class,
// handles, numbers). Counted, so that a handler may keep the list it
// received; no state besides the list.
template <class List>
class SerializableList : public hx::smart_ptr::Obj, public List {
public:
    using List::List;
    SerializableList() = default;
    SerializableList(const SerializableList& other) : hx::smart_ptr::Obj(other), List(other) {}
    SerializableList& operator=(const SerializableList& other)
    {
        List::operator=(other);
        return *this;
    }
    ~SerializableList() override = default;

    // The most elements one list can carry: its count is a signed 16-bit
    // number on the wire.
    static constexpr size_t kMaxCount = std::numeric_limits<int16_t>::max();
};

// The count in 2 bytes, read as a signed number, then every element in its
// own form (a replicated object as a dynamic object) in list order. A list longer than kMaxCount cannot be
// written: its package fails, and its senders split it. A negative count, or
// an element that cannot be read, fails the whole list: the package's error
// is set, the list stays as it was and the elements read so far are let go.
template <class List>
struct SerialArgument<SerializableList<List>> {
    using Element = typename List::value_type;

    static void Write(SerialScatterGather& package, const SerializableList<List>& value)
    {
        if (value.size() > SerializableList<List>::kMaxCount) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "list of " << value.size() << " objects on port "
                                      << package.mClassId << " is longer than one list can carry";
            package.SetError(hx::hx_WrongParameter);
            return;
        }
        const auto count = static_cast<int16_t>(value.size());
        package.WriteBytes(&count, sizeof(count));
        for (const Element& element : value) {
            SerialArgument<Element>::Write(package, element);
        }
    }

    static bool Read(SerialScatterGather& package, SerializableList<List>& value)
    {
        int16_t count = 0;
        if (!package.ReadBytes(&count, sizeof(count))) {
            return false;
        }
        // Each element takes at least one byte: a larger count is short.
        if (count < 0 || static_cast<size_t>(count) > package.size()) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "list of " << count << " objects on port " << package.mClassId
                                      << " refused: " << (count < 0 ? "negative count" : "package too short");
            package.SetError(hx::sl_DataContentError);
            return false;
        }
        SerializableList<List> read;
        read.resize(static_cast<size_t>(count));
        for (Element& element : read) {
            if (!SerialArgument<Element>::Read(package, element)) {
                return false;
            }
        }
        value.List::swap(read);
        return true;
    }
};

// A counted list as a call argument: the list's own form. A sender without
// a list writes an empty one; a reader makes a new list, so that a list the
// receiver holds is never changed by a package.
template <class List>
struct SerialArgument<hx::smart_ptr::Ptr<SerializableList<List>>> {
    static void Write(SerialScatterGather& package, const hx::smart_ptr::Ptr<SerializableList<List>>& value)
    {
        SerialArgument<SerializableList<List>>::Write(package, value ? *value : SerializableList<List>());
    }

    static bool Read(SerialScatterGather& package, hx::smart_ptr::Ptr<SerializableList<List>>& value)
    {
        hx::smart_ptr::Ptr<SerializableList<List>> read(new SerializableList<List>());
        if (!SerialArgument<SerializableList<List>>::Read(package, *read)) {
            return false;
        }
        value = read;
        return true;
    }
};

}  // namespace sl
