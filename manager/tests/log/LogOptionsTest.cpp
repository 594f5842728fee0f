#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "FreshProcess.h"
#include "LogTestSupport.h"
#include "TestSupport.h"
#include "ThreadTestSupport.h"
#include "command_line/CommandLineInterface.h"
#include "time/LayerTimer.h"

namespace {

using hx::FullLog;
using hx::commandLineInterface;
using hx::test::HookCapture;

// The library started with argv, released at scope end; the process-wide
// parser's words are emptied again so that later starts log nothing.
class StartedLibrary {
public:
    // With toParser, the process-wide parser gets the words before the start,
    // as the session component gives it its option text.
    explicit StartedLibrary(std::vector<std::string> words, bool toParser = false) : mWords(std::move(words))
    {
        for (std::string& word : mWords) {
            mArgv.push_back(word.data());
        }
        mArgv.push_back(nullptr);
        if (toParser) {
            commandLineInterface::GlobalInstance(nullptr, argc(), argv());
        }
        hx::InitializeManager(false, static_cast<int>(mWords.size()), mArgv.data());
    }
    ~StartedLibrary()
    {
        hx::ReleaseManager();
        commandLineInterface::GlobalInstance("", 0, nullptr);
    }
    int argc() { return static_cast<int>(mWords.size()); }
    char** argv() { return mArgv.data(); }

private:
    std::vector<std::string> mWords;
    std::vector<char*> mArgv;
};

// True when another user of the process-wide parser declared "enableLog"
// with other slots (tests that run in one process share the parser).
// A single value is too few for logging's own declaration.
bool ForeignEnableLog()
{
    commandLineInterface* global = commandLineInterface::GlobalInstance("--enableLog 1", 0, nullptr);
    std::unique_ptr<hx::CL_CLUSTER> occurrence = global->getArgumentList("enableLog");
    return occurrence && occurrence->values.size() != 6;
}

// The process-wide parser keeps its words for the life of the process, so
// this runs in a fresh process of its own, whatever ran before.
void StatementsWaitForTheParsersArgumentsInFreshProcess()
{
    ASSERT_EQ(commandLineInterface::GlobalInstance(nullptr, 0, nullptr), nullptr);
    HookCapture hooks;
    StartedLibrary library({"app", "--enableLog", "16", "8"});
    const int32_t errors = hx::test::Count(hx::LogError);
    FullLog(hx::LogError) << "dropped\n";
    EXPECT_FALSE(FullLog::IsInitialized());
    EXPECT_EQ(hx::test::Count(hx::LogError), errors);

    commandLineInterface::GlobalInstance(nullptr, library.argc(), library.argv());
    FullLog(hx::LogError) << "configures and is delivered\n";
    EXPECT_TRUE(FullLog::IsInitialized());
    ASSERT_TRUE(hooks.WaitForStatements(1));
    EXPECT_EQ(hooks.Statements().front(), "LogError:" + std::to_string(errors) + ": configures and is delivered\n");
}

TEST(LogOptionsTest, StatementsWaitForTheParsersArguments)
{
    hx::test::ExpectPassesInFreshProcess(&StatementsWaitForTheParsersArgumentsInFreshProcess);
}

// The first statements of several threads come together once the parser
// has its words: one configures logging, and the others must wait for it
// instead of being dropped (at the start, the timer thread's profile
// statement can race the start-up statement this way).
void FirstStatementsOfThreadsAreAllDeliveredInFreshProcess()
{
    ASSERT_EQ(commandLineInterface::GlobalInstance(nullptr, 0, nullptr), nullptr);
    HookCapture hooks;
    StartedLibrary library({"app", "--enableLog", "16", "8"});
    ASSERT_FALSE(FullLog::IsInitialized());
    commandLineInterface::GlobalInstance(nullptr, library.argc(), library.argv());
    constexpr int kThreads = 8;
    std::latch together(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&together] {
            together.arrive_and_wait();
            FullLog(hx::LogError) << "together\n";
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(FullLog::NumberErrors(), kThreads);
    ASSERT_TRUE(hooks.WaitForStatements(kThreads));
    EXPECT_EQ(hooks.Statements().size(), static_cast<size_t>(kThreads));
}

TEST(LogOptionsTest, FirstStatementsOfThreadsAreAllDelivered)
{
    hx::test::ExpectPassesInFreshProcess(&FirstStatementsOfThreadsAreAllDeliveredInFreshProcess);
}

// Waits until the started library's layer timer is past its first tick,
// whose profile statement would configure logging once the parser has its
// words; its next profile comes only twenty seconds later.
bool TimerPassedItsFirstTick()
{
    std::atomic<int> ticks{0};
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    unsigned id = timer->SetTimer(
        hx::LayerTimer::QUEUE_MIDDLE, 0, [](void* data, const uint64_t&) { ++*static_cast<std::atomic<int>*>(data); },
        &ticks, 1, nullptr, "ticks");
    // The second call comes a tick after the one the profile ran in.
    const bool passed = hx::test::WaitUntil([&ticks] { return ticks.load() >= 2; });
    timer->KillTimer(id, nullptr);
    return passed;
}

// A statement's configuring reads logging's options from the process-wide
// parser, which reports a value it cannot take under its own lock. Such a
// report, first of its thread, comes while another thread configures: the
// two must not wait for each other.
void AReportOfTheParserWhileAnotherThreadConfiguresInFreshProcess()
{
    ASSERT_EQ(commandLineInterface::GlobalInstance(nullptr, 0, nullptr), nullptr);
    StartedLibrary library({"app", "--enableLog", "16", "8", "--count", "many"});
    // Else the timer thread can configure logging first on a loaded machine,
    // and the other thread's statement then never waits for the parser.
    ASSERT_TRUE(TimerPassedItsFirstTick());
    commandLineInterface* parser = commandLineInterface::GlobalInstance(nullptr, library.argc(), library.argv());
    parser->addArgument("count", "how many", 0, hx::cLArgInteger());
    ASSERT_FALSE(FullLog::IsInitialized());
    const bool ended = hx::test::RunBounded({[parser] {
        std::atomic<pid_t> configurer{0};
        std::thread other;
        {
            // The parser's lock held as while it parses the words.
            hx::threading::BasicLock<> parsing(parser);
            other = std::thread([&configurer] {
                configurer = hx::test::KernelThreadId();
                FullLog(hx::LogError) << "configures\n";
            });
            hx::test::WaitUntil([&configurer] { return configurer.load() != 0; });
            // It waits for the parser's lock now.
            hx::test::WaitUntilSleeping(configurer.load());
            EXPECT_EQ(parser->getArgumentList("count"), nullptr) << "the value is no integer";
        }
        other.join();
    }});
    if (!ended) {
        // The threads hold the parser: nothing may end the library now.
        std::fprintf(stderr, "the parser's report and the configuring waited for each other\n");
        std::_Exit(2);
    }
    EXPECT_TRUE(FullLog::IsInitialized());
}

TEST(LogOptionsTest, AReportOfTheParserWhileAnotherThreadConfigures)
{
    hx::test::ExpectPassesInFreshProcess(&AReportOfTheParserWhileAnotherThreadConfiguresInFreshProcess);
}

// A strict parse's report can be the process's first statement, which
// declares logging's options on the parser that is reporting. Eight
// declarations fill the declarations' storage as it grows, so declaring
// more moves them while the report is written from one of them.
void AStrictParsesReportConfiguresLoggingInFreshProcess()
{
    ASSERT_EQ(commandLineInterface::GlobalInstance(nullptr, 0, nullptr), nullptr);
    HookCapture hooks;
    StartedLibrary library({"app", "--count", "1", "2", "--enableLog", "16", "8"});
    ASSERT_FALSE(FullLog::IsInitialized());
    commandLineInterface* parser = commandLineInterface::GlobalInstance(nullptr, library.argc(), library.argv());
    // Four built-in options and these four.
    parser->addArgument("count", "how many", 0, hx::cLArgInteger());
    for (const char* name : {"first", "second", "third"}) {
        parser->addArgument(name, "unused", 0);
    }
    EXPECT_FALSE(parser->parseArguments(true)) << "too many values";
    EXPECT_TRUE(FullLog::IsInitialized());
    ASSERT_TRUE(hooks.WaitForStatements(1));
    EXPECT_NE(hooks.Statements().front().find("--count!"), std::string::npos) << hooks.Statements().front();
}

TEST(LogOptionsTest, AStrictParsesReportConfiguresLogging)
{
    hx::test::ExpectPassesInFreshProcess(&AStrictParsesReportConfiguresLoggingInFreshProcess);
}

// Configuring logging from a report reads logging's options while the
// parser is in the middle of its words: the options given after the bad
// value count, and the parse that reported keeps each occurrence once.
void AParsesReportConfiguresLoggingInFreshProcess()
{
    ASSERT_EQ(commandLineInterface::GlobalInstance(nullptr, 0, nullptr), nullptr);
    StartedLibrary library({"app", "--count", "many", "--flag", "--enableLog", "16", "8"});
    ASSERT_FALSE(FullLog::IsInitialized());
    commandLineInterface* parser = commandLineInterface::GlobalInstance(nullptr, library.argc(), library.argv());
    parser->addArgument("count", "how many", 0, hx::cLArgInteger());
    parser->addArgument("flag", "set", 0);
    EXPECT_EQ(parser->getArgumentList("count"), nullptr) << "the value is no integer";
    EXPECT_TRUE(FullLog::IsInitialized());
    const int32_t infos = FullLog::NumberInfos();
    FullLog(hx::LogInfo) << "passes at the level given\n";
    EXPECT_EQ(FullLog::NumberInfos(), infos + 1);
    EXPECT_NE(parser->getArgumentList("flag"), nullptr);
    EXPECT_EQ(parser->getArgumentList("flag", 1), nullptr) << "given once";
}

TEST(LogOptionsTest, AParsesReportConfiguresLogging)
{
    hx::test::ExpectPassesInFreshProcess(&AParsesReportConfiguresLoggingInFreshProcess);
}

// The program may hand the process-wide parser its command line only after
// the start, whose statement found no words and so configured nothing. A
// strict parse before any later statement must know logging's options all
// the same, and the next statement configures logging as they ask.
void AStrictParseRightAfterTheStartKnowsLoggingsOptionsInFreshProcess()
{
    ASSERT_EQ(commandLineInterface::GlobalInstance(nullptr, 0, nullptr), nullptr);
    HookCapture hooks;
    StartedLibrary library({"app", "--enableLog", "16", "8", "--suppressAssert"});
    commandLineInterface* parser = commandLineInterface::GlobalInstance(nullptr, library.argc(), library.argv());
    EXPECT_TRUE(parser->parseArguments(true));
    EXPECT_FALSE(FullLog::IsInitialized()) << "declaring the options configures nothing";
    const int32_t infos = FullLog::NumberInfos();
    FullLog(hx::LogInfo) << "info\n";
    FullLog(hx::LogVerbose) << "verbose\n";
    EXPECT_TRUE(FullLog::IsInitialized());
    EXPECT_TRUE(FullLog::gSuppressAssert.load());
    EXPECT_EQ(FullLog::NumberInfos(), infos + 1);
    ASSERT_TRUE(hooks.WaitForStatements(1));
    EXPECT_EQ(hooks.Statements().front(), "LogInfo:" + std::to_string(infos) + ": info\n");
}

TEST(LogOptionsTest, AStrictParseRightAfterTheStartKnowsLoggingsOptions)
{
    hx::test::ExpectPassesInFreshProcess(&AStrictParseRightAfterTheStartKnowsLoggingsOptionsInFreshProcess);
}

TEST(LogOptionsTest, OptionsGivenBeforeTheStartConfigureIt)
{
    HookCapture hooks;
    if (ForeignEnableLog()) {
        GTEST_SKIP() << "enableLog was declared differently on the process-wide parser";
    }
    commandLineInterface::GlobalInstance("--enableLog 16 8 --suppressAssert", 0, nullptr);
    const int32_t exceptions = hx::test::Count(hx::LogException);
    StartedLibrary library({"app"});
    EXPECT_TRUE(FullLog::IsInitialized());
    EXPECT_TRUE(FullLog::gSuppressAssert.load());
    EXPECT_EQ(FullLog::NumberExceptions(), exceptions + 1);
    const int32_t infos = FullLog::NumberInfos();
    FullLog(hx::LogInfo) << "info\n";
    FullLog(hx::LogVerbose) << "verbose\n";
    EXPECT_EQ(FullLog::NumberInfos(), infos + 1);
    ASSERT_TRUE(hooks.WaitForStatements(2));
    const std::vector<std::string> texts = hooks.Statements();
    // The start-up statement holds only its header.
    EXPECT_EQ(texts[0], "LogException:" + std::to_string(exceptions) + ": ");
    EXPECT_EQ(texts[1], "LogInfo:" + std::to_string(infos) + ": info\n");
}

// Every text of the statements the hooks received, the start's included.
std::vector<std::string> StatementTexts(const HookCapture& hooks)
{
    std::vector<std::string> texts;
    for (const HookCapture::Text& t : hooks.All()) {
        if (!HookCapture::IsStampLine(t.text)) {
            texts.push_back(t.text);
        }
    }
    return texts;
}

// What the start says before the log runs (the base library's trace of its
// start, the program's own lines) waits for it: once the command line has
// configured the log they come first, uncounted, in the order they were
// said, the first kMaxEarlyLines of them; afterwards a line is written at
// once.
void TheStartsLinesWaitForTheLogInFreshProcess()
{
    ASSERT_EQ(commandLineInterface::GlobalInstance(nullptr, 0, nullptr), nullptr);
    HookCapture hooks;
    hx::LogOnceRunning(hx::LogInfo, "early one\n");
    hx::LogOnceRunning(hx::LogWarning, "early two\n");
    for (size_t i = 0; i < hx::kMaxEarlyLines; ++i) {
        hx::LogOnceRunning(hx::LogVerbose, "surplus " + std::to_string(i) + "\n");
    }
    StartedLibrary library({"app", "--enableLog", "16", "16"});
    ASSERT_FALSE(FullLog::IsInitialized());
    const int32_t infos = FullLog::NumberInfos();
    const int32_t warnings = FullLog::NumberWarnings();
    commandLineInterface::GlobalInstance(nullptr, library.argc(), library.argv());
    FullLog(hx::LogError) << "configures\n";
    ASSERT_TRUE(FullLog::IsInitialized());
    ASSERT_TRUE(hx::test::WaitUntil([&] { return StatementTexts(hooks).size() >= hx::kMaxEarlyLines + 1; }));
    const std::vector<std::string> texts = StatementTexts(hooks);
    ASSERT_EQ(texts.size(), hx::kMaxEarlyLines + 1) << "the first kept, then the statement";
    EXPECT_EQ(texts[0], "LogInfo:" + std::to_string(infos) + ": early one\n");
    EXPECT_EQ(texts[1], "LogWarning:" + std::to_string(warnings) + ": early two\n");
    EXPECT_EQ(texts[2], "LogVerbose:" + std::to_string(infos) + ": surplus 0\n");
    EXPECT_EQ(texts[texts.size() - 2], "LogVerbose:" + std::to_string(infos) + ": surplus " +
                                           std::to_string(hx::kMaxEarlyLines - 3) + "\n");
    EXPECT_EQ(texts.back().find("configures\n"), texts.back().size() - 11) << texts.back();
    EXPECT_EQ(FullLog::NumberInfos(), infos) << "counted";
    EXPECT_EQ(FullLog::NumberWarnings(), warnings) << "counted";
    hx::LogOnceRunning(hx::LogInfo, "at once\n");
    EXPECT_TRUE(hx::test::WaitUntil(
        [&] { return StatementTexts(hooks).back().find("at once\n") != std::string::npos; }));
    EXPECT_EQ(FullLog::NumberInfos(), infos + 1);
}

TEST(LogOptionsTest, TheStartsLinesWaitForTheLog)
{
    hx::test::ExpectPassesInFreshProcess(&TheStartsLinesWaitForTheLogInFreshProcess);
}

// A start that ends before its log ran takes its lines with it; the start
// that configures the log writes its own trace first.
void AStartsLinesEndWithItInFreshProcess()
{
    ASSERT_EQ(commandLineInterface::GlobalInstance(nullptr, 0, nullptr), nullptr);
    HookCapture hooks;
    {
        StartedLibrary ended({"app", "one", "two"});
        hx::LogOnceRunning(hx::LogInfo, "of the start that ended\n");
    }
    commandLineInterface::GlobalInstance("--enableLog 16 8", 0, nullptr);
    StartedLibrary library({"app"});
    ASSERT_TRUE(FullLog::IsInitialized());
    FullLog(hx::LogInfo) << "running\n";
    ASSERT_TRUE(hooks.WaitForStatements(1));
    const std::vector<std::string> texts = StatementTexts(hooks);
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find("of the start that ended"), std::string::npos) << text;
        EXPECT_EQ(text.find(": argc 3\n"), std::string::npos) << text;
    }
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(HookCapture::IsStartLine(texts.front())) << texts.front();
    EXPECT_NE(texts.front().find(": argc 1\n"), std::string::npos) << texts.front();
}

