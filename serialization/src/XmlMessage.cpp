// The XML call message: its life cycle, its packet and its writers. The
// readers are in XmlMessageRead.cpp.
#include "XmlMessage.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <numeric>

#include "AdressLabel.h"
#include "FullLog.h"
#include "SerialScatterGather.h"
#include "TypeName.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "xml/IQvlDomXMLParser.h"
#include "xml/XmlPrinter.h"

namespace sl {

namespace {

constexpr char kMessageElement[] = "Msg";
constexpr char kTrue[] = "true";
constexpr char kIntArrayTypeName[] = "sl:array[xs:int]";
// Levels of the write stack, the root included: every element of a written
// document may then hold elements, and the document prints whole.
constexpr size_t kMaxWriteLevels = hx::xml::cMaxXmlDepth - 1;

size_t ChildCount(pugi::xml_node node)
{
    size_t count = 0;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        ++count;
    }
    return count;
}

// True when the text stands in XML as it is.
bool NeedsNoEscape(const std::string& text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x80 || c == '&' || c == '<' || c == '>' || c == '\'' || c == '"') {
            return false;
        }
    }
    return true;
}

std::string EncodeText(const std::string& text)
{
    return NeedsNoEscape(text) ? text : hx::xml::IQvlDomXMLParser::EncodeXMLQuoting(text.c_str());
}

// A string token of an intrinsic array must not hold the separator: its
// '#' travels as a character reference, which reads back as '#'.
std::string EncodeArrayString(const std::string& value)
{
    std::string text = EncodeText(value);
    const std::string_view separator(xml_schema::gStringSperator);
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, at + 1)) {
        text.replace(at, 1, "&#35;");
    }
    return text;
}

template <class T>
std::string_view FormatInteger(char (&buffer)[64], T value)
{
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
}

// The C library's %.<digits>g, without its locale.
std::string_view FormatGeneral(char (&buffer)[64], double value, int digits)
{
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    return std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
}

}  // namespace

XmlMessage::XmlMessage()
{
    Clear();
}

XmlMessage::XmlMessage(const SerialScatterGather& packet)
{
    Initialize(packet, nullptr);
}

XmlMessage::~XmlMessage() = default;

void XmlMessage::Clear()
{
    mOutgoingLabel = nullptr;
    mCallProperties = nullptr;
    mDocument.reset();
    mDocument.append_child(kMessageElement);
    mCommandDepth = 0;
    mAppendix.clear();
    mTextBuffer.clear();
    mWriteNodes.clear();
    mWriteNodes.push_back({false, mDocument.document_element()});
    mDroppedWriteLevels = 0;
    mWriteArrayDepth = 0;
    mCommandCounts.fill(0);
    // Positions into the old document must not outlive it.
    mReadNodes.clear();
    mReadArrayDepth = 0;
    mReadError = hx::NoError;
}

hx::smart_ptr::Ptr<SerialScatterGather> XmlMessage::GetBinaryPackage()
{
    hx::smart_ptr::Ptr<SerialScatterGather> packet(new SerialScatterGather());
    mPrintBuffer.clear();
    if (mWriteNodes.empty()) {
        // A loaded message: the document node's children one after another.
        for (pugi::xml_node child = mDocument.first_child(); child; child = child.next_sibling()) {
            hx::xml::PrintXml(mPrintBuffer, child, true);
        }
    } else {
        hx::xml::PrintXml(mPrintBuffer, mDocument.document_element(), true);
    }
    packet->mSecondList.push_back(mPrintBuffer.data(), static_cast<uint32_t>(mPrintBuffer.size()));
    packet->push_back(mAppendix);
    packet->mClassId = 0;
    return packet;
}

std::ostream& operator<<(std::ostream& os, const XmlMessage& message)
{
    if (!os.good()) {
        return os;
    }
    const bool pretty = (os.flags() & ~std::ios_base::skipws) != 0;
    std::string text;
    if (message.mWriteNodes.empty()) {
        for (pugi::xml_node child = message.mDocument.first_child(); child; child = child.next_sibling()) {
            hx::xml::PrintXml(text, child, pretty);
        }
    } else {
        hx::xml::PrintXml(text, message.mDocument.document_element(), pretty);
    }
    return os << text << "\nbinary appendix size: " << message.mAppendix.size();
}

