#pragma once

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ErrorID.h"
#include "reflection/Message.h"
#include "SmartPtr.h"
#include "graphic/Rectlist.h"
#include "graphic/RegionRecord.h"
#include "mem/MemoryAtomList.h"

namespace sl {

class RPC_Server;
class SerialScatterGather;

// The names of the XML call format.
namespace xml_schema {
inline constexpr char gCommandElement[] = "Cmd";
inline constexpr char gCommandReference[] = "ref";
inline constexpr char gCommandMethod[] = "foo";
inline constexpr char gCommandIsStatic[] = "isStatic";
inline constexpr char gArgument[] = "Val";
inline constexpr char gArgumentVal[] = "val";
inline constexpr char gArgumentType[] = "type";
// Never written, and read where "type" is missing.
inline constexpr char gArgumentTypeDefaultValue[] = "xs:int";
inline constexpr char gArgumentIsComplex[] = "isComplex";
inline constexpr char gArgumentIsDataReference[] = "isRef";
inline constexpr char gArgumentArraySize[] = "arraySize";
// Separates the strings joined in an array.
inline constexpr char gStringSperator[] = "#quot;";
}  // namespace xml_schema

// A call message in XML: a document of commands ("Cmd") and values ("Val")
// under the element "Msg", with the bytes of binary values kept aside in a
// binary appendix; both travel as one packet (the text in the second byte
// list, the appendix in the main list, class id 0).
//
// Written after construction or Clear: every value becomes an element, or,
// inside an array of intrinsic values, a token of the array's joined text.
// Read after construction from a packet or Initialize: the readers walk the
// document forward from the first command, tolerantly (missing attributes
// take defaults, unknown ones and surplus values are passed over), but what
// they take is checked: counts against the values present, binary sizes
// against the appendix, nesting against a bound. A fault is logged once per
// message and kept (GetReadError). Strings and paths are escaped once when
// written and decoded once when read, so any text comes back as it was.
// One thread at a time; the serialisation context reuses messages, so the
// buffers keep their capacity.
class XmlMessage final : public Message {
public:
    // Commands open at the same time, at most.
    static constexpr int kMaxCommandDepth = 16;

    // Empty and ready for writing.
    XmlMessage();
    // Loaded from the packet and ready for reading.
    explicit XmlMessage(const SerialScatterGather& packet);
    ~XmlMessage() override;

    // Empties the message for writing: the "Msg" element alone, no appendix,
    // no label, no call properties. The type repository stays.
    void Clear();
    // Loads a received packet for reading: the text is copied once and
    // parsed in place, the appendix shared. The server is not used.
    void Initialize(const SerialScatterGather& packet, RPC_Server* server = nullptr);
    // The packet of what has been written: the indented text of the
    // document and the appendix, which moves into the packet.
    hx::smart_ptr::Ptr<SerialScatterGather> GetBinaryPackage();
    // The read position has a current element; a server dispatches commands
    // while this holds.
    bool HasCurrentElement() const;
    // The loaded text parsed as one whole document. The readers take what
    // they can of a broken one; a reader of stored input that wants it
    // whole asks here first.
    bool IsWellFormed() const { return mWellFormed; }

    // One intrinsic value: a token of the open array, or an element.
    void WriteInstrinsincXmlValue(const std::string& type, std::string_view text, std::string_view separator);
    // The text of the next intrinsic value: the next token of the array being
    // read, or the current element's "val" (moving past it). Valid until the
    // next read.
    const char* ReadInstrinsincXmlValue(std::string_view separator);

    void WriteBool(bool value) override;
    void WriteSignedShort(int16_t value) override;
    void WriteUnsignedShort(uint16_t value) override;
    void WriteSignedInt(int32_t value) override;
    void WriteUnsignedInt(uint32_t value) override;
    void WriteSignedLong(int64_t value) override;
    void WriteUnsignedLong(uint64_t value) override;
    void WriteFloat(float value) override;
    void WriteDouble(double value) override;
    void WriteString(const std::string& value) override;
    void WriteBinary(const hx::mem::MemoryAtomList& value) override;
    void WritePoint(const hx::Point& value) override;
    void WriteRect(const hx::Rect& value) override;
    void WriteRegion(const hx::Region& value) override;
    void WriteDateTime(const std::tm& value) override;

    void ReadBool(bool& value) override;
    void ReadSignedShort(int16_t& value) override;
    void ReadUnsignedShort(uint16_t& value) override;
    void ReadSignedInt(int32_t& value) override;
    void ReadUnsignedInt(uint32_t& value) override;
    void ReadSignedLong(int64_t& value) override;
    void ReadUnsignedLong(uint64_t& value) override;
    void ReadFloat(float& value) override;
    void ReadDouble(double& value) override;
    void ReadString(std::string& value) override;
    void ReadBinary(hx::mem::MemoryAtomList& value) override;
    void ReadPoint(hx::Point& value) override;
    void ReadRect(hx::Rect& value) override;
    void ReadRegion(hx::Region& value) override;
    void ReadDateTime(std::tm& value) override;

