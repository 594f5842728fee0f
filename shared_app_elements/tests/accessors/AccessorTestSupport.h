#pragma once

// What the accessor tests share: the serialisation library with its default
// worker thread for a test's lifetime, a core and a session component facade
// that answer as told and record their calls, and accessors that record
// their error reports and their end.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "accessors/ApplicationStateAccessor.h"
#include "facade/FlatInterfaceFacade.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "support/TestSinks.h"
#include "ThreadTestSupport.h"
#include "accessors/VurorUrpCoreInterface.h"
#include "support/FakeFacade.h"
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

// Answers each call with the result set for its name (0 by default).
class Answers {
public:
    explicit Answers(Journal& journal) : mJournal(journal) {}
    void Answer(const std::string& operation, hx::ErrorID result)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mResults[operation] = result;
    }

protected:
    // Journals operation, then answers by its name up to the first "(".
    hx::ErrorID Call(const std::string& operation)
    {
        mJournal.Add(operation);
        std::lock_guard<std::mutex> guard(mMutex);
        auto found = mResults.find(operation);
        if (found == mResults.end()) {
            found = mResults.find(operation.substr(0, operation.find('(')));
        }
        return found == mResults.end() ? hx::NoError : found->second;
    }
    static std::string Words(varno::Handle handle)
    {
        return std::to_string(handle.mWord0) + "," + std::to_string(handle.mWord1);
    }
    template <class Map>
    static std::string Table(const Map& options)
    {
        std::string text;
        for (const auto& [name, value] : options) {
            std::ostringstream entry;
            entry << name << "=" << value;
            text += (text.empty() ? "" : ";") + entry.str();
        }
        return text;
    }

    Journal& mJournal;

private:
    std::mutex mMutex;
    std::map<std::string, hx::ErrorID> mResults;
};

// The session component's facade as the accessors use it; the standard
// one answers the session-log operations as the component does, with
// vuror_ServiceTypeNotSupported.
class RecordingFacade : public shared_test::FakeFacade, public Answers {
public:
    explicit RecordingFacade(Journal& journal, bool standard = false) : Answers(journal)
    {
        if (standard) {
            Answer("LogXmlString", hx::vuror_ServiceTypeNotSupported);
            Answer("LogSessionComment", hx::vuror_ServiceTypeNotSupported);
        }
    }

    hx::ErrorID SessionManagement_SetProxyLoginData(const varno::ProxyLoginSettings& record, bool accepted) override
    {
        mRecords.push_back(&record);
        return Call(std::string("SetProxyLoginData(") + (accepted ? "true" : "false") + ")");
    }
    hx::ErrorID SessionLogging_LogXmlString(const std::string& text) override
    {
        return Call("LogXmlString(" + text + ")");
    }
    hx::ErrorID SessionLogging_LogSessionComment(const std::string& first, const std::string& second,
                                                 int value) override
    {
        return Call("LogSessionComment(" + first + "," + second + "," + std::to_string(value) + ")");
    }

