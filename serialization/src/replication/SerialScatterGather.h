#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "ErrorID.h"
#include "reflection/Handle.h"
#include "SmartPtr.h"
#include "replication/TransportProperties.h"
#include "mem/CachingAllocator.h"
#include "mem/MemoryAtomList.h"

namespace sl {

class SerialDomain;

// How a value of type T is written into a package and read back. Each
// specialisation has
//   static void Write(SerialScatterGather& package, const T& value);
//   static bool Read(SerialScatterGather& package, T& value);
// Read takes the value from the front of the package; when the package
// cannot give it, the package's error is set (and logged once), the value
// stays as it was and the result is false. The forms of plain values follow
// the package; the graphics and dynamic-object forms are in SerialArgument.h;
// a type with a form of its own specialises this template.
template <class T, class Enable = void>
struct SerialArgument;

// One package between a serial domain and the protocol stack: the main byte
// list (this object), read destructively from the front in the order it was
// written; a second byte list for the text of XML call packages; and the
// routing data: the 14-bit port, two header flags, the transport properties
// that give the priority, the domain, an error slot and a sender id.
// Numbers are in host order, strings and byte lists behind a 4-byte length.
// Reading is checked: a read past the end sets mError, logs once and leaves
// its target unchanged; once mError is set every further read fails, so a
// reader can chain reads and look at mError once.
// Used by one thread at a time; only the attached transport properties are
// shared. Allocated from the class's pool.
class SerialScatterGather : public hx::smart_ptr::Obj,
                            public hx::mem::MemoryAtomList,
                            public hx::mem::CachingAllocator<SerialScatterGather, 2, 16350> {
public:
    static constexpr uint16_t kPortMask = 0x3FFF;
    // The port of a package made without a domain.
    static constexpr uint16_t kNoPort = 0xFFFF;
    static constexpr int32_t kNoSender = -2;

    SerialScatterGather();
    // A package of the domain: firstFlag is sent as bit 15 of the package
    // header (the package carries the domain itself), secondFlag as bit 14
    // (the sent object's mIsCall).
    SerialScatterGather(SerialDomain* domain, bool firstFlag, bool secondFlag);
    // Shares the bytes of both lists; reading one does not change the other.
    SerialScatterGather(const SerialScatterGather& other) = default;
    SerialScatterGather& operator=(const SerialScatterGather&) = delete;
    ~SerialScatterGather() override = default;

    // The higher level of the two transport-properties records; 0 for none.
    int GetPriority() const
    {
        const int object = mObjectProperties ? mObjectProperties->GetPriority() : 0;
        const int message = mMessageProperties ? mMessageProperties->GetPriority() : 0;
        return std::max(object, message);
    }

    // Marks the package bad; the first error stays. A sender drops a bad
    // package and reports its error; a receiver applies nothing of it.
    void SetError(hx::ErrorID error)
    {
        if (mError == hx::NoError) {
            mError = error;
        }
    }

    // Checked reads of the main list: each takes all it asks for or nothing.
    bool ReadBytes(void* dst, uint32_t n);
    // The next n bytes without taking them.
    bool PeekBytes(void* dst, uint32_t n);
    bool ReadString(std::string& s);
    // Moves a counted byte list to the end of dst; no byte is copied.
    bool ReadList(hx::mem::MemoryAtomList& dst);

    void WriteBytes(const void* data, uint32_t n) { push_back(data, n); }
    void WriteString(const std::string& s);
    // The 4-byte count, then list's bytes, shared with list.
    void WriteList(const hx::mem::MemoryAtomList& list);

    // Values in the forms of SerialArgument<T>.
    template <class T>
    SerialScatterGather& operator<<(const T& value)
    {
        SerialArgument<T>::Write(*this, value);
        return *this;
    }
    template <class T>
    SerialScatterGather& operator>>(T& value)
    {
        SerialArgument<T>::Read(*this, value);
        return *this;
    }
    // Raw bytes: as many as the pair says, no length.
    SerialScatterGather& operator>>(std::pair<void*, uint32_t> bytes)
    {
        ReadBytes(bytes.first, bytes.second);
        return *this;
    }

    hx::mem::MemoryAtomList mSecondList;
    bool mSecondFlag = false;
    uint16_t mClassId = kNoPort;
    bool mFirstFlag = false;
    hx::smart_ptr::Ptr<TransportProperties> mObjectProperties;
    hx::smart_ptr::Ptr<TransportProperties> mMessageProperties;
    hx::ErrorID mError = hx::NoError;
    // Not owned; serialisers reach the domain's nested-object forms here.
    SerialDomain* mDomain = nullptr;
    int32_t mSenderId = kNoSender;

private:
    // The package holds fewer than wanted bytes: sets its error and logs,
    // once per package.
    void SetCutShortError(uint32_t wanted);
};

// Numbers in host order, sizeof(T) bytes; bool as one byte, any byte other
// than 0 reading as true.
template <class T>
struct SerialArgument<T, std::enable_if_t<std::is_arithmetic_v<T>>> {
    static void Write(SerialScatterGather& package, const T& value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            const uint8_t byte = value ? 1 : 0;
            package.WriteBytes(&byte, 1);
        } else {
            package.WriteBytes(&value, sizeof(T));
        }
    }
    static bool Read(SerialScatterGather& package, T& value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            uint8_t byte = 0;
            if (!package.ReadBytes(&byte, 1)) {
                return false;
            }
            value = byte != 0;
            return true;
        } else {
            return package.ReadBytes(&value, sizeof(T));
        }
    }
};

