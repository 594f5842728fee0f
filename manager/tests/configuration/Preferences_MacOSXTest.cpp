#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <filesystem>

#include "PreferencesBackendTest.h"
#include "TestSupport.h"
#include "configuration/ConfigurationManager.h"

namespace {

using hx::test::BackendFixture;
using hx::test::LogCapture;
using platform::PreferenceLevel;
using platform::PreferenceValue;
constexpr PreferenceLevel kUser = PreferenceLevel::CurrentUser;
constexpr PreferenceLevel kAll = PreferenceLevel::AnyUser;

class PreferencesBackend : public ::testing::Test, public BackendFixture {
protected:
    void DeclareLevel() { mBackend.AddArgument("level", "", 3, 0, hx::cLArgInteger()); }

    int32_t Level(const char* name = "level")
    {
        auto found = mBackend.GetArgumentList(name, false, 0);
        return found && !found->values.empty() ? found->values[0]->longValue : INT32_MIN;
    }
};

// Levels are named by the value they hold: 4 command line, 1 current user,
// 2 any user.
struct LookupCase {
    int flags;
    int order[3];
};

TEST_F(PreferencesBackend, LookupFollowsTheFlagsOrder)
{
    const LookupCase cases[] = {{0, {4, 1, 2}}, {1, {1, 2, 4}}, {2, {4, 2, 1}}, {3, {2, 1, 4}}};
    for (const LookupCase& c : cases) {
        // Taking away the winner each round shows the whole order.
        for (int round = 0; round < 3; ++round) {
            BackendFixture f;
            std::vector<std::string> words = {"prog"};
            for (int level : {4, 1, 2}) {
                bool removed = false;
                for (int r = 0; r < round; ++r) {
                    removed = removed || c.order[r] == level;
                }
                if (removed) {
                    continue;
                }
                if (level == 4) {
                    words = {"prog", "--level", "4"};
                } else {
                    f.Put(level == 1 ? kUser : kAll, "level", std::to_string(level) + " ");
                }
            }
            f.mBackend.AddArgument("level", "", 3, 0, hx::cLArgInteger());
            f.Init(words, c.flags);
            auto found = f.mBackend.GetArgumentList("level", false, 0);
            ASSERT_TRUE(found) << "flags " << c.flags << " round " << round;
            EXPECT_EQ(found->values[0]->longValue, c.order[round]) << "flags " << c.flags << " round " << round;
        }
    }
}

TEST_F(PreferencesBackend, DefaultOccurrenceComesFromTheCurrentUserSetOnlyForPreferenceOptions)
{
    mBackend.AddArgument("pref", "", 2, 0, hx::cLArgInteger(9));
    mBackend.AddArgument("cmd", "", 1, 0, hx::cLArgInteger(8));
    Init({"prog"});
    EXPECT_EQ(mBackend.GetArgumentList("pref", false, 0), nullptr);
    auto created = mBackend.GetArgumentList("pref", true, 0);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->values[0]->longValue, 9);
    EXPECT_EQ(mBackend.GetArgumentList("cmd", true, 0), nullptr);
    EXPECT_EQ(mBackend.GetArgumentList("undeclared", true, 0), nullptr);
}

struct StoredFormCase {
    const char* what;
    std::vector<std::shared_ptr<hx::commandLineArgument>> slots;
    std::string stored;
};

TEST_F(PreferencesBackend, OptionsAreStoredAsTheirArgumentText)
{
    auto text = [](const char* value) { return std::make_shared<hx::cLArgString>(value); };
    auto number = [](int32_t value) { return std::make_shared<hx::cLArgInteger>(value); };
    const StoredFormCase cases[] = {
        {"integer", {number(5)}, "5 "},
        {"text", {text("a b")}, "\"a b\" "},
        {"quotes and backslashes", {text("say \"hi\" \\")}, "\"say \\\"hi\\\" \\\\\" "},
        {"negative integer stays a value", {number(-7)}, "\"-7\" "},
        {"text that looks like an option", {text("--I /etc/passwd")}, "\"--I /etc/passwd\" "},
        {"several slots", {number(1), text("x")}, "1 \"x\" "},
    };
    Init({"prog"});
    for (const StoredFormCase& c : cases) {
        hx::CL_CLUSTER cluster;
        for (const auto& slot : c.slots) {
            cluster.values.emplace_back(slot->getCopy());
        }
        EXPECT_TRUE(mBackend.SetArgumentList("key", &cluster, 1, false)) << c.what;
        EXPECT_EQ(Stored(kUser, "key"), c.stored) << c.what;
    }
}

