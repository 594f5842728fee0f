#pragma once

// What the programs a test started have written, told when the test fails.
// A test's tooling registers each program's output while the program runs
// (an Entry); at a failure of the test, the test main prints the last lines
// of each, runs of repeated lines folded, and at a later failure of the
// same test what each wrote since.
// So a failed step's report shows what every program of it saw, whether
// its output goes to a log file or to a pipe the test reads. Each program's
// part is bounded, so that CTest, which cuts a failed test's output at its
// end, keeps every program's lines.
// Threads: entries come and go on any thread; Tell runs on the thread of
// the failure and calls the sources there, under the registry's lock.

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hx::test {

class ProgramOutputs {
public:
    // What the program has written so far.
    using Source = std::function<std::string()>;

private:
    struct Output {
        std::string label;
        Source source;
        // Lines told since the test started.
        size_t told;
    };

public:
    static constexpr size_t kLines = 40;
    static constexpr size_t kLineBytes = 400;

    // A program's output, told while the entry lives.
    class Entry {
    public:
        Entry(std::string label, Source source)
        {
            std::lock_guard<std::mutex> guard(Lock());
            mAt = Registry().insert(Registry().end(), Output{std::move(label), std::move(source), 0});
        }
        ~Entry()
        {
            std::lock_guard<std::mutex> guard(Lock());
            Registry().erase(mAt);
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        std::list<Output>::iterator mAt;
    };

    // The text of a log file, empty while it is missing.
    static Source File(std::string path)
    {
        return [path = std::move(path)] {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
    }

    // A test starts: its first failure tells the last lines again.
    static void TestStarted()
    {
        std::lock_guard<std::mutex> guard(Lock());
        for (Output& output : Registry()) {
            output.told = 0;
        }
    }

    // Each program's lines since the last telling in this test, the last
    // kLines of them, each cut after kLineBytes. A line that repeats one of
    // the kRepeatSpan before it is folded into a count: a program that
    // prints its state over and over hides nothing that way.
    static void Tell(std::FILE* to = stdout)
    {
        std::lock_guard<std::mutex> guard(Lock());
        for (Output& output : Registry()) {
            const std::vector<std::string> lines = Lines(output.source());
            if (lines.size() <= output.told) {
                continue;
            }
            const std::vector<Shown> shown = Folded(lines, output.told);
            const size_t first = shown.size() > kLines ? shown.size() - kLines : 0;
            size_t covered = 0;
            for (size_t i = first; i < shown.size(); ++i) {
                covered += shown[i].lines;
            }
            std::fprintf(to, "---- %s: the last %zu of %zu lines%s\n", output.label.c_str(), covered,
                         lines.size() - output.told, output.told ? " since the last failure" : "");
            for (size_t i = first; i < shown.size(); ++i) {
                std::fprintf(to, "%s\n", shown[i].text.c_str());
            }
            output.told = lines.size();
        }
        std::fflush(to);
    }

private:
    static constexpr size_t kRepeatSpan = 4;

    // A line as told, and how many of the program's lines it stands for.
    struct Shown {
        std::string text;
        size_t lines;
    };
    static std::vector<Shown> Folded(const std::vector<std::string>& lines, size_t from)
    {
        std::vector<Shown> shown;
        size_t repeats = 0;
        const auto fold = [&] {
            if (repeats > 0) {
                shown.push_back({"[" + std::to_string(repeats) + " lines repeating the ones before]", repeats});
                repeats = 0;
            }
        };
        for (size_t i = from; i < lines.size(); ++i) {
            bool repeat = false;
            for (size_t back = 1; back <= kRepeatSpan && i >= from + back; ++back) {
                repeat = repeat || lines[i - back] == lines[i];
            }
            if (repeat) {
                ++repeats;
                continue;
            }
            fold();
            const std::string& line = lines[i];
            shown.push_back({line.size() > kLineBytes ? line.substr(0, kLineBytes) + " [" +
                                                             std::to_string(line.size() - kLineBytes) + " bytes more]"
                                                       : line,
                             1});
        }
        fold();
        return shown;
    }
    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(std::move(line));
        }
        return lines;
    }
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::list<Output>& Registry()
    {
        static std::list<Output> registry;
        return registry;
    }
};

}  // namespace hx::test
