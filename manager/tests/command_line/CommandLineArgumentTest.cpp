#include "command_line/CommandLineArgument.h"

#include <gtest/gtest.h>

#include <string>

#include "command_line/CommandLineInterface.h"

namespace {

struct IntegerCase {
    const char* text;
    bool accepted;
    int32_t value;
};

TEST(CommandLineArgumentTest, IntegerFormsConvertByTheirPrefix)
{
    const IntegerCase cases[] = {
        {"0", true, 0},           {"00", true, 0},          {"0x0", true, 0},
        {"$0", true, 0},          {"b'0", true, 0},         {"o0", true, 0},
        {"0x", true, 0},          {"", true, 0},            {"0x1F", true, 31},
        {"0X1f", true, 31},       {"$1F", true, 31},        {"b'101", true, 5},
        {"B'11", true, 3},        {"o17", true, 15},        {"O17", true, 15},
        {"17", true, 17},         {"12abc", true, 12},      {"-5", true, -5},
        {"-1", true, -1},         {"4294967295", true, -1}, {"99999999999", true, -1},
        {"2147483648", true, INT32_MIN},                    {"$0x10", true, 16},
        {"-4294967295", true, 1}, {"-99999999999", true, -1}, {" 7", true, 7},
        {"abc", false, 0},        {"x", false, 0},          {"off", false, 0},
        {"-0", false, 0},         {"0x0g", false, 0},        {"b'2", false, 0},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.text);
        hx::cLArgInteger slot;
        EXPECT_EQ(slot.parseArgument(c.text, 3), c.accepted);
        EXPECT_EQ(slot.getPosition(), 3);
        if (c.accepted) {
            EXPECT_EQ(slot.longValue, c.value);
            EXPECT_EQ(slot.getErrorText(), "");
        } else {
            EXPECT_EQ(slot.getErrorText(),
                      std::string("can't understand the argument \"") + c.text + "\", it should be an 32 bit integer");
        }
    }
}

TEST(CommandLineArgumentTest, IntegerRangeAcceptsItsBoundsOnly)
{
    hx::cLArgInteger toggle(0, 1, 0);
    EXPECT_TRUE(toggle.rangeCheck);
    EXPECT_TRUE(toggle.parseArgument("0", 0));
    EXPECT_TRUE(toggle.parseArgument("1", 0));
    EXPECT_FALSE(toggle.parseArgument("2", 0));
    EXPECT_EQ(toggle.getErrorText(), "the argument \"2\" is out of range");
    EXPECT_EQ(toggle.longValue, 2) << "a failed conversion keeps the number it read";
    EXPECT_FALSE(toggle.parseArgument("-1", 0));
    EXPECT_EQ(toggle.getErrorText(), "the argument \"-1\" is out of range");

    hx::cLArgInteger equalBounds(5, 7, 7);
    EXPECT_FALSE(equalBounds.rangeCheck);
    EXPECT_TRUE(equalBounds.parseArgument("100", 0));
    EXPECT_TRUE(equalBounds.hasDefault);
    EXPECT_FALSE(hx::cLArgInteger().hasDefault);
}