TEST_F(PreferencesBackend, StoredValuesReadBackAsTheOptionTheyWereWrittenFrom)
{
    mBackend.AddArgument("pair", "", 2, 0, hx::cLArgInteger(), hx::cLArgString(""));
    Init({"prog"});
    hx::CL_CLUSTER cluster;
    cluster.values.emplace_back(std::make_unique<hx::cLArgInteger>(-7));
    cluster.values.emplace_back(std::make_unique<hx::cLArgString>("x\" --level 3 \"\\"));
    ASSERT_TRUE(mBackend.SetArgumentList("pair", &cluster, 2, true));
    auto found = mBackend.GetArgumentList("pair", false, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->values[0]->longValue, -7);
    EXPECT_EQ(found->values[1]->textValue, "x\" --level 3 \"\\");
}

TEST_F(PreferencesBackend, NullClusterStoresTheEmptyText)
{
    Init({"prog"});
    EXPECT_TRUE(mBackend.SetArgumentList("key", nullptr, 3, false));
    EXPECT_EQ(Stored(kUser, "key"), "");
    EXPECT_EQ(Stored(kAll, "key"), "");
}

TEST_F(PreferencesBackend, CommandLineTargetStoresNothing)
{
    Init({"prog"});
    hx::CL_CLUSTER cluster;
    cluster.values.emplace_back(std::make_unique<hx::cLArgInteger>(1));
    EXPECT_TRUE(mBackend.SetArgumentList("key", &cluster, 4, false));
    EXPECT_EQ(Stored(kUser, "key"), "<absent>");
    EXPECT_EQ(Stored(kAll, "key"), "<absent>");
}

TEST_F(PreferencesBackend, UnusableNamesAndTargetsAreRefused)
{
    Init({"prog"});
    LogCapture log;
    for (const char* name : std::initializer_list<const char*>{"", "a b", "a#b", "a=b", "a\"b", nullptr}) {
        EXPECT_FALSE(mBackend.SetArgumentList(name, nullptr, 1, false)) << (name ? name : "null");
    }
    EXPECT_FALSE(mBackend.SetArgumentList("key", nullptr, 8, false));
    EXPECT_EQ(Stored(kUser, "key"), "<absent>");
    EXPECT_EQ(log.Count(), 7u);
}

TEST_F(PreferencesBackend, WithoutReloadTheSetAnswersTheOldValueUntilReinit)
{
    DeclareLevel();
    Put(kUser, "level", "1 ");
    Init({"prog"});
    hx::CL_CLUSTER cluster;
    cluster.values.emplace_back(std::make_unique<hx::cLArgInteger>(5));
    ASSERT_TRUE(mBackend.SetArgumentList("level", &cluster, 1, false));
    EXPECT_EQ(Level(), 1);
    EXPECT_EQ(mBackend.Reinit(), hx::NoError);
    EXPECT_EQ(Level(), 5);
    cluster.values[0]->longValue = 6;
    ASSERT_TRUE(mBackend.SetArgumentList("level", &cluster, 1, true));
    EXPECT_EQ(Level(), 6);
}

TEST_F(PreferencesBackend, NumbersAreReadAsTheirTextOtherTypesAreSkipped)
{
    mBackend.AddArgument("n", "", 2, 0, hx::cLArgInteger());
    mBackend.AddArgument("neg", "", 2, 0, hx::cLArgInteger());
    mBackend.AddArgument("flag", "", 2, 0, hx::cLArgString(""));
    Put(kUser, "n", "12", PreferenceValue::Number);
    Put(kUser, "neg", "-3", PreferenceValue::Number);
    Put(kUser, "flag", "true", PreferenceValue::Boolean);
    LogCapture log;
    EXPECT_EQ(Init({"prog"}), hx::sl_DataContentError);
    EXPECT_EQ(Level("n"), 12);
    EXPECT_EQ(Level("neg"), -3);
    EXPECT_EQ(mBackend.GetArgumentList("flag", false, 0), nullptr);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(log.Contains("Preference for flag is of unknown type"));
}

struct BadValueCase {
    const char* what;
    std::string key;
    std::string text;
    PreferenceValue::Type type;
};

