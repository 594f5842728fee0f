// The XML call message: loading a packet and the readers.
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>

#include "FullLog.h"
#include "replication/SerialScatterGather.h"
#include "reflection/TypeName.h"
#include "reflection/XmlMessage.h"
#include "graphic/Rect.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"
#include "xml/IQvlDomXMLParser.h"
#include "xml/XmlPrinter.h"

namespace sl {

namespace {

// Levels of the read stack: values nested deeper read as missing, so that
// no input can make the readers recurse without end.
constexpr size_t kMaxReadLevels = hx::xml::cMaxXmlDepth;

// "isComplex", "isRef" and the text of a bool.
bool IsTrueText(const char* text)
{
    return std::strchr("1tTYy", text[0]) != nullptr && text[0] != '\0';
}

// Numbers read with the C library's conversions, in the C locale whatever
// the process's locale is.
locale_t CLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

double ReadDoubleText(const char* text)
{
    return strtod_l(text, nullptr, CLocale());
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// strtoll(text, nullptr, 0): plain decimal numbers are read here, every
// other form by the C library.
int64_t ReadLongText(const char* text)
{
    const char* at = text;
    const bool negative = *at == '-';
    at += negative ? 1 : 0;
    if (*at >= '1' && *at <= '9') {
        uint64_t value = 0;
        for (int digits = 0; IsDigit(*at) && digits < 18; ++digits, ++at) {
            value = value * 10 + static_cast<uint64_t>(*at - '0');
        }
        if (!IsDigit(*at)) {
            return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
        }
    } else if (*at == '0' && !IsDigit(at[1]) && at[1] != 'x' && at[1] != 'X') {
        return 0;
    }
    return std::strtoll(text, nullptr, 0);
}

// Commas in text, counted in byte-wide blocks that vectorise.
size_t CommaCount(std::string_view text)
{
    size_t count = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t block = std::min<size_t>(text.size() - at, 255);
        uint8_t inBlock = 0;
        for (size_t i = 0; i < block; ++i) {
            inBlock = static_cast<uint8_t>(inBlock + (text[at + i] == ',' ? 1 : 0));
        }
        count += inBlock;
        at += block;
    }
    return count;
}

int32_t ClampToInt(int64_t value)
{
    // Out-of-range texts give the nearest 32-bit limit.
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Separators between strings in the joined text of an array.
size_t StringSeparatorCount(std::string_view text)
{
    size_t count = 0;
    const std::string_view separator(xml_schema::gStringSperator);
    for (size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, at + separator.size())) {
        ++count;
    }
    return count;
}

// The most tokens the joined text of an array can hold: strings end only
// at their own separator, other values at a comma too.
size_t TokenBound(std::string_view text, bool ofStrings)
{
    return (ofStrings ? 0 : CommaCount(text)) + StringSeparatorCount(text) + 1;
}

// Text is decoded only where it holds a reference, straight into the
// target's own storage.
void AssignDecoded(std::string& out, const char* text)
{
    if (std::strchr(text, '&')) {
        out.clear();
        hx::xml::IQvlDomXMLParser::AppendDecodedXMLQuoting(out, text);
    } else {
        out.assign(text);
    }
}

size_t ElementChildCount(pugi::xml_node node)
{
    size_t count = 0;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        ++count;
    }
    return count;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// Moves a time read with a zone offset (seconds east of universal time) to
// universal time; fields out of their ranges stay as they were read.
void ShiftToUniversalTime(std::tm& time, int64_t offsetSeconds)
{
    if (offsetSeconds == 0 || time.tm_mon < 0 || time.tm_mon > 11 || time.tm_mday < 1 || time.tm_mday > 31 ||
        time.tm_hour < 0 || time.tm_hour > 23 || time.tm_min < 0 || time.tm_min > 59 || time.tm_sec < 0 ||
        time.tm_sec > 60 || std::abs(static_cast<int64_t>(time.tm_year)) > 100000000) {
        return;
    }
    const int64_t days = DaysFromCivil(int64_t{time.tm_year} + 1900, time.tm_mon + 1, time.tm_mday);
    const int64_t seconds = days * 86400 + time.tm_hour * 3600 + time.tm_min * 60 + time.tm_sec - offsetSeconds;
    const int64_t day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int64_t second = seconds - day * 86400;
    int64_t year = 0;
    int64_t month = 0;
    int64_t dayOfMonth = 0;
    CivilFromDays(day, year, month, dayOfMonth);
    time.tm_year = static_cast<int>(year - 1900);
    time.tm_mon = static_cast<int>(month - 1);
    time.tm_mday = static_cast<int>(dayOfMonth);
    time.tm_hour = static_cast<int>(second / 3600);
    time.tm_min = static_cast<int>(second / 60 % 60);
    time.tm_sec = static_cast<int>(second % 60);
}

// A decimal field of a date-time text, within a billion either way; moves
// past it.
int ReadDateField(const char*& at)
{
    char* end = nullptr;
    const long long value = std::strtoll(at, &end, 10);
    at = end;
    return static_cast<int>(std::clamp<long long>(value, -1000000000, 1000000000));
}

// Moves past the next separator; false (at the end) when there is none.
bool SkipPast(const char*& at, char separator)
{
    const char* found = std::strchr(at, separator);
    if (!found) {
        at += std::strlen(at);
        return false;
    }
    at = found + 1;
    return true;
}

}  // namespace

void XmlMessage::Initialize(const SerialScatterGather& packet, RPC_Server*)
{
    Clear();
    mLoaded = true;
    const uint32_t length = packet.mSecondList.size();
    mTextBuffer.resize(length + 1u);
    packet.mSecondList.copy(mTextBuffer.data());
    mTextBuffer[length] = '\0';
    // Parsed in place; references stay unresolved and text as it stands.
    mWellFormed = mDocument.load_buffer_inplace(mTextBuffer.data(), mTextBuffer.size(), pugi::parse_minimal,
                                                pugi::encoding_utf8)
                      .status == pugi::status_ok;
    mReadNodes.push_back({mDocument.first_child().first_child(), false});
    // Bytes left unread from an earlier packet do not stand in front.
    static_cast<const hx::mem::MemoryAtomList&>(packet).peek(mAppendix);
    if (mAppendix.size() > 0) {
        const std::string_view text(mTextBuffer.data(), length);
        const std::string& name = TypeName<hx::mem::MemoryAtomList>::mXmlName;
        for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
            mBinaryTypeMarks.push_back(text.data() + at);
        }
    }
}

