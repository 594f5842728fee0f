#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corefoundation/Preferences.h"
#include "support/TestDirectory.h"
#include "support/UserDatabase.h"

namespace {

using platform::FilePreferences;
using platform::MemoryPreferences;
using platform::PreferenceEntries;
using platform::PreferenceLevel;
using platform::PreferenceValue;

using Directory = platform::test::TestDirectory;

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Preferences, TextFormRoundTripsTypesAndAwkwardCharacters)
{
    const PreferenceEntries entries = {
        {"enableLog", {PreferenceValue::String, "\"1\" "}},
        {"count", {PreferenceValue::Number, "42"}},
        {"flag", {PreferenceValue::Boolean, "true"}},
        {"when", {PreferenceValue::Date, "2009-03-07T08:05:09Z"}},
        {"odd\tkey", {PreferenceValue::String, "line\nbreak\\tab\t\rend"}},
        {"empty", {PreferenceValue::String, ""}},
    };
    const std::string text = platform::FormatPreferences(entries);
    EXPECT_EQ(text.substr(0, text.find('\n', 16) + 1), "# preferences 1\nS\tenableLog\t\"1\" \n");
    PreferenceEntries parsed;
    std::string error;
    ASSERT_TRUE(platform::ParsePreferences(text, parsed, error)) << error;
    EXPECT_EQ(parsed, entries);
}

TEST(Preferences, DamagedTextIsRefusedWhole)
{
    const char* texts[] = {
        "",
        "S\tk\tv\n",
        "# preferences 1\nS\tk\tv",
        "# preferences 1\nX\tk\tv\n",
        "# preferences 1\nS\tk\n",
        "# preferences 1\nS\t\tv\n",
        "# preferences 1\nS\tk\tbad\\q\n",
        "# preferences 1\nS\tk\tend\\\n",
        "# preferences 1\nS\tgood\tv\nS\n",
    };
    for (const char* text : texts) {
        PreferenceEntries parsed = {{"kept", {}}};
        std::string error;
        EXPECT_FALSE(platform::ParsePreferences(text, parsed, error)) << text;
        EXPECT_FALSE(error.empty());
        ASSERT_EQ(parsed.size(), 1u);
    }
}

// A file of the largest size read holds some 400000 entries; its text is
// read in time linear in its entries, not with each key looked up among
// those before it.
TEST(Preferences, ManyEntriesAreParsedInLinearTime)
{
    constexpr int kEntries = 100000;
    std::string text = "# preferences 1\n";
    for (int i = 0; i < kEntries; ++i) {
        text += "S\tk" + std::to_string(i) + "\tv\n";
    }
    // A key given twice keeps its first place and takes its last value.
    text += "N\tk0\t7\n";
    PreferenceEntries parsed;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::ParsePreferences(text, parsed, error)) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(parsed.size(), static_cast<size_t>(kEntries));
    EXPECT_EQ(parsed.front(), (std::pair<std::string, PreferenceValue>{"k0", {PreferenceValue::Number, "7"}}));
    EXPECT_EQ(parsed.back().first, "k" + std::to_string(kEntries - 1));
}

