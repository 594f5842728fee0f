#include "transport/ConnectionSettingsManager.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Delegate.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "time/SteppedLayerTimer.h"
#include "ThreadTestSupport.h"
#include "threading/ThreadPool.h"
#include "transport/DetectionTestSupport.h"

namespace connection_settings_manager_test {

using hx::smart_ptr::Ptr;
using sl::CONNECTION_SETTINGS;
using sl::ConnectionSettingsManager;
using sl::DetectInternetSettings;
using sl::NETWORK_SETTINGS;
using sl::XmlMessage;

const std::string kRelayProbe = "DETECT RELAY \r\n\r\n";
// "12345679" names server 1112; "00000000" names server 0, which no list here holds.
const std::string kSession = "12345679";
constexpr int32_t kServer = 1112;
// A loopback address of these tests' own where nothing listens, so that
// every direct probe is refused at once.
const std::string kDeadAddress = "127.0.0.79";
const std::string kEmptyExport =
    "<Msg>\n\t<Val type=\"sl:dict[xs:string,CONNECTION_SETTINGS]\" arraySize=\"0\"></Val>\n</Msg>\n";

// One answer of the result signal.
struct Result {
    std::string key;
    hx::ErrorID error;
    Ptr<CONNECTION_SETTINGS> settings;
};

// Collects the answers of the result signal, from any thread.
class Results : public hx::delegate::comfort::CallBack {
public:
    explicit Results(ConnectionSettingsManager& manager)
    {
        manager.mDetectionResultSignal.connect(this, &Results::OnResult);
    }
    ~Results() { disconnect_all(); }

    void OnResult(std::string key, hx::ErrorID error, Ptr<CONNECTION_SETTINGS> settings)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mResults.push_back({std::move(key), error, std::move(settings)});
        mAnsweredOn = hx::test::KernelThreadId();
        mChanged.notify_all();
    }
    // False when fewer than n answers came within the bound.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> guard(mMutex);
        return mChanged.wait_for(guard, std::chrono::milliseconds(hx::test::kBoundMs),
                                 [&] { return mResults.size() >= n; });
    }
    std::vector<Result> Taken()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mResults;
    }
    // The kernel id of the thread of the last answer.
    pid_t AnsweredOn()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mAnsweredOn;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Result> mResults;
    pid_t mAnsweredOn = 0;
};

