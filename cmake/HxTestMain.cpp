// The main of every test program. It also notes which tests start a thread:
// CTest sets HX_TEST_THREADS=0 for the suites of files not listed under
// THREADED in hx_add_tests, and such a suite that starts a thread fails, as
// ThreadSanitizer would never see it. And at a test's failure it tells
// what the programs the test started wrote (ProgramOutputs.h).
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ProgramOutputs.h"

// A test program runs the platform stand-ins' clocks (the main run loop's
// timers) by their test hooks; every other program on the monotonic clock
// (platform/src/runloop/RunLoopTimer.cpp looks for this definition).
extern "C" {
extern const int hx_test_program_clocks;
const int hx_test_program_clocks = 1;
}

namespace {

std::atomic<bool> gStarted{false};

std::mutex& StartersMutex()
{
    static std::mutex m;
    return m;
}

// Tests that started a thread, with their files.
std::set<std::string>& Starters()
{
    static std::set<std::string> s;
    return s;
}

class ThreadStartListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        // a suite's set-up, or a static initialiser, started one
        if (gStarted.exchange(false)) {
            std::lock_guard<std::mutex> lock(StartersMutex());
            Starters().insert(std::string("before ") + info.test_suite_name() + "." + info.name() + " (" +
                              info.file() + ")");
        }
    }
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (gStarted.exchange(false)) {
            std::lock_guard<std::mutex> lock(StartersMutex());
            Starters().insert(std::string(info.test_suite_name()) + "." + info.name() + " (" + info.file() + ")");
        }
    }
};

class ProgramOutputListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { hx::test::ProgramOutputs::TestStarted(); }
    // After the failure's own message, which the default printer gives.
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (result.failed()) {
            hx::test::ProgramOutputs::Tell();
        }
    }
};

}  // namespace

// A sanitizer runtime linked into the program (clang's) defines its
// pthread_create here, beside ours, where RTLD_NEXT would pass over it: the
// sanitizer must see each thread start, ThreadSanitizer crashes otherwise.
extern "C" int __interceptor_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                            void* arg) __attribute__((weak));

// Every thread of the process, std::thread's too, starts here first.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = __interceptor_pthread_create != nullptr
                                   ? &__interceptor_pthread_create
                                   : reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    gStarted = true;
    return next(thread, attr, start, arg);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadStartListener);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProgramOutputListener);
    const int result = RUN_ALL_TESTS();
    // CTest counts a run that only skipped as not run (the marker its suite
    // list matches); a run that passed or failed a test reports as usual, so
    // one skipped case never hides a failure beside it.
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (unit.skipped_test_count() > 0 && unit.successful_test_count() == 0 && unit.failed_test_count() == 0) {
        std::printf("HX_EVERY_TEST_SKIPPED\n");
        std::fflush(stdout);
    }
    if (gStarted) {
        std::lock_guard<std::mutex> lock(StartersMutex());
        Starters().insert("after the last test");
    }
    const char* allowed = std::getenv("HX_TEST_THREADS");
    if (allowed && std::strcmp(allowed, "0") == 0) {
        std::lock_guard<std::mutex> lock(StartersMutex());
        if (!Starters().empty()) {
            std::fprintf(stderr,
                         "These tests start threads, but their files are not listed under THREADED "
                         "in hx_add_tests, so ThreadSanitizer never runs them:\n");
            for (const std::string& s : Starters()) {
                std::fprintf(stderr, "  %s\n", s.c_str());
            }
            return 1;
        }
    }
    return result;
}