TEST(Preferences, MemoryStoreKeepsLevelsAndDomainsApart)
{
    MemoryPreferences store;
    const PreferenceValue value{PreferenceValue::String, "v"};
    std::vector<std::string> keys;
    EXPECT_FALSE(store.CopyKeyList("app", PreferenceLevel::CurrentUser, keys));
    ASSERT_TRUE(store.SetValue("b", &value, "app", PreferenceLevel::CurrentUser));
    ASSERT_TRUE(store.SetValue("a", &value, "app", PreferenceLevel::CurrentUser));
    ASSERT_TRUE(store.SetValue("c", &value, "other", PreferenceLevel::CurrentUser));
    EXPECT_FALSE(store.CopyKeyList("app", PreferenceLevel::AnyUser, keys));
    ASSERT_TRUE(store.CopyKeyList("app", PreferenceLevel::CurrentUser, keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
    ASSERT_TRUE(store.SetValue("b", nullptr, "app", PreferenceLevel::CurrentUser));
    PreferenceValue got;
    EXPECT_FALSE(store.CopyValue("b", "app", PreferenceLevel::CurrentUser, got));
    EXPECT_TRUE(store.CopyValue("a", "app", PreferenceLevel::CurrentUser, got));
    EXPECT_EQ(got, value);
}

// Both stores give all entries of a level at once, as their key list and
// values give them one by one.
TEST(Preferences, EntriesComeAtOnceInKeyListOrder)
{
    Directory user;
    Directory system;
    MemoryPreferences memory;
    FilePreferences files(user.path(), system.path());
    for (platform::PreferencesStore* store : {static_cast<platform::PreferencesStore*>(&memory),
                                              static_cast<platform::PreferencesStore*>(&files)}) {
        PreferenceEntries entries = {{"stale", {}}};
        EXPECT_FALSE(store->CopyEntries("app", PreferenceLevel::CurrentUser, entries));
        EXPECT_TRUE(entries.empty());
        const PreferenceValue name{PreferenceValue::String, "Ann"};
        const PreferenceValue port{PreferenceValue::Number, "443"};
        ASSERT_TRUE(store->SetValue("name", &name, "app", PreferenceLevel::CurrentUser));
        ASSERT_TRUE(store->SetValue("port", &port, "app", PreferenceLevel::CurrentUser));
        ASSERT_TRUE(store->SetValue("name", &port, "app", PreferenceLevel::CurrentUser));
        ASSERT_TRUE(store->SetValue("other", &name, "app", PreferenceLevel::AnyUser));
        ASSERT_TRUE(store->CopyEntries("app", PreferenceLevel::CurrentUser, entries));
        EXPECT_EQ(entries, (PreferenceEntries{{"name", port}, {"port", port}}));
    }
}

TEST(Preferences, FileStoreWritesOneFilePerLevel)
{
    Directory user;
    Directory system;
    FilePreferences store(user.path() + "/config", system.path());
    const PreferenceValue name{PreferenceValue::String, "\"Ann\" "};
    const PreferenceValue port{PreferenceValue::Number, "443"};
    ASSERT_TRUE(store.SetValue("userName", &name, "com.example.app", PreferenceLevel::CurrentUser));
    ASSERT_TRUE(store.SetValue("port", &port, "com.example.app", PreferenceLevel::AnyUser));
    ASSERT_TRUE(store.SetValue("userName", &port, "com.example.app", PreferenceLevel::CurrentUser));
    EXPECT_EQ(Read(user.path() + "/config/com.example.app.prefs"), "# preferences 1\nN\tuserName\t443\n");
    EXPECT_EQ(Read(system.path() + "/com.example.app.prefs"), "# preferences 1\nN\tport\t443\n");
    PreferenceValue got;
    ASSERT_TRUE(FilePreferences(user.path() + "/config", system.path())
                    .CopyValue("port", "com.example.app", PreferenceLevel::AnyUser, got));
    EXPECT_EQ(got, port);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(user.path() + "/config")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

// Every user's programs read the any-user file; a user's own file stays
// private. A file replaced keeps the mode it was given.
TEST(Preferences, FileModeFitsItsLevelAndIsKeptOnReplacing)
{
    struct Case {
        PreferenceLevel level;
        mode_t before;  // 0: no file yet
        mode_t after;
    };
    const Case cases[] = {
        {PreferenceLevel::AnyUser, 0, 0644},
        {PreferenceLevel::CurrentUser, 0, 0600},
        {PreferenceLevel::AnyUser, 0640, 0640},
        {PreferenceLevel::CurrentUser, 0644, 0644},
    };
    for (const Case& c : cases) {
        Directory user;
        Directory system;
        FilePreferences store(user.path(), system.path());
        const std::string file = store.FileOf("app", c.level);
        if (c.before != 0) {
            std::ofstream(file) << "# preferences 1\n";
            ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        }
        const PreferenceValue value{PreferenceValue::String, "x"};
        ASSERT_TRUE(store.SetValue("k", &value, "app", c.level));
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.after) << file << " was " << std::oct << c.before;
    }
}

// Two stores over one directory stand for two processes: each writes the
// file whole from what it read, so neither may read while the other writes.
TEST(Preferences, StoresOfOneDirectoryKeepEachOthersValues)
{
    Directory user;
    constexpr int kKeys = 20;
    std::vector<std::thread> writers;
    for (const char* prefix : {"a", "b"}) {
        writers.emplace_back([&, prefix] {
            FilePreferences store(user.path(), user.path());
            const PreferenceValue value{PreferenceValue::String, prefix};
            for (int i = 0; i < kKeys; ++i) {
                EXPECT_TRUE(store.SetValue(prefix + std::to_string(i), &value, "app", PreferenceLevel::CurrentUser));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    std::vector<std::string> keys;
    FilePreferences(user.path(), user.path()).CopyKeyList("app", PreferenceLevel::CurrentUser, keys);
    EXPECT_EQ(keys.size(), 2u * kKeys);
}

// The name of the next temporary file a store of the directory takes:
// seen while it writes once, as "<file>.tmp<process>.<count>".
std::string NextTemporarySuffix(const Directory& dir)
{
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    const PreferenceValue value{PreferenceValue::String, "x"};
    EXPECT_TRUE(FilePreferences(dir.path(), dir.path()).SetValue("k", &value, "probe", PreferenceLevel::CurrentUser));
    alignas(inotify_event) char events[4096];
    const ssize_t length = ::read(watch, events, sizeof events);
    ::close(watch);
    std::string name;
    for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && std::string(event->name).find(".tmp") != std::string::npos) {
            name = event->name;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        ADD_FAILURE() << "no temporary file seen";
        return std::string();
    }
    const size_t tmp = name.find(".tmp");
    return name.substr(tmp, dot + 1 - tmp) + std::to_string(std::stoul(name.substr(dot + 1)) + 1);
}

// A store that died while writing left its temporary file; a later process
// that gets the same number must still store, not fail for good.
TEST(Preferences, TemporaryFileLeftByADeadStoreDoesNotFailTheStore)
{
    Directory user;
    FilePreferences store(user.path(), user.path());
    const std::string file = store.FileOf("app", PreferenceLevel::CurrentUser);
    const std::string leftover = file + NextTemporarySuffix(user);
    ASSERT_TRUE(std::ofstream(leftover) << "# preferences 1\nS\thalf");
    const PreferenceValue value{PreferenceValue::String, "kept"};
    EXPECT_TRUE(store.SetValue("k", &value, "app", PreferenceLevel::CurrentUser));
    PreferenceValue got;
    EXPECT_TRUE(store.CopyValue("k", "app", PreferenceLevel::CurrentUser, got));
    EXPECT_EQ(got, value);
}

// Any user may open the system directory and lock it. A store then gives
// up after its wait instead of hanging, and with it every read of the store
// queued behind it.
TEST(Preferences, DirectoryLockedElsewhereFailsTheStoreInTime)
{
    Directory user;
    FilePreferences store(user.path(), user.path(), std::chrono::milliseconds(100));
    const int holder = ::open(user.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const PreferenceValue value{PreferenceValue::String, "x"};
    std::promise<bool> stored;
    std::future<bool> result = stored.get_future();
    std::jthread writer([&] { stored.set_value(store.SetValue("k", &value, "app", PreferenceLevel::AnyUser)); });
    const bool inTime = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Lets a store that still waits go, so that the test does not hang.
    ::close(holder);
    writer.join();
    EXPECT_TRUE(inTime) << "the store waited for the lock without end";
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(store.SetValue("k", &value, "app", PreferenceLevel::AnyUser)) << "the lock is free again";
}

// The reader takes files of up to 4 MiB: a value that would make the file
// larger is refused, and the domain stays readable.
TEST(Preferences, ValueTooLargeForTheFileIsRefused)
{
    Directory user;
    FilePreferences store(user.path(), user.path());
    const PreferenceValue small{PreferenceValue::String, "x"};
    ASSERT_TRUE(store.SetValue("kept", &small, "app", PreferenceLevel::CurrentUser));
    const PreferenceValue huge{PreferenceValue::String, std::string(4 * 1024 * 1024, 'v')};
    EXPECT_FALSE(store.SetValue("huge", &huge, "app", PreferenceLevel::CurrentUser));
    PreferenceValue got;
    ASSERT_TRUE(store.CopyValue("kept", "app", PreferenceLevel::CurrentUser, got));
    EXPECT_EQ(got, small);
    EXPECT_FALSE(store.CopyValue("huge", "app", PreferenceLevel::CurrentUser, got));
}

TEST(Preferences, DamagedFileIsNeitherReadNorOverwritten)
{
    Directory user;
    FilePreferences store(user.path(), user.path() + "/none");
    const std::string file = store.FileOf("app", PreferenceLevel::CurrentUser);
    std::ofstream(file) << "# preferences 1\nS\tk\tv\ngarbage";
    std::vector<std::string> keys;
    EXPECT_FALSE(store.CopyKeyList("app", PreferenceLevel::CurrentUser, keys));
    const PreferenceValue value{PreferenceValue::String, "x"};
    EXPECT_FALSE(store.SetValue("k2", &value, "app", PreferenceLevel::CurrentUser));
    EXPECT_EQ(Read(file), "# preferences 1\nS\tk\tv\ngarbage");
}

// A FIFO in a file's place would block the reader until some writer came.
TEST(Preferences, FileThatIsNoRegularFileIsRefusedAtOnce)
{
    Directory user;
    FilePreferences store(user.path(), user.path());
    const std::string file = store.FileOf("app", PreferenceLevel::CurrentUser);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<std::string> keys;
        EXPECT_FALSE(store.CopyKeyList("app", PreferenceLevel::CurrentUser, keys));
        done = true;
    });
    for (int i = 0; i < 2000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool inTime = done;
    // Lets a blocked reader go, so that the test does not hang.
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
        ::close(writer);
    }
    reader.join();
    ASSERT_TRUE(inTime);
    const PreferenceValue value{PreferenceValue::String, "x"};
    EXPECT_FALSE(store.SetValue("k", &value, "app", PreferenceLevel::CurrentUser));
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    EXPECT_FALSE(store.SetValue("k", &value, "app", PreferenceLevel::CurrentUser));
}

// A NUL would end the path early: "other\0" names the file "other" beside
// the preferences files, not "other.prefs".
TEST(Preferences, DomainMustBeAPlainFileName)
{
    Directory user;
    FilePreferences store(user.path(), user.path());
    const PreferenceValue value{PreferenceValue::String, "x"};
    const std::string domains[] = {"../escape", "", ".hidden", "a/b", std::string("other\0", 6)};
    for (const std::string& domain : domains) {
        EXPECT_TRUE(store.FileOf(domain, PreferenceLevel::CurrentUser).empty()) << domain;
        EXPECT_FALSE(store.SetValue("k", &value, domain, PreferenceLevel::CurrentUser)) << domain;
    }
    EXPECT_TRUE(std::filesystem::is_empty(user.path()));
}

// Sets an environment variable (null: unsets it) for the life of the
// object.
using platform::test::ScopedVariable;

// A relative configuration directory would name another place for every
// working directory the program starts in, and the values stored in one
// would be missing in the next: only an absolute one is taken.
TEST(Preferences, UserDirectoryIsTheAbsoluteConfigurationHome)
{
    struct Case {
        const char* configHome;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "/home/ann/.config"},
        {"", "/home/ann/.config"},
        {"/var/conf", "/var/conf"},
        {"conf", "/home/ann/.config"},
        {"./conf", "/home/ann/.config"},
    };
    const ScopedVariable home("HOME", "/home/ann");
    for (const Case& c : cases) {
        const ScopedVariable configHome("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(FilePreferences::DefaultUserDirectory(), c.expected) << (c.configHome ? c.configHome : "unset");
    }
}

// Without HOME the user database's home holds the directory; a user with no
// home at all has none, and his level of a store names no file: nothing of
// his lands at the root.
TEST(Preferences, UserDirectoryWithoutHomeIsTheDatabasesOrNone)
{
    const ScopedVariable home("HOME", nullptr);
    const ScopedVariable configHome("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(FilePreferences::DefaultUserDirectory(), platform::test::DatabaseHome(::getuid()) + "/.config");
    const std::optional<std::string> none =
        platform::test::InWorld({std::nullopt, platform::test::kUnknownUser}, [] {
            const FilePreferences store(FilePreferences::DefaultUserDirectory(), "/etc/hx");
            return "[" + FilePreferences::DefaultUserDirectory() + "][" +
                   store.FileOf("app", PreferenceLevel::CurrentUser) + "][" +
                   store.FileOf("app", PreferenceLevel::AnyUser) + "]";
        });
    if (!none) {
        GTEST_SKIP() << "a child of another user takes root";
    }
    EXPECT_EQ(*none, "[][][/etc/hx/app.prefs]");
}

TEST(Preferences, UnwritableSystemLevelFails)
{
    FilePreferences store("/nonexistent/user", "/nonexistent/system");
    const PreferenceValue value{PreferenceValue::String, "x"};
    EXPECT_FALSE(store.SetValue("k", &value, "app", PreferenceLevel::AnyUser));
    std::vector<std::string> keys;
    EXPECT_FALSE(store.CopyKeyList("app", PreferenceLevel::AnyUser, keys));
}

}  // namespace