void XmlMessage::SetReadError(hx::ErrorID error)
{
    if (mReadError == hx::NoError && error != hx::NoError) {
        mReadError = error;
    }
}

bool XmlMessage::HasCurrentElement() const
{
    return static_cast<bool>(CurrentElement());
}

pugi::xml_node XmlMessage::CurrentElement() const
{
    return mReadNodes.empty() ? pugi::xml_node() : mReadNodes.back().mCurrent;
}

void XmlMessage::MoveToNextElement()
{
    if (!mReadNodes.empty() && mReadNodes.back().mCurrent) {
        mReadNodes.back().mCurrent = mReadNodes.back().mCurrent.next_sibling();
    }
}

void XmlMessage::PushReadLevel(pugi::xml_node first, bool isArray)
{
    if (mReadNodes.size() >= kMaxReadLevels) {
        if (mReadError == hx::NoError) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "call message nested deeper than " << kMaxReadLevels
                                      << " levels; the inner values read as missing";
        }
        SetReadError(hx::sl_DataContentError);
        first = pugi::xml_node();
    }
    mReadNodes.push_back({first, isArray});
}

void XmlMessage::PopReadLevel()
{
    if (mReadNodes.size() > 1) {
        mReadNodes.pop_back();
    }
}

const char* XmlMessage::AttributeText(pugi::xml_node element, const char* name)
{
    return element.attribute(name).value();
}

