#include "HeadlessFront.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>

namespace {

constexpr int kInputPollMs = 100;

std::string Number(platform::NSInteger value)
{
    return std::to_string(value);
}

}  // namespace

OutputLines::~OutputLines()
{
    Stop();
}

bool OutputLines::Start()
{
    int ends[2];
    std::fflush(stdout);
    std::cout.flush();
    mSaved = ::dup(STDOUT_FILENO);
    if (mSaved < 0 || ::pipe(ends) != 0) {
        if (mSaved >= 0) {
            ::close(mSaved);
            mSaved = -1;
        }
        return false;
    }
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
    mRead = ends[0];
    mThread = std::thread(&OutputLines::Copy, this);
    return true;
}

void OutputLines::Stop()
{
    if (mSaved < 0) {
        return;
    }
    std::fflush(stdout);
    std::cout.flush();
    // the pipe's last writer goes: the copy reaches its end, and only then
    // its own descriptors close
    ::dup2(mSaved, STDOUT_FILENO);
    mThread.join();
    ::close(mSaved);
    mSaved = -1;
    ::close(mRead);
    mRead = -1;
}

void OutputLines::Copy()
{
    std::string partial;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(mRead, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t wrote = ::write(mSaved, chunk + done, static_cast<size_t>(n - done));
            if (wrote <= 0) {
                break;
            }
            done += wrote;
        }
        partial.append(chunk, static_cast<size_t>(n));
        std::lock_guard<std::mutex> guard(mLock);
        for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
            mLines.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
            if (mLines.size() > kKeptLines) {
                mLines.pop_front();
                ++mFirstLine;
            }
        }
        DropFound();
        mChanged.notify_all();
    }
    std::lock_guard<std::mutex> guard(mLock);
    mEnded = true;
    mChanged.notify_all();
}

bool OutputLines::WaitFor(const std::string& text, uint32_t ms, const std::atomic<bool>& stop)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        for (size_t line = std::max(mNextWait, mFirstLine); line < mFirstLine + mLines.size(); ++line) {
            if (mLines[line - mFirstLine].find(text) != std::string::npos) {
                mNextWait = line + 1;
                DropFound();
                return true;
            }
        }
        mNextWait = std::max(mNextWait, mFirstLine);
        const auto now = std::chrono::steady_clock::now();
        if (mEnded || stop.load() || now >= deadline) {
            return false;
        }
        mChanged.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(kInputPollMs)));
    }
}

size_t OutputLines::Held()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mLines.size();
}

void OutputLines::DropFound()
{
    // A client that runs for days prints lines for every session.
    while (!mLines.empty() && mFirstLine < mNextWait) {
        mLines.pop_front();
        ++mFirstLine;
    }
}

HeadlessFront::~HeadlessFront()
{
    Stop();
}

