#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "ErrorID.h"
#include "SmartPtr.h"
#include "replication/TransportProperties.h"

namespace hx {
struct Point;
struct Rect;
class Region;
namespace mem {
class MemoryAtomList;
}
}  // namespace hx

namespace sl {

class AdressLabel;
class TypeRepository;

// The writer and reader of one call message. Everything that turns values
// into a message or back talks to this interface: the marshallers of every
// value type, the method signatures, the serialisation of remotely visible
// objects and the invocation of methods by name.
//
// The grammar: a message holds commands, and may hold values outside any
// command (a stored value is a message with one value and no command). A
// command is a WriteCommand scope for the call's label around its argument
// values in signature order. A value is an intrinsic value (one Write
// call), a complex value (a WriteComplexType scope around one value per
// property), a reference to an object the receiver holds (a WriteReference
// scope; a null object is the reference named "NULL"), an array (a
// WriteArray scope around its elements), a pair (a WritePair scope around
// its two values) or a point, rectangle or region (one Write call). Reading
// mirrors writing step for step: a reader that expects an object pointer
// first opens a TryReadReference scope and, when it names no object, asks
// ReadTypeName for the type to create.
//
// The structure operations are driven only by the scope records below,
// which start in their constructor and stop in their destructor, so every
// scope closes on every way out of the code that opened it.
// One thread writes or reads a message at a time; it has no lock.
class Message : public hx::smart_ptr::Obj {
public:
    struct WriteCommand;
    struct ReadCommand;
    struct WriteComplexType;
    struct ReadComplexType;
    struct WritePair;
    struct ReadPair;
    struct WriteArray;
    struct ReadArray;
    struct WriteReference;
    struct TryReadReference;

    Message() = default;
    // Releases the type repository first, then the transport properties.
    ~Message() override = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    virtual void WriteBool(bool value) = 0;
    virtual void WriteSignedShort(int16_t value) = 0;
    virtual void WriteUnsignedShort(uint16_t value) = 0;
    virtual void WriteSignedInt(int32_t value) = 0;
    virtual void WriteUnsignedInt(uint32_t value) = 0;
    virtual void WriteSignedLong(int64_t value) = 0;
    virtual void WriteUnsignedLong(uint64_t value) = 0;
    virtual void WriteFloat(float value) = 0;
    virtual void WriteDouble(double value) = 0;
    virtual void WriteString(const std::string& value) = 0;
    // The chain keeps its bytes; the message shares them.
    virtual void WriteBinary(const hx::mem::MemoryAtomList& value) = 0;
    virtual void WritePoint(const hx::Point& value) = 0;
    virtual void WriteRect(const hx::Rect& value) = 0;
    virtual void WriteRegion(const hx::Region& value) = 0;
    virtual void WriteDateTime(const std::tm& value) = 0;

    // Each reader fills its argument; a value the message does not hold
    // reads as 0, false or empty.
    virtual void ReadBool(bool& value) = 0;
    virtual void ReadSignedShort(int16_t& value) = 0;
    virtual void ReadUnsignedShort(uint16_t& value) = 0;
    virtual void ReadSignedInt(int32_t& value) = 0;
    virtual void ReadUnsignedInt(uint32_t& value) = 0;
    virtual void ReadSignedLong(int64_t& value) = 0;
    virtual void ReadUnsignedLong(uint64_t& value) = 0;
    virtual void ReadFloat(float& value) = 0;
    virtual void ReadDouble(double& value) = 0;
    virtual void ReadString(std::string& value) = 0;
    // Replaces the chain's content.
    virtual void ReadBinary(hx::mem::MemoryAtomList& value) = 0;
    virtual void ReadPoint(hx::Point& value) = 0;
    virtual void ReadRect(hx::Rect& value) = 0;
    virtual void ReadRegion(hx::Region& value) = 0;
    virtual void ReadDateTime(std::tm& value) = 0;

    // The XML type name of the value at the read position, which is not
    // consumed; empty when the position holds no value.
    virtual std::string ReadTypeName() = 0;

    // The first fault found in what was read (a count or size larger than
    // what the message holds, nesting too deep, a reference the sender may
    // not use); hx::NoError while there is none. Readers that apply values
    // apply none once it is set.
    virtual hx::ErrorID GetReadError() const = 0;
    // Records a fault of what was read; the first one stays.
    virtual void SetReadError(hx::ErrorID error) = 0;

    // The label of the outgoing call this message is written for; null when
    // it is bound to none. Not owned.
    const AdressLabel* mOutgoingLabel = nullptr;
    // The transport properties of the outgoing message; empty until the
    // sending object attaches its own.
    hx::smart_ptr::Ptr<TransportProperties> mCallProperties;
    // Through it readers of pointer values create objects of the types the
    // message names; empty until the reading server sets its own.
    hx::smart_ptr::Ptr<TypeRepository> mTypeRepository;

protected:
    friend struct WriteCommand;
    friend struct ReadCommand;
    friend struct WriteComplexType;
    friend struct ReadComplexType;
    friend struct WritePair;
    friend struct ReadPair;
    friend struct WriteArray;
    friend struct ReadArray;
    friend struct WriteReference;
    friend struct TryReadReference;

