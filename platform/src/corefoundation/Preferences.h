#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The two levels of an application's preferences domain.
enum class PreferenceLevel { CurrentUser, AnyUser };

// One stored value with the type the preferences service keeps for it.
struct PreferenceValue {
    enum Type : char { String = 'S', Number = 'N', Boolean = 'B', Date = 'D' };
    Type type = String;
    std::string text;

    bool operator==(const PreferenceValue& other) const { return type == other.type && text == other.text; }
};

// Keys of one domain and level in the order they were first stored.
using PreferenceEntries = std::vector<std::pair<std::string, PreferenceValue>>;

// The preferences service: keys with typed values per domain and level.
// Any thread; every operation is atomic.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    // False when the domain holds no key at that level.
    virtual bool CopyKeyList(const std::string& domain, PreferenceLevel level, std::vector<std::string>& keys) = 0;
    virtual bool CopyValue(const std::string& key, const std::string& domain, PreferenceLevel level,
                           PreferenceValue& value) = 0;
    // Every key with its value, in key-list order, taken at once; false when
    // the domain holds no key at that level.
    virtual bool CopyEntries(const std::string& domain, PreferenceLevel level, PreferenceEntries& entries) = 0;
    // Stores (or with null removes) one value; false when it could not be
    // stored.
    virtual bool SetValue(const std::string& key, const PreferenceValue* value, const std::string& domain,
                          PreferenceLevel level) = 0;
};

// Kept in memory only; for tests, which also set and read it directly.
class MemoryPreferences : public PreferencesStore {
public:
    bool CopyKeyList(const std::string& domain, PreferenceLevel level, std::vector<std::string>& keys) override;
    bool CopyValue(const std::string& key, const std::string& domain, PreferenceLevel level,
                   PreferenceValue& value) override;
    bool CopyEntries(const std::string& domain, PreferenceLevel level, PreferenceEntries& entries) override;
    bool SetValue(const std::string& key, const PreferenceValue* value, const std::string& domain,
                  PreferenceLevel level) override;

    // Test hooks.
    PreferenceEntries Entries(const std::string& domain, PreferenceLevel level);
    void Clear();

private:
    std::mutex mLock;
    std::map<std::pair<std::string, PreferenceLevel>, PreferenceEntries> mDomains;  // guarded by mLock
};

// One file per domain and level: "<domain>.prefs" in the user's
// configuration directory (current user) or the system directory (any
// user). Files are replaced whole through a renamed temporary file, read
// and replaced under a lock on their directory that the stores of other
// processes take as well.
class FilePreferences : public PreferencesStore {
public:
    // A store waits up to lockWait for the lock on a directory that another
    // program holds, then fails.
    static constexpr std::chrono::milliseconds kDefaultLockWait{10000};
    FilePreferences(std::string userDirectory, std::string systemDirectory,
                    std::chrono::milliseconds lockWait = kDefaultLockWait);

    // $XDG_CONFIG_HOME when it is an absolute path, else .config in the
    // user's home (NSHomeDirectory), "" when he has none; and /etc/hx.
    static std::string DefaultUserDirectory();
    static constexpr const char* kDefaultSystemDirectory = "/etc/hx";

    bool CopyKeyList(const std::string& domain, PreferenceLevel level, std::vector<std::string>& keys) override;
    bool CopyValue(const std::string& key, const std::string& domain, PreferenceLevel level,
                   PreferenceValue& value) override;
    bool CopyEntries(const std::string& domain, PreferenceLevel level, PreferenceEntries& entries) override;
    bool SetValue(const std::string& key, const PreferenceValue* value, const std::string& domain,
                  PreferenceLevel level) override;

    // The file of a domain and level; empty for a domain that is no plain
    // file name or a level without a folder.
    std::string FileOf(const std::string& domain, PreferenceLevel level) const;

private:
    bool Load(const std::string& domain, PreferenceLevel level, PreferenceEntries& entries);
    // Without a home the user's level has no folder: nothing is read or kept.
    bool HasDirectory(PreferenceLevel level) const;

    std::mutex mLock;  // serialises reading and replacing the files
    std::string mUserDirectory;
    std::string mSystemDirectory;
    std::chrono::milliseconds mLockWait;
};

// The text of a preferences file: a header line, then one line per entry:
// type letter, tab, key, tab, value; "\\", "\t", "\n" and "\r" escaped.
std::string FormatPreferences(const PreferenceEntries& entries);
// Reads that text; false with the reason in error for anything else.
bool ParsePreferences(const std::string& text, PreferenceEntries& entries, std::string& error);

}  // namespace platform