TEST(LogOptionsTest, AStartsLinesEndWithIt)
{
    hx::test::ExpectPassesInFreshProcess(&AStartsLinesEndWithItInFreshProcess);
}

TEST(LogOptionsTest, LogFileExistsRightAfterTheStart)
{
    if (ForeignEnableLog()) {
        GTEST_SKIP() << "enableLog was declared differently on the process-wide parser";
    }
    hx::test::TempDir folder;
    const std::string name = folder.File("logs/app.log");
    const int32_t exceptions = hx::test::Count(hx::LogException);
    const int32_t errors = hx::test::Count(hx::LogError);
    {
        StartedLibrary library({"app", "--enableLog", "2", "1", name, "someone", "pw-one", "pw-two"}, true);
        FullLog(hx::LogError) << "first\n";
        EXPECT_TRUE(FullLog::IsToFile());
        EXPECT_EQ(FullLog::getLogFileName(), name);
    }
    const std::string text = hx::test::ReadFile(name);
    const std::string firstLine = "app --enableLog 2 1 " + name + " someone *** *** \n";
    ASSERT_EQ(text.rfind(firstLine, 0), 0u) << text;
    EXPECT_TRUE(HookCapture::IsStampLine(text.substr(firstLine.size(), 26))) << text;
    EXPECT_EQ(text.substr(firstLine.size() + 26),
              "LogException:" + std::to_string(exceptions) + ": LogError:" + std::to_string(errors) + ": first\n");
    EXPECT_EQ(text.find("pw-"), std::string::npos) << text;
}

