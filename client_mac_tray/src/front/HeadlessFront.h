#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "appkit/Application.h"
#include "FrontCommand.h"
#include "system/InterfaceFile.h"

// Standard output seen line by line: the process's output goes through a
// pipe to where it went before, and each line is kept for the waits of the
// headless front. Start and Stop on the main thread; WaitFor on any thread;
// mLock guards mLines, mFirstLine and mEnded.
class OutputLines {
public:
    OutputLines() = default;
    ~OutputLines();
    OutputLines(const OutputLines&) = delete;
    OutputLines& operator=(const OutputLines&) = delete;

    bool Start();
    // Everything written so far reaches the old output; standard output is
    // the old one again.
    void Stop();
    // Waits at most ms for a line holding text, printed after the line the
    // previous successful wait found; true when one came.
    bool WaitFor(const std::string& text, uint32_t ms, const std::atomic<bool>& stop);
    // Lines kept for later waits: those after the line the last wait found.
    size_t Held();

private:
    static constexpr size_t kKeptLines = 100000;

    void Copy();
    // Under mLock: drops the lines no later wait can find.
    void DropFound();

    int mSaved = -1;
    int mRead = -1;
    std::thread mThread;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<std::string> mLines;
    size_t mFirstLine = 0;  // the number of mLines.front()
    size_t mNextWait = 0;   // the first line the next wait may find
    bool mEnded = false;
};

// The front of the application framework without a screen: each visible
// change is one line on standard output (docs/client-front.md), and
// commands come from a file descriptor (standard input or a script), one a
// line. Show runs on the main thread; the command reader on a thread of
// its own, which posts each command to the main thread and waits there for
// printed lines itself.
class HeadlessFront : public platform::AppKitFront {
public:
    HeadlessFront() = default;
    ~HeadlessFront() override;

    // The text as the front prints it: control characters, DEL and the
    // backslash as \xNN.
    static std::string Escape(std::string_view text);
    // The lines of a text of several (an alert's), split at LF or CR LF;
    // a line end at the text's end starts no line of its own.
    static std::vector<std::string> TextLines(std::string_view text);
    // The lines a change prints.
    static std::vector<std::string> Lines(const platform::AppKitChange& change);

    void Show(const platform::AppKitChange& change) override;

    // Starts watching the output and reading commands from fd (closed by
    // Stop when closeInput) for the interface's objects.
    bool Start(int fd, bool closeInput, platform::LoadedInterface* interface);
    void Stop();
    // A command failed or a wait timed out.
    bool Failed() const { return mFailed.load(); }

    // Carries out one command: waits here, the rest on the main thread.
    void Run(const FrontCommand& command);

private:
    void Read();
    void Fail(const std::string& why);

    OutputLines mOutput;
    platform::LoadedInterface* mInterface = nullptr;
    int mInput = -1;
    bool mCloseInput = false;
    std::thread mReader;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mFailed{false};
};