bool XmlMessage::MayOpenWriteLevel()
{
    if (mDroppedWriteLevels == 0 && mWriteNodes.size() < kMaxWriteLevels) {
        return true;
    }
    if (mDroppedWriteLevels++ == 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "call message nested deeper than " << kMaxWriteLevels
                                  << " levels; the inner values are dropped";
    }
    return false;
}

void XmlMessage::CountComplexElement()
{
    if (!WritingIntoArray() || mWriteArrayDepth == 0) {
        return;
    }
    ExtendWriteArray& array = mWriteArrays[mWriteArrayDepth - 1];
    if (array.mWrittenCount == 0) {
        array.mIsComplex = true;
    }
    ++array.mWrittenCount;
}

pugi::xml_node XmlMessage::AddValueElement(const std::string& type)
{
    pugi::xml_node element = WriteTarget().append_child(xml_schema::gArgument);
    if (type != xml_schema::gArgumentTypeDefaultValue) {
        element.append_attribute(xml_schema::gArgumentType).set_value(type.c_str());
    }
    return element;
}

void XmlMessage::ExtendWriteArray::WriteInstrinsincXmlValue(std::string_view text, std::string_view separator)
{
    if (mWrittenCount != 0) {
        mJoinedValues.append(separator);
    }
    mJoinedValues.append(text);
    ++mWrittenCount;
}

void XmlMessage::WriteInstrinsincXmlValue(const std::string& type, std::string_view text, std::string_view separator)
{
    if (DropsWrite()) {
        return;
    }
    if (WritingIntoArray()) {
        if (mWriteArrayDepth > 0) {
            mWriteArrays[mWriteArrayDepth - 1].WriteInstrinsincXmlValue(text, separator);
        }
        return;
    }
    AddValueElement(type).append_attribute(xml_schema::gArgumentVal).set_value(text.data(), text.size());
}

void XmlMessage::StartWriteCommand(WriteCommand*, const AdressLabel& label)
{
    const int32_t depth = mCommandDepth++;
    if (depth >= kMaxCommandDepth) {
        if (mDroppedWriteLevels++ == 0) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "more than " << kMaxCommandDepth
                                      << " nested commands; the inner ones are dropped";
        }
        return;
    }
    if (!MayOpenWriteLevel()) {
        return;
    }
    pugi::xml_node root = mDocument.document_element();
    if (depth == 0) {
        // A top-level command follows whatever the message holds already.
        mCommandCounts[0] = static_cast<int32_t>(ChildCount(root));
    }
    // Commands started while others are open follow the command in whose
    // course they were started, ordered by depth.
    int32_t place = std::accumulate(mCommandCounts.begin(), mCommandCounts.begin() + depth + 1, 0);
    pugi::xml_node before = root.first_child();
    for (; before && place > 0; --place) {
        before = before.next_sibling();
    }
    pugi::xml_node command = before ? root.insert_child_before(xml_schema::gCommandElement, before)
                                    : root.append_child(xml_schema::gCommandElement);
    const std::string reference = EncodeText(label.mObjectPath);
    const std::string method = EncodeText(label.mMethodName);
    command.append_attribute(xml_schema::gCommandReference).set_value(reference.c_str());
    command.append_attribute(xml_schema::gCommandMethod).set_value(method.c_str());
    if (label.mIsStatic) {
        command.append_attribute(xml_schema::gCommandIsStatic).set_value(kTrue);
    }
    mWriteNodes.push_back({false, command});
    ++mCommandCounts[static_cast<size_t>(depth)];
}

void XmlMessage::StopWriteCommand(WriteCommand*)
{
    if (mCommandDepth > 0) {
        --mCommandDepth;
    }
    if (mDroppedWriteLevels > 0) {
        --mDroppedWriteLevels;
        return;
    }
    mWriteNodes.pop_back();
    if (mCommandDepth == 0) {
        mCommandCounts.fill(0);
        mCommandCounts[0] = static_cast<int32_t>(ChildCount(mDocument.document_element()));
    }
}

