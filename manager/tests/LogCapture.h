#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "FullLog.h"

namespace hx::test {

// Collects the log lines written while it lives, from any thread. The
// lower-case accessors lock; Lines() and Levels() hand out the collected
// vectors themselves, for tests whose logging threads have ended.
class LogCapture {
public:
    LogCapture()
    {
        clear();
        mPrevious = SetLogSink(&Collect);
    }
    ~LogCapture() { SetLogSink(mPrevious); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    int count() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        return static_cast<int>(Lines().size());
    }
    size_t Count() const { return static_cast<size_t>(count()); }
    std::string last() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Lines().empty() ? std::string() : Lines().back();
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Lines();
    }
    // The level of each line, in the same order.
    std::vector<int> levels() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Levels();
    }
    bool Contains(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(Lock());
        for (const std::string& line : Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().clear();
        Levels().clear();
    }

    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::vector<int>& Levels()
    {
        static std::vector<int> levels;
        return levels;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static void Collect(int level, const std::string& line)
    {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().push_back(line);
        Levels().push_back(level);
    }

    LogSink mPrevious = nullptr;
};

}  // namespace hx::test
