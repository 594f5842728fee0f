#pragma once

// The test client's line protocol (docs/test-client.md): one command per
// line on standard input, one event per line on standard output. This is
// the reader of the commands and the writer of texts in events; the
// program test_client (shared_app_elements/tools/TestClientMain.cpp) acts
// on them. Test tooling, never linked into the client.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "facade/EventIds.h"

namespace shared_test {

// One command: its name and its arguments. The last argument of a command
// that takes a text (join, password, send-file, clipboard-set, xml,
// custom-message, property, proxy, download) is the rest of the line.
struct TestClientCommand {
    std::string name;
    std::vector<std::string> arguments;
};

// The commands and how many arguments each takes.
struct TestClientCommandForm {
    const char* name;
    size_t arguments;
    // The last argument is the rest of the line.
    bool restIsText;
};
const std::vector<TestClientCommandForm>& TestClientCommandForms();

// False, with the reason, for an empty or overlong line (over 64 KiB), an
// unknown command or the wrong number of arguments.
bool ParseTestClientCommand(const std::string& line, TestClientCommand& command, std::string& error);

// A picture that paint-image paints: 0x00RRGGBB pixels, rows from the top.
struct PpmImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// The largest side of a picture, as of a screen.
constexpr int kMaxPpmSide = 16384;

// Reads the binary PPM (P6) file bytes: the header (comments allowed), any
// sample maximum of 1 to 65535 (two bytes a sample above 255), samples
// scaled to 0..255; bytes after the raster are not looked at. False, with
// the reason and the image untouched, for another format, a malformed
// header, a side of 0 or over kMaxPpmSide, or a raster cut short.
bool ReadPpmImage(std::string_view bytes, PpmImage& image, std::string& error);
// Writes image as a binary PPM file of 8-bit samples; false when the file
// cannot be written or the image's pixels do not fill its sides.
bool WritePpmImage(const std::string& path, const PpmImage& image);

// A text from a peer in an event: printable ASCII stays, a backslash is
// doubled and every other byte is \xNN, so that an event is one line.
std::string EscapeEventText(const std::string& text);
// The start of the test client's line for a component event: "event ID ".
std::string EventLine(varno::EventId id);

}  // namespace shared_test