void XmlMessage::StartWriteComplexType(WriteComplexType*, const std::string& typeName)
{
    if (!MayOpenWriteLevel()) {
        return;
    }
    CountComplexElement();
    pugi::xml_node element = AddValueElement(typeName);
    element.append_attribute(xml_schema::gArgumentIsComplex).set_value(kTrue);
    mWriteNodes.push_back({false, element});
}

void XmlMessage::StopWriteComplexType(WriteComplexType*)
{
    if (mDroppedWriteLevels > 0) {
        --mDroppedWriteLevels;
        return;
    }
    mWriteNodes.pop_back();
}

void XmlMessage::StartWriteReference(WriteReference*, const std::string& typeName, const std::string& location,
                                     const std::string& name)
{
    if (DropsWrite()) {
        return;
    }
    CountComplexElement();
    pugi::xml_node element = AddValueElement(typeName);
    element.append_attribute(xml_schema::gArgumentIsComplex).set_value(kTrue);
    element.append_attribute(xml_schema::gArgumentIsDataReference).set_value(kTrue);
    const std::string path = AdressLabel::MergePath(location, name);
    element.append_attribute(xml_schema::gArgumentVal).set_value(EncodeText(path).c_str());
}

void XmlMessage::StopWriteReference(WriteReference*) {}

void XmlMessage::StartWritePair(WritePair* record)
{
    // Outside an array a pair is just its two values.
    record->mInsideArray = false;
    if (DropsWrite() || !WritingIntoArray()) {
        return;
    }
    record->mInsideArray = true;
    if (!MayOpenWriteLevel()) {
        return;
    }
    CountComplexElement();
    mWriteNodes.push_back({false, WriteTarget()});
}

void XmlMessage::StopWritePair(WritePair* record)
{
    if (!record->mInsideArray) {
        return;
    }
    if (mDroppedWriteLevels > 0) {
        --mDroppedWriteLevels;
        return;
    }
    mWriteNodes.pop_back();
}

void XmlMessage::StartWriteArray(WriteArray*, const std::string& typeName)
{
    if (!MayOpenWriteLevel()) {
        return;
    }
    CountComplexElement();
    pugi::xml_node element = WriteTarget().append_child(xml_schema::gArgument);
    mWriteNodes.push_back({true, element});
    if (mWriteArrayDepth == mWriteArrays.size()) {
        mWriteArrays.emplace_back();
    }
    ExtendWriteArray& array = mWriteArrays[mWriteArrayDepth++];
    array.mJoinedValues.clear();
    array.mElementTypeName = typeName;
    array.mWrittenCount = 0;
    array.mIsComplex = false;
}

void XmlMessage::StopWriteArray(WriteArray*)
{
    if (mDroppedWriteLevels > 0) {
        --mDroppedWriteLevels;
        return;
    }
    const ExtendWriteArray& array = mWriteArrays[--mWriteArrayDepth];
    pugi::xml_node element = WriteTarget();
    if (array.mElementTypeName != xml_schema::gArgumentTypeDefaultValue) {
        element.append_attribute(xml_schema::gArgumentType).set_value(array.mElementTypeName.c_str());
    }
    if (array.mWrittenCount != 1) {
        char buffer[64];
        const std::string_view count = FormatInteger(buffer, array.mWrittenCount);
        element.append_attribute(xml_schema::gArgumentArraySize).set_value(count.data(), count.size());
    }
    if (array.mIsComplex) {
        element.append_attribute(xml_schema::gArgumentIsComplex).set_value(kTrue);
    } else {
        element.append_child(pugi::node_pcdata).set_value(array.mJoinedValues.data(), array.mJoinedValues.size());
    }
    mWriteNodes.pop_back();
}

void XmlMessage::WriteBool(bool value)
{
    WriteInstrinsincXmlValue(TypeName<bool>::mXmlName, value ? "true" : "false", ",");
}

void XmlMessage::WriteSignedShort(int16_t value)
{
    WriteSignedInt(value);
}

void XmlMessage::WriteUnsignedShort(uint16_t value)
{
    WriteSignedInt(value);
}

void XmlMessage::WriteSignedInt(int32_t value)
{
    char buffer[64];
    WriteInstrinsincXmlValue(TypeName<int>::mXmlName, FormatInteger(buffer, value), ",");
}

void XmlMessage::WriteUnsignedInt(uint32_t value)
{
    WriteSignedInt(static_cast<int32_t>(value));
}

