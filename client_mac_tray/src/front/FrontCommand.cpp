#include "FrontCommand.h"

#include <charconv>

namespace {

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsName(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!IsNameChar(c)) {
            return false;
        }
    }
    return true;
}

// Splits the first word off rest at the first blank.
std::string_view Word(std::string_view& rest)
{
    const size_t blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    return word;
}

}  // namespace

bool FrontCommand::Parse(std::string_view line, FrontCommand& out, std::string& error)
{
    out = FrontCommand();
    if (line.size() > kMaxLineBytes) {
        error = "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes";
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    for (const char c : line) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
            error = "the line holds a control character";
            return false;
        }
    }
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') {
        return true;
    }
    std::string_view rest = line.substr(start);
    const std::string_view word = Word(rest);
    if (word.size() > 1 && word.back() == ':' && IsName(word.substr(0, word.size() - 1))) {
        if (!rest.empty()) {
            error = "an action takes no argument";
            return false;
        }
        out.kind = Kind::Action;
        out.name = word;
        return true;
    }
    if (word == "answer" && rest.empty()) {
        out.kind = Kind::Answer;
        return true;
    }
    if (word == "type") {
        const std::string_view field = Word(rest);
        if (!IsName(field)) {
            error = "type needs a field's name";
            return false;
        }
        out.kind = Kind::Type;
        out.name = field;
        out.text = rest;
        return true;
    }
    if (word == "wait") {
        const std::string_view bound = Word(rest);
        uint32_t ms = 0;
        const auto [end, failed] = std::from_chars(bound.data(), bound.data() + bound.size(), ms);
        if (failed != std::errc() || end != bound.data() + bound.size() || ms == 0 || ms > kMaxWaitMs) {
            error = "wait needs a bound of 1 to " + std::to_string(kMaxWaitMs) + " ms";
            return false;
        }
        if (rest.empty()) {
            error = "wait needs the text of a line";
            return false;
        }
        out.kind = Kind::Wait;
        out.ms = ms;
        out.text = rest;
        return true;
    }
    error = "unknown command";
    return false;
}