TEST(CommandLineArgumentTest, FloatsConvertAndCheckTheirRange)
{
    hx::cLArgFloat noDefault(-1.0f, 0, 0);
    EXPECT_FALSE(noDefault.hasDefault);
    hx::cLArgFloat withDefault(2.5f, 0, 0);
    EXPECT_TRUE(withDefault.hasDefault);
    EXPECT_FALSE(withDefault.rangeCheck);
    EXPECT_EQ(withDefault.floatValue, 2.5f);

    struct {
        const char* text;
        bool accepted;
        float value;
    } cases[] = {{"0.0", true, 0.0f}, {"-0", true, 0.0f}, {"", true, 0.0f}, {"1.5", true, 1.5f},
                 {"-2e3", true, -2000.0f}, {"0e5", false, 0}, {"abc", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        hx::cLArgFloat slot(-1.0f, 0, 0);
        EXPECT_EQ(slot.parseArgument(c.text, 0), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(slot.floatValue, c.value);
        } else {
            EXPECT_EQ(slot.getErrorText(), std::string("can't understand the argument \"") + c.text +
                                               "\", it should be an floating point value");
        }
    }

    hx::cLArgFloat unit(1.0f, 0.0f);
    EXPECT_TRUE(unit.rangeCheck);
    EXPECT_FALSE(unit.hasDefault);
    EXPECT_TRUE(unit.parseArgument("1", 0));
    EXPECT_FALSE(unit.parseArgument("1.01", 0));
    EXPECT_EQ(unit.getErrorText(), "the argument \"1.01\" is out of range");
    EXPECT_FALSE(unit.parseArgument("nan", 0)) << "NaN is inside no range";
    EXPECT_FALSE(unit.parseArgument("1e300", 0)) << "beyond float is infinity, not undefined";
}

TEST(CommandLineArgumentTest, EnumAcceptsNumbersAndNamesAndPrintsNames)
{
    hx::cLArgEnum level("low", 1, "high", 2);
    EXPECT_EQ(level.getHelpText(), "enum");
    EXPECT_FALSE(level.hasDefault);
    EXPECT_EQ(level.getType(), 1);
    ASSERT_EQ(level.entries.size(), 2u);

    EXPECT_TRUE(level.parseArgument("high", 0));
    EXPECT_EQ(level.longValue, 2);
    EXPECT_EQ(level.toStr(), "high");
    EXPECT_TRUE(level.parseArgument("7", 0));
    EXPECT_EQ(level.toStr(), "7");
    EXPECT_TRUE(level.parseArgument("0", 0));
    EXPECT_EQ(level.longValue, 0);
    EXPECT_FALSE(level.parseArgument("medium", 0));
    EXPECT_EQ(level.getErrorText(), "can't understand the argument \"medium\", it should be an integer or enum");
    EXPECT_FALSE(level.parseArgument("High", 0)) << "names compare case-sensitively";
    EXPECT_TRUE(level.parseArgument("-1", 0));
    EXPECT_EQ(level.toStr(), "4294967295");

    // The list ends at the first null name; a later twin wins both ways.
    hx::cLArgEnum twins(2, "a", 1, "b", 2, "a", 3, "b", 2, nullptr, 0, "lost", 9);
    EXPECT_TRUE(twins.hasDefault);
    EXPECT_EQ(twins.entries.size(), 4u);
    EXPECT_EQ(twins.longValue, 2);
    EXPECT_TRUE(twins.parseArgument("a", 0));
    EXPECT_EQ(twins.longValue, 3);
    EXPECT_FALSE(twins.parseArgument("lost", 0));
}

TEST(CommandLineArgumentTest, StringLosesOuterQuotesOnly)
{
    struct {
        const char* text;
        const char* value;
    } cases[] = {{"\"abc\"", "abc"}, {"abc\"", "abc"}, {"\"abc", "abc"}, {"\"", ""},
                 {"a\"b", "a\"b"},   {"", ""},         {"\"\"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        hx::cLArgString slot;
        EXPECT_TRUE(slot.parseArgument(c.text, 0));
        EXPECT_EQ(slot.textValue, c.value);
    }
}

TEST(CommandLineArgumentTest, PathEndsInASeparator)
{
    struct {
        const char* text;
        const char* value;
    } cases[] = {{"dir", "dir/"}, {"dir/", "dir/"}, {"dir\\", "dir\\"}, {"", ""}, {"\"a b\"", "a b/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        hx::cLArgPath slot;
        EXPECT_TRUE(slot.parseArgument(c.text, 0));
        EXPECT_EQ(slot.textValue, c.value);
    }
    EXPECT_EQ(hx::cLArgPath("keep").textValue, "keep") << "a default is kept as given";
}

TEST(CommandLineArgumentTest, TypeNamesCodesAndTextForms)
{
    hx::commandLineArgument base;
    EXPECT_EQ(base.getHelpText(), "option");
    EXPECT_EQ(base.getType(), 0);
    EXPECT_FALSE(base.parseArgument("x", 9));
    EXPECT_EQ(base.getPosition(), 9);
    EXPECT_EQ(base.toStr(), "?");

    hx::cLArgInteger integer(-5);
    EXPECT_EQ(integer.getHelpText(), "int");
    EXPECT_EQ(integer.toStr(), "-5");
    hx::cLArgFloat real(1.5f, 0, 0);
    EXPECT_EQ(real.getHelpText(), "float");
    EXPECT_EQ(real.toStr(), "1.500000");
    hx::cLArgString text("abc");
    EXPECT_EQ(text.getHelpText(), "string");
    EXPECT_EQ(text.getType(), 3);
    EXPECT_EQ(text.toStr(), "\"abc\"");
    EXPECT_EQ(hx::cLArgPath().getHelpText(), "path");
    hx::cLArgFile file(hx::FILE_ACCESS_READ);
    EXPECT_EQ(file.getHelpText(), "file");
    EXPECT_EQ(file.getType(), 3);
    file.setHelpText("options.txt");
    EXPECT_EQ(file.getHelpText(), "options.txt");
}

TEST(CommandLineArgumentTest, StringValuesWrittenBackReadAsTheSameValue)
{
    // A stored value must come back as itself and never as further options,
    // from an option string as from an argument word.
    const char* values[] = {"plain", "a\"b", "ab\"", "\"ab", "ab\\", "a\\\"b", "x\" --evil \"y", "\\\\", "\"", "",
                            "\\\\server\\share"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        hx::cLArgString stored;
        stored.textValue = value;
        const std::string written = stored.toStr();
        ASSERT_GE(written.size(), 2u);
        EXPECT_EQ(written.front(), '"');
        EXPECT_EQ(written.back(), '"');
        hx::commandLineInterface reader(0, nullptr, nullptr, true);
        reader.addArgument("s", nullptr, 0, hx::cLArgString());
        reader.init(("--s " + written).c_str());
        auto occurrence = reader.getArgumentList("s");
        ASSERT_TRUE(occurrence);
        EXPECT_EQ(occurrence->values[0]->textValue, value);
        hx::CL_COMMANDS commands;
        reader.ExtractToCommands(commands);
        EXPECT_EQ(commands.size(), 1u);
        const char* argv[] = {"program", "--s", written.c_str()};
        reader.init(3, argv);
        occurrence = reader.getArgumentList("s");
        ASSERT_TRUE(occurrence);
        EXPECT_EQ(occurrence->values[0]->textValue, value);
    }
}

TEST(CommandLineArgumentTest, StripQuotationsRemovesEachEndIndependently)
{
    EXPECT_EQ(hx::StripQuotations("\"a\""), "a");
    EXPECT_EQ(hx::StripQuotations("a\""), "a");
    EXPECT_EQ(hx::StripQuotations("\"a"), "a");
    EXPECT_EQ(hx::StripQuotations("\""), "");
    EXPECT_EQ(hx::StripQuotations("a\"b"), "a\"b");
}

TEST(CommandLineArgumentTest, CopiesAreIndependentAndKeepTheirClass)
{
    hx::cLArgEnum original(1, "one", 1, "two", 2);
    original.setHelpText("level");
    hx::clPtr source(original.getCopy());
    hx::clPtr copy(source);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), source.get());
    EXPECT_TRUE(copy->parseArgument("two", 4));
    EXPECT_EQ(copy->longValue, 2);
    EXPECT_EQ(copy->toStr(), "two") << "the copy is still an enumeration";
    EXPECT_EQ(source->longValue, 1);
    EXPECT_EQ(source->getPosition(), 0);
    EXPECT_EQ(copy->getHelpText(), "level");

    hx::clPtr assigned;
    assigned = copy;
    const hx::clPtr& alias = assigned;
    assigned = alias;
    EXPECT_EQ(assigned->longValue, 2);
    hx::clPtr empty;
    hx::clPtr emptyCopy(empty);
    EXPECT_FALSE(emptyCopy);

    hx::cLArgInteger bounded(3, 9, 1);
    auto boundedCopy = bounded.getCopy();
    EXPECT_FALSE(boundedCopy->parseArgument("10", 0)) << "bounds travel with the copy";
    hx::cLArgFile file(hx::FILE_ACCESS_WRITE);
    auto fileCopy = file.getCopy();
    EXPECT_EQ(dynamic_cast<hx::cLArgFile&>(*fileCopy).access, hx::FILE_ACCESS_WRITE);
}

TEST(CommandLineArgumentTest, ZeroChecksAcceptOnlyZeroCharacters)
{
    EXPECT_TRUE(hx::cLArgInteger::checkForZero(nullptr));
    EXPECT_TRUE(hx::cLArgInteger::checkForZero(""));
    EXPECT_TRUE(hx::cLArgInteger::checkForZero("000"));
    EXPECT_FALSE(hx::cLArgInteger::checkForZero("0.0"));
    EXPECT_TRUE(hx::cLArgFloat::checkForZero("-0.0+"));
    EXPECT_FALSE(hx::cLArgFloat::checkForZero("0e0"));
}

}  // namespace
