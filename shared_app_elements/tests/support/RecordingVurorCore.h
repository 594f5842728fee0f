#pragma once

// A core interface whose pure operations record their calls, with the
// calling thread's number, and whose queries answer as the test sets them.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frame/VurorCoreInterface.h"
#include "threading/ThreadInfo.h"

namespace shared_test {

// Threads: any; mLock guards the journal and the records.
class RecordingVurorCore : public VurorCoreInterface {
public:
    struct Entry {
        std::string operation;
        uint32_t thread;
    };

    explicit RecordingVurorCore(varno::FlatInterfaceFacade& facade, varno::ApplicationId id = 7,
                                quorvel::ApplicationRole role = 3000)
        : VurorCoreInterface(facade, id, role)
    {
    }

    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEntries;
    }
    std::vector<std::string> Operations() const
    {
        std::vector<std::string> operations;
        for (const Entry& entry : Entries()) {
            operations.push_back(entry.operation);
        }
        return operations;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEntries.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEntries.clear();
    }
    // The proxy records and user lists the questions were given.
    std::vector<varno::ProxyLoginSettings> ProxyRecords() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mProxyRecords;
    }

    void Run() override { Add("Run"); }
    void RearrangeControls() override { Add("RearrangeControls"); }
    void StartClosingApp(bool update) override { Add(std::string("StartClosingApp(") + Flag(update) + ")"); }
    void ClearSecuritySettings() override { Add("ClearSecuritySettings"); }
    bool HandleError(hx::ErrorID error, hx::ErrorID hxError, hx::MessageID context, int detail) const override
    {
        Add("HandleError(" + std::to_string(error) + "," + std::to_string(hxError) + "," + std::to_string(context) +
            "," + std::to_string(detail) + ")");
        return true;
    }
    bool CanClose() override { return Answer("CanClose"); }
    bool HasZeroFootprint() override { return Answer("HasZeroFootprint"); }
    bool IsUpToDate() override { return Answer("IsUpToDate"); }
    bool IsFirstStart() override { return Answer("IsFirstStart"); }
    bool IsClosing() override { return Answer("IsClosing"); }
    void DoDisplayStartSplash() override { Add("DoDisplayStartSplash"); }
    void DoDisplayEndSplash() override { Add("DoDisplayEndSplash"); }
    void DoSessionStartGuiAction() override { Add("DoSessionStartGuiAction"); }
    void DoSessionEndGuiAction() override { Add("DoSessionEndGuiAction"); }
    VurorAccessInterface* GetVurorAccessInterface() override
    {
        Add("GetVurorAccessInterface");
        return mAccess;
    }
    void DoUpdateGui() override { Add("DoUpdateGui"); }
    void DoDisplayShowScreenQuestion() override { Add("DoDisplayShowScreenQuestion"); }
    void DoAskProxyLoginData(varno::ProxyLoginSettings settings) override
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mProxyRecords.push_back(settings);
        }
        Add("DoAskProxyLoginData");
    }
    void DoAskSessionPassword(bool remoteSession) override
    {
        Add(std::string("DoAskSessionPassword(") + Flag(remoteSession) + ")");
    }
    void DoFirstStartDialog() override { Add("DoFirstStartDialog"); }
    void DoDisplayUpdateQuestion() override { Add("DoDisplayUpdateQuestion"); }
    void DoDisplayUserAnnouncement(varno::Handle user) override
    {
        Add("DoDisplayUserAnnouncement(" + std::to_string(user.mWord0) + ":" + std::to_string(user.mWord1) + ")");
    }

    // What the boolean queries answer (false by default) and the state root.
    std::atomic<bool> mAnswers{false};
    VurorAccessInterface* mAccess = nullptr;

protected:
    void Add(const std::string& operation) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEntries.push_back({operation, hx::threading::GetCurrentThreadNumber()});
    }
    bool Answer(const std::string& operation)
    {
        Add(operation);
        return mAnswers;
    }
    static const char* Flag(bool value) { return value ? "true" : "false"; }

    mutable std::mutex mLock;
    mutable std::vector<Entry> mEntries;
    std::vector<varno::ProxyLoginSettings> mProxyRecords;
};

}  // namespace shared_test