uint64_t XmlMessage::DeclaredBinaryBytes(pugi::xml_node element)
{
    static const std::string binaryArray = "sl:array[" + TypeName<hx::mem::MemoryAtomList>::mXmlName + "]";
    uint64_t bytes = 0;
    const auto add = [&bytes](unsigned long long count) {
        bytes = count > UINT64_MAX - bytes ? UINT64_MAX : bytes + count;
    };
    // Document order, without recursion.
    for (pugi::xml_node node = element; node;) {
        const char* type = AttributeText(node, xml_schema::gArgumentType);
        if (TypeName<hx::mem::MemoryAtomList>::mXmlName == type) {
            add(std::strtoull(AttributeText(node, xml_schema::gArgumentVal), nullptr, 0));
        } else if (binaryArray == type && !IsTrueText(AttributeText(node, xml_schema::gArgumentIsComplex))) {
            // The tokens as the readers take them: from the array's first
            // child when it is text, each read up to its comma.
            const pugi::xml_node text = node.first_child();
            const bool isText = text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata;
            for (const char* at = isText ? text.value() : ""; *at; ++at) {
                add(std::strtoull(at, nullptr, 0));
                at = std::strchr(at, ',');
                if (!at) {
                    break;
                }
            }
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != element && !node.next_sibling()) {
            node = node.parent();
        }
        node = node == element ? pugi::xml_node() : node.next_sibling();
    }
    return bytes;
}

void XmlMessage::StartReadCommand(ReadCommand* record)
{
    record->mCommandIsStatic = false;
    record->mCommandValid = true;
    const pugi::xml_node element = CurrentElement();
    // Whatever the element is, the bytes of its binary values are its own.
    BeginPassOver(element);
    if (!element || std::strcmp(element.name(), xml_schema::gCommandElement) != 0) {
        record->mCommandValid = false;
        return;
    }
    for (pugi::xml_attribute attribute : element.attributes()) {
        const char* name = attribute.name();
        if (std::strcmp(name, xml_schema::gCommandMethod) == 0) {
            AssignDecoded(record->mCommandMethod, attribute.value());
        } else if (std::strcmp(name, xml_schema::gCommandReference) == 0) {
            AssignDecoded(record->mCommandReference, attribute.value());
        } else if (std::strcmp(name, xml_schema::gCommandIsStatic) == 0) {
            record->mCommandIsStatic = std::strcmp(attribute.value(), "true") == 0;
        }
    }
    PushReadLevel(element.first_child(), false);
}

void XmlMessage::StopReadCommand(ReadCommand* record)
{
    if (record->mCommandValid) {
        PopReadLevel();
    }
    MoveToNextElement();
    EndPassOver();
}

void XmlMessage::BeginPassOver(pugi::xml_node element)
{
    SettlePassedOver(element);
    mPassOvers.push_back({element, mAppendix.size()});
}

void XmlMessage::EndPassOver()
{
    SettlePassedOver(pugi::xml_node());
    if (mPassOvers.empty()) {
        return;
    }
    const PassOver scope = mPassOvers.back();
    mPassOvers.pop_back();
    const uint32_t taken = scope.mAppendixStart > mAppendix.size() ? scope.mAppendixStart - mAppendix.size() : 0;
    DropPassedOverBytes(scope.mElement, taken);
}

void XmlMessage::SettlePassedOver(pugi::xml_node until)
{
    if (mPassedOver.empty()) {
        return;
    }
    // One look for all: where no binary type name stands between the first
    // one's name and until's (the text's end for a null node), none of them
    // declares bytes.
    const std::less<const char*> before;
    const char* const begin = mTextBuffer.data();
    const char* const end = begin + mTextBuffer.size();
    const char* const from = mPassedOver.front().name();
    const char* const to = until ? until.name() : end;
    const bool inText = !before(from, begin) && before(from, to) && !before(end, to);
    const auto mark = std::lower_bound(mBinaryTypeMarks.begin(), mBinaryTypeMarks.end(), from, before);
    if (!inText || (mark != mBinaryTypeMarks.end() && before(*mark, to))) {
        for (const pugi::xml_node element : mPassedOver) {
            DropPassedOverBytes(element, 0);
        }
    }
    mPassedOver.clear();
}

void XmlMessage::DropPassedOverBytes(pugi::xml_node element, uint64_t taken)
{
    if (mAppendix.size() == 0 || !element) {
        return;
    }
    // Values passed over leave their bytes behind, which the binary values
    // after them would read instead of their own.
    const uint64_t declared = DeclaredBinaryBytes(element);
    if (taken < declared) {
        mAppendix.pop_front(static_cast<uint32_t>(std::min<uint64_t>(declared - taken, mAppendix.size())));
    }
}

