#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>

#include "PreferencesBackendTest.h"
#include "TestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "configuration/PropertyFilter.h"

namespace {

using hx::configuration::MapPropertyStore;
using hx::configuration::PropertyFilter;
using hx::test::BackendFixture;
using hx::test::LogCapture;
using platform::PreferenceLevel;
constexpr PreferenceLevel kUser = PreferenceLevel::CurrentUser;
constexpr PreferenceLevel kAll = PreferenceLevel::AnyUser;
constexpr int kUserTarget = hx::RegistryManager::CURRENT_USER;
constexpr int kAllTarget = hx::RegistryManager::ANY_USER;
constexpr int kCommandLine = hx::RegistryManager::COMMAND_LINE;

const std::string kPort = "public_wr:net:Port";
const std::string kUserName = "public_wr:misc_settings:UserName";
const std::string kKey = "local:private_settings:EncryptionKey";
const std::string kProxy = "local:net:ProxyAccountPassword";
const std::string kPin = "local:private_settings:Pin";

std::string Text(const MapPropertyStore& store, const std::string& name)
{
    std::string value = "<absent>";
    store.GetPropertyAsString(name, value, true);
    return value;
}

int32_t Int(const MapPropertyStore& store, const std::string& name)
{
    int32_t value = INT32_MIN;
    store.GetPropertyAsInt(name, value, true);
    return value;
}

// Every kind of entry, private ones included, in one filter.
void ListAll(PropertyFilter& filter)
{
    filter.AddFilterEntry(kPort, 80);
    filter.AddFilterEntry(kUserName, std::string("nobody"));
    filter.AddStringFilterEntry(kKey);
    filter.AddStringFilterEntry(kProxy);
    filter.AddIntFilterEntry(kPin);
}

void FillAll(MapPropertyStore& store)
{
    store.SetPropertyAsInt(kPort, -7, true);
    store.SetPropertyAsString(kUserName, "Jo \"the\" \\ user", true);
    store.SetPropertyAsString(kKey, "s3cr3t key", true);
    store.SetPropertyAsString(kProxy, "", true);
    store.SetPropertyAsInt(kPin, -1234, true);
}

class FilteredPersistence : public ::testing::Test, public BackendFixture {
protected:
    explicit FilteredPersistence(std::shared_ptr<platform::PreferencesStore> store =
                                     std::make_shared<platform::MemoryPreferences>())
        : BackendFixture(std::move(store))
    {
        Init({"prog"});
    }

    // The cipher has no MAC: under a wrong key its padding check passes
    // about once in 256 tries. Tests that need stored text which does not
    // decrypt under `name` write again, with a fresh salt, until it does not.
    template <typename Change>
    bool WriteUntilNotDecryptable(PropertyFilter& writer, const std::string& storedName,
                                  const std::string& name, Change change, std::string& text)
    {
        for (int attempt = 0; attempt < 64; ++attempt) {
            if (!mBackend.WriteOutFilteredProperties(writer, kUserTarget)) {
                return false;
            }
            std::string stored = Stored(kUser, storedName);
            text = change(stored);
            std::string plain;
            if (!mBackend.DecryptString(name, text.substr(1, text.size() - 3), plain)) {
                return true;
            }
        }
        return false;
    }