    std::string ReadTypeName() override;
    hx::ErrorID GetReadError() const override { return mReadError; }
    void SetReadError(hx::ErrorID error) override;

    // Writes the document (indented unless the stream's flags are only
    // skipws, then compact), then "binary appendix size: " and its length.
    friend std::ostream& operator<<(std::ostream& os, const XmlMessage& message);

    // Commands open now; a message is sent only when it is 0.
    int32_t mCommandDepth = 0;

protected:
    void StartWriteCommand(WriteCommand* record, const AdressLabel& label) override;
    void StopWriteCommand(WriteCommand* record) override;
    void StartReadCommand(ReadCommand* record) override;
    void StopReadCommand(ReadCommand* record) override;
    void StartWriteComplexType(WriteComplexType* record, const std::string& typeName) override;
    void StopWriteComplexType(WriteComplexType* record) override;
    void StartReadComplexType(ReadComplexType* record) override;
    void StopReadComplexType(ReadComplexType* record) override;
    void StartWritePair(WritePair* record) override;
    void StopWritePair(WritePair* record) override;
    void StartReadPair(ReadPair* record) override;
    void StopReadPair(ReadPair* record) override;
    void StartWriteArray(WriteArray* record, const std::string& typeName) override;
    void StopWriteArray(WriteArray* record) override;
    void StartReadArray(ReadArray* record) override;
    void StopReadArray(ReadArray* record) override;
    void StartWriteReference(WriteReference* record, const std::string& typeName, const std::string& location,
                             const std::string& name) override;
    void StopWriteReference(WriteReference* record) override;
    void StartTryReadReference(TryReadReference* record) override;
    void StopTryReadReference(TryReadReference* record) override;

private:
    // A level of the write stack: the element that receives new values, as
    // text; at an array level intrinsic values become tokens of the array's
    // joined text and elements go to the array's own text.
    struct WriteLevel {
        enum Kind : uint8_t { kRoot, kCommand, kComplex, kArray, kPairInArray };
        Kind mKind;
        // The text the level's elements are appended to (mTexts).
        uint32_t mText;
        // Tabs in front of the level's elements.
        int32_t mIndent;
        // The level's start tag still waits for its ">" (or "/>").
        bool mTagOpen;
    };
    // One array being written.
    struct ExtendWriteArray {
        void WriteInstrinsincXmlValue(std::string_view text, std::string_view separator);

        std::string mJoinedValues;
        std::string mElementTypeName;
        int32_t mWrittenCount = 0;
        // The elements are elements of the document, not joined text.
        bool mIsComplex = false;
    };
    // A level of the read stack: the current child of one element (null
    // past the last); at an array level intrinsic values are tokens.
    struct ReadLevel {
        pugi::xml_node mCurrent;
        bool mIsArray;
    };
    // One intrinsic array being read: its joined text and the next token.
    struct ExtendReadArray {
        const char* ReadInstrinsincXmlValue(std::string_view separator);
        // The next token where it stands in the text, for the readers of
        // numbers: they stop at any separator, so the token needs no copy.
        const char* NextTokenInPlace(std::string_view separator);
        // The next token as an integer, as the C library's strtoll with
        // base 0 reads it; plain decimal tokens in one pass.
        int64_t NextInteger();
        // The next count tokens as ReadSignedInt reads them; 0 past the end.
        void NextIntegers(int32_t* values, size_t count);

        std::string_view mArrayText;
        size_t mReadPosition = 0;
        std::vector<char> mTokenBuffer;
    };

    bool WritingIntoArray() const { return mWriteNodes.back().mKind == WriteLevel::kArray; }
    // Counts a value that is an element of its own in the open array.
    void CountComplexElement();
    // A text from the pool, empty; FreeText gives it back.
    uint32_t NewText();
    std::string& Text(uint32_t text) { return *mTexts[text]; }
    void FreeText(uint32_t text);
    // The text a new element of level goes into, its parent's tag closed.
    uint32_t OpenElementText(WriteLevel& level);
    // A whole value element "<Val type=... val=.../>" of the top level, as
    // StartValueElement and the "val" attribute write it, in one append;
    // false, writing nothing, when the type needs escaping or the line is long.
    // value is written as it stands.
    bool WriteValueLine(std::string_view type, std::string_view value);
    // Starts a value element of the top level: "<Val" and its "type".
    uint32_t StartValueElement(std::string_view type, int32_t& indent);
    // Ends the top level's element and pops the level.
    void CloseWriteLevel(const char* name);
    // False, with the scope counted as dropped, when another level would
    // nest deeper than a document may.
    bool MayOpenWriteLevel();
    bool DropsWrite() const { return mDroppedWriteLevels > 0; }
    // The text of what has been written, in the indented form; root
    // children still being written are left out. eachItem is given the
    // text of every root child written, in document order.
    template <class Sink, class EachItem>
    void WriteDocumentText(Sink&& sink, EachItem&& eachItem) const;
    // The text of the root child that a value written now belongs to: the
    // innermost open command, else the scope open at the first level, else
    // the root child written last.
    uint32_t RootItemOfValue() const;