void XmlMessage::StartReadComplexType(ReadComplexType* record)
{
    record->mInsideArray = !mReadNodes.empty() && mReadNodes.back().mIsArray;
    BeginPassOver(CurrentElement());
    PushReadLevel(CurrentElement().first_child(), false);
}

void XmlMessage::StopReadComplexType(ReadComplexType*)
{
    PopReadLevel();
    MoveToNextElement();
    EndPassOver();
}

int32_t XmlMessage::ReadArrayCount(const char* size, pugi::xml_node element, bool isComplex, bool ofStrings)
{
    // An array the message does not hold is empty; one without a size
    // holds one element (a count of one is not written).
    if (!element) {
        return 0;
    }
    const long long declared = size ? std::clamp<long long>(std::strtoll(size, nullptr, 10), 0, INT32_MAX) : 1;
    // No more elements than the array holds: a child per element, or a
    // token per separator and one more.
    size_t present = 0;
    if (isComplex) {
        present = ElementChildCount(element);
    } else if (mReadArrayDepth > 0) {
        const std::string_view text = mReadArrays[mReadArrayDepth - 1].mArrayText;
        present = TokenBound(text, ofStrings);
    }
    if (static_cast<unsigned long long>(declared) > present) {
        if (mReadError == hx::NoError) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "array of " << declared << " elements holds at most "
                                      << present;
        }
        SetReadError(hx::sl_DataContentError);
    }
    return static_cast<int32_t>(std::min<unsigned long long>(declared, present));
}

void XmlMessage::StartReadArray(ReadArray* record)
{
    const char* type = "";
    record->mElementCount = OpenReadArray(type, record->mOfStrings);
    record->mArrayTypeName = *type ? type : xml_schema::gArgumentTypeDefaultValue;
}

int32_t XmlMessage::OpenReadArray(const char*& type, bool ofStrings)
{
    const pugi::xml_node element = CurrentElement();
    // Elements or tokens beyond the count read are passed over.
    BeginPassOver(element);
    // The attributes in one walk; the first of a name counts, as a lookup
    // by name would find it.
    const char* typeText = nullptr;
    const char* complex = nullptr;
    const char* size = nullptr;
    for (pugi::xml_attribute attribute : element.attributes()) {
        const char* name = attribute.name();
        if (!typeText && std::strcmp(name, xml_schema::gArgumentType) == 0) {
            typeText = attribute.value();
        } else if (!complex && std::strcmp(name, xml_schema::gArgumentIsComplex) == 0) {
            complex = attribute.value();
        } else if (!size && std::strcmp(name, xml_schema::gArgumentArraySize) == 0) {
            size = attribute.value();
        }
    }
    type = typeText ? typeText : "";
    const bool isComplex = complex && IsTrueText(complex);
    if (mReadArrayDepth == mReadArrays.size()) {
        mReadArrays.emplace_back();
    }
    ExtendReadArray& array = mReadArrays[mReadArrayDepth++];
    array.mArrayText = std::string_view();
    array.mReadPosition = 0;
    if (isComplex) {
        PushReadLevel(element.first_child(), true);
    } else {
        // The tokens come from the text; the position stays on the array.
        PushReadLevel(element, true);
        const pugi::xml_node text = mReadNodes.back().mCurrent.first_child();
        if (text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata) {
            array.mArrayText = text.value();
        }
    }
    return ReadArrayCount(size, element, isComplex, ofStrings);
}

void XmlMessage::StopReadArray(ReadArray*)
{
    PopReadLevel();
    MoveToNextElement();
    if (mReadArrayDepth > 0) {
        --mReadArrayDepth;
    }
    EndPassOver();
}

void XmlMessage::StartReadPair(ReadPair* record)
{
    // Inside an array the pair's two values are consecutive elements.
    record->mInsideArray = !mReadNodes.empty() && mReadNodes.back().mIsArray;
    if (record->mInsideArray) {
        mReadNodes.back().mIsArray = false;
    }
}