    hx::ErrorID Uninit() override { return Call("Uninit"); }
    hx::ErrorID DownloadComponentApplicationUpdate(int, int, int, int, const std::string&,
                                                   const std::string&) override
    {
        return Call("DownloadComponentApplicationUpdate");
    }
    hx::ErrorID InstallComponentApplicationUpdate(const std::string&, const std::string&) override
    {
        return Call("InstallComponentApplicationUpdate");
    }
    hx::ErrorID ApplicationServer_Login(const varno::ApplicationServerLoginData&,
                                        const varno::ConnectionSettings&) override
    {
        return Call("ApplicationServer_Login");
    }
    hx::ErrorID SessionManagement_CreateSession(const varno::SessionSettings&, const varno::UserInformation&,
                                                const varno::ConnectionSettings&) override
    {
        return Call("CreateSession");
    }
    hx::ErrorID SessionManagement_CloseSession() override { return Call("CloseSession"); }
    hx::ErrorID SessionManagement_EnterSession(const varno::SessionSettings&, const varno::UserInformation&,
                                               const varno::ConnectionSettings&) override
    {
        return Call("EnterSession");
    }
    hx::ErrorID SessionManagement_ExitSession() override { return Call("ExitSession"); }
    hx::ErrorID SessionManagement_DisconnectUser(varno::Handle) override { return Call("DisconnectUser"); }
    hx::ErrorID SessionManagement_DetectConnectionSettings(const varno::ConnectionSettings&,
                                                           const varno::SessionSettings&) override
    {
        return Call("DetectConnectionSettings");
    }
    hx::ErrorID SessionManagement_QuerySessionInformation() override { return Call("QuerySessionInformation"); }
    hx::ErrorID SessionManagement_SetSessionPassword(const std::string&, bool) override
    {
        return Call("SetSessionPassword");
    }
    hx::ErrorID SessionManagement_SetEncryptionKey(const std::string&, bool) override
    {
        return Call("SetEncryptionKey");
    }
    hx::ErrorID SessionManagement_GetLastConnectionSettings(varno::ConnectionSettings&) override
    {
        return Call("GetLastConnectionSettings");
    }
    hx::ErrorID SetPropertyAsString(const std::string&, const std::string&) override
    {
        return Call("SetPropertyAsString");
    }
    hx::ErrorID GetPropertyAsString(const std::string&, std::string&) const override
    {
        return hx::vuror_UnknownProperty;
    }
    hx::ErrorID SetPropertyAsInt(const std::string&, int) override { return Call("SetPropertyAsInt"); }
    hx::ErrorID GetPropertyAsInt(const std::string&, int&) const override { return hx::vuror_UnknownProperty; }
    hx::ErrorID SessionLogging_CreateLogAndRecording(const std::string&, std::string&) override
    {
        return Call("CreateLogAndRecording");
    }
    hx::ErrorID SessionLogging_CloseLogAndRecording() override { return Call("CloseLogAndRecording"); }
    hx::ErrorID SessionLogging_StartStopRecording(bool) override { return Call("StartStopRecording"); }
    hx::ErrorID SessionLogging_LogUserAction(varno::UserInformation, const std::string&) override
    {
        return Call("LogUserAction");
    }
    hx::ErrorID SessionLogging_LogFileTransfer(const varno::UserInformation&, const varno::UserInformation&,
                                               const varno::BlockInformation&, hx::ErrorID) override
    {
        return Call("LogFileTransfer");
    }
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetInternalMsgThreadInfo() override { return nullptr; }

    // The records SetProxyLoginData was given, in order; on the worker.
    std::vector<const varno::ProxyLoginSettings*> mRecords;
};

// Answers each operation with the result set for it (0 by default) and
// hands out the facade it is given.
class RecordingCore : public VurorUrpCoreInterface, public Answers {
public:
    explicit RecordingCore(Journal& journal, varno::FlatInterfaceFacade* facade = nullptr)
        : Answers(journal), mFacade(facade)
    {
    }

    hx::ErrorID StartShowMyScreenWoRequest() override { return Call("StartShowMyScreenWoRequest"); }
    hx::ErrorID StartShowMyScreenOnRequest() override { return Call("StartShowMyScreenOnRequest"); }
    hx::ErrorID RefuseShowMyScreenOnRequest() override { return Call("RefuseShowMyScreenOnRequest"); }
    hx::ErrorID StopShowMyScreen() override { return Call("StopShowMyScreen"); }
    hx::ErrorID RequestShowSomeonesScreen(varno::Handle user) override
    {
        return Call("RequestShowSomeonesScreen(" + Words(user) + ")");
    }
    hx::ErrorID AllowRemoteControlMe(varno::Handle user) override
    {
        return Call("AllowRemoteControlMe(" + Words(user) + ")");
    }
    hx::ErrorID StopRemoteControlMe() override { return Call("StopRemoteControlMe"); }
    hx::ErrorID SaveOptions() override { return Call("SaveOptions"); }
    hx::ErrorID LoadOptions() override { return Call("LoadOptions"); }
    hx::ErrorID DefineDefaultOptionsInt(std::map<std::string, int32_t> options) override
    {
        return Call("DefineDefaultOptionsInt(" + Table(options) + ")");
    }
    hx::ErrorID DefineDefaultOptionsString(std::map<std::string, std::string> options) override
    {
        return Call("DefineDefaultOptionsString(" + Table(options) + ")");
    }
    hx::ErrorID SelectSessionCommand(int32_t command) override
    {
        return Call("SelectSessionCommand(" + std::to_string(command) + ")");
    }
    hx::ErrorID StartSessionCommand(std::string sessionId) override
    {
        return Call("StartSessionCommand(" + sessionId + ")");
    }
    hx::ErrorID UseSessionPassword(std::string password) override
    {
        return Call("UseSessionPassword(" + password + ")");
    }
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
    varno::FlatInterfaceFacade* GetFacade() override
    {
        mJournal.Add("GetFacade");
        return mFacade;
    }

private:
    varno::FlatInterfaceFacade* const mFacade;
};