// The connection-settings callback of the tests: counts its calls, holds
// each caller until it is opened, and answers true `repeats` times.
class Gate {
public:
    static bool Ask(bool& answer, std::string& first, std::string& second, void* user)
    {
        auto& self = *static_cast<Gate*>(user);
        std::unique_lock<std::mutex> guard(self.mMutex);
        EXPECT_FALSE(answer);
        EXPECT_TRUE(first.empty() && second.empty());
        ++self.mEntered;
        self.mAskedOn = pthread_self();
        self.mChanged.notify_all();
        self.mChanged.wait_for(guard, std::chrono::milliseconds(hx::test::kBoundMs), [&] { return self.mOpen; });
        return self.mRepeats-- > 0;
    }
    void Install(ConnectionSettingsManager& manager)
    {
        manager.mConnectionSettingsUserData = this;
        manager.mConnectionSettingsCallback = &Gate::Ask;
    }
    bool WaitEntered(int n)
    {
        std::unique_lock<std::mutex> guard(mMutex);
        return mChanged.wait_for(guard, std::chrono::milliseconds(hx::test::kBoundMs),
                                 [&] { return mEntered >= n; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    pthread_t AskedOn()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mAskedOn;
    }
    int Entered()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mEntered;
    }

    explicit Gate(bool open = true, int repeats = 0) : mOpen(open), mRepeats(repeats) {}

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen;
    int mRepeats;
    int mEntered = 0;
    pthread_t mAskedOn{};
};

// Server kServer at address and port.
sl::ServerListMap OneServer(const std::string& address, uint16_t port)
{
    sl::ServerListMap list;
    sl::AddServerToList(list, kServer, 0, address, "", port, "", sl::ServerListEntry::DEFAULT_LOCATION, 1, nullptr, 0,
                        "");
    return list;
}

// A request entering the session sessionId, whose server list is list.
Ptr<CONNECTION_SETTINGS> EnterSession(const std::string& sessionId, const sl::ServerListMap& list)
{
    Ptr<CONNECTION_SETTINGS> settings(new CONNECTION_SETTINGS());
    settings->detection_type = CONNECTION_SETTINGS::DETECTION_SESSION_ID;
    settings->session_id_type = 2;
    settings->session_id = sessionId;
    settings->server_list = &list;
    return settings;
}

std::string ExportText(ConnectionSettingsManager& manager)
{
    return sl::test::PacketText(*manager.readSettings()->GetBinaryPackage());
}

Ptr<XmlMessage> MessageOf(const std::string& text)
{
    return Ptr<XmlMessage>(new XmlMessage(*sl::test::PacketFromText(text)));
}

// Imports settings, verified, as the dictionary's entry for key.
hx::ErrorID ImportVerified(ConnectionSettingsManager& manager, const std::string& key, CONNECTION_SETTINGS settings)
{
    settings.network_settings.verified = true;
    Ptr<XmlMessage> message(new XmlMessage());
    {
        sl::Message::WriteArray array(*message, "sl:dict[xs:string,CONNECTION_SETTINGS]");
        sl::Message::WritePair pair(*message);
        message->WriteString(key);
        sl::Message::WriteComplexType complex(*message, "CONNECTION_SETTINGS");
        settings.Serialize(*message);
    }
    return manager.writeSettings(MessageOf(sl::test::PacketText(*message->GetBinaryPackage())));
}

// A record as the dictionary message carries it: channel and detection
// kind, login (no password), session id type, predefined id, version,
// system info, role, application id, reserved, session id, server id as a
// 64-bit value, then the network settings: target, port, gateway, proxy
// login, domain and host (no password), proxy port, proxy information,
// access, authentication type and verified.
std::string RecordText(const std::string& login, const std::string& target, int access,
                       const std::string& gateway = "gw.test", int serverId = 1112)
{
    return "\t\t<Val type=\"CONNECTION_SETTINGS\" isComplex=\"true\">\n"
           "\t\t\t<Val val=\"0\"/>\n"
           "\t\t\t<Val val=\"2\"/>\n"
           "\t\t\t<Val type=\"xs:string\" val=\"" + login + "\"/>\n"
           "\t\t\t<Val val=\"2\"/>\n"
           "\t\t\t<Val type=\"xs:string\" val=\"\"/>\n"
           "\t\t\t<Val type=\"xs:string\" val=\"1.0.0.2438\"/>\n"
           "\t\t\t<Val type=\"xs:string\" val=\"\"/>\n"
           "\t\t\t<Val val=\"2\"/>\n"
           "\t\t\t<Val val=\"1\"/>\n"
           "\t\t\t<Val type=\"xs:string\" val=\"\"/>\n"
           "\t\t\t<Val type=\"xs:string\" val=\"12345679\"/>\n"
           "\t\t\t<Val type=\"xs:long\" val=\"" + std::to_string(serverId) + "\"/>\n"
           "\t\t\t<Val type=\"NETWORK_SETTINGS\" isComplex=\"true\">\n"
           "\t\t\t\t<Val type=\"xs:string\" val=\"" + target + "\"/>\n"
           "\t\t\t\t<Val val=\"1911\"/>\n"
           "\t\t\t\t<Val type=\"xs:string\" val=\"" + gateway + "\"/>\n"
           "\t\t\t\t<Val type=\"xs:string\" val=\"proxy user\"/>\n"
           "\t\t\t\t<Val type=\"xs:string\" val=\"\"/>\n"
           "\t\t\t\t<Val type=\"xs:string\" val=\"10.0.0.8\"/>\n"
           "\t\t\t\t<Val val=\"3128\"/>\n"
           "\t\t\t\t<Val type=\"xs:string\" val=\"\"/>\n"
           "\t\t\t\t<Val val=\"" + std::to_string(access) + "\"/>\n"
           "\t\t\t\t<Val val=\"1\"/>\n"
           "\t\t\t\t<Val type=\"xs:boolean\" val=\"true\"/>\n"
           "\t\t\t</Val>\n"
           "\t\t</Val>\n";
}

std::string KeyText(const std::string& key)
{
    return "\t\t<Val type=\"xs:string\" val=\"" + key + "\"/>\n";
}

// An array of one element has no size of its own in the message.
std::string DictionaryText(int count, const std::string& entries)
{
    const std::string size = count == 1 ? "" : " arraySize=\"" + std::to_string(count) + "\"";
    return "<Msg>\n\t<Val type=\"sl:dict[xs:string,CONNECTION_SETTINGS]\"" + size + " isComplex=\"true\">\n" +
           entries + "\t</Val>\n</Msg>\n";
}

// A layer timer stepped by the test, and a manager made on it.
class ConnectionSettingsManagerTest : public ::testing::Test {
protected:
    ConnectionSettingsManagerTest() : mManager(new ConnectionSettingsManager())
    {
        EXPECT_EQ(hx::LayerTimer::GetSingletonPtr(), &mTimer.mTimer) << "a layer timer of another test is left";
    }
    ~ConnectionSettingsManagerTest() override
    {
        mManager.reset();
        EXPECT_EQ(ConnectionSettingsManager::GetSingletonPtr(), nullptr);
    }