void XmlMessage::StopReadPair(ReadPair* record)
{
    if (record->mInsideArray && !mReadNodes.empty()) {
        mReadNodes.back().mIsArray = true;
    }
}

void XmlMessage::StartTryReadReference(TryReadReference* record)
{
    const pugi::xml_node element = CurrentElement();
    if (element && IsTrueText(AttributeText(element, xml_schema::gArgumentIsDataReference))) {
        AssignDecoded(record->mReferenceName, AttributeText(element, xml_schema::gArgumentVal));
    }
}

void XmlMessage::StopTryReadReference(TryReadReference* record)
{
    if (!record->mReferenceName.empty()) {
        MoveToNextElement();
    }
}

std::string XmlMessage::ReadTypeName()
{
    const pugi::xml_node element = CurrentElement();
    if (!element) {
        return std::string();
    }
    const char* type = AttributeText(element, xml_schema::gArgumentType);
    return *type ? type : xml_schema::gArgumentTypeDefaultValue;
}

const char* XmlMessage::ExtendReadArray::ReadInstrinsincXmlValue(std::string_view separator)
{
    std::string_view token;
    if (mReadPosition < mArrayText.size()) {
        const size_t found = mArrayText.find(separator, mReadPosition);
        const size_t end = found == std::string_view::npos ? mArrayText.size() : found;
        token = mArrayText.substr(mReadPosition, end - mReadPosition);
        mReadPosition = found == std::string_view::npos ? mArrayText.size() : found + separator.size();
    }
    mTokenBuffer.assign(token.begin(), token.end());
    mTokenBuffer.push_back('\0');
    return mTokenBuffer.data();
}

const char* XmlMessage::ExtendReadArray::NextTokenInPlace(std::string_view separator)
{
    if (mReadPosition >= mArrayText.size()) {
        return "";
    }
    // The array text ends the pcdata of the parsed document, so a NUL
    // follows it.
    const char* token = mArrayText.data() + mReadPosition;
    if (separator.size() == 1) {
        // Tokens are short: a plain walk beats a search call.
        while (mReadPosition < mArrayText.size() && mArrayText[mReadPosition] != separator[0]) {
            ++mReadPosition;
        }
        mReadPosition = std::min(mReadPosition + 1, mArrayText.size());
        return token;
    }
    const size_t found = mArrayText.find(separator, mReadPosition);
    mReadPosition = found == std::string_view::npos ? mArrayText.size() : found + separator.size();
    return token;
}

int64_t XmlMessage::ExtendReadArray::NextInteger()
{
    if (mReadPosition >= mArrayText.size()) {
        return 0;
    }
    const char* at = mArrayText.data() + mReadPosition;
    const char* const end = mArrayText.data() + mArrayText.size();
    const bool negative = *at == '-';
    at += negative ? 1 : 0;
    const char* const digits = at;
    uint64_t value = 0;
    // The text is the pcdata of the parsed document: a NUL follows it.
    for (; IsDigit(*at); ++at) {
        value = value * 10 + static_cast<uint64_t>(*at - '0');
    }
    // A leading zero makes the C library read octal or hexadecimal; longer
    // numbers may not fit.
    const ptrdiff_t length = at - digits;
    if (length > 0 && length <= 18 && (at == end || *at == ',') && (*digits != '0' || length == 1)) {
        mReadPosition = std::min(static_cast<size_t>(at - mArrayText.data()) + 1, mArrayText.size());
        return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    }
    return ReadLongText(NextTokenInPlace(","));
}

void XmlMessage::ExtendReadArray::NextIntegers(int32_t* values, size_t count)
{
    // Plain decimal tokens of up to nine digits in one tight loop; any other
    // token the long way.
    const char* const text = mArrayText.data();
    const size_t size = mArrayText.size();
    size_t at = mReadPosition;
    size_t done = 0;
    for (; done < count && at < size; ++done) {
        const size_t start = at;
        const bool negative = text[at] == '-';
        at += negative ? 1 : 0;
        const size_t first = at;
        uint32_t value = 0;
        // The text is the pcdata of the parsed document: a NUL follows it.
        for (; IsDigit(text[at]) && at - first < 10; ++at) {
            value = value * 10 + static_cast<uint32_t>(text[at] - '0');
        }
        const size_t digits = at - first;
        if (digits == 0 || digits > 9 || (digits > 1 && text[first] == '0') || (at < size && text[at] != ',')) {
            mReadPosition = start;
            values[done] = ClampToInt(NextInteger());
            at = mReadPosition;
            continue;
        }
        values[done] = static_cast<int32_t>(negative ? 0u - value : value);
        at += at < size ? 1 : 0;
    }
    mReadPosition = std::min(at, size);
    std::fill(values + done, values + count, 0);
}