TEST(LogOptionsTest, FirstLineHidesTheCredentialsHoweverTheWordsCarryThem)
{
    if (ForeignEnableLog()) {
        GTEST_SKIP() << "enableLog was declared differently on the process-wide parser";
    }
    hx::test::TempDir folder;
    const std::string name = folder.File("app.log");
    const struct {
        std::vector<std::string> words;
        std::string firstLine;
    } cases[] = {
        {{"app", "--enableLog", "2", "1", name, "someone", "pw-one", "pw-two"},
         "app --enableLog 2 1 " + name + " someone *** *** \n"},
        {{"app", "--enableLog=2,1," + name + ",someone,pw-one,pw-two"},
         "app --enableLog=2,1," + name + ",someone,***,*** \n"},
        {{"app", "--enableLog", "2 1 " + name + " someone pw-one pw-two"},
         "app --enableLog 2 1 " + name + " someone *** *** \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLine);
        // As the stored preferences give it: the program's words as one text.
        std::string text;
        for (const std::string& word : c.words) {
            text += word + " ";
        }
        commandLineInterface::GlobalInstance(text.c_str(), 0, nullptr);
        {
            StartedLibrary library(c.words);
            EXPECT_TRUE(FullLog::IsToFile());
        }
        const std::string content = hx::test::ReadFile(name);
        EXPECT_EQ(content.substr(0, content.find('\n') + 1), c.firstLine);
        EXPECT_EQ(content.find("pw-"), std::string::npos) << content;
    }
}

}  // namespace