    MapPropertyStore mSource;
    MapPropertyStore mTarget;
};

TEST_F(FilteredPersistence, PlainValuesAreStoredAsOptionText)
{
    PropertyFilter filter(mSource, true, true);
    ListAll(filter);
    FillAll(mSource);
    EXPECT_TRUE(mBackend.WriteOutFilteredProperties(filter, kUserTarget));
    EXPECT_EQ(Stored(kUser, kPort), "\"-7\" ");
    EXPECT_EQ(Stored(kUser, kUserName), "\"Jo \\\"the\\\" \\\\ user\" ");
}

TEST_F(FilteredPersistence, PrivateValuesAreStoredEncryptedUnderTheirStoredName)
{
    PropertyFilter filter(mSource, true, true);
    ListAll(filter);
    FillAll(mSource);
    ASSERT_TRUE(mBackend.WriteOutFilteredProperties(filter, kAllTarget));
    struct Expect {
        std::string name;
        std::string plain;
    };
    for (const Expect& e : {Expect{kKey, "s3cr3t key"}, Expect{kProxy, ""}, Expect{kPin, "-1234"}}) {
        const std::string stored = Stored(kAll, e.name);
        ASSERT_GE(stored.size(), 5u) << e.name;
        EXPECT_EQ(stored.substr(0, 2), "\"~") << e.name;
        EXPECT_EQ(stored.substr(stored.size() - 3), "\n\" ") << e.name;
        EXPECT_EQ(stored.find("s3cr3t"), std::string::npos);
        std::string plain;
        EXPECT_TRUE(mBackend.DecryptString(e.name, stored.substr(1, stored.size() - 3), plain)) << e.name;
        EXPECT_EQ(plain, e.plain) << e.name;
    }
}

TEST_F(FilteredPersistence, WritingTwiceGivesDifferentTextsOfTheSameValue)
{
    PropertyFilter filter(mSource, true, true);
    filter.AddStringFilterEntry(kKey);
    mSource.SetPropertyAsString(kKey, "same", true);
    ASSERT_TRUE(mBackend.WriteOutFilteredProperties(filter, kUserTarget));
    const std::string first = Stored(kUser, kKey);
    ASSERT_TRUE(mBackend.WriteOutFilteredProperties(filter, kUserTarget));
    EXPECT_NE(Stored(kUser, kKey), first);
}

// Writes at one level, re-reads the sets and reads into a fresh store.
void ExpectRoundTrip(BackendFixture& f, int level)
{
    MapPropertyStore source;
    MapPropertyStore target;
    PropertyFilter writer(source, true, true);
    ListAll(writer);
    FillAll(source);
    ASSERT_TRUE(f.mBackend.WriteOutFilteredProperties(writer, level));
    ASSERT_EQ(f.mBackend.Reinit(), hx::NoError);
    PropertyFilter reader(target, writer, true, true);
    ASSERT_TRUE(f.mBackend.ReadInFilteredProperties(reader, level));
    EXPECT_EQ(Int(target, kPort), -7);
    EXPECT_EQ(Text(target, kUserName), "Jo \"the\" \\ user");
    EXPECT_EQ(Text(target, kKey), "s3cr3t key");
    EXPECT_EQ(Text(target, kProxy), "");
    EXPECT_EQ(Int(target, kPin), -1234);
}

TEST_F(FilteredPersistence, RoundTripThroughMemory)
{
    for (int level : {kUserTarget, kAllTarget}) {
        BackendFixture f;
        f.Init({"prog"});
        ExpectRoundTrip(f, level);
    }
}

TEST(FilteredPersistenceFiles, RoundTripThroughFiles)
{
    for (int level : {kUserTarget, kAllTarget}) {
        hx::test::TempDir dir;
        auto store = std::make_shared<platform::FilePreferences>(dir.File("user"), dir.File("system"));
        std::filesystem::create_directory(dir.File("system"));
        BackendFixture f(store);
        f.Init({"prog"});
        ExpectRoundTrip(f, level);
        // A new backend over the same files reads the same values.
        BackendFixture again(store);
        again.Init({"prog"});
        MapPropertyStore target;
        PropertyFilter reader(target, true, true);
        ListAll(reader);
        EXPECT_TRUE(again.mBackend.ReadInFilteredProperties(reader, level));
        EXPECT_EQ(Text(target, kKey), "s3cr3t key");
        EXPECT_EQ(Int(target, kPin), -1234);
    }
}

TEST_F(FilteredPersistence, WithoutReinitTheReadSeesTheOldSets)
{
    PropertyFilter filter(mSource, true, true);
    filter.AddFilterEntry(kPort, 80);
    mSource.SetPropertyAsInt(kPort, 1, true);
    ASSERT_TRUE(mBackend.WriteOutFilteredProperties(filter, kUserTarget));
    PropertyFilter reader(mTarget, filter, true, true);
    ASSERT_TRUE(mBackend.ReadInFilteredProperties(reader, kUserTarget));
    EXPECT_EQ(Int(mTarget, kPort), 80);
}

struct AccessCase {
    const char* what;
    std::string name;
    bool written;  // the store lets the filter read it for writing
    bool read;     // the store lets the filter set it when reading
};

TEST_F(FilteredPersistence, AccessRulesDecideWhatIsPersisted)
{
    const AccessCase cases[] = {
        {"read-write", "public_wr:x:A", true, true},
        {"read-only", "public:x:B", true, false},
        {"write-only", "local_wr:x:C", false, true},
        {"unknown prefix", "hidden:x:D", false, false},
    };
    for (const AccessCase& c : cases) {
        BackendFixture f;
        f.Init({"prog"});
        MapPropertyStore store;
        store.SetPropertyAsString(c.name, "value", true);
        PropertyFilter outside(store, false, false);
        outside.AddStringFilterEntry(c.name);
        EXPECT_EQ(f.mBackend.WriteOutFilteredProperties(outside, kUserTarget), c.written) << c.what;
        // Nothing taken from the store means nothing stored.
        EXPECT_EQ(f.Stored(kUser, c.name), c.written ? "\"value\" " : "<absent>") << c.what;

        f.Put(kUser, c.name, "\"new\" ");
        f.mBackend.Reinit();
        EXPECT_EQ(f.mBackend.ReadInFilteredProperties(outside, kUserTarget), c.read) << c.what;
        EXPECT_EQ(Text(store, c.name), c.read ? "new" : "value") << c.what;
    }
}

TEST_F(FilteredPersistence, ALevelWithoutTheValueDoesNotReplaceAnotherLevelsValue)
{
    Put(kUser, kPort, "5 ");
    mBackend.Reinit();
    PropertyFilter filter(mTarget, true, true);
    filter.AddFilterEntry(kPort, 80);
    filter.AddFilterEntry(kUserName, std::string("nobody"));
    EXPECT_TRUE(mBackend.ReadInFilteredProperties(filter, kUserTarget | kAllTarget));
    EXPECT_EQ(Int(mTarget, kPort), 5);
    EXPECT_EQ(Text(mTarget, kUserName), "nobody");
}

TEST_F(FilteredPersistence, LaterLevelsWinAndDefaultsNeedPermission)
{
    Put(kUser, kPort, "5 ");
    Put(kAll, kPort, "6 ");
    mBackend.Reinit();
    PropertyFilter filter(mTarget, true, true);
    filter.AddFilterEntry(kPort, 80);
    EXPECT_TRUE(mBackend.ReadInFilteredProperties(filter, kUserTarget | kAllTarget));
    EXPECT_EQ(Int(mTarget, kPort), 6);

    MapPropertyStore untouched;
    untouched.SetPropertyAsString(kUserName, "kept", true);
    PropertyFilter noDefaults(untouched, false, true);
    noDefaults.AddFilterEntry(kUserName, std::string("nobody"));
    EXPECT_TRUE(mBackend.ReadInFilteredProperties(noDefaults, kUserTarget));
    EXPECT_EQ(Text(untouched, kUserName), "kept");
}

struct BadStoredCase {
    const char* what;
    std::string name;
    std::string stored;
};

TEST_F(FilteredPersistence, BadStoredValuesLeaveThePropertyAndFailTheRead)
{
    PropertyFilter writer(mSource, true, true);
    writer.AddStringFilterEntry(kKey);
    mSource.SetPropertyAsString(kKey, "s3cr3t", true);
    std::string damaged;
    ASSERT_TRUE(WriteUntilNotDecryptable(writer, kKey, kKey, [](std::string& stored) {
        stored[5] = stored[5] == 'A' ? 'B' : 'A';
        return stored;
    }, damaged));
    const BadStoredCase cases[] = {
        {"damaged encrypted text", kKey, damaged},
        {"too short encrypted text", kKey, "\"~AAAA\n\" "},
        {"integer that is none", kPort, "abc "},
        {"two values", kPort, "1 2 "},
        {"encrypted integer that is none", kPin, "\"zz\" "},
    };
    for (const BadStoredCase& c : cases) {
        BackendFixture f;
        f.Put(kUser, c.name, c.stored);
        f.Init({"prog"});
        MapPropertyStore store;
        store.SetPropertyAsString(kKey, "before", true);
        store.SetPropertyAsInt(kPort, 1, true);
        store.SetPropertyAsInt(kPin, 2, true);
        PropertyFilter filter(store, true, true);
        filter.AddStringFilterEntry(kKey);
        filter.AddFilterEntry(kPort, 80);
        filter.AddIntFilterEntry(kPin);
        LogCapture log;
        EXPECT_FALSE(f.mBackend.ReadInFilteredProperties(filter, kUserTarget)) << c.what;
        EXPECT_EQ(log.Count(), 1u) << c.what;
        EXPECT_FALSE(log.Contains("s3cr3t")) << c.what;
        EXPECT_FALSE(log.Contains(c.stored.substr(1, 5))) << c.what;
        // The bad one stays; the absent ones take their defaults.
        EXPECT_EQ(Text(store, kKey), c.name == kKey ? "before" : "") << c.what;
        EXPECT_EQ(Int(store, kPort), c.name == kPort ? 1 : 80) << c.what;
        EXPECT_EQ(Int(store, kPin), c.name == kPin ? 2 : 0) << c.what;
    }
}

TEST_F(FilteredPersistence, EncryptedEntryStoredInPlainTextIsReadAsIs)
{
    Put(kUser, kKey, "\"plain\" ");
    Put(kUser, kPin, "42 ");
    mBackend.Reinit();
    PropertyFilter filter(mTarget, true, true);
    filter.AddStringFilterEntry(kKey);
    filter.AddIntFilterEntry(kPin);
    EXPECT_TRUE(mBackend.ReadInFilteredProperties(filter, kUserTarget));
    EXPECT_EQ(Text(mTarget, kKey), "plain");
    EXPECT_EQ(Int(mTarget, kPin), 42);
}

std::string Renamed(const std::string& name)
{
    return "v2." + name;
}

TEST_F(FilteredPersistence, AnotherStoredNameNoLongerDecrypts)
{
    PropertyFilter writer(mSource, true, true);
    writer.AddStringFilterEntry(kKey);
    mSource.SetPropertyAsString(kKey, "s3cr3t", true);
    writer.SetNameTransformationCallback(&Renamed);
    // Another transformation that leads to the same key.
    std::string moved;
    ASSERT_TRUE(WriteUntilNotDecryptable(writer, "v2." + kKey, kKey, [](std::string& stored) { return stored; },
                                         moved));
    Put(kUser, kKey, moved);
    mBackend.Reinit();
    mTarget.SetPropertyAsString(kKey, "before", true);
    PropertyFilter reader(mTarget, writer, true, true);
    LogCapture log;
    EXPECT_FALSE(mBackend.ReadInFilteredProperties(reader, kUserTarget));
    EXPECT_EQ(Text(mTarget, kKey), "before");
    reader.SetNameTransformationCallback(&Renamed);
    EXPECT_TRUE(mBackend.ReadInFilteredProperties(reader, kUserTarget));
    EXPECT_EQ(Text(mTarget, kKey), "s3cr3t");
}

TEST_F(FilteredPersistence, CommandLineLevelIsPlainAndWritesNothing)
{
    BackendFixture f;
    f.Init({"prog", "--" + kPin, "77", "--" + kKey, "plain"});
    MapPropertyStore store;
    PropertyFilter filter(store, true, true);
    filter.AddIntFilterEntry(kPin);
    filter.AddStringFilterEntry(kKey);
    filter.AddStringFilterEntry(kUserName);
    EXPECT_TRUE(f.mBackend.ReadInFilteredProperties(filter, kCommandLine));
    EXPECT_EQ(Int(store, kPin), 77);
    EXPECT_EQ(Text(store, kKey), "plain");
    EXPECT_EQ(Text(store, kUserName), "");
    store.SetPropertyAsString(kUserName, "x", true);
    EXPECT_TRUE(f.mBackend.WriteOutFilteredProperties(filter, kCommandLine));
    EXPECT_EQ(f.Stored(kUser, kPin), "<absent>");
    EXPECT_EQ(f.Stored(kAll, kPin), "<absent>");
    PropertyFilter lacking(store, true, true);
    lacking.AddStringFilterEntry("public_wr:x:Missing");
    EXPECT_FALSE(f.mBackend.WriteOutFilteredProperties(lacking, kCommandLine));
}

TEST_F(FilteredPersistence, WriteTargetIsExactlyOneLevel)
{
    PropertyFilter filter(mSource, true, true);
    for (int target : {0, 3, 8}) {
        EXPECT_FALSE(mBackend.WriteOutFilteredProperties(filter, target)) << target;
    }
    EXPECT_TRUE(mBackend.WriteOutFilteredProperties(filter, kUserTarget));
    EXPECT_TRUE(mBackend.ReadInFilteredProperties(filter, 0));
}

// A complex property: a "w x h" text kept as two integer slots.
bool SizeCallback(bool set, const std::string& name, int, hx::CL_CLUSTER* cluster,
                  hx::configuration::PropertyStoreInterface& store)
{
    if (!cluster || cluster->values.size() != 2) {
        return false;
    }
    if (set) {
        return store.SetPropertyAsString(name, cluster->values[0]->toStr() + "x" + cluster->values[1]->toStr(),
                                         true);
    }
    std::string text;
    int w = 0;
    int h = 0;
    if (!store.GetPropertyAsString(name, text, true) || std::sscanf(text.c_str(), "%dx%d", &w, &h) != 2) {
        return false;
    }
    cluster->values[0]->longValue = w;
    cluster->values[1]->longValue = h;
    return true;
}

TEST_F(FilteredPersistence, ComplexEntriesGoThroughTheirDeclaredOptionAndReportTheCallback)
{
    const std::string size = "public_wr:ui:Size";
    mBackend.AddArgument(size.c_str(), "", 2, 0, hx::cLArgInteger(0), hx::cLArgInteger(0));
    PropertyFilter filter(mSource, true, true);
    filter.AddComplexFilterEntry(size, &SizeCallback);
    mSource.SetPropertyAsString(size, "640x480", true);
    EXPECT_TRUE(mBackend.WriteOutFilteredProperties(filter, kUserTarget));
    EXPECT_EQ(Stored(kUser, size), "640 480 ");
    mBackend.Reinit();
    PropertyFilter reader(mTarget, filter, true, true);
    EXPECT_TRUE(mBackend.ReadInFilteredProperties(reader, kUserTarget));
    EXPECT_EQ(Text(mTarget, size), "640x480");

    mSource.SetPropertyAsString(size, "broken", true);
    EXPECT_FALSE(mBackend.WriteOutFilteredProperties(filter, kUserTarget));
    EXPECT_EQ(Stored(kUser, size), "640 480 ");

    PropertyFilter undeclared(mSource, true, true);
    undeclared.AddComplexFilterEntry("public_wr:ui:Other", &SizeCallback);
    EXPECT_FALSE(mBackend.WriteOutFilteredProperties(undeclared, kUserTarget));
    EXPECT_EQ(Stored(kUser, "public_wr:ui:Other"), "<absent>");
}

TEST_F(FilteredPersistence, ComplexEntriesAskingForEncryptionAreNeverStoredInTheClear)
{
    const std::string secret = "local:private_settings:Size";
    mBackend.AddArgument(secret.c_str(), "", 2, 0, hx::cLArgInteger(0), hx::cLArgInteger(0));
    PropertyFilter filter(mSource, true, true);
    filter.AddComplexFilterEntry(secret, &SizeCallback);
    mSource.SetPropertyAsString(secret, "1x2", true);
    EXPECT_FALSE(mBackend.WriteOutFilteredProperties(filter, kUserTarget));
    EXPECT_EQ(Stored(kUser, secret), "<absent>");
}

}  // namespace