    // Ends every request: the manager's destruction joins their threads.
    void JoinRequests() { mManager.reset(); }

    hx::test::SteppedLayerTimer mTimer;
    std::unique_ptr<ConnectionSettingsManager> mManager;
};

TEST(ConnectionSettingsManagerKeyTest, KeyFollowsTheDetectionType)
{
    struct Case {
        CONNECTION_SETTINGS::DETECTION_TYPE type;
        std::string sessionId;
        std::string address;
        int32_t port;
        std::string key;
    };
    const Case cases[] = {
        {CONNECTION_SETTINGS::DETECTION_SESSION_ID, "12345678", "host", 80, "sessionid:12345678"},
        {CONNECTION_SETTINGS::DETECTION_SESSION_ID, "", "", 0, "sessionid:"},
        {CONNECTION_SETTINGS::DETECTION_NATIVE, "1", "relay.test", 1911, "native:relay.test:1911"},
        {CONNECTION_SETTINGS::DETECTION_WEB, "1", "relay.test", 1911, "web:relay.test:1911"},
        {CONNECTION_SETTINGS::DETECTION_NATIVE, "", "a:b", -5, "native:a:b:-5"},
        {CONNECTION_SETTINGS::DETECTION_NOT_SET, "12345678", "host", 80, "unknown"},
        {CONNECTION_SETTINGS::DETECTION_CREATE_SESSION, "12345678", "host", 80, "unknown"},
        {static_cast<CONNECTION_SETTINGS::DETECTION_TYPE>(7), "12345678", "host", 80, "unknown"},
    };
    for (const Case& c : cases) {
        Ptr<CONNECTION_SETTINGS> settings(new CONNECTION_SETTINGS());
        settings->detection_type = c.type;
        settings->session_id = c.sessionId;
        settings->network_settings.target_address = c.address;
        settings->network_settings.target_port = c.port;
        EXPECT_EQ(ConnectionSettingsManager::buildTargetString(settings), c.key);
    }
}

TEST_F(ConnectionSettingsManagerTest, DetectionOnLoopbackIsAnnouncedOnceAndStored)
{
    sl::test::ProbeServer relay("OK", kRelayProbe.size());
    const sl::ServerListMap list = OneServer("127.0.0.1", relay.Port());
    Results results(*mManager);
    ConnectionSettingsManager::RoutingPreferences routing{{DetectInternetSettings::ROUTING_MODE, "NOPROXY"}};
    mManager->setRoutingPreferences(routing);
    Ptr<CONNECTION_SETTINGS> request = EnterSession(kSession, list);
    request->passwd = "session-s3cret";
    request->network_settings.proxy_passwd = "proxy-s3cret";

    const std::string expectedKey = ConnectionSettingsManager::buildTargetString(request);
    EXPECT_EQ(mManager->requestConnectionSettings(request, false), "sessionid:12345679");
    request->session_id = "changed after the call";
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(relay.Request(), kRelayProbe);

    const Result first = results.Taken()[0];
    EXPECT_EQ(first.key, expectedKey);
    EXPECT_EQ(first.error, hx::NoError);
    ASSERT_TRUE(first.settings);
    EXPECT_NE(first.settings.get(), request.get());
    EXPECT_EQ(first.settings->session_id, kSession);
    EXPECT_TRUE(first.settings->network_settings.verified);
    EXPECT_EQ(first.settings->network_settings.access, NETWORK_SETTINGS::DIRECT_CONNECTION);
    EXPECT_EQ(first.settings->network_settings.target_port, relay.Port());

    // The export holds the proven way, without either password.
    const std::string text = ExportText(*mManager);
    EXPECT_NE(text.find("sessionid:12345679"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);

    JoinRequests();
    EXPECT_EQ(results.Taken().size(), 1u) << "one request, one answer";
}

TEST_F(ConnectionSettingsManagerTest, StoredSettingsAnswerWithoutDetection)
{
    // Server kServer does not listen: a detection would fail.
    const sl::ServerListMap list = OneServer(kDeadAddress, sl::TcpIpDirectLayer_w_Select::GetFreePort());
    Ptr<CONNECTION_SETTINGS> stored = EnterSession(kSession, list);
    stored->login = "stored login";
    stored->network_settings.target_address = "10.1.2.3";
    stored->network_settings.access = NETWORK_SETTINGS::DIRECT_PORT_443;
    ASSERT_EQ(ImportVerified(*mManager, "sessionid:12345679", *stored), hx::NoError);
    Gate gate;
    gate.Install(*mManager);
    Results results(*mManager);

    Ptr<CONNECTION_SETTINGS> request = EnterSession(kSession, list);
    request->login = "the request's own";
    mManager->requestConnectionSettings(request, false);
    mManager->requestConnectionSettings(request, false);
    ASSERT_TRUE(results.WaitFor(2));
    const std::vector<Result> answers = results.Taken();
    for (const Result& answer : answers) {
        EXPECT_EQ(answer.key, "sessionid:12345679");
        EXPECT_EQ(answer.error, hx::NoError);
        EXPECT_EQ(answer.settings->login, "stored login");
        EXPECT_EQ(answer.settings->network_settings.target_address, "10.1.2.3");
        EXPECT_EQ(answer.settings->network_settings.access, NETWORK_SETTINGS::DIRECT_PORT_443);
    }
    EXPECT_NE(answers[0].settings.get(), answers[1].settings.get()) << "each answer is a copy of its own";

    // With force the detection runs (and fails here); the entry stays.
    mManager->requestConnectionSettings(request, true);
    ASSERT_TRUE(results.WaitFor(3));
    EXPECT_EQ(results.Taken()[2].error, hx::sl_UnknownNetworkProperties);
    EXPECT_EQ(gate.Entered(), 1);
    EXPECT_NE(ExportText(*mManager).find("10.1.2.3"), std::string::npos);
}

// A receiver that asks the manager again from within its first answer.
class Reentrant : public hx::delegate::comfort::CallBack {
public:
    Reentrant(ConnectionSettingsManager& manager, Ptr<CONNECTION_SETTINGS> request)
        : mManager(manager), mRequest(std::move(request)), mResults(manager)
    {
        manager.mDetectionResultSignal.connect(this, &Reentrant::OnResult);
    }
    ~Reentrant() { disconnect_all(); }
    void OnResult(std::string, hx::ErrorID, Ptr<CONNECTION_SETTINGS>)
    {
        if (mAskedAgain.exchange(true)) {
            return;
        }
        mExported = ExportText(mManager);
        mManager.requestConnectionSettings(mRequest, false);
    }

    ConnectionSettingsManager& mManager;
    Ptr<CONNECTION_SETTINGS> mRequest;
    Results mResults;
    std::atomic<bool> mAskedAgain{false};
    std::string mExported;
};

TEST_F(ConnectionSettingsManagerTest, ReceiverOfAStoredAnswerMayCallTheManager)
{
    const sl::ServerListMap list;
    const std::string imported = DictionaryText(1, KeyText("sessionid:12345679") + RecordText("a", "10.1.2.3", 1));
    ASSERT_EQ(mManager->writeSettings(MessageOf(imported)), hx::NoError);
    Reentrant receiver(*mManager, EnterSession(kSession, list));
    mManager->requestConnectionSettings(EnterSession(kSession, list), false);
    ASSERT_TRUE(receiver.mResults.WaitFor(2));
    JoinRequests();
    EXPECT_EQ(receiver.mExported, imported);
    for (const Result& answer : receiver.mResults.Taken()) {
        EXPECT_EQ(answer.error, hx::NoError);
        EXPECT_EQ(answer.settings->network_settings.target_address, "10.1.2.3");
    }
}

TEST_F(ConnectionSettingsManagerTest, FailedDetectionStoresNothingAndDetectsAgain)
{
    const sl::ServerListMap list;  // no server 0
    Results results(*mManager);
    const std::string empty = ExportText(*mManager);
    mManager->requestConnectionSettings(EnterSession("00000000", list), false);
    ASSERT_TRUE(results.WaitFor(1));
    mManager->requestConnectionSettings(EnterSession("00000000", list), false);
    ASSERT_TRUE(results.WaitFor(2));
    for (const Result& answer : results.Taken()) {
        EXPECT_EQ(answer.key, "sessionid:00000000");
        EXPECT_EQ(answer.error, hx::sl_ServerNotFound);
        EXPECT_FALSE(answer.settings->network_settings.verified);
    }
    EXPECT_EQ(ExportText(*mManager), empty);
}

TEST_F(ConnectionSettingsManagerTest, RequestsForARunningDetectionMergeIntoIt)
{
    const sl::ServerListMap list = OneServer(kDeadAddress, sl::TcpIpDirectLayer_w_Select::GetFreePort());
    Gate gate(false);
    gate.Install(*mManager);
    Results results(*mManager);
    mManager->requestConnectionSettings(EnterSession(kSession, list), false);
    ASSERT_TRUE(gate.WaitEntered(1));
    mManager->requestConnectionSettings(EnterSession(kSession, list), false);
    mManager->requestConnectionSettings(EnterSession(kSession, list), false);
    // The merged requests' threads end without answering.
    ASSERT_TRUE(hx::test::WaitUntil([&] { return mManager->RunningRequests() == 1; }));
    gate.Open();
    ASSERT_TRUE(results.WaitFor(1));
    JoinRequests();
    ASSERT_EQ(results.Taken().size(), 1u);
    EXPECT_EQ(results.Taken()[0].error, hx::sl_UnknownNetworkProperties);
    EXPECT_EQ(gate.Entered(), 1) << "one detection";
}

TEST_F(ConnectionSettingsManagerTest, SettingsCallbackRepeatsTheDetection)
{
    const sl::ServerListMap list = OneServer(kDeadAddress, sl::TcpIpDirectLayer_w_Select::GetFreePort());
    Gate gate(true, 2);
    gate.Install(*mManager);
    Results results(*mManager);
    mManager->requestConnectionSettings(EnterSession(kSession, list), false);
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(gate.Entered(), 3) << "two repetitions, then the callback gave up";
    EXPECT_EQ(results.Taken()[0].error, hx::sl_UnknownNetworkProperties);
}

TEST_F(ConnectionSettingsManagerTest, ConcurrentRequestsEachGetTheirAnswer)
{
    const sl::ServerListMap list;
    Results results(*mManager);
    constexpr int kCallers = 4;
    constexpr int kPerCaller = 6;
    std::vector<std::function<void()>> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
        callers.push_back([&, caller] {
            for (int i = 0; i < kPerCaller; ++i) {
                // Keys of their own, so none merges.
                const std::string session = "00000" + std::to_string(100 + caller * kPerCaller + i);
                EXPECT_EQ(mManager->requestConnectionSettings(EnterSession(session, list), false),
                          "sessionid:" + session);
            }
        });
    }
    ASSERT_TRUE(hx::test::RunBounded(callers));
    ASSERT_TRUE(results.WaitFor(kCallers * kPerCaller));
    JoinRequests();
    std::vector<std::string> keys;
    for (const Result& answer : results.Taken()) {
        EXPECT_EQ(answer.error, hx::sl_ServerNotFound);
        EXPECT_EQ(answer.settings->session_id, answer.key.substr(10));
        keys.push_back(answer.key);
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end()) << "each key answered once";
    EXPECT_EQ(keys.size(), static_cast<size_t>(kCallers * kPerCaller));
}

TEST_F(ConnectionSettingsManagerTest, DestructionWaitsForARequestInFlight)
{
    const sl::ServerListMap list = OneServer(kDeadAddress, sl::TcpIpDirectLayer_w_Select::GetFreePort());
    Gate gate(false, 5);
    gate.Install(*mManager);
    Results results(*mManager);
    mManager->requestConnectionSettings(EnterSession(kSession, list), false);
    ASSERT_TRUE(gate.WaitEntered(1));
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.Open();
    });
    JoinRequests();  // returns once the request thread has been joined
    opener.join();
    EXPECT_EQ(mManager, nullptr);
    // Whether the answer came before the receivers were cut loose depends on
    // timing; it never came twice, and a manager that is going asks the
    // callback no more, whatever it answers.
    EXPECT_LE(results.Taken().size(), 1u);
    EXPECT_EQ(gate.Entered(), 1);
}