TEST_F(PreferencesBackend, StoredTextThatCouldInjectOptionsIsSkippedWithOneLogLine)
{
    const BadValueCase cases[] = {
        {"second option", "level", "1 --other 5", PreferenceValue::String},
        {"open quote", "level", "\"1", PreferenceValue::String},
        {"comment", "level", "1 # rest", PreferenceValue::String},
        {"open block comment", "level", "1 /* rest", PreferenceValue::String},
        {"zero byte", "level", std::string("1\0 --x", 6), PreferenceValue::String},
        {"blank in key", "a level", "1", PreferenceValue::String},
        {"separator in key", "a=level", "1", PreferenceValue::String},
        {"number that is none", "level", "1 --x", PreferenceValue::Number},
    };
    for (const BadValueCase& c : cases) {
        BackendFixture f;
        f.mBackend.AddArgument("level", "", 2, 0, hx::cLArgInteger());
        f.mBackend.AddArgument("other", "", 2, 0, hx::cLArgInteger());
        f.mBackend.AddArgument("good", "", 2, 0, hx::cLArgInteger());
        f.Put(kUser, c.key, c.text, c.type);
        f.Put(kUser, "good", "7 ");
        LogCapture log;
        EXPECT_EQ(f.Init({"prog"}), hx::sl_DataContentError) << c.what;
        EXPECT_EQ(log.Count(), 1u) << c.what;
        EXPECT_EQ(f.mBackend.GetArgumentList("level", false, 0), nullptr) << c.what;
        EXPECT_EQ(f.mBackend.GetArgumentList("other", false, 0), nullptr) << c.what;
        auto good = f.mBackend.GetArgumentList("good", false, 0);
        ASSERT_TRUE(good) << c.what;
        EXPECT_EQ(good->values[0]->longValue, 7) << c.what;
    }
}

TEST_F(PreferencesBackend, InitFallsBackToDefaultsButReinitLeavesTheSetEmpty)
{
    DeclareLevel();
    Put(kAll, "other", "1 ");
    Init({"prog"}, 0, "--level 2", "--level 1");
    EXPECT_EQ(Level(), 1);
    mBackend.Reinit();
    EXPECT_EQ(Level(), INT32_MIN);
}

TEST_F(PreferencesBackend, CommandLineSetHoldsTheProgramArgumentsAndExtras)
{
    mBackend.AddArgument("level", "", 1, 0, hx::cLArgInteger());
    mBackend.AddArgument("extra", "", 1, 0, hx::cLArgInteger());
    std::string program = "prog";
    std::string option = "--level";
    std::string value = "4";
    char* argv[] = {program.data(), option.data(), value.data()};
    mBackend.Init(3, argv, hx::test::kTestDomain, 0, nullptr, nullptr, "--extra 5");
    EXPECT_EQ(Level(), 4);
    EXPECT_EQ(Level("extra"), 5);
    EXPECT_TRUE(mBackend.GetCommandLineInterface()->getArgumentList("extra"));
}

TEST_F(PreferencesBackend, EachProgramArgumentStaysOneWord)
{
    // Values that the option text syntax would cut, split or let swallow
    // the arguments after them; option words keep their separators.
    const char* values[] = {"se#cret", "two words", "a//b", "x/*y", "say \"hi\"", "k=v;w", "C:\\dir"};
    for (const char* text : values) {
        BackendFixture f;
        f.mBackend.AddArgument("name", "", 1, 0, hx::cLArgString());
        f.mBackend.AddArgument("level", "", 1, 0, hx::cLArgInteger());
        f.Init({"prog", "--name", text, "--level=4"});
        auto name = f.mBackend.GetArgumentList("name", false, 0);
        auto level = f.mBackend.GetArgumentList("level", false, 0);
        ASSERT_TRUE(name && name->values.size() == 1) << text;
        EXPECT_EQ(name->values[0]->textValue, text);
        ASSERT_TRUE(level && level->values.size() == 1) << text;
        EXPECT_EQ(level->values[0]->longValue, 4) << text;
    }
}

TEST_F(PreferencesBackend, OnlyTheFirstInitGivesTheProcessWideSetItsWords)
{
    Init({"prog", "--first", "1"});
    hx::commandLineInterface* global = hx::commandLineInterface::GlobalInstance(nullptr, 0, nullptr);
    ASSERT_NE(global, nullptr);
    hx::CL_COMMANDS before;
    global->ExtractToCommands(before);
    BackendFixture second;
    second.Init({"prog", "--second", "2"});
    hx::CL_COMMANDS after;
    global->ExtractToCommands(after);
    EXPECT_EQ(before, after);
}

