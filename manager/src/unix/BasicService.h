#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "system/Sessions.h"

namespace hx {

// The questions the system asks the operating system. Those with fixed
// answers here matter on other platforms. Everything may be called from any
// thread; the window and name queries serialise on the message loop's lock.
namespace basic_service {

inline std::atomic<bool> IsInitialized{false};

void Init();

inline bool IsWin95() { return false; }
inline bool IsWinNT() { return false; }
inline bool IsWinNT_4_0() { return false; }
inline bool IsAtLeastWinNT_2000() { return false; }
inline bool IsAtLeastWinNT_XP() { return false; }
inline bool IsAtLeastWinNT_Vista() { return false; }
inline bool IsLinux() { return false; }
inline bool IsRunningInWow64() { return false; }
inline bool CannotSwitchDesktop() { return false; }
inline bool IsRunningAsService() { return false; }
inline bool IsMacOSX() { return true; }
inline bool IsVistaElevated() { return true; }
inline bool IsWindowVisible(uint32_t) { return true; }
inline bool IsRunningAsRemoteSession(int) { return false; }
// The sessions come from the platform's stand-in: session 0 here, which
// tests change to take the paths of other sessions.
inline bool IsSessionActive(int session) { return platform::IsSessionActive(session); }
inline int GetStartSession() { return platform::StartSession(); }
inline int GetCurrentInputSession() { return platform::CurrentInputSession(); }
inline bool IsCurrentSessionStartSession() { return true; }
inline ErrorID LogOffUser() { return sl_GeneralException; }
inline ErrorID LockSession() { return sl_GeneralException; }
inline void SwitchMonitorOff() {}
inline void SwitchMonitorOn() {}
inline bool LoadClipboardWithString(const std::string&) { return false; }
bool LoadClipboardWithUtf8String(const std::string& text);
inline std::string GetUniqueSystemIdentification() { return {}; }
inline std::string GetUniqueUserIdentification() { return {}; }
inline std::string GetLocaleName() { return "en-US"; }

struct JumpLink {
    std::string text;
    std::map<std::string, std::string> values;
};
inline JumpLink GetPreparedJumpLink() { return {}; }

int VersionMajor();
int VersionMinor();
// name "macOsX", version 0.0.0 and the build number.
bool LoadVersionInformation(std::string& name, int& major, int& minor, int& micro, int& build, unsigned);

// The login name of the real user; empty when there is none.
std::string GetUserName();
// At most 255 characters.
std::string GetHostName();
// The first IP version 4 address of the host name in dotted form; empty
// when the name is empty or does not resolve.
std::string GetLocalIPAddress();
// The numeric address of the first result for name; false (logged) when it
// does not resolve.
bool ResolveDNSName(const std::string& name, std::string& address);
// The names that ResolveDNSName resolved to address in this process, the
// latest first, so that a server dialled by its number can still be held
// to the names its certificate carries. Numeric names are not kept; the
// table keeps the latest 256 names.
std::vector<std::string> NamesResolvedTo(const std::string& address);
// Forgets every resolved name (tests).
void ResetResolvedNames();
// The window's title; empty (logged) for an unknown window, "Failed Reading
// Window Text" for a title that is missing or not short ASCII.
void GetWindowText(uint32_t windowId, std::string& title);

// Crash report. Nothing installs a handler; InitCrashHandler only prepares
// the backtrace so that a later crash report needs no loading.
void InitCrashHandler();
// Lines 2 to 4 of the crash report: frame count, backtrace, current thread.
void PrintBackTrace(std::FILE* stream);
// Writes the crash report ("$HOME/Desktop/qvl_crash_info.txt" for an
// absolute HOME, else the standard streams) and aborts. Only
// async-signal-safe calls.
[[noreturn]] void SignalHandler(const char* cause);
// For use as a signal handler: SIGSEGV and SIGBUS lead to SignalHandler;
// any other number is returned unchanged.
int signal_handler_callback(int signal);

}  // namespace basic_service

namespace threading {
inline bool IsCurrentSessionStartSession() { return true; }
inline bool LoadClipboardWithString(const std::string&) { return false; }
inline bool LoadVersionInformation(std::string& name, int& major, int& minor, int& micro, int& build,
                                   unsigned flags)
{
    return basic_service::LoadVersionInformation(name, major, minor, micro, build, flags);
}
}  // namespace threading

}  // namespace hx