// Enumerations (hx::ErrorID among them) as 4-byte numbers. An enum read
// from a peer takes any 32-bit value, so it needs a fixed underlying type.
template <class T>
struct SerialArgument<T, std::enable_if_t<std::is_enum_v<T>>> {
    static_assert(sizeof(T) <= sizeof(int32_t), "enumerations travel as 4 bytes");
    static void Write(SerialScatterGather& package, const T& value)
    {
        const int32_t number = static_cast<int32_t>(value);
        package.WriteBytes(&number, sizeof(number));
    }
    static bool Read(SerialScatterGather& package, T& value)
    {
        int32_t number = 0;
        if (!package.ReadBytes(&number, sizeof(number))) {
            return false;
        }
        value = static_cast<T>(number);
        return true;
    }
};

template <>
struct SerialArgument<std::string> {
    static void Write(SerialScatterGather& package, const std::string& value) { package.WriteString(value); }
    static bool Read(SerialScatterGather& package, std::string& value) { return package.ReadString(value); }
};

// Word 0, then word 1.
template <>
struct SerialArgument<varno::Handle> {
    static void Write(SerialScatterGather& package, const varno::Handle& value)
    {
        const uint32_t words[2] = {value.mWord0, value.mWord1};
        package.WriteBytes(words, sizeof(words));
    }
    static bool Read(SerialScatterGather& package, varno::Handle& value)
    {
        uint32_t words[2];
        if (!package.ReadBytes(words, sizeof(words))) {
            return false;
        }
        value = varno::Handle(words[0], words[1]);
        return true;
    }
};

// Reading appends to the list.
template <>
struct SerialArgument<hx::mem::MemoryAtomList> {
    static void Write(SerialScatterGather& package, const hx::mem::MemoryAtomList& value)
    {
        package.WriteList(value);
    }
    static bool Read(SerialScatterGather& package, hx::mem::MemoryAtomList& value)
    {
        return package.ReadList(value);
    }
};

// Raw bytes written as they are, no length.
template <class P>
struct SerialArgument<std::pair<P, uint32_t>,
                      std::enable_if_t<std::is_same_v<P, void*> || std::is_same_v<P, const void*>>> {
    static void Write(SerialScatterGather& package, const std::pair<P, uint32_t>& bytes)
    {
        package.WriteBytes(bytes.first, bytes.second);
    }
};

}  // namespace sl
