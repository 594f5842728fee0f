#pragma once

// Starts the library and logging for a test and collects what the log's
// writer thread hands to the log-event signal.

#include <gtest/gtest.h>
#include <pthread.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FullLog.h"
#include "Manager.h"
#include "Signal.h"
#include "TextPattern.h"
#include "ThreadTestSupport.h"
#include "log/LogContainer.h"

namespace hx::test {

// Texts the hooks received, in order, with the thread that received them.
class HookCapture {
public:
    struct Text {
        int level;
        std::string text;
        pthread_t thread;
    };

    HookCapture()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Texts().clear();
        FullLog::GetLogEvent().connect(&Receive);
    }
    ~HookCapture() { FullLog::GetLogEvent().disconnect(&Receive); }
    HookCapture(const HookCapture&) = delete;
    HookCapture& operator=(const HookCapture&) = delete;

    static void Receive(int level, const std::string& text)
    {
        {
            std::lock_guard<std::mutex> guard(Lock());
            Texts().push_back({level, text, pthread_self()});
        }
        if (OnReceive()) {
            OnReceive()(level, text);
        }
    }

    // All texts received so far, stamp lines included, without the layer
    // timer's periodic profile, which every start of the library writes at
    // the timer's first tick, at any point between statements.
    std::vector<Text> All() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        std::vector<Text> out;
        for (const Text& t : Texts()) {
            if (t.text.find("manager/src/time/LayerTimer: ") == std::string::npos) {
                out.push_back(t);
            }
        }
        return out;
    }
    // The statement texts received so far, without stamp lines.
    // The statements' texts, without the stamp lines and without the base
    // library's trace of its start, which a start that configures the log
    // from the command line writes into it first.
    std::vector<std::string> Statements() const
    {
        std::vector<std::string> out;
        for (const Text& t : All()) {
            if (!IsStampLine(t.text) && !IsStartLine(t.text)) {
                out.push_back(t.text);
            }
        }
        return out;
    }
    static bool IsStartLine(const std::string& text)
    {
        return text.find(": manager/src/io/unix/Path_unix: ") != std::string::npos;
    }
    // Waits until at least n statement texts arrived.
    bool WaitForStatements(size_t n) const
    {
        return WaitUntil([&] { return Statements().size() >= n; });
    }

    static bool IsStampLine(const std::string& text)
    {
        static const TextPattern stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\r\n");
        return stamp.Matches(text);
    }

    // Called on the receiving thread after each text is recorded.
    static void (*&OnReceive())(int, const std::string&)
    {
        static void (*hook)(int, const std::string&) = nullptr;
        return hook;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<Text>& Texts()
    {
        static std::vector<Text> texts;
        return texts;
    }
};

// The library started with the given arguments and logging configured;
// released at scope end.
class ScopedLogging {
public:
    explicit ScopedLogging(const LogSettings& settings, std::vector<std::string> arguments = {"log_test"})
        : mWords(std::move(arguments))
    {
        for (std::string& word : mWords) {
            mArgv.push_back(word.data());
        }
        mArgv.push_back(nullptr);
        InitializeManager(false, static_cast<int>(mWords.size()), mArgv.data());
        FullLog::Configure(settings);
    }
    ~ScopedLogging() { ReleaseManager(); }
    ScopedLogging(const ScopedLogging&) = delete;
    ScopedLogging& operator=(const ScopedLogging&) = delete;

private:
    std::vector<std::string> mWords;
    std::vector<char*> mArgv;
};

inline LogSettings Enabled(int destinations, int level, std::string file = {})
{
    LogSettings settings;
    settings.enabled = true;
    settings.destinations = destinations;
    settings.level = level;
    settings.fileName = std::move(file);
    return settings;
}

inline int32_t Count(int slot)
{
    return LogContainer::countLogEvents[static_cast<size_t>(slot)].load();
}

}  // namespace hx::test