// Notes the threads of the library that ended their body while it lives.
class EndedThreads {
public:
    EndedThreads() { hx::threading::GetThreadEvent().connect(&Note); }
    ~EndedThreads()
    {
        hx::threading::GetThreadEvent().disconnect(&Note);
        std::lock_guard<std::mutex> guard(Lock());
        Ended().clear();
    }
    bool WaitFor(pthread_t thread)
    {
        return hx::test::WaitUntil([&] {
            std::lock_guard<std::mutex> guard(Lock());
            return std::find(Ended().begin(), Ended().end(), thread) != Ended().end();
        });
    }

private:
    static void Note(pthread_t thread, hx::threading::ThreadObj::STATE_T state)
    {
        if (state == hx::threading::ThreadObj::THREAD_ENDED) {
            std::lock_guard<std::mutex> guard(Lock());
            Ended().push_back(thread);
        }
    }
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<pthread_t>& Ended()
    {
        static std::vector<pthread_t> ended;
        return ended;
    }
};

TEST_F(ConnectionSettingsManagerTest, RequestOutlastingTheBoundEndsOnItsOwn)
{
    mManager.reset(new ConnectionSettingsManager(50));
    const sl::ServerListMap list = OneServer(kDeadAddress, sl::TcpIpDirectLayer_w_Select::GetFreePort());
    EndedThreads ended;
    Gate gate(false);
    gate.Install(*mManager);
    Results results(*mManager);
    mManager->requestConnectionSettings(EnterSession(kSession, list), false);
    ASSERT_TRUE(gate.WaitEntered(1));
    {
        hx::test::LogCapture log;
        mManager.reset();
        ASSERT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("1 connection settings requests still running"), std::string::npos);
    }
    gate.Open();
    // The request ends on its own and reaches no one.
    ASSERT_TRUE(ended.WaitFor(gate.AskedOn()));
    EXPECT_TRUE(results.Taken().empty());
    EXPECT_EQ(gate.Entered(), 1);
}