void XmlMessage::WriteSignedLong(int64_t value)
{
    char buffer[64];
    WriteInstrinsincXmlValue(TypeName<long long>::mXmlName, FormatInteger(buffer, value), ",");
}

void XmlMessage::WriteUnsignedLong(uint64_t value)
{
    WriteSignedLong(static_cast<int64_t>(value));
}

void XmlMessage::WriteFloat(float value)
{
    char buffer[64];
    WriteInstrinsincXmlValue(TypeName<float>::mXmlName, FormatGeneral(buffer, value, 10), ",");
}

void XmlMessage::WriteDouble(double value)
{
    char buffer[64];
    WriteInstrinsincXmlValue(TypeName<double>::mXmlName, FormatGeneral(buffer, value, 20), ",");
}

void XmlMessage::WriteString(const std::string& value)
{
    if (WritingIntoArray()) {
        WriteInstrinsincXmlValue(TypeName<std::string>::mXmlName, EncodeArrayString(value), xml_schema::gStringSperator);
    } else {
        WriteInstrinsincXmlValue(TypeName<std::string>::mXmlName, EncodeText(value), xml_schema::gStringSperator);
    }
}

void XmlMessage::WriteBinary(const hx::mem::MemoryAtomList& value)
{
    if (DropsWrite()) {
        return;
    }
    char buffer[64];
    WriteInstrinsincXmlValue(TypeName<hx::mem::MemoryAtomList>::mXmlName, FormatInteger(buffer, value.size()), ",");
    value.peek(mAppendix);
}

template <class ValueAt>
void XmlMessage::WriteIntArrayValue(const std::string& typeName, size_t count, ValueAt&& valueAt)
{
    WriteComplexType complex(*this, typeName);
    WriteArray array(*this, kIntArrayTypeName);
    if (DropsWrite() || !WritingIntoArray()) {
        return;
    }
    // The joined text is formatted in place, in one go.
    ExtendWriteArray& joined = mWriteArrays[mWriteArrayDepth - 1];
    std::string& text = joined.mJoinedValues;
    size_t used = text.size();
    text.resize(used + count * 12);
    for (size_t i = 0; i < count; ++i) {
        if (joined.mWrittenCount++ != 0) {
            text[used++] = ',';
        }
        used = static_cast<size_t>(std::to_chars(text.data() + used, text.data() + text.size(), valueAt(i)).ptr -
                                   text.data());
    }
    text.resize(used);
}

void XmlMessage::WritePoint(const hx::Point& value)
{
    const int32_t values[] = {value.x, value.y};
    WriteIntArrayValue(TypeName<hx::Point>::mXmlName, 2, [&](size_t i) { return values[i]; });
}

namespace {

// left, top, width and height; an empty rectangle has no size.
int32_t RectValue(const hx::Rect& r, size_t i)
{
    switch (i) {
    case 0: return r.left;
    case 1: return r.top;
    case 2: return r.Width();
    default: return r.Height();
    }
}

}  // namespace

void XmlMessage::WriteRect(const hx::Rect& value)
{
    WriteIntArrayValue(TypeName<hx::Rect>::mXmlName, 4, [&](size_t i) { return RectValue(value, i); });
}

void XmlMessage::WriteRegion(const hx::Region& value)
{
    mRectangles.clear();
    value.GetRegionData(mRectangles, true, true, 0);
    WriteIntArrayValue(TypeName<hx::Region>::mXmlName, mRectangles.size() * 4,
                       [&](size_t i) { return RectValue(mRectangles[i / 4], i % 4); });
}

void XmlMessage::WriteDateTime(const std::tm& value)
{
    // The fields travel as given, marked as universal time.
    char buffer[96];
    const int length = std::snprintf(buffer, sizeof buffer, "%lld-%02d-%02dT%02d:%02d:%02dZ",
                                     static_cast<long long>(value.tm_year) + 1900, value.tm_mon + 1, value.tm_mday,
                                     value.tm_hour, value.tm_min, value.tm_sec);
    WriteInstrinsincXmlValue(TypeName<std::tm>::mXmlName,
                             std::string_view(buffer, static_cast<size_t>(std::max(length, 0))), ",");
}

}  // namespace sl
