#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "FullLog.h"

namespace hx::test {
// TestSupport.h defines another LogCapture: a namespace of its own keeps the
// two apart in one program.
inline namespace log_capture_h {

// Collects the log lines written while it lives, from any thread.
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
    void clear()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().clear();
        Levels().clear();
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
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
    static void Collect(int level, const std::string& line)
    {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().push_back(line);
        Levels().push_back(level);
    }

    LogSink mPrevious = nullptr;
};

}  // namespace log_capture_h
}  // namespace hx::test
