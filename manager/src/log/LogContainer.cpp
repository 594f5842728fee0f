#include "log/LogContainer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Manager.h"
#include "Signal.h"
#include "unix/UserToken.h"

namespace hx {

namespace {

constexpr size_t kStampLength = 24;
constexpr size_t kHeadOfLongFormat = 32768;
constexpr size_t kTailOfLongFormat = 32766;
constexpr int kFileAttempts = 100;
constexpr int32_t kFinishWaitMs = 5000;

void WriteConsole(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::array<std::atomic<int32_t>, LogContainer::kCounterSlots> LogContainer::countLogEvents{};

std::string FormatLogText(const char* format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    // A format is never cut itself: a cut could make a conversion that reads
    // an argument nobody passed.
    if (std::strlen(format) > LogContainer::kMaxFormat && text.size() > kHeadOfLongFormat + kTailOfLongFormat) {
        text.erase(kHeadOfLongFormat, text.size() - kHeadOfLongFormat - kTailOfLongFormat);
    }
    if (text.size() > LogContainer::kMaxText) {
        text.resize(LogContainer::kMaxText);
    }
    return text;
}

int LogContainer::CounterSlot(int level)
{
    return std::clamp(level, 0, kCounterSlots - 1);
}

LogContainer::LogContainer(int destinations, int level, const char* fileName, bool append)
    : mLevel(level), mCommandLine(RedactedCommandLine(GetArgc(), GetArgv(), {})),
      mFileName(fileName ? fileName : ""), mAppend(append), mWake(new threading::CountableEvent)
{
    SetProcessLogFileName(mFileName);
    SetMode(destinations);
    mStarted = Start();
}

LogContainer::~LogContainer()
{
    if (mStarted) {
        FinishThread(kFinishWaitMs);
    }
    CloseFile();
}

void LogContainer::SetMode(int destinations)
{
    threading::BasicLock<> guard(this);
    mAllowHooks.store((destinations & LogAllowHooks) != 0);
    mMode.store(destinations);
    mToDebug.store((destinations & Log2Debug) != 0);
    if (destinations & Log2File) {
        if (!mFileOpen.load()) {
            OpenConfiguredFile();
            mFileOpen.store(true);
        }
    } else {
        CloseFile();
        mFileOpen.store(false);
    }
    mToConsole.store((destinations & Log2Console) != 0);
    mToZipMemory.store((destinations & LogCompress) != 0);
}

void LogContainer::SetCommandLine(std::string line)
{
    std::lock_guard<std::mutex> guard(mFileLock);
    mCommandLine = std::move(line);
}

void LogContainer::SetFile(const std::string& name, const std::string& userName, const std::string& credential2,
                           const std::string& credential3, bool append)
{
    threading::BasicLock<> guard(this);
    CloseFile();
    mFileName = name;
    mAppend = append;
    SetProcessLogFileName(name);
    if (name.empty()) {
        return;
    }
    // The credentials go to the token only; the container keeps none of them.
    mUserToken = userName.empty()
                     ? UserToken::CurrentUser()
                     : UserToken::CredentialUser(userName.c_str(), credential2.c_str(), credential3.c_str());
    if (mFileOpen.load()) {
        OpenConfiguredFile();
    }
}

void LogContainer::OpenConfiguredFile()
{
    // Once this container has written the file, opening it again goes on
    // after what it holds instead of starting it afresh.
    if (!mFileName.empty() && OpenLogFile(mFileName, mUserToken, FileMode())) {
        mAppend = true;
    }
}

bool LogContainer::OpenLogFile(const std::string& name, const smart_ptr::Ptr<UserToken>& token, const char* mode)
{
    std::lock_guard<std::mutex> guard(mFileLock);
    mFile.Close();
    mFileUsable.store(false);
    const std::string base = ModifyLogFileName(name);
    for (int attempt = 0; attempt < kFileAttempts; ++attempt) {
        if (token) {
            token->ImpersonateToken();
        }
        const bool opened = mFile.Open(LogFileAttemptName(base, attempt), mode) && !mFile.Error();
        if (token) {
            token->RevertToSelf();
        }
        if (opened) {
            const std::string firstLine = mCommandLine + "\n";
            mFile.Write(firstLine.data(), firstLine.size());
            mFile.Flush();
            mFileUsable.store(true);
            return true;
        }
    }
    mFile.Close();
    return false;
}

void LogContainer::CloseFile()
{
    std::lock_guard<std::mutex> guard(mFileLock);
    mFile.Close();
    mFileUsable.store(false);
}

std::string LogContainer::getFileName() const
{
    return GetProcessLogFileName();
}

std::string LogContainer::GetOpenedFileName() const
{
    std::lock_guard<std::mutex> guard(mFileLock);
    return mFile.IsOpen() ? mFile.GetName() : std::string();
}

void LogContainer::SetLevel(int level)
{
    mLevel.store(level);
    detail::OnContainerLevel(this, level);
}

void LogContainer::Print(int level, std::string text)
{
    if (GetLevel() < level) {
        return;
    }
    if (text.size() > kMaxText) {
        text.resize(kMaxText);
    }
    threading::BasicLock<> guard(this);
    countLogEvents[static_cast<size_t>(CounterSlot(level))].fetch_add(1);
    Dispatch(level, std::move(text));
}

void LogContainer::Print(int level, const char* format, ...)
{
    if (GetLevel() < level || !format) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = FormatLogText(format, args);
    va_end(args);
    threading::BasicLock<> guard(this);
    countLogEvents[static_cast<size_t>(CounterSlot(level))].fetch_add(1);
    Dispatch(level, std::move(text));
}

void LogContainer::PrintUncounted(int level, std::string text)
{
    if (GetLevel() < level) {
        return;
    }
    if (text.size() > kMaxText) {
        text.resize(kMaxText);
    }
    threading::BasicLock<> guard(this);
    Dispatch(level, std::move(text));
}

void LogContainer::ReallyPrint(int level, const char* format, va_list args)
{
    if (!format) {
        return;
    }
    std::string text = FormatLogText(format, args);
    threading::BasicLock<> guard(this);
    Dispatch(level, std::move(text));
}

bool LogContainer::QueuesTexts() const
{
    return (mFileOpen.load() && mFileUsable.load()) || mToZipMemory.load() || mAllowHooks.load();
}

void LogContainer::Dispatch(int level, std::string text)
{
    const time_t now = ::time(nullptr);
    if (now != mLastStampTime) {
        mLastStampTime = now;
        char stamp[32] = {};
        if (::ctime_r(&now, stamp)) {
            std::string line = std::string(stamp, kStampLength) + "\r\n";
            if (mToConsole.load()) {
                WriteConsole(line);
            }
            if (QueuesTexts()) {
                Enqueue(level, std::move(line));
            }
        }
    }
    if (mToConsole.load()) {
        WriteConsole(text);
    }
    if (QueuesTexts()) {
        Enqueue(level, std::move(text));
    }
}

void LogContainer::Enqueue(int level, std::string text)
{
    // A text buffer that the writer handed back takes the copy: memory then
    // stays with the thread that allocated it, and the two threads do not
    // meet in the allocator.
    if (!mSpareTexts.empty()) {
        mSpareTexts.back().assign(text);
        mQueue.emplace_back(level, std::move(mSpareTexts.back()));
        mSpareTexts.pop_back();
    } else {
        mQueue.emplace_back(level, std::move(text));
    }
    // The idle writer looks every kIdleWakeMs anyway; waking it for every
    // text would cost each statement a system call. A burst wakes it early.
    if (mWriterIdle && mQueue.size() >= kWakeBatch) {
        mWriterIdle = false;
        mWake->Signal();
    }
}

int LogContainer::OnBeginThread()
{
    // Nothing said on this thread is logged: not by the file layer and not by
    // the hooks, which would otherwise feed themselves.
    ++detail::InsideLog();
    const threading::EventList wake{mWake};
    bool finishing = false;
    std::vector<Entry> batch;
    std::vector<std::string> spare;
    for (;;) {
        bool idle = false;
        {
            threading::BasicLock<> guard(this);
            batch.swap(mQueue);
            idle = mWriterIdle = batch.empty();
            while (!spare.empty() && mSpareTexts.size() < kMaxSpareTexts) {
                mSpareTexts.push_back(std::move(spare.back()));
                spare.pop_back();
            }
        }
        spare.clear();
        // Written without the lock; the file is flushed once per batch.
        for (size_t i = 0; i < batch.size(); ++i) {
            WriteEntry(batch[i], i + 1 == batch.size());
            if (batch[i].second.capacity() <= kMaxSpareCapacity) {
                batch[i].second.clear();
                spare.push_back(std::move(batch[i].second));
            }
        }
        batch.clear();
        if (!idle) {
            continue;
        }
        // What was queued before the finish request is written first.
        if (finishing) {
            break;
        }
        finishing = WaitEx(wake, kIdleWakeMs) == threading::EVENT_FINISH || mFinishEvent.IsPending();
    }
    return 0;
}

void LogContainer::WriteEntry(const Entry& entry, bool queueNowEmpty)
{
    if (mFileOpen.load()) {
        std::lock_guard<std::mutex> guard(mFileLock);
        if (mFile.IsOpen() && !mFile.Error()) {
            mFile.Write(entry.second.data(), static_cast<unsigned long>(entry.second.size()));
            if (queueNowEmpty) {
                mFile.Flush();
            }
            mFileUsable.store(!mFile.Error());
        }
    }
    if (mAllowHooks.load()) {
        LogEventSignal* signal = detail::CreatedLogEvent();
        if (signal && signal->observer().GetConnectionCount() > 0) {
            (*signal)(entry.first, entry.second);
        }
    }
}

}  // namespace hx