void XmlMessage::ReadSignedInts(int32_t* values, size_t count)
{
    if (!mReadNodes.empty() && mReadNodes.back().mIsArray && mReadArrayDepth > 0) {
        mReadArrays[mReadArrayDepth - 1].NextIntegers(values, count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        ReadSignedInt(values[i]);
    }
}

int64_t XmlMessage::ReadIntegerText()
{
    if (!mReadNodes.empty() && mReadNodes.back().mIsArray) {
        return mReadArrayDepth > 0 ? mReadArrays[mReadArrayDepth - 1].NextInteger() : 0;
    }
    return ReadLongText(ReadInstrinsincXmlValue(","));
}

const char* XmlMessage::ReadInstrinsincXmlValue(std::string_view separator)
{
    pugi::xml_node element;
    const char* text = ReadNextValueText(separator, element);
    // Read as another type, a binary value (or a complex value holding
    // some) passes over its bytes, which are dropped before any are taken.
    if (element && mAppendix.size() > 0) {
        mPassedOver.push_back(element);
    }
    return text;
}

const char* XmlMessage::ReadNextValueText(std::string_view separator, pugi::xml_node& element)
{
    if (!mReadNodes.empty() && mReadNodes.back().mIsArray) {
        return mReadArrayDepth > 0 ? mReadArrays[mReadArrayDepth - 1].ReadInstrinsincXmlValue(separator) : "";
    }
    element = CurrentElement();
    if (!element) {
        return "";
    }
    const char* text = AttributeText(element, xml_schema::gArgumentVal);
    MoveToNextElement();
    return text;
}

void XmlMessage::ReadBool(bool& value)
{
    value = IsTrueText(ReadInstrinsincXmlValue(","));
}

void XmlMessage::ReadSignedShort(int16_t& value)
{
    value = static_cast<int16_t>(static_cast<uint16_t>(ReadIntegerText() & 0xFFFF));
}

void XmlMessage::ReadUnsignedShort(uint16_t& value)
{
    int16_t bits = 0;
    ReadSignedShort(bits);
    value = static_cast<uint16_t>(bits);
}

void XmlMessage::ReadSignedInt(int32_t& value)
{
    value = ClampToInt(ReadIntegerText());
}

void XmlMessage::ReadUnsignedInt(uint32_t& value)
{
    value = static_cast<uint32_t>(ClampToInt(ReadIntegerText()));
}

void XmlMessage::ReadSignedLong(int64_t& value)
{
    value = ReadIntegerText();
}

void XmlMessage::ReadUnsignedLong(uint64_t& value)
{
    value = static_cast<uint64_t>(ReadIntegerText());
}

void XmlMessage::ReadFloat(float& value)
{
    // Up to half a step above the largest float a number rounds down to it
    // (the shortest text of FLT_MAX is above it); from there on it overflows.
    constexpr double kFloatOverflow = FLT_MAX + 0x1p103;
    const double number = ReadDoubleText(ReadInstrinsincXmlValue(","));
    if (std::isfinite(number) && std::fabs(number) >= kFloatOverflow) {
        value = std::copysign(HUGE_VALF, static_cast<float>(number > 0 ? 1 : -1));
    } else {
        value = static_cast<float>(number);
    }
}

void XmlMessage::ReadDouble(double& value)
{
    value = ReadDoubleText(ReadInstrinsincXmlValue(","));
}

void XmlMessage::ReadString(std::string& value)
{
    const bool inArray = !mReadNodes.empty() && mReadNodes.back().mIsArray;
    const char* text =
        ReadInstrinsincXmlValue(inArray ? std::string_view(xml_schema::gStringSperator) : std::string_view(","));
    AssignDecoded(value, text);
}

void XmlMessage::ReadBinary(hx::mem::MemoryAtomList& value)
{
    SettlePassedOver(CurrentElement());
    pugi::xml_node element;
    const unsigned long long count = std::strtoull(ReadNextValueText(",", element), nullptr, 0);
    value.clear();
    if (count > mAppendix.size()) {
        if (mReadError == hx::NoError) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "binary value of " << count << " bytes, "
                                      << mAppendix.size() << " left in the appendix";
        }
        SetReadError(hx::sl_DataContentError);
        DropPassedOverBytes(element, 0);
        return;
    }
    mAppendix.pop_front(value, static_cast<uint32_t>(count));
    DropPassedOverBytes(element, count);
}

