#include "command_line/CommandLineArgument.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hx {

namespace {

const std::string& Printed(std::string& target, const char* format, auto value)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), format, value);
    target = buffer;
    return target;
}

// "can't understand the argument "<text>", it should be an <kind>"
std::string NotUnderstood(const char* text, const char* kind)
{
    return std::string("can't understand the argument \"") + text + "\", it should be an " + kind;
}

std::string OutOfRange(const char* text)
{
    return std::string("the argument \"") + text + "\" is out of range";
}

int DigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 99;
}

// The C library's unsigned conversion as it behaves with a 32-bit unsigned
// long: white space, a sign, "0x" in base 16, saturation at 4294967295 and
// negation modulo 2^32.
uint32_t ToUnsigned32(const char* text, int base)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
        p += 2;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; DigitValue(*p) < base; ++p) {
        value = value * base + DigitValue(*p);
        if (value > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX;
        }
    }
    if (overflow) {
        return UINT32_MAX;
    }
    uint32_t result = static_cast<uint32_t>(value);
    return negative ? 0u - result : result;
}

bool OnlyCharactersOf(const char* text, const char* allowed)
{
    return !text || std::strspn(text, allowed) == std::strlen(text);
}

}  // namespace

// ---- commandLineArgument

commandLineArgument::commandLineArgument(const char* typeName, bool withDefault)
    : helpText(typeName), hasDefault(withDefault)
{
}

commandLineArgument::commandLineArgument() : commandLineArgument("option", false) {}

commandLineArgument::commandLineArgument(const char* text) : commandLineArgument("option", true)
{
    textValue = text ? text : "";
}

commandLineArgument::commandLineArgument(float value) : commandLineArgument("option", true)
{
    floatValue = value;
}

commandLineArgument::commandLineArgument(int32_t value) : commandLineArgument("option", true)
{
    longValue = value;
}

std::unique_ptr<commandLineArgument> commandLineArgument::getCopy() const
{
    return std::make_unique<commandLineArgument>(*this);
}

bool commandLineArgument::parseArgument(const char*, int newPosition)
{
    position = newPosition;
    return false;
}

const std::string& commandLineArgument::toStr() const
{
    textForm = "?";
    return textForm;
}

// ---- cLArgInteger

cLArgInteger::cLArgInteger(const char* typeName, bool withDefault) : commandLineArgument(typeName, withDefault) {}

cLArgInteger::cLArgInteger() : cLArgInteger("int", false) {}

cLArgInteger::cLArgInteger(int32_t value) : cLArgInteger("int", true)
{
    longValue = value;
}

cLArgInteger::cLArgInteger(int32_t value, int32_t upper, int32_t lower) : cLArgInteger("int", true)
{
    longValue = value;
    rangeCheck = upper != lower;
    maxValue = upper;
    minValue = lower;
}

std::unique_ptr<commandLineArgument> cLArgInteger::getCopy() const
{
    return std::make_unique<cLArgInteger>(*this);
}

bool cLArgInteger::checkForZero(const char* text)
{
    return OnlyCharactersOf(text, "0");
}

bool cLArgInteger::parseInteger(const char* text, bool reportFailure)
{
    int base = 10;
    const char* digits = text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text + 2;
    } else if (text[0] == '$') {
        base = 16;
        digits = text + 1;
    } else if ((text[0] == 'b' || text[0] == 'B') && text[1] == '\'') {
        base = 2;
        digits = text + 2;
    } else if (text[0] == 'o' || text[0] == 'O') {
        base = 8;
        digits = text + 1;
    }
    longValue = static_cast<int32_t>(ToUnsigned32(digits, base));
    if (longValue == 0 && !checkForZero(digits)) {
        if (reportFailure) {
            errorText = NotUnderstood(shown(text), "32 bit integer");
        }
        return false;
    }
    if (rangeCheck && (longValue < minValue || longValue > maxValue)) {
        errorText = OutOfRange(shown(text));
        return false;
    }
    return true;
}

bool cLArgInteger::parseArgument(const char* text, int newPosition)
{
    position = newPosition;
    return parseInteger(text, true);
}

const std::string& cLArgInteger::toStr() const
{
    return Printed(textForm, "%li", static_cast<long>(longValue));
}

// ---- cLArgFloat

cLArgFloat::cLArgFloat(float value, float upper, float lower) : commandLineArgument("float", value != -1.0f)
{
    floatValue = value;
    rangeCheck = upper != lower;
    maxValue = upper;
    minValue = lower;
}

cLArgFloat::cLArgFloat(float upper, float lower) : commandLineArgument("float", false)
{
    rangeCheck = true;
    maxValue = upper;
    minValue = lower;
}