    virtual void StartWriteCommand(WriteCommand* record, const AdressLabel& label) = 0;
    virtual void StopWriteCommand(WriteCommand* record) = 0;
    virtual void StartReadCommand(ReadCommand* record) = 0;
    virtual void StopReadCommand(ReadCommand* record) = 0;
    virtual void StartWriteComplexType(WriteComplexType* record, const std::string& typeName) = 0;
    virtual void StopWriteComplexType(WriteComplexType* record) = 0;
    virtual void StartReadComplexType(ReadComplexType* record) = 0;
    virtual void StopReadComplexType(ReadComplexType* record) = 0;
    virtual void StartWritePair(WritePair* record) = 0;
    virtual void StopWritePair(WritePair* record) = 0;
    virtual void StartReadPair(ReadPair* record) = 0;
    virtual void StopReadPair(ReadPair* record) = 0;
    virtual void StartWriteArray(WriteArray* record, const std::string& typeName) = 0;
    virtual void StopWriteArray(WriteArray* record) = 0;
    virtual void StartReadArray(ReadArray* record) = 0;
    virtual void StopReadArray(ReadArray* record) = 0;
    virtual void StartWriteReference(WriteReference* record, const std::string& typeName,
                                     const std::string& location, const std::string& name) = 0;
    virtual void StopWriteReference(WriteReference* record) = 0;
    virtual void StartTryReadReference(TryReadReference* record) = 0;
    virtual void StopTryReadReference(TryReadReference* record) = 0;
};

// A scope record, not copied; it begins with the message it works on.
struct MessageScope {
    explicit MessageScope(Message& message) : mMessage(message) {}
    MessageScope(const MessageScope&) = delete;
    MessageScope& operator=(const MessageScope&) = delete;

    Message& mMessage;
};

// A command addressed by the label.
struct Message::WriteCommand : MessageScope {
    WriteCommand(Message& message, const AdressLabel& label) : MessageScope(message)
    {
        mMessage.StartWriteCommand(this, label);
    }
    ~WriteCommand() { mMessage.StopWriteCommand(this); }
};

// The command at the read position. Its end moves to the next command
// whether or not this one was valid.
struct Message::ReadCommand : MessageScope {
    explicit ReadCommand(Message& message) : MessageScope(message) { mMessage.StartReadCommand(this); }
    ~ReadCommand() { mMessage.StopReadCommand(this); }

    std::string mCommandMethod;
    // The object path, or the class name of a static call.
    std::string mCommandReference;
    bool mCommandIsStatic = false;
    // The read position held a command.
    bool mCommandValid = false;
};

struct Message::WriteComplexType : MessageScope {
    WriteComplexType(Message& message, const std::string& typeName) : MessageScope(message)
    {
        mMessage.StartWriteComplexType(this, typeName);
    }
    ~WriteComplexType() { mMessage.StopWriteComplexType(this); }
};

struct Message::ReadComplexType : MessageScope {
    explicit ReadComplexType(Message& message) : MessageScope(message) { mMessage.StartReadComplexType(this); }
    ~ReadComplexType() { mMessage.StopReadComplexType(this); }

    // The value is an element of an array.
    bool mInsideArray = false;
};

struct Message::WritePair : MessageScope {
    explicit WritePair(Message& message) : MessageScope(message) { mMessage.StartWritePair(this); }
    ~WritePair() { mMessage.StopWritePair(this); }

    bool mInsideArray = false;
};

struct Message::ReadPair : MessageScope {
    explicit ReadPair(Message& message) : MessageScope(message) { mMessage.StartReadPair(this); }
    ~ReadPair() { mMessage.StopReadPair(this); }

    bool mInsideArray = false;
};

// typeName is the array's own XML type name ("sl:array[...]", "sl:dict[...]").
struct Message::WriteArray : MessageScope {
    WriteArray(Message& message, const std::string& typeName) : MessageScope(message)
    {
        mMessage.StartWriteArray(this, typeName);
    }
    ~WriteArray() { mMessage.StopWriteArray(this); }
};

// The array at the read position; read exactly mElementCount elements.
// An array of strings is counted by the separator between strings, since
// any other separator may be text inside one.
struct Message::ReadArray : MessageScope {
    explicit ReadArray(Message& message, bool ofStrings = false) : MessageScope(message), mOfStrings(ofStrings)
    {
        mMessage.StartReadArray(this);
    }
    ~ReadArray() { mMessage.StopReadArray(this); }

    const bool mOfStrings;
    int32_t mElementCount = 0;
    std::string mArrayTypeName;
};

// A reference to the object whose path is location followed by name.
struct Message::WriteReference : MessageScope {
    WriteReference(Message& message, const std::string& typeName, const std::string& location,
                   const std::string& name)
        : MessageScope(message)
    {
        mMessage.StartWriteReference(this, typeName, location, name);
    }
    ~WriteReference() { mMessage.StopWriteReference(this); }
};

// mReferenceName is the path the value at the read position refers to, or
// empty when the value is not a reference (and is then read in full).
struct Message::TryReadReference : MessageScope {
    explicit TryReadReference(Message& message) : MessageScope(message) { mMessage.StartTryReadReference(this); }
    ~TryReadReference() { mMessage.StopTryReadReference(this); }

    std::string mReferenceName;
};

}  // namespace sl