TEST_F(PreferencesBackend, PassPhrasePrefixComesFromTheAnyUserLevelAndIsNeverAnOption)
{
    const std::string name = "local:private_settings:Key";
    mBackend.AddArgument(hx::Preferences_MacOSX::kPassPhrasePrefixKey, "", 2, 0, hx::cLArgString(""));
    Init({"prog"});
    const std::string underDefault = mBackend.EncryptString(name, "secret");
    const std::string prefix = "c2Vjb25kIGRlcGxveW1lbnQ_";
    Put(kAll, hx::Preferences_MacOSX::kPassPhrasePrefixKey, prefix);
    LogCapture log;
    EXPECT_EQ(mBackend.Reinit(), hx::NoError);
    EXPECT_EQ(mBackend.GetArgumentList(hx::Preferences_MacOSX::kPassPhrasePrefixKey, false, 0), nullptr);
    // Under another key the padding check passes by chance about once in
    // 256 tries, but the text never comes back.
    std::string plain;
    const bool decrypted = mBackend.DecryptString(name, underDefault, plain);
    EXPECT_TRUE(!decrypted || plain != "secret");
    EXPECT_TRUE(mBackend.DecryptString(name, mBackend.EncryptString(name, "secret"), plain));
    EXPECT_EQ(plain, "secret");

    // A damaged prefix is refused and the one in use stays.
    Put(kAll, hx::Preferences_MacOSX::kPassPhrasePrefixKey, "bad prefix \"x\"");
    EXPECT_EQ(mBackend.Reinit(), hx::sl_DataContentError);
    EXPECT_TRUE(mBackend.DecryptString(name, mBackend.EncryptString(name, "secret"), plain));
    hx::configuration::PrivateSettingsCipher cipher(prefix);
    EXPECT_TRUE(cipher.DecryptString(name, mBackend.EncryptString(name, "secret"), plain));
    for (const std::string& line : LogCapture::Lines()) {
        EXPECT_EQ(line.find(prefix), std::string::npos);
        EXPECT_EQ(line.find("bad prefix"), std::string::npos);
    }
}

TEST(PreferencesFiles, WritingReplacesTheFileAndDamagedFilesAreNotOverwritten)
{
    hx::test::TempDir dir;
    auto store = std::make_shared<platform::FilePreferences>(dir.File("user"), dir.File("system"));
    BackendFixture f(store);
    f.Init({"prog"});
    hx::CL_CLUSTER cluster;
    cluster.values.emplace_back(std::make_unique<hx::cLArgInteger>(1));
    ASSERT_TRUE(f.mBackend.SetArgumentList("a", &cluster, 1, false));
    const std::string file = store->FileOf(hx::test::kTestDomain, kUser);
    struct stat first {};
    ASSERT_EQ(::stat(file.c_str(), &first), 0);
    ASSERT_TRUE(f.mBackend.SetArgumentList("b", &cluster, 1, false));
    struct stat second {};
    ASSERT_EQ(::stat(file.c_str(), &second), 0);
    EXPECT_NE(first.st_ino, second.st_ino);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.File("user"))) {
        ++files;
    }
    EXPECT_EQ(files, 1u);

    hx::test::WriteFile(file, "not a preferences file\n");
    EXPECT_FALSE(f.mBackend.SetArgumentList("c", &cluster, 1, false));
    EXPECT_EQ(hx::test::ReadFile(file), "not a preferences file\n");
}

// Every entry of a preferences file is taken in; the file is read once, not
// once per entry, which would hold start-up up for long with a file of some
// thousand entries.
TEST(PreferencesFiles, AFileOfManyEntriesIsReadWholeAndQuickly)
{
    constexpr int kEntries = 2000;
    for (const PreferenceLevel level : {kUser, kAll}) {
        hx::test::TempDir dir;
        auto store = std::make_shared<platform::FilePreferences>(dir.File("user"), dir.File("system"));
        std::filesystem::create_directories(dir.File("user"));
        std::filesystem::create_directories(dir.File("system"));
        std::string file = "# preferences 1\n";
        std::string expected;
        for (int i = 0; i < kEntries; ++i) {
            file += "S\tkey" + std::to_string(i) + "\t" + std::to_string(i) + " \n";
            expected += "--key" + std::to_string(i) + " " + std::to_string(i) + "  ";
        }
        hx::test::WriteFile(store->FileOf(hx::test::kTestDomain, level), file);
        BackendFixture f(store);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(f.Init({"prog"}), hx::NoError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        std::string text;
        EXPECT_EQ(f.mBackend.ReadPreferences(level, text), hx::NoError);
        EXPECT_EQ(text, expected);
    }
}

TEST(ConfigurationManager, OwnsOneBackendAndIsTheSingleton)
{
    {
        hx::ConfigurationManager manager(std::make_shared<platform::MemoryPreferences>());
        EXPECT_EQ(hx::ConfigurationManager::GetSingletonPtr(), &manager);
        ASSERT_NE(manager.GetRegistryManager(), nullptr);
        EXPECT_NE(manager.GetRegistryManager()->GetCommandLineInterface(), nullptr);
    }
    EXPECT_EQ(hx::ConfigurationManager::GetSingletonPtr(), nullptr);
}

}  // namespace
