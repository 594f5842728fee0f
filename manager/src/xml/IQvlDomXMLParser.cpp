#include "xml/IQvlDomXMLParser.h"

#include <cstring>

namespace hx::xml {

namespace {

// Control characters other than tab, line feed and carriage return cannot
// stand in an XML 1.0 document, not even as references; they travel as the
// private-use character this far above their own value.
constexpr uint32_t kControlEscapeBase = 0xE000;

bool IsControlByte(uint32_t value)
{
    return value >= 1 && value < 0x20 && value != '\t' && value != '\n' && value != '\r';
}

constexpr uint32_t kTooLarge = 0x110000;

bool NeedsEscape(unsigned char c)
{
    return c < 0x20 || c == '&' || c == '<' || c == '>' || c == '\'' || c == '"';
}

struct NamedEntity {
    const char* text;
    size_t length;
    char character;
};
constexpr NamedEntity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'},
};

int DigitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (hex && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (hex && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

XmlReference ReadXmlReference(const char* text)
{
    XmlReference ref;
    if (!text || text[0] != '&') {
        return ref;
    }
    for (const NamedEntity& entity : kEntities) {
        if (std::strncmp(text, entity.text, entity.length) == 0) {
            ref.kind = XmlReference::Entity;
            ref.value = static_cast<unsigned char>(entity.character);
            ref.length = entity.length;
            return ref;
        }
    }
    if (text[1] != '#') {
        return ref;
    }
    const bool hex = text[2] == 'x';
    size_t pos = hex ? 3 : 2;
    uint32_t value = 0;
    for (;; ++pos) {
        const char c = text[pos];
        if (c == ';') {
            break;
        }
        const int digit = DigitValue(c, hex);
        if (digit < 0) {
            return ref;
        }
        // Saturate so that long digit runs cannot overflow.
        value = value >= kTooLarge ? kTooLarge : value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    ref.kind = XmlReference::Character;
    ref.value = value > kTooLarge ? kTooLarge : value;
    ref.length = pos + 1;
    return ref;
}

bool IsXmlChar(uint32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

std::string DecodedReference(const XmlReference& ref)
{
    std::string out;
    if (ref.kind == XmlReference::Entity) {
        out += static_cast<char>(ref.value);
    } else if (ref.kind == XmlReference::Character) {
        if (ref.value >= kControlEscapeBase && IsControlByte(ref.value - kControlEscapeBase)) {
            out += static_cast<char>(ref.value - kControlEscapeBase);
        } else if (IsControlByte(ref.value) || IsXmlChar(ref.value)) {
            // Control references are what older peers send for control bytes.
            AppendUtf8(out, ref.value);
        }
    }
    return out;
}

bool IsXmlName(const char* name)
{
    if (!name || !IsNameStart(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    for (const char* p = name + 1; *p; ++p) {
        if (!IsNameChar(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

std::string IQvlDomXMLParser::EncodeXMLQuoting(const char* text)
{
    std::string out;
    if (!text) {
        return out;
    }
    static const char kHex[] = "0123456789abcdef";
    const size_t length = std::strlen(text);
    out.reserve(length + length / 8);
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        // Plain runs are copied whole.
        const char* run = p;
        while (run < end && !NeedsEscape(static_cast<unsigned char>(*run))) {
            ++run;
        }
        out.append(p, run);
        if (run == end) {
            break;
        }
        const auto c = static_cast<unsigned char>(*run);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default:
            out += IsControlByte(c) ? "&#xe0" : "&#x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            out += ';';
        }
        p = run + 1;
    }
    return out;
}

std::string IQvlDomXMLParser::DecodeXMLQuoting(const char* text, int /*depth*/)
{
    std::string out;
    if (!text) {
        return out;
    }
    const size_t length = std::strlen(text);
    out.reserve(length);
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
        if (!amp) {
            out.append(p, end);
            break;
        }
        out.append(p, amp);
        const XmlReference ref = ReadXmlReference(amp);
        std::string decoded = DecodedReference(ref);
        if (decoded.empty()) {
            // Anything else stays as written.
            out += '&';
            p = amp + 1;
        } else {
            out += decoded;
            p = amp + ref.length;
        }
    }
    return out;
}

}  // namespace hx::xml