template <class Each>
void XmlMessage::ReadIntArrayValue(Each&& each)
{
    ReadComplexType complex(*this);
    // The array scope without a record: the type name is known, and one
    // that long would be allocated for every value read.
    const char* type = "";
    each(OpenReadArray(type, false));
    StopReadArray(nullptr);
}

void XmlMessage::ReadPoint(hx::Point& value)
{
    ReadIntArrayValue([&](int32_t) {
        int32_t values[2];
        ReadSignedInts(values, 2);
        value = hx::Point(values[0], values[1]);
    });
}

namespace {

// From left, top, width and height.
hx::Rect RectFromValues(const int32_t* values)
{
    const auto end = [](int32_t start, int32_t size) {
        return static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(size));
    };
    return hx::Rect(values[0], values[1], end(values[0], values[2]), end(values[1], values[3]));
}

}  // namespace

void XmlMessage::ReadRect(hx::Rect& value)
{
    ReadIntArrayValue([&](int32_t) {
        int32_t values[4];
        ReadSignedInts(values, 4);
        value = RectFromValues(values);
    });
}

void XmlMessage::ReadRegion(hx::Region& value)
{
    mBoxes.clear();
    ReadIntArrayValue([&](int32_t count) {
        const size_t rectangles = static_cast<size_t>(std::max(count, 0) / 4);
        mIntValues.resize(rectangles * 4);
        ReadSignedInts(mIntValues.data(), mIntValues.size());
        mBoxes.resize(rectangles);
        for (size_t i = 0; i < rectangles; ++i) {
            const hx::Rect r = RectFromValues(&mIntValues[i * 4]);
            mBoxes[i] = hx::BOX{r.left, r.right, r.top, r.bottom};
        }
    });
    // The boxes straight into the region's storage, which also drops the
    // empty ones; they mostly come band by band.
    if (hx::miRegionFromBoxes(value.Record(), mBoxes.data(), mBoxes.size(), hx::Region::kMaxOutsideSweepRects) < 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "region of " << mBoxes.size()
                                  << " rectangles out of band order refused; it reads as empty";
        SetReadError(hx::sl_DataContentError);
    }
}

void XmlMessage::ReadDateTime(std::tm& value)
{
    value = std::tm{};
    const char* at = ReadInstrinsincXmlValue(",");
    value.tm_year = ReadDateField(at) - 1900;
    const char separators[] = {'-', '-', 'T', ':', ':'};
    int* fields[] = {&value.tm_mon, &value.tm_mday, &value.tm_hour, &value.tm_min, &value.tm_sec};
    for (size_t i = 0; i < 5; ++i) {
        if (!SkipPast(at, separators[i])) {
            return;
        }
        // The month is stored from 0.
        *fields[i] = ReadDateField(at) - (i == 0 ? 1 : 0);
    }
    const char* zone = std::strpbrk(at, "Z+-");
    if (zone && *zone != 'Z') {
        const int sign = *zone == '-' ? -1 : 1;
        const char* offset = zone + 1;
        const int hours = ReadDateField(offset);
        const int minutes = *offset == ':' ? (++offset, ReadDateField(offset)) : 0;
        ShiftToUniversalTime(value, sign * (std::clamp(hours, 0, 99) * 3600LL + std::clamp(minutes, 0, 99) * 60LL));
    }
}

}  // namespace sl
