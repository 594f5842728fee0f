// The XML call message: its life cycle, its packet and its writers. The
// readers are in XmlMessageRead.cpp.
#include "reflection/XmlMessage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "reflection/AdressLabel.h"
#include "FullLog.h"
#include "replication/SerialScatterGather.h"
#include "reflection/TypeName.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "xml/IQvlDomXMLParser.h"
#include "xml/XmlPrinter.h"

namespace sl {

namespace {

constexpr char kTrue[] = "true";
constexpr char kIntArrayTypeName[] = "sl:array[xs:int]";
// Levels of the write stack, the root included: every element of a written
// document may then hold elements, and the document prints whole.
constexpr size_t kMaxWriteLevels = hx::xml::cMaxXmlDepth - 1;

// Bytes that stand in XML as they are.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> plain{};
    for (size_t c = 0x20; c < 0x80; ++c) {
        plain[c] = c != '&' && c != '<' && c != '>' && c != '\'' && c != '"';
    }
    return plain;
}();

// True when the text stands in XML as it is.
bool NeedsNoEscape(std::string_view text)
{
    for (const char c : text) {
        if (!kPlainBytes[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return true;
}

std::string EncodeText(const std::string& text)
{
    return NeedsNoEscape(text) ? text : hx::xml::IQvlDomXMLParser::EncodeXMLQuoting(text.c_str());
}

// A few bytes copied without a library call: names, attribute values and
// numbers are short, and a call per piece costs more than its bytes.
inline void CopyShort(char* to, const char* from, size_t count)
{
    if (count >= 8 && count <= 16) {
        // Two 8-byte moves that may overlap.
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4 && count < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count < 4) {
        for (size_t i = 0; i < count; ++i) {
            to[i] = from[i];
        }
    } else {
        std::memcpy(to, from, count);
    }
}

// Collects the small pieces of an element on the stack and appends them to
// the text at once: an append of its own per piece costs more than the
// bytes it adds.
class TextAppender {
public:
    explicit TextAppender(std::string& out) : mOut(out) {}
    ~TextAppender() { Flush(); }
    TextAppender(const TextAppender&) = delete;
    TextAppender& operator=(const TextAppender&) = delete;

    // Inlined, so that the sizes of literal pieces are known where they are copied.
    [[gnu::always_inline]] TextAppender& operator<<(std::string_view piece)
    {
        if (piece.size() > sizeof mBuffer - mUsed) {
            Flush();
            if (piece.size() > sizeof mBuffer) {
                mOut.append(piece);
                return *this;
            }
        }
        CopyShort(mBuffer + mUsed, piece.data(), piece.size());
        mUsed += piece.size();
        return *this;
    }
    [[gnu::always_inline]] TextAppender& operator<<(char c)
    {
        if (mUsed == sizeof mBuffer) {
            Flush();
        }
        mBuffer[mUsed++] = c;
        return *this;
    }
    void Tabs(size_t count)
    {
        for (; count > 0; --count) {
            *this << '\t';
        }
    }
    // The text with everything collected so far, for appends of its own.
    std::string& Flushed()
    {
        Flush();
        return mOut;
    }

private:
    void Flush()
    {
        mOut.append(mBuffer, mUsed);
        mUsed = 0;
    }

    std::string& mOut;
    size_t mUsed = 0;
    char mBuffer[256];
};

// EncodeText(text) appended to out; most texts need no escaping and no copy.
void AppendEncoded(TextAppender& out, std::string_view text)
{
    if (NeedsNoEscape(text)) {
        out << text;
    } else {
        // Escaped text ends at a NUL, as a C string would.
        hx::xml::IQvlDomXMLParser::AppendEncodedXMLQuoting(out.Flushed(), text.substr(0, text.find('\0')));
    }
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

// A space, the name, and the held value in double quotes.
void AppendAttribute(TextAppender& out, std::string_view name, std::string_view value)
{
    out << ' ' << name << "=\"" << value << '"';
}

void AppendAttribute(std::string& text, std::string_view name, std::string_view value)
{
    TextAppender out(text);
    AppendAttribute(out, name, value);
}

// The same with the value escaped.
void AppendEncodedAttribute(TextAppender& out, std::string_view name, std::string_view value)
{
    out << ' ' << name << "=\"";
    AppendEncoded(out, value);
    out << '"';
}

void AppendEncodedAttribute(std::string& text, std::string_view name, std::string_view value)
{
    TextAppender out(text);
    AppendEncodedAttribute(out, name, value);
}

template <class T>
std::string_view FormatInteger(char (&buffer)[64], T value)
{
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
}

// "00" to "99", for the integers of points, rectangles and regions.
constexpr std::array<char, 200> kTwoDigits = [] {
    std::array<char, 200> digits{};
    for (size_t i = 0; i < 100; ++i) {
        digits[2 * i] = static_cast<char>('0' + i / 10);
        digits[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return digits;
}();

// value in decimal at out, as std::to_chars writes it; the end. out has
// room for 11 characters. Coordinates are mostly below 1000: those take a
// digit pair and maybe one digit more.
char* AppendDecimal(char* out, int32_t value)
{
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    if (magnitude < 10) {
        *out = static_cast<char>('0' + magnitude);
        return out + 1;
    }
    if (magnitude < 100) {
        std::memcpy(out, &kTwoDigits[2 * magnitude], 2);
        return out + 2;
    }
    if (magnitude < 1000) {
        *out = static_cast<char>('0' + magnitude / 100);
        std::memcpy(out + 1, &kTwoDigits[2 * (magnitude % 100)], 2);
        return out + 3;
    }
    return std::to_chars(out, out + 10, magnitude).ptr;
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
    if (mLoaded) {
        mDocument.reset();
        mLoaded = false;
    }
    mCommandDepth = 0;
    mAppendix.clear();
    mBinaryTypeMarks.clear();
    mPassedOver.clear();
    mTextBuffer.clear();
    for (uint32_t text : mRootItems) {
        FreeText(text);
    }
    mRootItems.clear();
    // Texts of scopes left open go back to the pool too.
    for (const WriteLevel& level : mWriteNodes) {
        if (level.mKind == WriteLevel::kArray) {
            FreeText(level.mText);
        }
    }
    mWriteNodes.clear();
    mWriteNodes.push_back({WriteLevel::kRoot, 0, 1, false});
    mDroppedWriteLevels = 0;
    mWriteArrayDepth = 0;
    mCommandCounts.fill(0);
    // Positions into the old document must not outlive it.
    mReadNodes.clear();
    mReadArrayDepth = 0;
    mPassOvers.clear();
    mReadError = hx::NoError;
}

uint32_t XmlMessage::NewText()
{
    if (!mFreeTexts.empty()) {
        const uint32_t text = mFreeTexts.back();
        mFreeTexts.pop_back();
        return text;
    }
    mTexts.push_back(std::make_unique<std::string>());
    mTextAppendices.emplace_back();
    return static_cast<uint32_t>(mTexts.size() - 1);
}

void XmlMessage::FreeText(uint32_t text)
{
    Text(text).clear();
    mTextAppendices[text].clear();
    mFreeTexts.push_back(text);
}

uint32_t XmlMessage::RootItemOfValue() const
{
    for (size_t i = mWriteNodes.size() - 1; i > 1; --i) {
        if (mWriteNodes[i].mKind == WriteLevel::kCommand) {
            return mWriteNodes[i].mText;
        }
    }
    return mWriteNodes.size() > 1 ? mWriteNodes[1].mText : mRootItems.back();
}

template <class Sink, class EachItem>
void XmlMessage::WriteDocumentText(Sink&& sink, EachItem&& eachItem) const
{
    // A root child whose command or complex value is still open is
    // incomplete text.
    std::vector<uint32_t> open;
    for (size_t i = 1; i < mWriteNodes.size(); ++i) {
        const WriteLevel& level = mWriteNodes[i];
        if (level.mKind == WriteLevel::kCommand ||
            (level.mKind == WriteLevel::kComplex && mWriteNodes[i - 1].mKind == WriteLevel::kRoot)) {
            open.push_back(level.mText);
        }
    }
    if (!open.empty()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "call message taken with " << mWriteNodes.size() - 1
                                  << " scopes open; their values are left out";
    }
    bool any = false;
    for (uint32_t text : mRootItems) {
        if (std::find(open.begin(), open.end(), text) != open.end()) {
            continue;
        }
        if (!any) {
            sink("<Msg>\n");
            any = true;
        }
        sink(*mTexts[text]);
        eachItem(text);
    }
    sink(any ? "</Msg>\n" : "<Msg/>\n");
}

hx::smart_ptr::Ptr<SerialScatterGather> XmlMessage::GetBinaryPackage()
{
    hx::smart_ptr::Ptr<SerialScatterGather> packet(new SerialScatterGather());
    if (mLoaded) {
        SettlePassedOver(pugi::xml_node());
        // A loaded message: the document node's children one after another.
        mPrintBuffer.clear();
        for (pugi::xml_node child = mDocument.first_child(); child; child = child.next_sibling()) {
            hx::xml::PrintXml(mPrintBuffer, child, true);
        }
        packet->mSecondList.push_back(mPrintBuffer.data(), static_cast<uint32_t>(mPrintBuffer.size()));
        packet->push_back(mAppendix);
    } else {
        WriteDocumentText(
            [&](std::string_view piece) {
                packet->mSecondList.push_back(piece.data(), static_cast<uint32_t>(piece.size()));
            },
            [&](uint32_t text) { packet->push_back(mTextAppendices[text]); });
    }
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
    uint64_t appendixSize = message.mAppendix.size();
    if (message.mLoaded) {
        for (pugi::xml_node child = message.mDocument.first_child(); child; child = child.next_sibling()) {
            hx::xml::PrintXml(text, child, pretty);
        }
    } else {
        message.WriteDocumentText([&](std::string_view piece) { text.append(piece); },
                                  [&](uint32_t item) { appendixSize += message.mTextAppendices[item].size(); });
        if (!pretty) {
            // Held values never hold a raw tab or line feed: these are the
            // indentation and the line ends.
            std::erase_if(text, [](char c) { return c == '\t' || c == '\n'; });
        }
    }
    return os << text << "\nbinary appendix size: " << appendixSize;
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

uint32_t XmlMessage::OpenElementText(WriteLevel& level)
{
    uint32_t text = level.mText;
    if (level.mKind == WriteLevel::kRoot) {
        text = NewText();
        mRootItems.push_back(text);
    } else if (level.mTagOpen) {
        Text(text).append(">\n", 2);
        level.mTagOpen = false;
    }
    return text;
}

bool XmlMessage::WriteValueLine(std::string_view type, std::string_view value)
{
    // The whole line composed here and appended once: most values are a
    // short line, and many small appends cost more than the text.
    WriteLevel& level = mWriteNodes.back();
    const size_t indent = static_cast<size_t>(level.mIndent);
    const bool typed = type != xml_schema::gArgumentTypeDefaultValue;
    constexpr std::string_view kOpen = "<Val";
    constexpr std::string_view kType = " type=\"";
    constexpr std::string_view kVal = " val=\"";
    constexpr std::string_view kEnd = "\"/>\n";
    static_assert(kOpen.substr(1) == std::string_view(xml_schema::gArgument));
    char line[160];
    const size_t length = indent + kOpen.size() + (typed ? kType.size() + type.size() + 1 : 0) + kVal.size() +
                          value.size() + kEnd.size();
    if (length > sizeof line || (typed && !NeedsNoEscape(type))) {
        return false;
    }
    char* out = line;
    const auto put = [&out](std::string_view piece) {
        CopyShort(out, piece.data(), piece.size());
        out += piece.size();
    };
    std::memset(out, '\t', indent);
    out += indent;
    put(kOpen);
    if (typed) {
        put(kType);
        put(type);
        *out++ = '"';
    }
    put(kVal);
    put(value);
    put(kEnd);
    Text(OpenElementText(level)).append(line, out);
    return true;
}

uint32_t XmlMessage::StartValueElement(std::string_view type, int32_t& indent)
{
    WriteLevel& level = mWriteNodes.back();
    const uint32_t text = OpenElementText(level);
    indent = level.mIndent;
    TextAppender out(Text(text));
    out.Tabs(static_cast<size_t>(indent));
    out << '<' << xml_schema::gArgument;
    if (type != xml_schema::gArgumentTypeDefaultValue) {
        AppendEncodedAttribute(out, xml_schema::gArgumentType, type);
    }
    return text;
}

void XmlMessage::CloseWriteLevel(const char* name)
{
    const WriteLevel& level = mWriteNodes.back();
    {
        TextAppender out(Text(level.mText));
        if (level.mTagOpen) {
            out << "/>\n";
        } else {
            out.Tabs(static_cast<size_t>(level.mIndent - 1));
            out << "</" << name << ">\n";
        }
    }
    mWriteNodes.pop_back();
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
    if (WriteValueLine(type, text)) {
        return;
    }
    int32_t indent = 0;
    std::string& out = Text(StartValueElement(type, indent));
    AppendAttribute(out, xml_schema::gArgumentVal, text);
    out += "/>\n";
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
    if (depth == 0) {
        // A top-level command follows whatever the message holds already.
        mCommandCounts[0] = static_cast<int32_t>(mRootItems.size());
    }
    // Commands started while others are open follow the command in whose
    // course they were started, ordered by depth.
    const int32_t place = std::accumulate(mCommandCounts.begin(), mCommandCounts.begin() + depth + 1, 0);
    const uint32_t text = NewText();
    mRootItems.insert(mRootItems.begin() + std::min<size_t>(static_cast<size_t>(place), mRootItems.size()), text);
    {
        TextAppender out(Text(text));
        out << "\t<" << xml_schema::gCommandElement;
        AppendEncodedAttribute(out, xml_schema::gCommandReference, label.mObjectPath);
        AppendEncodedAttribute(out, xml_schema::gCommandMethod, label.mMethodName);
        if (label.mIsStatic) {
            AppendAttribute(out, xml_schema::gCommandIsStatic, kTrue);
        }
    }
    mWriteNodes.push_back({WriteLevel::kCommand, text, 2, true});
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
    CloseWriteLevel(xml_schema::gCommandElement);
    if (mCommandDepth == 0) {
        mCommandCounts.fill(0);
        mCommandCounts[0] = static_cast<int32_t>(mRootItems.size());
    }
}

void XmlMessage::StartWriteComplexType(WriteComplexType*, const std::string& typeName)
{
    if (!MayOpenWriteLevel()) {
        return;
    }
    CountComplexElement();
    int32_t indent = 0;
    const uint32_t text = StartValueElement(typeName, indent);
    AppendAttribute(Text(text), xml_schema::gArgumentIsComplex, kTrue);
    mWriteNodes.push_back({WriteLevel::kComplex, text, indent + 1, true});
}

void XmlMessage::StopWriteComplexType(WriteComplexType*)
{
    if (mDroppedWriteLevels > 0) {
        --mDroppedWriteLevels;
        return;
    }
    CloseWriteLevel(xml_schema::gArgument);
}

void XmlMessage::StartWriteReference(WriteReference*, const std::string& typeName, const std::string& location,
                                     const std::string& name)
{
    if (DropsWrite()) {
        return;
    }
    CountComplexElement();
    int32_t indent = 0;
    std::string& out = Text(StartValueElement(typeName, indent));
    AppendAttribute(out, xml_schema::gArgumentIsComplex, kTrue);
    AppendAttribute(out, xml_schema::gArgumentIsDataReference, kTrue);
    AppendEncodedAttribute(out, xml_schema::gArgumentVal, AdressLabel::MergePath(location, name));
    out += "/>\n";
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
    const WriteLevel array = mWriteNodes.back();
    mWriteNodes.push_back({WriteLevel::kPairInArray, array.mText, array.mIndent, false});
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
    // The array's element is written when it ends, with its count; until
    // then its elements collect in a text of their own.
    const WriteLevel& parent = mWriteNodes.back();
    const int32_t indent = parent.mKind == WriteLevel::kRoot ? 1 : parent.mIndent;
    mWriteNodes.push_back({WriteLevel::kArray, NewText(), indent + 1, false});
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
    const WriteLevel level = mWriteNodes.back();
    mWriteNodes.pop_back();
    int32_t indent = 0;
    const uint32_t text = StartValueElement(array.mElementTypeName, indent);
    // The bytes of an array of the first level go with the root child it
    // now becomes.
    mTextAppendices[text].push_back(mTextAppendices[level.mText]);
    std::string& out = Text(text);
    if (array.mWrittenCount != 1) {
        char buffer[64];
        AppendAttribute(out, xml_schema::gArgumentArraySize, FormatInteger(buffer, array.mWrittenCount));
    }
    if (array.mIsComplex) {
        AppendAttribute(out, xml_schema::gArgumentIsComplex, kTrue);
        out += ">\n";
        out += Text(level.mText);
        out.append(static_cast<size_t>(indent), '\t');
    } else {
        out += '>';
        // A parser drops text of blanks alone as space between elements:
        // such a text (one string of blanks) starts with a reference.
        const std::string& joined = array.mJoinedValues;
        if (!joined.empty() && joined.find_first_not_of(' ') == std::string::npos) {
            out += "&#x20;";
            out.append(joined, 1);
        } else {
            out += joined;
        }
    }
    out += "</";
    out += xml_schema::gArgument;
    out += ">\n";
    FreeText(level.mText);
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
        return;
    }
    if (DropsWrite()) {
        return;
    }
    if (NeedsNoEscape(value) && WriteValueLine(TypeName<std::string>::mXmlName, value)) {
        return;
    }
    int32_t indent = 0;
    std::string& out = Text(StartValueElement(TypeName<std::string>::mXmlName, indent));
    AppendEncodedAttribute(out, xml_schema::gArgumentVal, value);
    out += "/>\n";
}

void XmlMessage::WriteBinary(const hx::mem::MemoryAtomList& value)
{
    if (DropsWrite()) {
        return;
    }
    char buffer[64];
    WriteInstrinsincXmlValue(TypeName<hx::mem::MemoryAtomList>::mXmlName, FormatInteger(buffer, value.size()), ",");
    value.peek(mTextAppendices[RootItemOfValue()]);
}

void XmlMessage::WriteIntArrayValue(const std::string& typeName, const int32_t* values, size_t count)
{
    WriteComplexType complex(*this, typeName);
    // The count is known: the array element is written whole, in place, as
    // an array scope would write it.
    if (DropsWrite()) {
        return;
    }
    if (!MayOpenWriteLevel()) {
        // Dropped as the array's scope would be, and closed at once.
        --mDroppedWriteLevels;
        return;
    }
    int32_t indent = 0;
    std::string& text = Text(StartValueElement(kIntArrayTypeName, indent));
    if (count != 1) {
        char buffer[64];
        AppendAttribute(text, xml_schema::gArgumentArraySize, FormatInteger(buffer, count));
    }
    text += '>';
    // Formatted in pieces of 64 values.
    char buffer[64 * 12];
    for (size_t i = 0; i < count;) {
        char* out = buffer;
        for (const size_t end = std::min(count, i + 64); i < end; ++i) {
            if (i != 0) {
                *out++ = ',';
            }
            out = AppendDecimal(out, values[i]);
        }
        text.append(buffer, out);
    }
    constexpr std::string_view kClose = "</Val>\n";
    static_assert(kClose.substr(2, 3) == std::string_view(xml_schema::gArgument));
    text.append(kClose);
}

void XmlMessage::WritePoint(const hx::Point& value)
{
    const int32_t values[] = {value.x, value.y};
    WriteIntArrayValue(TypeName<hx::Point>::mXmlName, values, 2);
}

namespace {

// left, top, width and height; an empty rectangle has no size.
void RectValues(const hx::Rect& r, int32_t* values)
{
    values[0] = r.left;
    values[1] = r.top;
    values[2] = static_cast<int32_t>(r.Width());
    values[3] = static_cast<int32_t>(r.Height());
}

}  // namespace

void XmlMessage::WriteRect(const hx::Rect& value)
{
    int32_t values[4];
    RectValues(value, values);
    WriteIntArrayValue(TypeName<hx::Rect>::mXmlName, values, 4);
}

void XmlMessage::WriteRegion(const hx::Region& value)
{
    // The boxes in their own order: band by band, left to right.
    const auto count = static_cast<size_t>(value.NumRects());
    mIntValues.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const hx::BOX& box = value.Boxes()[i];
        RectValues(hx::Rect(box.x1, box.y1, box.x2, box.y2), &mIntValues[i * 4]);
    }
    WriteIntArrayValue(TypeName<hx::Region>::mXmlName, mIntValues.data(), mIntValues.size());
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
