#pragma once

// What the accessor tests share: the serialisation library with its default
// worker thread for a test's lifetime, a core that answers as told and
// records its calls, and an application accessor that records its error
// reports and its end.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationStateAccessor.h"
#include "ThreadTestSupport.h"
#include "VurorUrpCoreInterface.h"
#include "replication/SerializationStartup.h"
#include "rpc/IExternizable.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadObj.h"
#include "time/LayerTimer.h"

namespace accessor_test {

// The library runs, so accessors bind to its default worker thread.
class WithWorker : public ::testing::Test {
protected:
    WithWorker() { sl::InitializeSerialization(); }
    ~WithWorker() override
    {
        sl::ReleaseSerialization();
        if (!mTimerBefore) {
            hx::LayerTimer::ReleaseSingleton();
        }
    }
    static uint32_t WorkerNumber() { return sl::IExternizable::GetDefaultWorkerThreadInfo()->mThreadNumber; }
    // Waits until the worker has run everything queued so far, the holds
    // of queued calls included.
    static void Drain()
    {
        std::atomic<bool> done{false};
        ASSERT_TRUE(hx::threading::ThreadObj::ScheduleOperation(*sl::IExternizable::GetDefaultWorkerThreadInfo(),
                                                                hx::test::Op([&done] { done = true; })));
        ASSERT_TRUE(hx::test::WaitUntil([&done] { return done.load(); }));
    }

    hx::LayerTimer* const mTimerBefore = hx::LayerTimer::GetSingletonPtr();
};

// What happened, in order, on whichever thread.
class Journal {
public:
    struct Entry {
        std::string what;
        uint32_t thread;
    };
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mEntries.push_back({what, hx::threading::GetCurrentThreadNumber()});
    }
    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mEntries;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Entry& entry : Entries()) {
            texts.push_back(entry.what);
        }
        return texts;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mEntries.size();
    }

private:
    mutable std::mutex mMutex;
    std::vector<Entry> mEntries;
};

// Answers each operation with the result set for it (0 by default).
class RecordingCore : public VurorUrpCoreInterface {
public:
    explicit RecordingCore(Journal& journal) : mJournal(journal) {}
    void Answer(const std::string& operation, hx::ErrorID result)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mResults[operation] = result;
    }

    hx::ErrorID StartShowMyScreenWoRequest() override { return Call("StartShowMyScreenWoRequest"); }
    hx::ErrorID StartShowMyScreenOnRequest() override { return Call("StartShowMyScreenOnRequest"); }
    hx::ErrorID RefuseShowMyScreenOnRequest() override { return Call("RefuseShowMyScreenOnRequest"); }
    hx::ErrorID StopShowMyScreen() override { return Call("StopShowMyScreen"); }
    hx::ErrorID RequestShowSomeonesScreen(varno::Handle) override { return Call("RequestShowSomeonesScreen"); }
    hx::ErrorID AllowRemoteControlMe(varno::Handle) override { return Call("AllowRemoteControlMe"); }
    hx::ErrorID StopRemoteControlMe() override { return Call("StopRemoteControlMe"); }
    hx::ErrorID SaveOptions() override { return Call("SaveOptions"); }
    hx::ErrorID LoadOptions() override { return Call("LoadOptions"); }
    hx::ErrorID DefineDefaultOptionsInt(std::map<std::string, int32_t>) override
    {
        return Call("DefineDefaultOptionsInt");
    }
    hx::ErrorID DefineDefaultOptionsString(std::map<std::string, std::string>) override
    {
        return Call("DefineDefaultOptionsString");
    }
    hx::ErrorID SelectSessionCommand(int32_t) override { return Call("SelectSessionCommand"); }
    hx::ErrorID StartSessionCommand(std::string) override { return Call("StartSessionCommand"); }
    hx::ErrorID UseSessionPassword(std::string) override { return Call("UseSessionPassword"); }
    hx::ErrorID LeaveSession() override { return Call("LeaveSession"); }
    hx::ErrorID CloseSession() override { return Call("CloseSession"); }
    hx::ErrorID CloseApplication(uint32_t value) override
    {
        return Call("CloseApplication(" + std::to_string(value) + ")");
    }
    hx::ErrorID StartSplashClosed() override { return Call("StartSplashClosed"); }
    hx::ErrorID EndSplashClosed() override { return Call("EndSplashClosed"); }
    hx::ErrorID StartRecording() override { return Call("StartRecording"); }
    hx::ErrorID PauseReccording() override { return Call("PauseReccording"); }
    varno::FlatInterfaceFacade* GetFacade() override { return nullptr; }

private:
    hx::ErrorID Call(const std::string& operation)
    {
        mJournal.Add(operation);
        std::lock_guard<std::mutex> guard(mMutex);
        const auto found = mResults.find(operation);
        return found == mResults.end() ? hx::NoError : found->second;
    }

    Journal& mJournal;
    std::mutex mMutex;
    std::map<std::string, hx::ErrorID> mResults;
};

// Journals every error report and its own destruction.
class RecordingApplicationAccessor : public ApplicationStateAccessor {
public:
    explicit RecordingApplicationAccessor(Journal& journal) : mJournal(journal) {}
    RecordingApplicationAccessor(Journal& journal, VurorUrpCoreInterface& core)
        : ApplicationStateAccessor(core), mJournal(journal)
    {
    }
    ~RecordingApplicationAccessor() override { mJournal.Add("destroyed"); }

    void ErrorEvent(hx::ErrorID error, bool flag1, bool flag2, const std::string& where) override
    {
        mJournal.Add("ErrorEvent(" + std::to_string(error) + ", " + (flag1 ? "true" : "false") + ", " +
                     (flag2 ? "true" : "false") + ", " + where + ")");
        ApplicationStateAccessor::ErrorEvent(error, flag1, flag2, where);
    }

private:
    Journal& mJournal;
};

// Drops the caller's reference and waits until the accessor is gone: a hold
// of a call queued on the worker may have been the last one.
inline void DropAndAwaitEnd(hx::smart_ptr::Ptr<RecordingApplicationAccessor>& accessor, const Journal& journal)
{
    accessor = nullptr;
    EXPECT_TRUE(hx::test::WaitUntil([&journal] {
        const std::vector<std::string> texts = journal.Texts();
        return !texts.empty() && texts.back() == "destroyed";
    }));
}

}  // namespace accessor_test
