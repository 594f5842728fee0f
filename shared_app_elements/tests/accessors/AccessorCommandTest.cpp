// The command rule: a command called off the working thread returns at once
// and runs on the default worker thread, in queue order, keeping its
// accessor alive; there it calls the core and reports failures.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "AccessorTestSupport.h"
#include "accessors/ApplicationStateAccessor.h"
#include "ThreadTestSupport.h"
#include "threading/ThreadObj.h"

namespace {

using accessor_test::Journal;
using accessor_test::RecordingApplicationAccessor;
using accessor_test::RecordingCore;
using hx::smart_ptr::Ptr;
using Texts = std::vector<std::string>;

const std::string kWhere = "shared_app_elements/src/ApplicationStateAccessor: ";
const std::string kNotImplemented = "Not implemented in this version " + kWhere;

class AccessorCommandTest : public accessor_test::WithWorker {
protected:
    // Holds the worker until Release: what is queued behind waits.
    void HoldWorker()
    {
        ASSERT_TRUE(hx::threading::ThreadObj::ScheduleOperation(
            *sl::IExternizable::GetDefaultWorkerThreadInfo(), hx::test::Op([this] {
                mHeld = true;
                hx::test::WaitUntil([this] { return mReleased.load(); });
            })));
        ASSERT_TRUE(hx::test::WaitUntil([this] { return mHeld.load(); }));
    }
    void Release() { mReleased = true; }
    ~AccessorCommandTest() override { Release(); }

    Journal mJournal;
    RecordingCore mCore{mJournal};
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mReleased{false};
};

TEST_F(AccessorCommandTest, ACommandFromAnotherThreadRunsLaterOnTheWorker)
{
    Ptr<RecordingApplicationAccessor> accessor(new RecordingApplicationAccessor(mJournal, mCore));
    HoldWorker();
    accessor->UpdateLater();
    EXPECT_EQ(mJournal.Count(), 0u) << "the caller does not wait";
    Release();
    Drain();
    const std::vector<Journal::Entry> entries = mJournal.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].what, "ErrorEvent(2, true, false, " + kNotImplemented + "142)");
    EXPECT_EQ(entries[0].thread, WorkerNumber());
    accessor_test::DropAndAwaitEnd(accessor, mJournal);
}

TEST_F(AccessorCommandTest, CoreFailuresAreReportedWithTheirPosition)
{
    Ptr<RecordingApplicationAccessor> accessor(new RecordingApplicationAccessor(mJournal, mCore));
    accessor->CloseApplication();
    Drain();
    EXPECT_EQ(mJournal.Texts(), Texts{"CloseApplication(0)"}) << "0 is success";

    mCore.Answer("CloseApplication(0)", static_cast<hx::ErrorID>(7));
    mCore.Answer("StartSplashClosed", static_cast<hx::ErrorID>(9));
    accessor->CloseApplication();
    accessor->StartSplashClosed();
    accessor->EndSplashClosed();
    Drain();
    EXPECT_EQ(mJournal.Texts(), (Texts{"CloseApplication(0)", "CloseApplication(0)",
                                       "ErrorEvent(7, true, false, " + kWhere + "165)", "StartSplashClosed",
                                       "ErrorEvent(9, true, false, " + kWhere + "95)", "EndSplashClosed"}));
    for (const Journal::Entry& entry : mJournal.Entries()) {
        EXPECT_EQ(entry.thread, WorkerNumber()) << entry.what;
    }
    accessor_test::DropAndAwaitEnd(accessor, mJournal);
}

TEST_F(AccessorCommandTest, WithoutACoreEveryCommandReportsNotImplemented)
{
    Ptr<RecordingApplicationAccessor> accessor(new RecordingApplicationAccessor(mJournal));
    accessor->StartSplashClosed();
    accessor->EndSplashClosed();
    accessor->UpdateNow();
    accessor->UpdateLater();
    accessor->UpdateNot();
    accessor->CloseApplication();
    Drain();
    EXPECT_EQ(mJournal.Texts(), (Texts{"ErrorEvent(2, true, false, " + kNotImplemented + "95)",
                                       "ErrorEvent(2, true, false, " + kNotImplemented + "107)",
                                       "ErrorEvent(2, true, false, " + kNotImplemented + "131)",
                                       "ErrorEvent(2, true, false, " + kNotImplemented + "142)",
                                       "ErrorEvent(2, true, false, " + kNotImplemented + "153)",
                                       "ErrorEvent(2, true, false, " + kNotImplemented + "165)"}));
    accessor_test::DropAndAwaitEnd(accessor, mJournal);
}

TEST_F(AccessorCommandTest, TheAccessorOutlivesItsCallersLastReferenceUntilTheCallHasRun)
{
    Ptr<RecordingApplicationAccessor> accessor(new RecordingApplicationAccessor(mJournal, mCore));
    mCore.Answer("CloseApplication(0)", static_cast<hx::ErrorID>(7));
    HoldWorker();
    accessor->CloseApplication();
    accessor = nullptr;
    EXPECT_EQ(mJournal.Count(), 0u) << "the queued call holds the accessor";
    Release();
    ASSERT_TRUE(hx::test::WaitUntil([this] { return mJournal.Count() == 3; }));
    EXPECT_EQ(mJournal.Texts(),
              (Texts{"CloseApplication(0)", "ErrorEvent(7, true, false, " + kWhere + "165)", "destroyed"}));
}

TEST_F(AccessorCommandTest, ACommandOnTheWorkerRunsAtOnce)
{
    Ptr<RecordingApplicationAccessor> accessor(new RecordingApplicationAccessor(mJournal, mCore));
    std::atomic<size_t> seenRightAfter{0};
    ASSERT_TRUE(hx::threading::ThreadObj::ScheduleOperation(*sl::IExternizable::GetDefaultWorkerThreadInfo(),
                                                            hx::test::Op([&] {
                                                                accessor->EndSplashClosed();
                                                                seenRightAfter = mJournal.Count();
                                                            })));
    Drain();
    EXPECT_EQ(seenRightAfter.load(), 1u);
    accessor_test::DropAndAwaitEnd(accessor, mJournal);
}

}  // namespace
