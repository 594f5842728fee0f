#include "TestClientProtocol.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

namespace shared_test {

namespace {

constexpr size_t kMaxCommandLine = 64 * 1024;

bool IsPpmSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The header's fields: blanks and comments (from '#' to the line's end)
// before a field, then its characters up to a blank.
class PpmHeader {
public:
    explicit PpmHeader(std::string_view bytes) : mBytes(bytes) {}

    // A decimal field of 1 to limit.
    bool Number(int limit, int& value)
    {
        SkipBlanks();
        int64_t read = 0;
        size_t digits = 0;
        while (mAt < mBytes.size() && mBytes[mAt] >= '0' && mBytes[mAt] <= '9' && digits < 10) {
            read = read * 10 + (mBytes[mAt++] - '0');
            ++digits;
        }
        if (digits == 0 || read < 1 || read > limit) {
            return false;
        }
        value = static_cast<int>(read);
        return true;
    }
    // The one blank after the last field; the raster starts behind it.
    bool EndOfHeader(size_t& raster)
    {
        if (mAt >= mBytes.size() || !IsPpmSpace(mBytes[mAt])) {
            return false;
        }
        raster = mAt + 1;
        return true;
    }

private:
    void SkipBlanks()
    {
        while (mAt < mBytes.size() && (IsPpmSpace(mBytes[mAt]) || mBytes[mAt] == '#')) {
            if (mBytes[mAt] == '#') {
                while (mAt < mBytes.size() && mBytes[mAt] != '\n' && mBytes[mAt] != '\r') {
                    ++mAt;
                }
            } else {
                ++mAt;
            }
        }
    }

    std::string_view mBytes;
    size_t mAt = 2;
};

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
        // Real content: a picture painted, any bytes as the clipboard's text.
        {"paint-image", 3, true},   {"clipboard-set-file", 1, true},
        // The viewer's picture itself, 1:1, and its repaints.
        {"dump-picture", 1, true},  {"picture-watch", 2, false},
        // What the sharing side holds as sent, and the colours it coded.
        {"dump-sent", 2, true},
        // A hostile sharer's flood of window nodes, and what a viewer holds.
        {"send-nodes", 2, false},   {"tree-report", 0, false},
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

bool ReadPpmImage(std::string_view bytes, PpmImage& image, std::string& error)
{
    if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] != '6' || !(IsPpmSpace(bytes[2]) || bytes[2] == '#')) {
        error = "not a binary PPM (P6) file";
        return false;
    }
    PpmHeader header(bytes);
    int width = 0;
    int height = 0;
    int maximum = 0;
    size_t raster = 0;
    if (!header.Number(kMaxPpmSide, width) || !header.Number(kMaxPpmSide, height)) {
        error = "the PPM header has no size of 1 to " + std::to_string(kMaxPpmSide) + " pixels a side";
        return false;
    }
    if (!header.Number(65535, maximum) || !header.EndOfHeader(raster)) {
        error = "the PPM header has no sample maximum of 1 to 65535";
        return false;
    }
    const size_t sampleBytes = maximum > 255 ? 2 : 1;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (bytes.size() - raster < count * 3 * sampleBytes) {
        error = "the PPM raster is cut short: " + std::to_string(bytes.size() - raster) + " of " +
                std::to_string(count * 3 * sampleBytes) + " bytes";
        return false;
    }
    std::vector<uint32_t> pixels(count);
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data() + raster);
    for (uint32_t& pixel : pixels) {
        uint32_t rgb = 0;
        for (int channel = 0; channel < 3; ++channel) {
            uint32_t sample = *at++;
            if (sampleBytes == 2) {
                sample = sample << 8 | *at++;
            }
            sample = std::min<uint32_t>(sample, static_cast<uint32_t>(maximum));
            rgb = rgb << 8 | (sample * 255 + static_cast<uint32_t>(maximum) / 2) / static_cast<uint32_t>(maximum);
        }
        pixel = rgb;
    }
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return true;
}

bool WritePpmImage(const std::string& path, const PpmImage& image)
{
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
    for (const uint32_t pixel : image.pixels) {
        const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
        out.write(rgb, 3);
    }
    return static_cast<bool>(out);
}

std::string EventLine(varno::EventId id) { return "event " + std::to_string(id) + " "; }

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
