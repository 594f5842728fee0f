#include "x11/WindowProperties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::x11::WindowProperty;

constexpr unsigned long kWindowAtom = 33;
constexpr unsigned long kUtf8Atom = 300;
constexpr unsigned long kCardinalAtom = 6;

// A format-32 property of the longs, as Xlib hands it over.
WindowProperty Longs(unsigned long type, const std::vector<unsigned long>& items)
{
    WindowProperty property{type, 32, std::vector<unsigned char>(items.size() * sizeof(unsigned long)), items.size()};
    if (!items.empty()) {
        std::memcpy(property.bytes.data(), items.data(), property.bytes.size());
    }
    return property;
}

WindowProperty Text(unsigned long type, int format, const std::string& text)
{
    return WindowProperty{type, format, std::vector<unsigned char>(text.begin(), text.end()), text.size()};
}

TEST(WindowPropertiesTest, AClientListOfWindowsIsTakenUpToItsBound)
{
    EXPECT_EQ(platform::x11::ClientListOf(Longs(kWindowAtom, {5, 7, 9}), kWindowAtom), (std::vector<unsigned long>{5, 7, 9}));
    EXPECT_EQ(platform::x11::ClientListOf(Longs(kWindowAtom, {}), kWindowAtom), std::vector<unsigned long>{});
    std::vector<unsigned long> many(platform::x11::kMaxListedWindows + 10);
    for (size_t i = 0; i < many.size(); ++i) {
        many[i] = i + 1;
    }
    const auto listed = platform::x11::ClientListOf(Longs(kWindowAtom, many), kWindowAtom);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), platform::x11::kMaxListedWindows);
    EXPECT_EQ(listed->back(), platform::x11::kMaxListedWindows) << "the bottom ones are kept";
    // another type or format is no list: the root's children serve then
    EXPECT_FALSE(platform::x11::ClientListOf(Longs(kCardinalAtom, {5}), kWindowAtom));
    EXPECT_FALSE(platform::x11::ClientListOf(Text(kWindowAtom, 8, "abcdefgh"), kWindowAtom));
    EXPECT_FALSE(platform::x11::ClientListOf(WindowProperty{}, kWindowAtom));
    WindowProperty claims = Longs(kWindowAtom, {5, 7});
    claims.items = 1000;
    EXPECT_EQ(platform::x11::ClientListOf(claims, kWindowAtom), (std::vector<unsigned long>{5, 7}))
        << "no more items than bytes";
}

TEST(WindowPropertiesTest, AWindowsNameIsUtf8TextOfEightBitsUpToItsBound)
{
    EXPECT_EQ(platform::x11::NetWindowNameOf(Text(kUtf8Atom, 8, "caf\xC3\xA9"), kUtf8Atom), "caf\xC3\xA9");
    EXPECT_EQ(platform::x11::NetWindowNameOf(Text(kUtf8Atom, 8, std::string("a\0b", 3)), kUtf8Atom), std::string("a\0b", 3));
    const std::string longName(platform::x11::kMaxWindowNameBytes + 5, 'n');
    EXPECT_EQ(platform::x11::NetWindowNameOf(Text(kUtf8Atom, 8, longName), kUtf8Atom)->size(),
              static_cast<size_t>(platform::x11::kMaxWindowNameBytes));
    EXPECT_FALSE(platform::x11::NetWindowNameOf(Text(kUtf8Atom, 16, "abcd"), kUtf8Atom));
    EXPECT_FALSE(platform::x11::NetWindowNameOf(Text(kCardinalAtom, 8, "abcd"), kUtf8Atom));
}

TEST(WindowPropertiesTest, AProcessIsOneCardinalInRange)
{
    struct Case {
        WindowProperty property;
        pid_t process;
    };
    const Case cases[] = {
        {Longs(kCardinalAtom, {4711}), 4711},
        {Longs(kCardinalAtom, {platform::x11::kMaxProcessId}), static_cast<pid_t>(platform::x11::kMaxProcessId)},
        {Longs(kCardinalAtom, {platform::x11::kMaxProcessId + 1}), 0},
        {Longs(kCardinalAtom, {0}), 0},
        {Longs(kCardinalAtom, {4711, 4712}), 0},
        {Longs(kCardinalAtom, {}), 0},
        {Longs(kWindowAtom, {4711}), 0},
        {Text(kCardinalAtom, 8, "4711"), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::x11::WindowProcessOf(c.property, kCardinalAtom), c.process);
    }
}

}  // namespace
