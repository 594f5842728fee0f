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

}  // namespace service::filesystem