std::unique_ptr<commandLineArgument> cLArgFloat::getCopy() const
{
    return std::make_unique<cLArgFloat>(*this);
}

bool cLArgFloat::checkForZero(const char* text)
{
    return OnlyCharactersOf(text, "0+-.");
}

bool cLArgFloat::parseArgument(const char* text, int newPosition)
{
    position = newPosition;
    double value = std::strtod(text, nullptr);
    // Narrowing a double beyond the float range is undefined; IEEE gives infinity.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
        value = std::copysign(HUGE_VAL, value);
    }
    floatValue = static_cast<float>(value);
    if (floatValue == 0.0f && !checkForZero(text)) {
        errorText = NotUnderstood(shown(text), "floating point value");
        return false;
    }
    // NaN compares false with both bounds; it is no value inside them.
    if (rangeCheck && (std::isnan(floatValue) || floatValue < minValue || floatValue > maxValue)) {
        errorText = OutOfRange(shown(text));
        return false;
    }
    return true;
}

const std::string& cLArgFloat::toStr() const
{
    return Printed(textForm, "%f", static_cast<double>(floatValue));
}

// ---- cLArgEnum

std::unique_ptr<commandLineArgument> cLArgEnum::getCopy() const
{
    return std::make_unique<cLArgEnum>(*this);
}

bool cLArgEnum::parseArgument(const char* text, int newPosition)
{
    position = newPosition;
    if (parseInteger(text, false)) {
        return true;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->name == text) {
            longValue = it->value;
            return true;
        }
    }
    errorText = NotUnderstood(shown(text), "integer or enum");
    return false;
}

const std::string& cLArgEnum::toStr() const
{
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->value == longValue) {
            return it->name;
        }
    }
    return Printed(textForm, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(longValue)));
}

// ---- cLArgString, cLArgPath, cLArgFile

cLArgString::cLArgString(const char* typeName, const char* text) : commandLineArgument(typeName, text != nullptr)
{
    textValue = text ? text : "";
}

cLArgString::cLArgString() : cLArgString("string", nullptr) {}

cLArgString::cLArgString(const char* text) : cLArgString("string", text ? text : "") {}

std::unique_ptr<commandLineArgument> cLArgString::getCopy() const
{
    return std::make_unique<cLArgString>(*this);
}

bool cLArgString::parseArgument(const char* text, int newPosition)
{
    position = newPosition;
    textValue = text;
    if (!textValue.empty() && textValue.back() == '"') {
        textValue.pop_back();
    }
    if (!textValue.empty() && textValue.front() == '"') {
        textValue.erase(0, 1);
    }
    return true;
}

const std::string& cLArgString::toStr() const
{
    textForm = QuotedValue(textValue);
    return textForm;
}

cLArgPath::cLArgPath() : cLArgString("path", nullptr) {}

cLArgPath::cLArgPath(const char* text) : cLArgString("path", text ? text : "") {}

std::unique_ptr<commandLineArgument> cLArgPath::getCopy() const
{
    return std::make_unique<cLArgPath>(*this);
}

bool cLArgPath::parseArgument(const char* text, int newPosition)
{
    cLArgString::parseArgument(text, newPosition);
    if (!textValue.empty() && textValue.back() != '/' && textValue.back() != '\\') {
        textValue += '/';
    }
    return true;
}

cLArgFile::cLArgFile(FILE_ACCESS fileAccess) : cLArgString("file", nullptr), access(fileAccess) {}

std::unique_ptr<commandLineArgument> cLArgFile::getCopy() const
{
    return std::make_unique<cLArgFile>(*this);
}

// ----

std::string StripQuotations(const std::string& text)
{
    std::string out = text;
    if (!out.empty() && out.front() == '"') {
        out.erase(0, 1);
    }
    if (!out.empty() && out.back() == '"') {
        out.pop_back();
    }
    return out;
}

std::string QuotedValue(const std::string& value)
{
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

bool ReadQuotedValue(const std::string& word, std::string& value)
{
    if (word.size() < 2 || word.front() != '"' || word.back() != '"') {
        return false;
    }
    std::string out;
    out.reserve(word.size() - 2);
    const size_t end = word.size() - 1;
    for (size_t i = 1; i < end; ++i) {
        char c = word[i];
        if (c == '\\') {
            if (i + 1 == end || (word[i + 1] != '"' && word[i + 1] != '\\')) {
                return false;
            }
            c = word[++i];
        } else if (c == '"') {
            return false;
        }
        out += c;
    }
    value = std::move(out);
    return true;
}

}  // namespace hx
