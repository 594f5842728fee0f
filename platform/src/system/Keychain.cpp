#include "Keychain.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "FileRead.h"
#include "corefoundation/Preferences.h"

namespace platform {

namespace {

bool IsKeychainName(const std::string& name)
{
    return name.find_first_of(std::string("\t\r\n\0", 4)) == std::string::npos;
}

bool IsKeychainPassword(const std::string& password)
{
    return password.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// One line of a keychain file as read: an item, or a line kept as it is
// (a blank or comment line, or a malformed one).
struct KeychainLine {
    std::string text;  // the line without its end
    bool item = false;
    bool malformed = false;
    std::string service;
    std::string account;
    std::string password;
};

// The lines of a keychain file. A line that is neither an item nor a blank
// or comment line is kept as it is and marked: it costs itself, not the file.
std::vector<KeychainLine> SplitKeychainText(const std::string& text)
{
    std::vector<KeychainLine> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        KeychainLine line;
        line.text = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
        }
        const std::string& content = line.text;
        if (!content.empty() && content[0] != '#') {
            const size_t first = content.find('\t');
            const size_t second = first == std::string::npos ? first : content.find('\t', first + 1);
            if (second == std::string::npos || content.find('\0') != std::string::npos) {
                line.malformed = true;
            } else {
                line.item = true;
                line.service = content.substr(0, first);
                line.account = content.substr(first + 1, second - first - 1);
                line.password = content.substr(second + 1);
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::mutex gKeychainLock;
std::shared_ptr<Keychain> gKeychain;  // guarded by gKeychainLock; null: the Linux keychain

}  // namespace

// ---- memory

OSStatus MemoryKeychain::FindGenericPassword(const std::string& service, const std::string& account,
                                             std::string& password)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mStatus != noErr) {
        return mStatus;
    }
    const auto found = mItems.find({service, account});
    if (found == mItems.end()) {
        return errSecItemNotFound;
    }
    password = found->second;
    return noErr;
}

OSStatus MemoryKeychain::SetGenericPassword(const std::string& service, const std::string& account,
                                            const std::string& password)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mStatus != noErr) {
        return mStatus;
    }
    mItems[{service, account}] = password;
    return noErr;
}

OSStatus MemoryKeychain::DeleteGenericPassword(const std::string& service, const std::string& account)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mStatus != noErr) {
        return mStatus;
    }
    return mItems.erase({service, account}) != 0 ? noErr : errSecItemNotFound;
}

void MemoryKeychain::SetPassword(const std::string& service, const std::string& account, const std::string& password)
{
    std::lock_guard<std::mutex> guard(mLock);
    mItems[{service, account}] = password;
}

std::optional<std::string> MemoryKeychain::StoredPassword(const std::string& service, const std::string& account)
{
    std::lock_guard<std::mutex> guard(mLock);
    const auto found = mItems.find({service, account});
    return found == mItems.end() ? std::nullopt : std::optional<std::string>(found->second);
}

void MemoryKeychain::SetStatus(OSStatus status)
{
    std::lock_guard<std::mutex> guard(mLock);
    mStatus = status;
}

// ---- Linux

OSStatus FindInKeychainText(const std::string& text, const std::string& service, const std::string& account,
                            std::string& password)
{
    bool damaged = false;
    for (const KeychainLine& line : SplitKeychainText(text)) {
        if (line.item && line.service == service && line.account == account) {
            password = line.password;
            return noErr;
        }
        damaged = damaged || line.malformed;
    }
    // A line that cannot be read may have been the item.
    return damaged ? errSecDecode : errSecItemNotFound;
}

LinuxKeychain::LinuxKeychain() : LinuxKeychain(DefaultFile()) {}

LinuxKeychain::LinuxKeychain(std::string file) : mFile(std::move(file)) {}

std::string LinuxKeychain::DefaultFile()
{
    const std::string folder = FilePreferences::DefaultUserDirectory();
    return folder.empty() ? std::string() : folder + "/hx-keychain";
}

OSStatus LinuxKeychain::Read(std::string& text)
{
    switch (ReadPrivateFile(mFile, kMaxFileSize, text)) {
    case PrivateFile::Read: return noErr;
    case PrivateFile::Missing: text.clear(); return errSecItemNotFound;
    case PrivateFile::Refused: break;
    }
    return errSecInvalidKeychain;
}

OSStatus LinuxKeychain::FindGenericPassword(const std::string& service, const std::string& account,
                                            std::string& password)
{
    std::lock_guard<std::mutex> guard(mLock);
    std::string text;
    const OSStatus status = Read(text);
    if (status != noErr) {
        return status;
    }
    return FindInKeychainText(text, service, account, password);
}

OSStatus LinuxKeychain::SetGenericPassword(const std::string& service, const std::string& account,
                                           const std::string& password)
{
    if (!IsKeychainName(service) || !IsKeychainName(account) || !IsKeychainPassword(password)) {
        return paramErr;
    }
    std::lock_guard<std::mutex> guard(mLock);
    return Replace(service, account, service + "\t" + account + "\t" + password);
}

OSStatus LinuxKeychain::DeleteGenericPassword(const std::string& service, const std::string& account)
{
    std::lock_guard<std::mutex> guard(mLock);
    return Replace(service, account, std::string());
}

OSStatus LinuxKeychain::Replace(const std::string& service, const std::string& account, const std::string& line)
{
    std::string text;
    const OSStatus status = Read(text);
    if (status != noErr && status != errSecItemNotFound) {
        return status;
    }
    std::string out;
    bool found = false;
    for (const KeychainLine& old : SplitKeychainText(text)) {
        if (old.item && old.service == service && old.account == account) {
            // Later lines of the item were never read: they go too.
            if (!found && !line.empty()) {
                out += line + "\n";
            }
            found = true;
            continue;
        }
        out += old.text + "\n";
    }
    if (!found) {
        if (line.empty()) {
            return errSecItemNotFound;
        }
        out += line + "\n";
    }
    // A file the next read would refuse is not written.
    if (out.size() > kMaxFileSize) {
        return errSecIO;
    }
    // The configuration directory of a fresh account may not exist yet.
    const size_t slash = mFile.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        ::mkdir(mFile.substr(0, slash).c_str(), 0700);
    }
    std::string error;
    return WriteWhole(mFile, out, 0600, error) ? noErr : errSecIO;
}

// ---- the current keychain

std::shared_ptr<Keychain> CurrentKeychain()
{
    std::lock_guard<std::mutex> guard(gKeychainLock);
    if (!gKeychain) {
        gKeychain = std::make_shared<LinuxKeychain>();
    }
    return gKeychain;
}

std::shared_ptr<Keychain> SetKeychain(std::shared_ptr<Keychain> keychain)
{
    std::lock_guard<std::mutex> guard(gKeychainLock);
    std::shared_ptr<Keychain> previous = std::move(gKeychain);
    gKeychain = std::move(keychain);
    return previous;
}

}  // namespace platform
