#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace service_layer {

// Appends text to out as XML attribute text: "&", "<", ">" and '"' become
// "&amp;", "&lt;", "&gt;" and "&quot;". Bytes that XML 1.0 does not allow
// (control bytes other than tab, line feed and carriage return, bytes that
// are no part of a well-formed UTF-8 character, and the characters U+FFFE
// and U+FFFF) are left out, because names and titles from peers may hold
// them and one of them would spoil the whole frame. Every recorder writes
// its text through this function.
void AppendRecordingText(std::string& out, std::string_view text);
std::string EscapeRecordingText(std::string_view text);

// One recording command, built in memory and handed to the movie whole:
//   <call ref="REF" foo="VERB"><arg KIND="VALUE"/>...</call>
// without blanks or line breaks between the pieces. The ref and every text
// value are escaped; numbers are decimal without leading zeros, or "0x" and
// lower-case hex digits where a verb takes a colour.
class RecordingCommand {
public:
    RecordingCommand(std::string_view ref, std::string_view verb);

    RecordingCommand& StringArg(std::string_view text);
    RecordingCommand& IntArg(int64_t value);
    RecordingCommand& HexIntArg(uint32_t value);
    RecordingCommand& UintArg(uint32_t value);

    // A string argument of numbers joined by commas: OpenString, then
    // Number for each, then Close.
    RecordingCommand& OpenString();
    RecordingCommand& Number(int64_t value);
    RecordingCommand& Text(std::string_view text);
    RecordingCommand& Close();

    // The complete command; the builder takes no more arguments after it.
    const std::string& Finish();

private:
    void Open(std::string_view kind);
    void Separate();

    std::string mText;
    bool mFirstInList = true;
};

}  // namespace service_layer
