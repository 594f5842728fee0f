#include "TestClientProtocol.h"

#include <cstdio>

namespace shared_test {

namespace {

constexpr size_t kMaxCommandLine = 64 * 1024;

}  // namespace

const std::vector<TestClientCommandForm>& TestClientCommandForms()
{
    static const std::vector<TestClientCommandForm> forms = {
        {"quit", 0, false},         {"join", 1, true},           {"create", 0, false},
        {"close", 0, false},        {"show", 0, false},          {"stop-show", 0, false},
        {"show-other", 0, false},   {"allow", 0, false},         {"disallow", 0, false},
        {"send-file", 1, true},     {"password", 1, true},       {"deny-password", 0, false},
        {"zoom", 1, false},         {"answer-show", 1, false},   {"proxy-deny", 0, false},
        {"proxy", 2, true},         {"paint", 5, false},         {"dump-display", 1, true},
        {"set-pointer", 2, false},  {"input-log", 0, false},     {"clipboard-set", 1, true},
        {"clipboard-get", 0, false}, {"custom-message", 2, true}, {"property", 1, true},
        // The viewer's input and the clipboard's download.
        {"viewer-mouse", 3, false}, {"viewer-key", 1, false}, {"clipboard-apply", 1, false},
        {"dump-viewer", 1, true},
        {"download", 2, true},      {"xml-open", 1, false},      {"xml", 1, true},
        {"record-start", 1, false}, {"record-stop", 0, false},
        // The session benchmark's watches and the XML echo.
        {"await-viewer", 3, false}, {"await-input", 0, false}, {"xml-echo", 1, false},
    };
    return forms;
}

bool ParseTestClientCommand(const std::string& line, TestClientCommand& command, std::string& error)
{
    if (line.empty() || line.size() > kMaxCommandLine) {
        error = line.empty() ? "empty line" : "line over 64 KiB";
        return false;
    }
    const size_t end = line.find(' ');
    const std::string name = line.substr(0, end);
    const TestClientCommandForm* form = nullptr;
    for (const TestClientCommandForm& candidate : TestClientCommandForms()) {
        if (name == candidate.name) {
            form = &candidate;
        }
    }
    if (!form) {
        error = "unknown command " + EscapeEventText(name);
        return false;
    }
    std::vector<std::string> arguments;
    size_t at = end == std::string::npos ? line.size() : end + 1;
    while (arguments.size() < form->arguments && at < line.size()) {
        if (form->restIsText && arguments.size() + 1 == form->arguments) {
            arguments.push_back(line.substr(at));
            at = line.size();
            break;
        }
        const size_t next = line.find(' ', at);
        arguments.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? line.size() : next + 1;
    }
    if (arguments.size() != form->arguments || at < line.size()) {
        error = name + " takes " + std::to_string(form->arguments) + " arguments";
        return false;
    }
    command.name = name;
    command.arguments = std::move(arguments);
    return true;
}

std::string EscapeEventText(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

}  // namespace shared_test