// The proxy login callback of the tests: supplies its credentials and
// records what it was asked and on which thread.
struct Logon {
    static bool Ask(const std::string& label, std::string& login, std::string& password, std::string&, bool,
                    void* user)
    {
        auto& self = *static_cast<Logon*>(user);
        std::lock_guard<std::mutex> guard(self.mutex);
        self.labels.push_back(label);
        self.thread = std::this_thread::get_id();
        login = "user";
        password = "pr0xy-s3cret";
        return true;
    }
    std::mutex mutex;
    std::vector<std::string> labels;
    std::thread::id thread;
};

TEST_F(ConnectionSettingsManagerTest, ProxyLoginOnTheRequestThreadKeepsCredentialsOutOfTheLog)
{
    const std::string accepted = "Basic dXNlcjpwcjB4eS1zM2NyZXQ=";  // user:pr0xy-s3cret
    sl::test::ProxyStandIn proxy([&](const sl::test::Seen& seen) -> std::string {
        if (seen.authorization != accepted) {
            return "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                   "Content-Length: 0\r\n\r\n";
        }
        return seen.method == "GET" ? "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"
                                    : "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    });
    const sl::ServerListMap list = OneServer(kDeadAddress, 1911);
    ConnectionSettingsManager::RoutingPreferences routing{
        {DetectInternetSettings::ROUTING_MODE, "PROXY"},
        {DetectInternetSettings::ROUTING_PROXY_HOST, "127.0.0.1"},
        {DetectInternetSettings::ROUTING_PROXY_PORT, std::to_string(proxy.Port())}};
    mManager->setRoutingPreferences(routing);
    Logon logon;
    mManager->mProxyLogonUserData = &logon;
    mManager->mProxyLogonCallback = &Logon::Ask;
    Results results(*mManager);

    hx::test::LogCapture log;
    mManager->requestConnectionSettings(EnterSession(kSession, list), false);
    ASSERT_TRUE(results.WaitFor(1));
    const Result answer = results.Taken()[0];
    EXPECT_EQ(answer.error, hx::NoError);
    EXPECT_EQ(answer.settings->network_settings.access, NETWORK_SETTINGS::PROXY_HTTP_GET);
    EXPECT_EQ(answer.settings->network_settings.proxy_login, "user");
    {
        std::lock_guard<std::mutex> guard(logon.mutex);
        EXPECT_EQ(logon.labels, std::vector<std::string>{" HTTP Proxy 127.0.0.1"});
        EXPECT_NE(logon.thread, std::this_thread::get_id());
    }
    JoinRequests();
    EXPECT_GT(log.count(), 0);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("pr0xy-s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("dXNlcjpwcjB4eS1zM2NyZXQ"), std::string::npos) << line;
    }
}

TEST_F(ConnectionSettingsManagerTest, ProxyLogonFunctionForwardsToTheCallback)
{
    std::string login = "l";
    std::string password = "p";
    std::string domain = "d";
    EXPECT_FALSE(ConnectionSettingsManager::OnProxyLogonFunc("proxy", login, password, domain, true, mManager.get()))
        << "without a callback the user declined";

    struct Seen {
        static bool Ask(const std::string& label, std::string& l, std::string& p, std::string& d, bool needDomain,
                        void* user)
        {
            *static_cast<std::string*>(user) = label + "|" + l + "|" + p + "|" + d + "|" + (needDomain ? "1" : "0");
            l = "L";
            return false;
        }
    };
    std::string seen;
    mManager->mProxyLogonUserData = &seen;
    mManager->mProxyLogonCallback = &Seen::Ask;
    EXPECT_FALSE(ConnectionSettingsManager::OnProxyLogonFunc("proxy", login, password, domain, true, mManager.get()));
    EXPECT_EQ(seen, "proxy|l|p|d|1");
    EXPECT_EQ(login, "L");
}

// A state recorder of the internet-state signal.
class States : public hx::delegate::comfort::CallBack {
public:
    ~States() { disconnect_all(); }
    void OnState(bool state)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mStates.push_back(state);
    }
    std::vector<bool> Taken()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mStates;
    }

private:
    std::mutex mMutex;
    std::vector<bool> mStates;
};

