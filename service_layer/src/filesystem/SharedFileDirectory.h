#pragma once

#include <string>

#include "ErrorID.h"

namespace service::filesystem {

// The one directory that the local user shares for remote file objects, and
// the check that keeps every path they reach inside it. Nothing is shared
// until the local side sets a directory; peers cannot set it.
// Any thread: the directory is read and replaced under a lock of its own.
class SharedFileDirectory {
public:
    // Local side only. directory must be an existing directory; its links
    // are resolved now. An empty text shares nothing.
    static hx::ErrorID Set(const std::string& directory);
    static void Clear() { Set(std::string()); }
    // The shared directory with its links resolved, without a trailing
    // separator; empty while nothing is shared.
    static std::string Get();

    // The canonical form of text (absolute, without "." components and a
    // trailing separator) when text is absolute, holds no ".." component and
    // lies inside the shared directory once every link is resolved; an entry
    // that does not exist yet counts by its existing ancestors. withRoot
    // admits the shared directory itself. Otherwise sl_InsufficientRights
    // and one log line.
    static hx::ErrorID Confine(const std::string& text, bool withRoot, std::string& canonical);
    // The same without the log line, for paths the object asks about itself.
    static bool IsInside(const std::string& text, bool withRoot);
    // An entry read from a directory that lies inside: inside unless it is a
    // link that leads out.
    static bool IsEntryInside(const std::string& entry);
};

// An entry inside the shared directory as the file objects act on it: its
// directory reached from the shared directory one name at a time, following
// no link, and its name in it. What the check found is what is acted on,
// even when another process swaps a link in meanwhile: a link on the way
// is not entered then, and the operations do not follow one at the name.
// One thread at a time.
class SharedEntry {
public:
    // The entry itself (a link as the link), or what its links lead to.
    enum class Link { kItself, kFollowed };

    SharedEntry() = default;
    ~SharedEntry();
    SharedEntry(const SharedEntry&) = delete;
    SharedEntry& operator=(const SharedEntry&) = delete;

    // Reaches the entry text names, once Confine admits it. makeMissing
    // makes the missing directories above the entry (0755). The error of
    // Confine, sl_InsufficientRights with one log line when the way changed
    // since the check, or the system's error number.
    hx::ErrorID Reach(const std::string& text, bool withRoot, Link link, bool makeMissing = false);
    int Directory() const { return mDirectory; }
    // The entry's name in Directory(); "." for the shared directory itself.
    const std::string& Name() const { return mName; }
    // The canonical text Confine gave.
    const std::string& Text() const { return mText; }

private:
    int mDirectory = -1;
    std::string mName;
    std::string mText;
};

}  // namespace service::filesystem
