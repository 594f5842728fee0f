#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "MacTypes.h"
#include "ProxySettings.h"

namespace platform {

// The keychain's store could not be written.
constexpr OSStatus errSecIO = -36;

// The keychain's generic passwords, one per service and account. Answers:
// noErr, errSecItemNotFound, errSecInvalidKeychain (the store cannot be
// used), errSecDecode (the store is damaged), errSecIO, paramErr (a name or password
// the store cannot hold). Any thread.
class Keychain {
public:
    virtual ~Keychain() = default;

    virtual OSStatus FindGenericPassword(const std::string& service, const std::string& account,
                                         std::string& password) = 0;
    // Adds the item or replaces its password.
    virtual OSStatus SetGenericPassword(const std::string& service, const std::string& account,
                                        const std::string& password) = 0;
    virtual OSStatus DeleteGenericPassword(const std::string& service, const std::string& account) = 0;
};

// Kept in memory; for tests, which set it, read what was stored and make it
// fail. mLock guards every field.
class MemoryKeychain : public Keychain {
public:
    OSStatus FindGenericPassword(const std::string& service, const std::string& account,
                                 std::string& password) override;
    OSStatus SetGenericPassword(const std::string& service, const std::string& account,
                                const std::string& password) override;
    OSStatus DeleteGenericPassword(const std::string& service, const std::string& account) override;

    // Test hooks.
    void SetPassword(const std::string& service, const std::string& account, const std::string& password);
    std::optional<std::string> StoredPassword(const std::string& service, const std::string& account);
    // Every later call answers status (noErr restores the store).
    void SetStatus(OSStatus status);

private:
    std::mutex mLock;
    std::map<std::pair<std::string, std::string>, std::string> mItems;
    OSStatus mStatus = noErr;
};

// Linux: a file of lines
//   service TAB account TAB password
// (the password is the rest of the line), created with mode 0600, opened
// without following a link and used only while it is a regular file of the
// user's own that nobody else may read or write. Blank lines and lines that
// start with "#" are kept as they are, and so are malformed lines, which
// hold no item that is read. Names hold no tab or line end,
// passwords no line end. mLock makes each read-and-replace whole within the
// process.
class LinuxKeychain : public Keychain {
public:
    // DefaultFile().
    LinuxKeychain();
    explicit LinuxKeychain(std::string file);

    // "hx-keychain" in the user's configuration directory
    // (FilePreferences::DefaultUserDirectory()); "" without one, which
    // holds no item and keeps none.
    static std::string DefaultFile();

    // Larger files are refused unread.
    static constexpr size_t kMaxFileSize = 64 * 1024;

    OSStatus FindGenericPassword(const std::string& service, const std::string& account,
                                 std::string& password) override;
    OSStatus SetGenericPassword(const std::string& service, const std::string& account,
                                const std::string& password) override;
    OSStatus DeleteGenericPassword(const std::string& service, const std::string& account) override;

private:
    OSStatus Read(std::string& text);
    // Writes text with item's line replaced by line (empty: removed; added
    // at the end when there is none).
    OSStatus Replace(const std::string& service, const std::string& account, const std::string& line);

    std::mutex mLock;
    std::string mFile;
};

// Finds the password of service and account in the text of a keychain file.
// A line that is not of that form costs only itself: errSecDecode when the
// item is not found and such a line may have been it.
OSStatus FindInKeychainText(const std::string& text, const std::string& service, const std::string& account,
                            std::string& password);

// The keychain the system asks: the Linux one unless a test installed
// another. Any thread.
std::shared_ptr<Keychain> CurrentKeychain();
// Test hook: installs a keychain (null restores the Linux one) and returns
// the one it replaces (null for a Linux one not made yet).
std::shared_ptr<Keychain> SetKeychain(std::shared_ptr<Keychain> keychain);

}  // namespace platform
