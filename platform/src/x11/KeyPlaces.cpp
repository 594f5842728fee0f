#include "x11/KeyPlaces.h"

#include <array>

namespace platform::x11 {

namespace {

struct KeyPlace {
    uint8_t keycode;  // X's evdev key code: the Linux key number plus 8
    uint8_t macKey;
};

// ANSI places, the ISO key beside the left shift as the Mac's ISO section
// key, the PC's extra keys as above.
constexpr KeyPlace kKeyPlaces[] = {
    {9, 0x35},   {10, 0x12},  {11, 0x13},  {12, 0x14},  {13, 0x15},  {14, 0x17},  {15, 0x16},  {16, 0x1A},
    {17, 0x1C},  {18, 0x19},  {19, 0x1D},  {20, 0x1B},  {21, 0x18},  {22, 0x33},  {23, 0x30},  {24, 0x0C},
    {25, 0x0D},  {26, 0x0E},  {27, 0x0F},  {28, 0x11},  {29, 0x10},  {30, 0x20},  {31, 0x22},  {32, 0x1F},
    {33, 0x23},  {34, 0x21},  {35, 0x1E},  {36, 0x24},  {37, 0x3B},  {38, 0x00},  {39, 0x01},  {40, 0x02},
    {41, 0x03},  {42, 0x05},  {43, 0x04},  {44, 0x26},  {45, 0x28},  {46, 0x25},  {47, 0x29},  {48, 0x27},
    {49, 0x32},  {50, 0x38},  {51, 0x2A},  {52, 0x06},  {53, 0x07},  {54, 0x08},  {55, 0x09},  {56, 0x0B},
    {57, 0x2D},  {58, 0x2E},  {59, 0x2B},  {60, 0x2F},  {61, 0x2C},  {62, 0x3C},  {63, 0x43},  {64, 0x3A},
    {65, 0x31},  {66, 0x39},
    // F1 to F10
    {67, 0x7A},  {68, 0x78},  {69, 0x63},  {70, 0x76},  {71, 0x60},  {72, 0x61},  {73, 0x62},  {74, 0x64},
    {75, 0x65},  {76, 0x6D},
    // Num Lock, Scroll Lock, the keypad
    {77, 0x47},  {78, 0x6B},  {79, 0x59},  {80, 0x5B},  {81, 0x5C},  {82, 0x4E},  {83, 0x56},  {84, 0x57},
    {85, 0x58},  {86, 0x45},  {87, 0x53},  {88, 0x54},  {89, 0x55},  {90, 0x52},  {91, 0x41},
    // the ISO key, F11, F12
    {94, 0x0A},  {95, 0x67},  {96, 0x6F},
    // keypad Enter, right control, keypad divide, Print, right alt (AltGr)
    {104, 0x4C}, {105, 0x3E}, {106, 0x4B}, {107, 0x69}, {108, 0x3D},
    // the navigation block
    {110, 0x73}, {111, 0x7E}, {112, 0x74}, {113, 0x7B}, {114, 0x7C}, {115, 0x77}, {116, 0x7D}, {117, 0x79},
    {118, 0x72}, {119, 0x75},
    // keypad equals, Pause, the left and right super (command) keys, Menu
    {125, 0x51}, {127, 0x6A}, {133, 0x37}, {134, 0x36}, {135, 0x6E},
    // F13 to F20
    {191, 0x69}, {192, 0x6B}, {193, 0x71}, {194, 0x6A}, {195, 0x40}, {196, 0x4F}, {197, 0x50}, {198, 0x5A},
};

constexpr std::array<uint8_t, 256> MacKeys()
{
    std::array<uint8_t, 256> keys{};
    for (uint8_t& key : keys) {
        key = 0xFF;
    }
    for (const KeyPlace& place : kKeyPlaces) {
        keys[place.keycode] = place.macKey;
    }
    return keys;
}

// The first place of each Mac key: F13 to F16 are also the PC's Print,
// Scroll Lock and Pause, which come first.
constexpr std::array<uint8_t, 128> Keycodes()
{
    std::array<uint8_t, 128> keycodes{};
    for (const KeyPlace& place : kKeyPlaces) {
        if (keycodes[place.macKey] == 0) {
            keycodes[place.macKey] = place.keycode;
        }
    }
    return keycodes;
}

constexpr std::array<uint8_t, 256> kMacKeys = MacKeys();
constexpr std::array<uint8_t, 128> kKeycodes = Keycodes();

}  // namespace

uint32_t MacKeyOfKeycode(unsigned keycode)
{
    if (keycode >= kMacKeys.size() || kMacKeys[keycode] == 0xFF) {
        return kNoMacKey;
    }
    return kMacKeys[keycode];
}

unsigned KeycodeOfMacKey(uint32_t macKey)
{
    return macKey < kKeycodes.size() ? kKeycodes[macKey] : 0;
}

}  // namespace platform::x11