// An accessor of class Base that journals every error report and its own
// destruction.
template <class Base>
class Recording : public Base {
public:
    explicit Recording(Journal& journal) : mJournal(journal) {}
    Recording(Journal& journal, VurorUrpCoreInterface& core) : Base(core), mJournal(journal) {}
    ~Recording() override { mJournal.Add("destroyed"); }

    void ErrorEvent(hx::ErrorID error, bool flag1, bool flag2, const std::string& where) override
    {
        mJournal.Add("ErrorEvent(" + std::to_string(error) + ", " + (flag1 ? "true" : "false") + ", " +
                     (flag2 ? "true" : "false") + ", " + where + ")");
        Base::ErrorEvent(error, flag1, flag2, where);
    }

private:
    Journal& mJournal;
};

using RecordingApplicationAccessor = Recording<ApplicationStateAccessor>;

// Drops the caller's reference and waits until the accessor is gone: a hold
// of a call queued on the worker may have been the last one.
template <class Accessor>
void DropAndAwaitEnd(hx::smart_ptr::Ptr<Accessor>& accessor, const Journal& journal)
{
    accessor = nullptr;
    EXPECT_TRUE(hx::test::WaitUntil([&journal] {
        const std::vector<std::string> texts = journal.Texts();
        return !texts.empty() && texts.back() == "destroyed";
    }));
}

// Two RPC servers of one process: "beta" publishes the originals, "alpha"
// their mirrors, and a recording peer of beta receives what the originals
// send their subscribers; xmllint checks every text it got. A test's
// objects go before the servers do.
class TwoServers : public sl::test::FreshSinkIds {
protected:
    TwoServers()
    {
        mAlpha = std::make_unique<sl::test::TestServer>("alpha/");
        mBeta = std::make_unique<sl::test::TestServer>("beta/");
        (*mAlpha)->Connect(*mBeta->mServer, *mBeta->mServer);
        (*mBeta)->ConnectSink(0, mPeer);
    }
    ~TwoServers() override
    {
        std::vector<std::string> texts;
        sl::test::CallsTo(mPeer, &texts);
        if (!texts.empty()) {
            EXPECT_TRUE(sl::test::XmlLintAccepts(texts)) << "every message is well-formed XML";
        }
        (*mBeta)->DisconnectSink(0, mPeer);
        mAlpha.reset();
        mBeta.reset();
        hx::LayerTimer::ReleaseSingleton();
    }
    // The channel on which alpha's mirrors reach beta's originals.
    int BetaChannel() const { return (*mBeta)->mSinkId; }
    // Publishes original at path on beta, with the recording peer as a
    // subscriber.
    void PublishOriginal(sl::IExternizable& original, const std::string& path)
    {
        original.SetPath(path);
        mBeta->Publish(&original);
        sl::test::AddSubscriber(original, mPeer.mSinkId);
    }
    // Publishes mirror on alpha as the image of beta's object at path.
    void PublishMirror(sl::IExternizable& mirror, const std::string& path)
    {
        mirror.SetPath("beta/" + path);
        mAlpha->Publish(&mirror);
    }
    // The methods the recording peer received, in order.
    std::vector<std::string> PeerMethods() const
    {
        std::vector<std::string> methods;
        for (const sl::test::SentCall& call : sl::test::CallsTo(mPeer)) {
            methods.push_back(call.mMethod);
        }
        return methods;
    }

    sl::test::RecordingSink mPeer;
    std::unique_ptr<sl::test::TestServer> mAlpha;
    std::unique_ptr<sl::test::TestServer> mBeta;
};

}  // namespace accessor_test
