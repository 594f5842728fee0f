// The fixed tables of the keyboard map and its Mac OS Roman table against
// outside sources: the keysyms of X11's keysymdef.h (x11proto-dev) and
// Python's "mac_roman" codec.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "TextPattern.h"
#include "remote_control/mac_osx/KeyboardMap_macosx.h"

namespace {

namespace mac = service_layer::mac_osx;

constexpr const char* kKeysymdef = "/usr/include/X11/keysymdef.h";

struct Keysyms {
    std::map<std::string, uint32_t> byName;
    std::map<uint32_t, uint32_t> ucsOfLatin1;  // keysym below 0x100 to its U+ value
};

// Every "#define XK_name 0x... /* U+XXXX ..." line.
Keysyms ReadKeysymdef()
{
    Keysyms keysyms;
    std::ifstream in(kKeysymdef);
    const hx::test::TextPattern define(R"(^#define XK_(\w+)\s+0x([0-9a-fA-F]+)(?:\s*/\*\s*U\+([0-9A-Fa-f]+))?)");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> m;
        if (!define.Find(line, m)) {
            continue;
        }
        const auto value = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
        keysyms.byName.emplace(m[1], value);
        // the code point's group matches at least one digit when it takes part
        if (!m[3].empty() && value < 0x100) {
            keysyms.ucsOfLatin1.emplace(value, static_cast<uint32_t>(std::stoul(m[3], nullptr, 16)));
        }
    }
    return keysyms;
}

const Keysyms& X11()
{
    static const Keysyms keysyms = ReadKeysymdef();
    return keysyms;
}

void ExpectKeysymsNamed(const char* table, const std::vector<uint32_t>& keysyms, const std::vector<std::string>& names)
{
    ASSERT_FALSE(X11().byName.empty()) << kKeysymdef << " is missing: scripts/setup.sh installs x11proto-dev";
    ASSERT_EQ(keysyms.size(), names.size()) << table;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(testing::Message() << table << " row " << i + 1 << " " << names[i]);
        const auto found = X11().byName.find(names[i]);
        ASSERT_NE(found, X11().byName.end());
        EXPECT_EQ(keysyms[i], found->second);
    }
}

template <size_t N>
std::vector<uint32_t> Keys(const std::array<mac::KeyTablePair, N>& table)
{
    std::vector<uint32_t> keys;
    for (const auto& row : table) {
        keys.push_back(row.first);
    }
    return keys;
}

TEST(KeyboardMapOracleTest, SpecialKeysymsAreTheX11Keysyms)
{
    const std::vector<std::string> names = {
        "KP_Tab", "KP_Enter",
        "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
        "KP_F1", "KP_F2", "KP_F3", "KP_F4",
        "KP_Home", "KP_Left", "KP_Up", "KP_Right", "KP_Down", "KP_End", "KP_Page_Up", "KP_Page_Down",
        "KP_Insert", "KP_Delete",
        "KP_Multiply", "KP_Add", "KP_Separator", "KP_Subtract", "KP_Divide",
        "Home", "Left", "Up", "Right", "Down", "Page_Up", "Page_Down", "End",
        "Shift_L", "Shift_R", "Alt_L", "Alt_R", "Super_L", "Super_R", "Control_L", "Control_R",
        "BackSpace", "Tab", "Return", "Pause", "Escape", "Delete", "asciitilde", "space",
    };
    ExpectKeysymsNamed("specialMap", Keys(mac::specialMap), names);
}

TEST(KeyboardMapOracleTest, PcKeysymsAreTheX11Keysyms)
{
    ExpectKeysymsNamed("pcKeyMap", Keys(mac::pcKeyMap), {"Print", "Scroll_Lock", "Num_Lock", "Menu"});
}

TEST(KeyboardMapOracleTest, ModifierKeysymsAreTheX11Keysyms)
{
    const std::vector<std::string> names = {"Shift_L", "Shift_R", "Control_L", "Control_R",
                                            "Alt_L",   "Alt_R",   "Super_L",   "Super_R"};
    ExpectKeysymsNamed("modmap", Keys(mac::modmap), names);
}

TEST(KeyboardMapOracleTest, Latin1KeysymsMapToTheirX11Characters)
{
    ASSERT_FALSE(X11().ucsOfLatin1.empty()) << kKeysymdef << " is missing: scripts/setup.sh installs x11proto-dev";
    int checked = 0;
    for (const auto& [keysym, character] : mac::X11ToUTFMap) {
        if (keysym >= 0x100) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << std::hex << "keysym 0x" << keysym);
        const auto found = X11().ucsOfLatin1.find(keysym);
        ASSERT_NE(found, X11().ucsOfLatin1.end());
        if (keysym == 0xD7) {
            EXPECT_EQ(found->second, 0xD7u);
            EXPECT_EQ(character, 0x2Au) << "the multiplication sign stands for the asterisk";
            continue;
        }
        EXPECT_EQ(character, found->second);
        ++checked;
    }
    EXPECT_EQ(checked, 88);
}

TEST(KeyboardMapOracleTest, MacRomanEqualsPythonsCodec)
{
    const std::optional<std::string> out = hx::test::RunCommand(
        "python3 -c \"import sys; sys.stdout.write(' '.join('%X' % ord(bytes([b]).decode('mac_roman')) "
        "for b in range(128, 256)))\"");
    ASSERT_TRUE(out.has_value()) << "python3 did not run";
    std::istringstream in(*out);
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        std::string hex;
        ASSERT_TRUE(in >> hex) << "byte " << byte;
        EXPECT_EQ(service_layer::macroman2ucs(static_cast<unsigned char>(byte)), std::stoul(hex, nullptr, 16))
            << "byte " << byte;
    }
    EXPECT_EQ(service_layer::macroman2ucs(0xDB), 0x20ACu);
    EXPECT_EQ(service_layer::macroman2ucs(0xF0), 0xF8FFu);
    for (unsigned byte = 0; byte < 0x80; ++byte) {
        EXPECT_EQ(service_layer::macroman2ucs(static_cast<unsigned char>(byte)), byte);
    }
}

}  // namespace