    pugi::xml_node CurrentElement() const;
    void MoveToNextElement();
    // Pushes a level on the children of element; past the bound a level
    // without elements, and the fault is recorded.
    void PushReadLevel(pugi::xml_node element, bool isArray);
    void PopReadLevel();
    // The attribute's value ("" when missing).
    static const char* AttributeText(pugi::xml_node element, const char* name);
    // The bytes the binary values of element and its descendants take from
    // the appendix, as their texts declare them: values of the binary type
    // and the tokens of arrays of such values.
    static uint64_t DeclaredBinaryBytes(pugi::xml_node element);
    // Around the reading of a command or complex value: the end drops the
    // bytes of the binary values declared in element and not read.
    void BeginPassOver(pugi::xml_node element);
    void EndPassOver();
    // Drops the bytes the binary values of element declare beyond taken,
    // those its reader took.
    void DropPassedOverBytes(pugi::xml_node element, uint64_t taken);
    // Drops the bytes of the values in mPassedOver, which all stand before
    // until in the text (null: the text's end).
    void SettlePassedOver(pugi::xml_node until);
    // ReadInstrinsincXmlValue without passing over: element is set to the
    // element the text came from (null for a token of an array).
    const char* ReadNextValueText(std::string_view separator, pugi::xml_node& element);
    // The elements the array element holds: its "arraySize" text (null when
    // missing), checked against what is present.
    int32_t ReadArrayCount(const char* size, pugi::xml_node element, bool isComplex, bool ofStrings);
    // StartReadArray without a record: the level and the array are opened,
    // type is set to the "type" text (empty when missing); the count.
    int32_t OpenReadArray(const char*& type, bool ofStrings);
    // A point, rectangle or region value: a complex value of the type
    // holding one array of count ints.
    void WriteIntArrayValue(const std::string& typeName, const int32_t* values, size_t count);
    template <class Each>
    void ReadIntArrayValue(Each&& each);
    // count values as ReadSignedInt reads them, in one go.
    void ReadSignedInts(int32_t* values, size_t count);
    // The next integer of the array being read or of the current element,
    // as the C library's strtoll with base 0 reads it.
    int64_t ReadIntegerText();

    // The document of a loaded message (mLoaded), parsed in place from
    // mTextBuffer.
    pugi::xml_document mDocument;
    std::vector<char> mTextBuffer;
    bool mLoaded = false;
    bool mWellFormed = false;
    std::string mPrintBuffer;
    // What is written is kept as text: every root child of "Msg" is one
    // text of the pool, in document order in mRootItems; arrays collect
    // their elements in texts of their own until their start tag is known.
    std::vector<std::unique_ptr<std::string>> mTexts;
    // The bytes of the binary values of each text: the appendix of a packet
    // is put together in document order, which is not the order of writing
    // where a command is started while another is written.
    std::vector<hx::mem::MemoryAtomList> mTextAppendices;
    std::vector<uint32_t> mFreeTexts;
    std::vector<uint32_t> mRootItems;
    std::vector<WriteLevel> mWriteNodes;
    // Levels that the depth bound kept from being opened; their values are
    // dropped and their stops only count down.
    int32_t mDroppedWriteLevels = 0;
    // Arrays being written, innermost last; entries past mWriteArrayDepth
    // are kept for their buffers.
    std::vector<ExtendWriteArray> mWriteArrays;
    size_t mWriteArrayDepth = 0;
    std::array<int32_t, kMaxCommandDepth> mCommandCounts{};
    std::vector<ReadLevel> mReadNodes;
    std::vector<ExtendReadArray> mReadArrays;
    size_t mReadArrayDepth = 0;
    std::vector<char> mStringToken;
    // Scratch storage of regions: the boxes read, the integers written
    // and read.
    std::vector<hx::BOX> mBoxes;
    std::vector<int32_t> mIntValues;
    // The appendix of a loaded message.
    hx::mem::MemoryAtomList mAppendix;
    // Where the binary type name stands in mTextBuffer, in text order, when
    // the message has an appendix, so that values passed over can mostly
    // leave it without a look at their types.
    std::vector<const char*> mBinaryTypeMarks;
    // Values read as another type since the bytes were last taken or a
    // scope began or ended, in text order.
    std::vector<pugi::xml_node> mPassedOver;
    // A command or complex value being read, and the appendix size when it
    // was reached: when it ends, the bytes of the binary values its reader
    // passed over are dropped from the appendix.
    struct PassOver {
        pugi::xml_node mElement;
        uint32_t mAppendixStart;
    };
    std::vector<PassOver> mPassOvers;
    hx::ErrorID mReadError = hx::NoError;
};

}  // namespace sl
