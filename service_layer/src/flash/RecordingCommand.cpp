#include "flash/RecordingCommand.h"

#include <charconv>

namespace service_layer {

namespace {

// The length of the well-formed UTF-8 character at text[at] that XML 1.0
// allows, or 0.
size_t AllowedCharacterAt(std::string_view text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        return lead >= 0x20 || lead == 0x09 || lead == 0x0A || lead == 0x0D ? 1 : 0;
    }
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF) {
        return 0;
    }
    return length;
}

}  // namespace

void AppendRecordingText(std::string& out, std::string_view text)
{
    size_t plain = 0;
    size_t at = 0;
    const auto flush = [&](size_t end) { out.append(text.data() + plain, end - plain); };
    while (at < text.size()) {
        const char c = text[at];
        const char* entity = nullptr;
        switch (c) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                entity = "&quot;";
                break;
            default:
                break;
        }
        if (entity) {
            flush(at);
            out += entity;
            plain = ++at;
            continue;
        }
        const size_t length = AllowedCharacterAt(text, at);
        if (length == 0) {
            flush(at);
            plain = ++at;
            continue;
        }
        at += length;
    }
    flush(at);
}

std::string EscapeRecordingText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendRecordingText(out, text);
    return out;
}

RecordingCommand::RecordingCommand(std::string_view ref, std::string_view verb)
{
    mText.reserve(64 + ref.size());
    mText += "<call ref=\"";
    AppendRecordingText(mText, ref);
    mText += "\" foo=\"";
    mText += verb;
    mText += "\">";
}

void RecordingCommand::Open(std::string_view kind)
{
    mText += "<arg ";
    mText += kind;
    mText += "=\"";
}

RecordingCommand& RecordingCommand::Close()
{
    mText += "\"/>";
    return *this;
}

RecordingCommand& RecordingCommand::StringArg(std::string_view text)
{
    Open("string");
    AppendRecordingText(mText, text);
    return Close();
}

RecordingCommand& RecordingCommand::IntArg(int64_t value)
{
    Open("int");
    mFirstInList = true;
    Number(value);
    return Close();
}

RecordingCommand& RecordingCommand::HexIntArg(uint32_t value)
{
    Open("int");
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    mText += "0x";
    mText.append(digits, end);
    return Close();
}

RecordingCommand& RecordingCommand::UintArg(uint32_t value)
{
    Open("uint");
    mFirstInList = true;
    Number(value);
    return Close();
}

RecordingCommand& RecordingCommand::OpenString()
{
    Open("string");
    mFirstInList = true;
    return *this;
}

void RecordingCommand::Separate()
{
    if (!mFirstInList) {
        mText += ',';
    }
    mFirstInList = false;
}

RecordingCommand& RecordingCommand::Number(int64_t value)
{
    Separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    mText.append(digits, end);
    return *this;
}

RecordingCommand& RecordingCommand::Text(std::string_view text)
{
    Separate();
    AppendRecordingText(mText, text);
    return *this;
}

const std::string& RecordingCommand::Finish()
{
    mText += "</call>";
    return mText;
}

}  // namespace service_layer