TEST_F(ConnectionSettingsManagerTest, InternetStateIsReportedOnChangeAndOnRequest)
{
    States states;
    mManager->mInternetStateSignal.connect(&states, &States::OnState);
    // One check every 10 s, the first within them.
    mTimer.Step(625);
    EXPECT_EQ(states.Taken(), std::vector<bool>{true});
    mTimer.Step(625);
    EXPECT_EQ(states.Taken(), std::vector<bool>{true}) << "an unchanged state is not reported";

    mManager->requestInternetConnectionState();
    ASSERT_TRUE(hx::test::WaitUntil([&] { return states.Taken().size() == 2; }));
    ASSERT_TRUE(hx::test::WaitUntil([&] { return mManager->RunningRequests() == 0; }));
    mTimer.Step(625);
    EXPECT_EQ(states.Taken(), (std::vector<bool>{true, true}));
}

// Its jobs are not lost to a thread pool that is already ending: each gives
// back its tick, so the manager's end does not wait its whole bound.
TEST_F(ConnectionSettingsManagerTest, JobsHandedToAnEndingThreadPoolStillRun)
{
    const sl::ServerListMap list = OneServer(kDeadAddress, sl::TcpIpDirectLayer_w_Select::GetFreePort());
    ASSERT_EQ(ImportVerified(*mManager, "sessionid:12345679", *EnterSession(kSession, list)), hx::NoError);
    Results results(*mManager);
    States states;
    mManager->mInternetStateSignal.connect(&states, &States::OnState);
    struct Case {
        const char* name;
        std::function<void()> handOver;
        std::function<bool()> ran;
    };
    const Case cases[] = {
        {"a state check", [&] { mManager->requestInternetConnectionState(); },
         [&] { return states.Taken().size() == 1; }},
        {"a request's end",
         [&] {
             mManager->requestConnectionSettings(EnterSession(kSession, list), false);
             // Back in its wait after the answer, the request's thread has
             // handed its end over.
             EXPECT_TRUE(results.WaitFor(1) && hx::test::WaitUntilSleeping(results.AnsweredOn()));
         },
         [] { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(hx::test::EndThreadPoolWhile([] { hx::threading::ThreadPool::ReleaseSingleton(); }, c.handOver));
        EXPECT_EQ(mManager->RunningRequests(), 0);
        EXPECT_TRUE(c.ran());
    }
}

TEST_F(ConnectionSettingsManagerTest, ExportOfAnEmptyDictionaryIsAnEmptyArray)
{
    const std::string text = ExportText(*mManager);
    EXPECT_EQ(text, kEmptyExport);
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
}

TEST_F(ConnectionSettingsManagerTest, ExportIsTheDictionaryMessageWithoutPasswords)
{
    // A stored record that holds both passwords, as a detection stores it.
    sl::test::ProbeServer relay("OK", kRelayProbe.size());
    const sl::ServerListMap list = OneServer("127.0.0.1", relay.Port());
    Ptr<CONNECTION_SETTINGS> request = EnterSession(kSession, list);
    request->login = "a<b";
    request->passwd = "session-s3cret";
    request->local_version = "1.0.0.2438";
    request->role = 2;
    request->network_settings.proxy_login = "proxy user";
    request->network_settings.proxy_passwd = "proxy-s3cret";
    request->network_settings.proxy_addr = "10.0.0.8";
    request->network_settings.proxy_port = 3128;
    request->network_settings.auth_type = 1;
    request->network_settings.tunnel_gw_address = "gw.test";
    Results results(*mManager);
    mManager->requestConnectionSettings(request, false);
    ASSERT_TRUE(results.WaitFor(1));
    ASSERT_EQ(results.Taken()[0].error, hx::NoError);
    ASSERT_EQ(results.Taken()[0].settings->passwd, "session-s3cret") << "the answer keeps what the stack needs";

    std::string text = ExportText(*mManager);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // The probe's port is the test's; the golden text has the server's usual one.
    const std::string port = "<Val val=\"" + std::to_string(relay.Port()) + "\"/>";
    ASSERT_NE(text.find(port), std::string::npos);
    text.replace(text.find(port), port.size(), "<Val val=\"1911\"/>");
    // The record names the server the session id chose, 1112, whose key the
    // handshake checks.
    EXPECT_EQ(text,
              DictionaryText(1, KeyText("sessionid:12345679") + RecordText("a&lt;b", "127.0.0.1", 0, "127.0.0.1", 1112)));
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
}

TEST_F(ConnectionSettingsManagerTest, ImportAndExportRoundTrip)
{
    // Keys out of order in the message; the dictionary orders them.
    const std::string imported =
        DictionaryText(2, KeyText("web:relay.test:443") + RecordText("b", "relay.test", 5) +
                              KeyText("native:10.1.2.3:1911") + RecordText("a", "10.1.2.3", 2));
    ASSERT_EQ(mManager->writeSettings(MessageOf(imported)), hx::NoError);
    const std::string exported = ExportText(*mManager);
    EXPECT_EQ(exported, DictionaryText(2, KeyText("native:10.1.2.3:1911") + RecordText("a", "10.1.2.3", 2) +
                                              KeyText("web:relay.test:443") + RecordText("b", "relay.test", 5)));
    EXPECT_TRUE(sl::test::XmlLintAccepts(exported));

    ConnectionSettingsManager other;
    ASSERT_EQ(other.writeSettings(MessageOf(kEmptyExport)), hx::NoError) << "an empty dictionary imports";
    ASSERT_EQ(other.writeSettings(MessageOf(exported)), hx::NoError);
    EXPECT_EQ(ExportText(other), exported);

    // An entry that is there stays; new keys are added.
    const std::string later = DictionaryText(2, KeyText("native:10.1.2.3:1911") + RecordText("z", "10.9.9.9", 0) +
                                                    KeyText("sessionid:1") + RecordText("c", "10.0.0.1", 1));
    ASSERT_EQ(mManager->writeSettings(MessageOf(later)), hx::NoError);
    EXPECT_EQ(ExportText(*mManager), DictionaryText(3, KeyText("native:10.1.2.3:1911") +
                                                           RecordText("a", "10.1.2.3", 2) + KeyText("sessionid:1") +
                                                           RecordText("c", "10.0.0.1", 1) +
                                                           KeyText("web:relay.test:443") +
                                                           RecordText("b", "relay.test", 5)));
    mManager->clearSettings();
    EXPECT_EQ(ExportText(*mManager), kEmptyExport);
}

TEST_F(ConnectionSettingsManagerTest, FaultyImportChangesNothing)
{
    const std::string entry = KeyText("native:10.1.2.3:1911") + RecordText("a", "10.1.2.3", 2);
    std::string tooMany;
    for (size_t i = 0; i <= ConnectionSettingsManager::kMaxImportedEntries; ++i) {
        tooMany += KeyText("k" + std::to_string(i)) + "\t\t<Val type=\"CONNECTION_SETTINGS\" isComplex=\"true\"/>\n";
    }
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"no text", ""},
        {"no array", "<Msg>\n</Msg>\n"},
        {"more entries declared than present", DictionaryText(3, entry)},
        {"an empty key", DictionaryText(2, entry + KeyText("") + RecordText("b", "10.1.2.4", 2))},
        {"a key too long", DictionaryText(2, entry + KeyText(std::string(ConnectionSettingsManager::kMaxKeyLength + 1,
                                                                         'k')) +
                                                 RecordText("b", "10.1.2.4", 2))},
        {"too many entries",
         DictionaryText(static_cast<int>(ConnectionSettingsManager::kMaxImportedEntries + 1), tooMany)},
        {"not well-formed", DictionaryText(2, entry + KeyText("b") + "<Val>")},
    };
    ASSERT_EQ(mManager->writeSettings(MessageOf(DictionaryText(1, entry))), hx::NoError);
    const std::string before = ExportText(*mManager);
    for (const Case& c : cases) {
        hx::test::LogCapture log;
        EXPECT_EQ(mManager->writeSettings(MessageOf(c.text)), hx::sl_DataContentError) << c.what;
        EXPECT_EQ(log.count(), 1) << c.what;
        EXPECT_EQ(ExportText(*mManager), before) << c.what;
    }
    hx::test::LogCapture log;
    EXPECT_EQ(mManager->writeSettings(nullptr), hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
}

}  // namespace connection_settings_manager_test
