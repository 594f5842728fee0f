#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <deque>
#include <vector>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "FullLog.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "io/File.h"
#include "log/LogFile.h"
#include "threading/AutoEvent.h"
#include "threading/ThreadObj.h"

namespace hx {

class UserToken;

// The process-wide log: decides by its threshold which statements pass,
// counts them, stamps each new second, echoes to the console and queues the
// texts for its writer thread, which writes the log file and emits the
// log-event signal.
// Threads: Print, PrintUncounted, SetFile and the queries from any thread;
// the writer thread runs OnBeginThread. The container lock guards mQueue,
// mSpareTexts, mLastStampTime, mWriterIdle, mFileName, mAppend, mUserToken
// and console output; mFileLock guards mFile and is taken after the
// container lock; the mode flags and mLevel are atomic.
class LogContainer : public threading::ThreadObj, public threading::Lockable {
public:
    static constexpr size_t kMaxText = 65533;
    static constexpr size_t kMaxFormat = 65535;
    static constexpr uint32_t kIdleWakeMs = 250;
    static constexpr size_t kWakeBatch = 256;
    static constexpr size_t kMaxSpareTexts = 1024;
    static constexpr size_t kMaxSpareCapacity = 1024;
    static constexpr int kCounterSlots = 17;

    LogContainer(int destinations, int level, const char* fileName, bool append);
    // Ends the writer (it writes what is still queued first), then closes the file.
    ~LogContainer() override;

    void SetMode(int destinations);
    // The first line of every file opened from now on, with its secrets
    // hidden already (RedactedCommandLine); until it is given, the command
    // line of the library's start with none hidden.
    void SetCommandLine(std::string line);
    // Configures the file; reopens it when file output is on.
    void SetFile(const std::string& name, const std::string& userName, const std::string& credential2,
                 const std::string& credential3, bool append);
    // Opens name or the first free "~n" variant of it; false when none of
    // them could be opened.
    bool OpenLogFile(const std::string& name, const smart_ptr::Ptr<UserToken>& token, const char* mode);

    // Counted and thresholded: the path of statements.
    void Print(int level, std::string text);
    void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Thresholded, not counted: the formatted text of a statement's call
    // operator.
    void PrintUncounted(int level, std::string text);
    void ReallyPrint(int level, const char* format, va_list args);

    void SetLevel(int level);
    int GetLevel() const { return mLevel.load(std::memory_order_relaxed); }
    int GetMode() const { return mMode.load(); }
    bool IsFileOpen() const { return mFileOpen.load(); }
    bool IsToDebug() const { return mToDebug.load(); }
    bool IsToConsole() const { return mToConsole.load(); }
    bool IsToZipMemory() const { return mToZipMemory.load(); }
    bool AllowsHooks() const { return mAllowHooks.load(); }
    bool WriteMemoryLog(const std::string&) const { return false; }
    // The configured name, as recorded for the process.
    std::string getFileName() const;
    // The name actually opened ("~n" variants included); empty when none.
    std::string GetOpenedFileName() const;

    // Statements counted per level; slot 16 also takes the levels above it.
    static std::array<std::atomic<int32_t>, kCounterSlots> countLogEvents;
    static int CounterSlot(int level);

protected:
    int OnBeginThread() override;

private:
    using Entry = std::pair<int, std::string>;

    // Under the container lock: stamp, echo and queue one text.
    void Dispatch(int level, std::string text);
    void Enqueue(int level, std::string text);
    bool QueuesTexts() const;
    void WriteEntry(const Entry& entry, bool queueNowEmpty);
    // Under the container lock.
    void OpenConfiguredFile();
    void CloseFile();
    const char* FileMode() const { return mAppend ? "a+e" : "we"; }

    std::atomic<bool> mFileOpen{false};
    std::atomic<bool> mToDebug{false};
    std::atomic<bool> mToConsole{false};
    std::atomic<bool> mToZipMemory{false};
    std::atomic<bool> mAllowHooks{false};
    std::atomic<int32_t> mLevel;
    std::atomic<int32_t> mMode{0};

    mutable std::mutex mFileLock;
    io::File mFile;
    std::string mCommandLine;
    std::atomic<bool> mFileUsable{false};
    std::string mFileName;
    bool mAppend;
    smart_ptr::Ptr<UserToken> mUserToken;

    time_t mLastStampTime = 0;
    std::vector<Entry> mQueue;
    std::vector<std::string> mSpareTexts;  // emptied buffers the writer hands back
    bool mWriterIdle = false;  // the writer found nothing and waits for mWake
    smart_ptr::Ptr<threading::CountableEvent> mWake;
    bool mStarted = false;
};

// Formats one text: a format longer than kMaxFormat keeps the head and the
// tail of its result, and every result is cut to kMaxText characters.
std::string FormatLogText(const char* format, va_list args);

namespace detail {
// Tells the statements the new level of the installed container.
void OnContainerLevel(const LogContainer* container, int level);
// The log-event signal if anyone asked for it yet, else null.
LogEventSignal* CreatedLogEvent();
}  // namespace detail

}  // namespace hx