std::string HeadlessFront::Escape(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> HeadlessFront::TextLines(std::string_view text)
{
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(text.size() >= 2 && text[text.size() - 2] == '\r' ? 2 : 1);
    }
    std::vector<std::string> lines;
    for (;;) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        if (end == std::string_view::npos) {
            return lines;
        }
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string> HeadlessFront::Lines(const platform::AppKitChange& change)
{
    using Kind = platform::AppKitChange::Kind;
    const std::string object = Escape(change.object);
    auto text = [&change](size_t i) { return i < change.texts.size() ? Escape(change.texts[i]) : std::string(); };
    switch (change.kind) {
    case Kind::StatusImage:
        return {"status image " + text(0)};
    case Kind::StatusMenu:
        return {"status menu " + text(0)};
    case Kind::StatusRemoved:
        return {"status removed"};
    case Kind::ItemTitle:
        return {"item " + object + " title " + text(0)};
    case Kind::ItemState:
        return {"item " + object + " state " + Number(change.number)};
    case Kind::ItemHidden:
        return {"item " + object + " hidden " + Number(change.number)};
    case Kind::WindowShown:
        return {"window " + object + " shown level " + Number(change.number)};
    case Kind::WindowClosed:
        return {"window " + object + " closed"};
    case Kind::FieldValue:
        // a secure field's text is never shown
        return {change.secure ? "field " + object + " changed" : "field " + object + " value " + text(0)};
    case Kind::TableRows:
        return {"table " + object + " rows " + Number(change.number)};
    case Kind::TableRow: {
        std::string line = "table " + object + " row " + Number(change.number);
        for (size_t i = 0; i < change.texts.size(); ++i) {
            line += " " + text(i);
        }
        return {line};
    }
    case Kind::AlertOpened: {
        std::vector<std::string> lines = {"alert caption " + text(0)};
        for (const std::string& line : TextLines(change.texts.size() > 1 ? change.texts[1] : std::string())) {
            lines.push_back("alert text " + Escape(line));
        }
        return lines;
    }
    case Kind::AlertAnswered:
        return {"alert answered " + Number(change.number)};
    }
    return {};
}

void HeadlessFront::Show(const platform::AppKitChange& change)
{
    for (const std::string& line : Lines(change)) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

bool HeadlessFront::Start(int fd, bool closeInput, platform::LoadedInterface* interface)
{
    mInterface = interface;
    mInput = fd;
    mCloseInput = closeInput;
    mStop.store(false);
    if (!mOutput.Start()) {
        std::fprintf(stderr, "front: standard output cannot be watched\n");
        return false;
    }
    mReader = std::thread(&HeadlessFront::Read, this);
    return true;
}

void HeadlessFront::Stop()
{
    mStop.store(true);
    if (mReader.joinable()) {
        mReader.join();
    }
    mOutput.Stop();
    if (mCloseInput && mInput >= 0) {
        ::close(mInput);
    }
    mInput = -1;
}

void HeadlessFront::Fail(const std::string& why)
{
    mFailed.store(true);
    std::fprintf(stderr, "front: %s\n", Escape(why).c_str());
}

void HeadlessFront::Run(const FrontCommand& command)
{
    platform::LoadedInterface* interface = mInterface;
    switch (command.kind) {
    case FrontCommand::Kind::Nothing:
        return;
    case FrontCommand::Kind::Wait:
        // a wait that the front's end cut short is no failure of the script
        if (!mOutput.WaitFor(command.text, command.ms, mStop) && !mStop.load()) {
            Fail("no line with \"" + command.text + "\" within " + std::to_string(command.ms) + " ms");
            // the script cannot go on as written: the client ends
            platform::PerformOnMainThread([interface] {
                if (!interface->sendAction("quit:")) {
                    platform::NSApplication::sharedApplication()->terminate(nullptr);
                }
            });
            mStop.store(true);
        }
        return;
    case FrontCommand::Kind::Action:
        platform::PerformOnMainThread([this, interface, name = command.name] {
            if (!interface->sendAction(name)) {
                Fail("nothing answers " + name);
            }
        });
        return;
    case FrontCommand::Kind::Type:
        platform::PerformOnMainThread([this, interface, name = command.name, text = command.text] {
            if (!interface->typeIntoField(name, platform::CFStringCreateWithUTF8(text))) {
                Fail("no field " + name);
            }
        });
        return;
    case FrontCommand::Kind::Answer:
        platform::PerformOnMainThread([this] {
            if (!platform::AnswerAlert()) {
                Fail("no alert is open");
            }
        });
        return;
    }
}

void HeadlessFront::Read()
{
    std::string pending;
    size_t lineNumber = 0;
    char chunk[4096];
    bool ended = false;
    while (!mStop.load() && !ended) {
        pollfd watch{mInput, POLLIN, 0};
        const int ready = ::poll(&watch, 1, kInputPollMs);
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = ::read(mInput, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ended = true;
            // a last line without its line end counts too
            if (!pending.empty()) {
                pending += '\n';
            }
        } else {
            pending.append(chunk, static_cast<size_t>(n));
        }
        for (size_t end; !mStop.load() && (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            ++lineNumber;
            FrontCommand command;
            std::string error;
            if (!FrontCommand::Parse(line, command, error)) {
                Fail("line " + std::to_string(lineNumber) + ": " + error);
                continue;
            }
            Run(command);
        }
        if (pending.size() > FrontCommand::kMaxLineBytes) {
            Fail("line " + std::to_string(lineNumber + 1) + ": longer than " +
                 std::to_string(FrontCommand::kMaxLineBytes) + " bytes");
            pending.clear();
        }
    }
    // Nobody is left to answer an alert: said on the main thread, after the
    // answers this script queued there, which would otherwise find their
    // alerts gone.
    platform::PerformOnMainThread([] { platform::SetAlertsAnsweredAtOnce(true); });
}
