// The connect string into a property store: each option to its properties,
// only what the text holds, and nothing read from files or other options.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "conference/ConnectStringConverter.h"
#include "facade/GlobalProperties.h"
#include "LogCapture.h"
#include "configuration/MapPropertyStore.h"

namespace {

using al::GlobalProperties;
using Strings = std::map<std::string, std::string>;
using Ints = std::map<std::string, int32_t>;

// Spelled out: the tables below are built before the constants may be.
const char* const kSessionIdKey = "public:server_data:SessionId";

// A store whose whole contents a test can compare.
class VisibleStore : public hx::configuration::MapPropertyStore {
public:
    Strings StringValues() const { return mStringProperties; }
    Ints IntValues() const { return mIntProperties; }
};

// The converter with its parser open to the declaration checks.
class OpenConverter : public varno::ConnectStringConverter {
public:
    hx::commandLineInterface& Parser() { return mParser; }
};

Strings Merged(Strings base, const Strings& changes)
{
    for (const auto& [name, value] : changes) {
        base[name] = value;
    }
    return base;
}

Ints Merged(Ints base, const Ints& changes)
{
    for (const auto& [name, value] : changes) {
        base[name] = value;
    }
    return base;
}

struct ConverseCase {
    const char* name;
    bool defaultsFirst;
    Strings before;
    const char* text;
    Strings stringChanges;
    Ints intChanges;
    const char* sessionId;
};

std::string SplashKey(const char* side, const char* field)
{
    return std::string("public_wr:marketing_settings:") + side + "EndSplash" + field;
}

const ConverseCase kConverseCases[] = {
    {"SessionIdAlone", false, {}, " --SessionId \"12345678\"", {{kSessionIdKey, "12345678"}}, {}, "12345678"},
    {"NoSessionIdAfterDefaults", true, {}, " --serverName \"relay7\"",
     {{"public:server_data:ServerNamePn", "relay7"}}, {}, ""},
    {"ServerDate", false, {}, " --serverDate 15 12 2026 10 30", {},
     {{"public:server_data:ServerDateDay", 15}, {"public:server_data:ServerDateMonth", 12},
      {"public:server_data:ServerDateYear", 2026}, {"public:server_data:ServerDateHour", 10},
      {"public:server_data:ServerDateMinute", 30}},
     ""},
    {"CurrentVersion", false, {}, " --currentVersion 5 2 1 2438", {},
     {{"public:version_data:NewestApplicationVersionOnServerAa", 5},
      {"public:version_data:NewestApplicationVersionOnServerBb", 2},
      {"public:version_data:NewestApplicationVersionOnServerCc", 1},
      {"public:version_data:NewestApplicationVersionOnServerDddd", 2438}},
     ""},
    {"MissingIntegersAreMinusOne", false, {}, " --currentVersion 5 2", {},
     {{"public:version_data:NewestApplicationVersionOnServerAa", 5},
      {"public:version_data:NewestApplicationVersionOnServerBb", 2},
      {"public:version_data:NewestApplicationVersionOnServerCc", -1},
      {"public:version_data:NewestApplicationVersionOnServerDddd", -1}},
     ""},
    {"UpdateUrl", false, {}, " --updateUrl \"http://update.example/x\"",
     {{"public:server_data:UpdateUrlPn", "http://update.example/x"}}, {}, ""},
    {"EndSplashBothSidesAndSkipped", false, {},
     " --endSplashScreen 2 \"http://c\" 3000 1 400 300 --endSplashScreen 1 \"http://a\" 0 2 640 480"
     " --endSplashScreen 5 \"http://x\" 9 9 9 9",
     {{SplashKey("Client", "Url"), "http://c"}, {SplashKey("Advisor", "Url"), "http://a"}},
     {{SplashKey("Client", "Time"), 3000},
      {SplashKey("Client", "Position"), 1},
      {SplashKey("Client", "Width"), 400},
      {SplashKey("Client", "Height"), 300},
      {SplashKey("Advisor", "Time"), 0},
      {SplashKey("Advisor", "Position"), 2},
      {SplashKey("Advisor", "Width"), 640},
      {SplashKey("Advisor", "Height"), 480}},
     ""},
    {"EmptyTextReadsTheStoredId", false, {{kSessionIdKey, "87654321"}}, "", {}, {}, "87654321"},
    // the parser drops an occurrence whose integer it cannot read, so the
    // defaults stay
    {"UnreadableIntegerKeepsMinusOne", true, {}, " --serverDate 15 xx 2026 10 30", {}, {}, ""},
    {"UndeclaredOptionStoresNothing", false, {}, " --certificateFile \"c.pem\" --ProxyPort 8080", {}, {}, ""},
    {"DeclaredButUnreadOptions", false, {},
     " --host \"h\" --forceSessionRecording --recordingLocation \"/r\" --enableCustomCommandLine"
     " --forceRestrictedMode --forceOpenMode --startClientWithRemoteControl",
     {}, {}, ""},
};

class ConnectStringConverterTest : public ::testing::TestWithParam<ConverseCase> {};

TEST_P(ConnectStringConverterTest, WritesOnlyWhatTheTextHolds)
{
    const ConverseCase& c = GetParam();
    VisibleStore store;
    varno::ConnectStringConverter converter;
    if (c.defaultsFirst) {
        converter.InitToDefaults(store);
    }
    for (const auto& [name, value] : c.before) {
        store.SetPropertyAsString(name, value, true);
    }
    const Strings strings = store.StringValues();
    const Ints ints = store.IntValues();

    EXPECT_TRUE(converter.Converse(c.text, store));

    EXPECT_EQ(store.StringValues(), Merged(strings, c.stringChanges));
    EXPECT_EQ(store.IntValues(), Merged(ints, c.intChanges));
    EXPECT_EQ(converter.GetSessionId(), c.sessionId);
    EXPECT_EQ(converter.GetConnectionString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, ConnectStringConverterTest, ::testing::ValuesIn(kConverseCases),
                         [](const ::testing::TestParamInfo<ConverseCase>& info) { return info.param.name; });

TEST(ConnectStringConverterDefaultsTest, DefaultsAfterAParse)
{
    VisibleStore store;
    varno::ConnectStringConverter converter;
    converter.Converse(" --SessionId \"12345678\" --serverName \"s\" --endSplashScreen 1 \"u\" 5 3 640 480", store);
    converter.InitToDefaults(store);

    const Strings strings = store.StringValues();
    const Ints ints = store.IntValues();
    EXPECT_EQ(strings, (Strings{{kSessionIdKey, ""},
                                {"public:server_data:ServerNamePn", ""},
                                {"public:server_data:UpdateUrlPn", ""},
                                {SplashKey("Advisor", "Url"), ""},
                                {SplashKey("Client", "Url"), ""}}));
    Ints expected;
    for (const char* field : {"Aa", "Bb", "Cc", "Dddd"}) {
        expected[std::string("public:version_data:NewestApplicationVersionOnServer") + field] = -1;
    }
    for (const char* field : {"Day", "Month", "Year", "Hour", "Minute"}) {
        expected[std::string("public:server_data:ServerDate") + field] = -1;
    }
    for (const char* side : {"Advisor", "Client"}) {
        expected[SplashKey(side, "Time")] = 0;
        expected[SplashKey(side, "Position")] = 0;
        expected[SplashKey(side, "Width")] = 1;
        expected[SplashKey(side, "Height")] = 1;
    }
    EXPECT_EQ(ints, expected);
}

// Session ids are 8 decimal digits; any other value is not taken.
TEST(ConnectStringConverterSessionIdTest, MalformedIdsAreRefusedAndLogged)
{
    for (const char* id : {"1234567", "123456789", "12345678x", "", "1234 678"}) {
        SCOPED_TRACE(id);
        VisibleStore store;
        store.SetPropertyAsString(kSessionIdKey, "11112222", true);
        varno::ConnectStringConverter converter;
        converter.Converse(" --SessionId \"12345678\"", store);
        const Strings before = store.StringValues();
        hx::test::LogCapture log;

        converter.Converse(std::string(" --SessionId \"") + id + "\"", store);

        EXPECT_EQ(store.StringValues(), before);
        EXPECT_EQ(converter.GetSessionId(), "12345678");
        ASSERT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("SessionId"), std::string::npos);
        if (*id != '\0') {
            EXPECT_EQ(log.last().find(id), std::string::npos);
        }
    }
}

// A connect string is an option string: it never names a file to read.
TEST(ConnectStringConverterFilesTest, OptionFilesAreNotRead)
{
    char pattern[] = "/tmp/connect_string_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir(pattern);
    const std::string file = (dir / "options.txt").string();
    std::ofstream(file) << "--SessionId \"99998888\" --serverName \"fromfile\"\n";

    for (const std::string& text : {" -I \"" + file + "\"", " -I " + file, file, file + " --serverDate 1 2 3 4 5"}) {
        SCOPED_TRACE(text);
        VisibleStore store;
        varno::ConnectStringConverter converter;
        converter.InitToDefaults(store);
        const Strings strings = store.StringValues();
        const Ints ints = store.IntValues();
        converter.Converse(text, store);
        EXPECT_EQ(store.StringValues(), strings);
        EXPECT_EQ(converter.GetSessionId(), "");
        if (text.find("serverDate") == std::string::npos) {
            EXPECT_EQ(store.IntValues(), ints);
        }
    }
    std::filesystem::remove_all(dir);
}

struct DeclarationRow {
    const char* name;
    const char* help;
    hx::CL_OPTIONS options;
    const char* slots;  // i integer (default -1), t text (default empty)
};

const DeclarationRow kDeclarations[] = {
    {"SessionId", "Specifies the session id", 2, "t"},
    {"currentVersion", "Specifies current programm version", 2, "iiii"},
    {"serverDate", "Specifies the server date", 2, "iiiii"},
    {"serverName", "Specifies the used servers name", 2, "t"},
    {"updateUrl", "Specifies a download link to an update version", 2, "t"},
    {"host", "", 2, "t"},
    {"forceSessionRecording", "", 2, ""},
    {"recordingLocation", "", 2, "t"},
    {"enableCustomCommandLine", "", 2, ""},
    {"forceRestrictedMode", "", 2, ""},
    {"forceOpenMode", "", 2, ""},
    {"startClientWithRemoteControl", "", 2, ""},
    {"endSplashScreen",
     "endSplashScreen prog url time pos width heightprog: 1 = gastgeber, 2 = gasturl: url-stringtime: how long "
     "the splash is shown in milliseconds or -1 for endless (clicking always closes the splashpos: 1 - centered "
     "splashscreen positioning     2 - positioning near mouse pointer     3 - random positioning width + height "
     "of the splash-screen",
     0, "itiiii"},
};

TEST(ConnectStringConverterParserTest, DeclaresTheThirteenOptions)
{
    OpenConverter converter;
    converter.InitParser();
    converter.InitParser();
    for (const DeclarationRow& row : kDeclarations) {
        SCOPED_TRACE(row.name);
        const auto declared = converter.Parser().pushBackDefaultArgumentList(row.name);
        ASSERT_NE(declared, nullptr);
        // the parser keeps help texts indented for its listing
        EXPECT_EQ(declared->help, "    " + std::string(row.help));
        EXPECT_EQ(declared->options, row.options);
        const std::string slots = row.slots;
        ASSERT_EQ(declared->arguments.size(), slots.size());
        for (size_t i = 0; i < slots.size(); ++i) {
            const hx::commandLineArgument& slot = *declared->arguments[i];
            EXPECT_TRUE(slot.hasDefault);
            if (slots[i] == 'i') {
                EXPECT_EQ(slot.getType(), 1);
                EXPECT_EQ(slot.longValue, -1);
            } else {
                EXPECT_EQ(slot.getType(), 3);
                EXPECT_EQ(slot.textValue, "");
            }
        }
    }
}

}  // namespace
