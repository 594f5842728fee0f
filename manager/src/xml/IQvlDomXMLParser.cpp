#include "xml/IQvlDomXMLParser.h"

#include <cstring>

namespace hx::xml {

namespace {

// Bytes that cannot stand in an XML 1.0 document, not even as references,
// travel as the private-use character this far above their own value:
// control characters other than tab, line feed and carriage return, and
// bytes that are not part of a UTF-8 character XML allows.
constexpr uint32_t kByteEscapeBase = 0xE000;

bool IsControlByte(uint32_t value)
{
    return value >= 1 && value < 0x20 && value != '\t' && value != '\n' && value != '\r';
}

bool IsEscapedByte(uint32_t value)
{
    return IsControlByte(value) || (value >= 0x80 && value <= 0xFF);
}

void AppendByteReference(std::string& out, unsigned char c)
{
    static const char kHex[] = "0123456789abcdef";
    out += "&#xe0";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    out += ';';
}

constexpr uint32_t kTooLarge = 0x110000;

bool NeedsEscape(unsigned char c)
{
    return c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '\'' || c == '"';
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

struct CodeRange {
    uint32_t first;
    uint32_t last;
};

// The characters XML 1.0 lets a name start with, and those it lets follow.
constexpr CodeRange kNameStart[] = {
    {':', ':'},         {'A', 'Z'},         {'_', '_'},         {'a', 'z'},         {0xC0, 0xD6},
    {0xD8, 0xF6},       {0xF8, 0x2FF},      {0x370, 0x37D},     {0x37F, 0x1FFF},    {0x200C, 0x200D},
    {0x2070, 0x218F},   {0x2C00, 0x2FEF},   {0x3001, 0xD7FF},   {0xF900, 0xFDCF},   {0xFDF0, 0xFFFD},
    {0x10000, 0xEFFFF},
};
constexpr CodeRange kNameRest[] = {
    {'-', '.'}, {'0', '9'}, {0xB7, 0xB7}, {0x300, 0x36F}, {0x203F, 0x2040},
};

template <size_t N>
bool InRanges(uint32_t cp, const CodeRange (&ranges)[N])
{
    for (const CodeRange& range : ranges) {
        if (cp >= range.first && cp <= range.last) {
            return true;
        }
    }
    return false;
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
        if (ref.value >= kByteEscapeBase && IsEscapedByte(ref.value - kByteEscapeBase)) {
            out += static_cast<char>(ref.value - kByteEscapeBase);
        } else if (IsControlByte(ref.value) || IsXmlChar(ref.value)) {
            // Control references are what older peers send for control bytes.
            AppendUtf8(out, ref.value);
        }
    }
    return out;
}

size_t ReadXmlChar(const char* text, const char* end, uint32_t& cp)
{
    if (text >= end) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(*text);
    size_t length = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
        length = 1;
        cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (static_cast<size_t>(end - text) < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        cp = cp << 6 | (next & 0x3F);
    }
    // Overlong forms and surrogates are no UTF-8; IsXmlChar rules out the rest.
    return cp >= least && IsXmlChar(cp) ? length : 0;
}

bool IsXmlText(const char* text)
{
    const char* end = text + std::strlen(text);
    for (const char* p = text; p < end;) {
        uint32_t cp = 0;
        const size_t length = ReadXmlChar(p, end, cp);
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

bool IsXmlName(const char* name)
{
    if (!name || !*name) {
        return false;
    }
    const char* end = name + std::strlen(name);
    for (const char* p = name; p < end;) {
        uint32_t cp = 0;
        const size_t length = ReadXmlChar(p, end, cp);
        if (length == 0 || !(InRanges(cp, kNameStart) || (p != name && InRanges(cp, kNameRest)))) {
            return false;
        }
        p += length;
    }
    return true;
}

std::string IQvlDomXMLParser::EncodeXMLQuoting(const char* text)
{
    std::string out;
    if (text) {
        const std::string_view view(text);
        out.reserve(view.size() + view.size() / 8);
        AppendEncodedXMLQuoting(out, view);
    }
    return out;
}

void IQvlDomXMLParser::AppendEncodedXMLQuoting(std::string& out, std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    const char* p = text.data();
    const char* end = p + text.size();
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
        if (c >= 0x80) {
            // UTF-8 characters stay as they are; other bytes become references.
            uint32_t cp = 0;
            const size_t n = ReadXmlChar(run, end, cp);
            if (n > 0) {
                out.append(run, n);
            } else {
                AppendByteReference(out, c);
            }
            p = run + (n > 0 ? n : 1);
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (IsControlByte(c)) {
                AppendByteReference(out, c);
                break;
            }
            out += "&#x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            out += ';';
        }
        p = run + 1;
    }
}

std::string IQvlDomXMLParser::DecodeXMLQuoting(const char* text, int /*depth*/)
{
    std::string out;
    if (text) {
        out.reserve(std::strlen(text));
        AppendDecodedXMLQuoting(out, text);
    }
    return out;
}

void IQvlDomXMLParser::AppendDecodedXMLQuoting(std::string& out, const char* text)
{
    const size_t length = std::strlen(text);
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
        const std::string decoded = DecodedReference(ref);
        if (decoded.empty()) {
            // Anything else stays as written.
            out += '&';
            p = amp + 1;
        } else {
            out += decoded;
            p = amp + ref.length;
        }
    }
}

}  // namespace hx::xml
