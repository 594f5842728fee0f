#include "transport/ConnectionSettingsManager.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "ErrorCause.h"
#include "FullLog.h"
#include "log/LogManipulators.h"
#include "threading/ThreadPool.h"
#include "threading/Wait.h"
#include "time/LayerTimer.h"
#include "transport/OsSpecificDetectInternetSettings.h"

namespace sl {

// What outlives the manager while a request thread or a pool job still
// holds it. lock guards stored, pending and routing; stateLock guards the
// two internet-state flags and orders the state emissions.
struct ConnectionSettingsManager::Shared : public hx::smart_ptr::Obj {
    Shared() : running(new hx::threading::CountableEvent()) {}

    // Under lock: answers key from the dictionary when it holds verified
    // settings for it, and hands the thread to the pool.
    bool AnswerFromStore(const std::string& key, const ThreadRef& thread);
    // Under lock: false when a detection for key runs already; else key is
    // pending from now on.
    bool EnterPending(const std::string& key);
    // The detection, repeated while the connection-settings callback asks.
    hx::ErrorID Detect(CONNECTION_SETTINGS& settings);
    bool AskForAnotherDetection();
    // Under lock: stores a success unless key has an entry; key is no
    // longer pending.
    void BookKeep(const std::string& key, hx::ErrorID result, CONNECTION_SETTINGS& settings);
    void CheckState();
    // Hands the request thread to a pool helper that ends and joins it.
    void FinishLater(const ThreadRef& thread);
    bool ProxyLogon(const std::string& proxyName, std::string& login, std::string& password, std::string& domain,
                    bool needDomain);

    // What a pool job owns; a pool that ends before running the job still
    // runs it, on the ending thread, so that its tick of running is given
    // back. thread is the request thread to join, if any.
    struct Job {
        hx::smart_ptr::Ptr<Shared> shared;
        ThreadRef thread;
    };
    static void FinishRequestThread(Job* job);
    static void CheckStateJob(Job* job);
    static bool ProxyLogonForRequest(const std::string& proxyName, std::string& login, std::string& password,
                                     std::string& domain, bool needDomain, void* shared);

    hx::threading::Lockable lock;
    StoredSettings stored;
    RoutingPreferences routing;
    std::vector<std::string> pending;
    // Set once, under lock, when the manager is destroyed.
    std::atomic<bool> closing{false};
    // One tick per request thread not yet joined and per state check on the pool.
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> running;

    hx::threading::Lockable stateLock;
    bool lastInternetState = false;
    bool forceStateReport = false;

    InternetStateSignal internetStateSignal;
    ResultSignal resultSignal;
    std::atomic<ProxyLogonCallback> proxyLogonCallback{nullptr};
    std::atomic<void*> proxyLogonUserData{nullptr};
    std::atomic<ConnectionSettingsCallback> connectionSettingsCallback{nullptr};
    std::atomic<void*> connectionSettingsUserData{nullptr};
};

bool ConnectionSettingsManager::Shared::AnswerFromStore(const std::string& key, const ThreadRef& thread)
{
    hx::smart_ptr::Ptr<CONNECTION_SETTINGS> answer;
    {
        Guard guard(lock);
        const auto entry = stored.find(key);
        if (entry == stored.end() || !entry->second->network_settings.verified) {
            return false;
        }
        answer = hx::smart_ptr::Ptr<CONNECTION_SETTINGS>(new CONNECTION_SETTINGS(*entry->second));
    }
    // Emitted without the lock: a network layer's receiver takes its stack's
    // locks, which that stack holds while it requests.
    resultSignal(key, hx::NoError, answer);
    FinishLater(thread);
    return true;
}

bool ConnectionSettingsManager::Shared::EnterPending(const std::string& key)
{
    Guard guard(lock);
    if (std::find(pending.begin(), pending.end(), key) != pending.end()) {
        return false;
    }
    pending.push_back(key);
    return true;
}

hx::ErrorID ConnectionSettingsManager::Shared::Detect(CONNECTION_SETTINGS& settings)
{
    RoutingPreferences preferences;
    {
        Guard guard(lock);
        preferences = routing;
    }
    DetectInternetSettings detection;
    // A way that failed before one worked is no cause of a later failure.
    hx::ErrorCause::Clear();
    for (;;) {
        settings.network_settings.verified = false;
        const hx::ErrorID result = detection.Detect_new(&ProxyLogonForRequest, this, settings, preferences);
        if (result == hx::NoError) {
            hx::ErrorCause::Clear();
        }
        if (result != hx::sl_UnknownNetworkProperties || !AskForAnotherDetection()) {
            return result;
        }
    }
}

bool ConnectionSettingsManager::Shared::AskForAnotherDetection()
{
    // A manager that is going asks no one.
    const ConnectionSettingsCallback callback = connectionSettingsCallback.load();
    if (!callback || closing.load()) {
        return false;
    }
    bool answer = false;
    std::string first;
    std::string second;
    return callback(answer, first, second, connectionSettingsUserData.load());
}

void ConnectionSettingsManager::Shared::BookKeep(const std::string& key, hx::ErrorID result,
                                                 CONNECTION_SETTINGS& settings)
{
    Guard guard(lock);
    if (result == hx::NoError) {
        settings.network_settings.verified = true;
        // An entry is never replaced by a later detection.
        stored.emplace(key, hx::smart_ptr::Ptr<CONNECTION_SETTINGS>(new CONNECTION_SETTINGS(settings)));
    }
    pending.erase(std::remove(pending.begin(), pending.end(), key), pending.end());
}

void ConnectionSettingsManager::Shared::CheckState()
{
    uint32_t flags = 0;
    const bool state = OsSpecificDetectInternetSettings::GetInternetConnectionState(flags);
    Guard guard(stateLock);
    if (state == lastInternetState && !forceStateReport) {
        return;
    }
    lastInternetState = state;
    internetStateSignal(state);
    forceStateReport = false;
}

void ConnectionSettingsManager::Shared::FinishLater(const ThreadRef& thread)
{
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->ExecuteEnd(&FinishRequestThread,
                                                                    new Job{hx::smart_ptr::Ptr<Shared>(this), thread});
}

bool ConnectionSettingsManager::Shared::ProxyLogon(const std::string& proxyName, std::string& login,
                                                   std::string& password, std::string& domain, bool needDomain)
{
    // Without a callback, or once the manager goes, the answer is that of a
    // user who declined.
    const ProxyLogonCallback callback = proxyLogonCallback.load();
    if (!callback || closing.load()) {
        return false;
    }
    return callback(proxyName, login, password, domain, needDomain, proxyLogonUserData.load());
}

void ConnectionSettingsManager::Shared::FinishRequestThread(Job* job)
{
    const std::unique_ptr<Job> owned(job);
    ThreadFinisher(std::move(owned->thread));
    owned->shared->running->DecrementTicks();
}

void ConnectionSettingsManager::Shared::CheckStateJob(Job* job)
{
    const std::unique_ptr<Job> owned(job);
    owned->shared->CheckState();
    owned->shared->running->DecrementTicks();
}

bool ConnectionSettingsManager::Shared::ProxyLogonForRequest(const std::string& proxyName, std::string& login,
                                                             std::string& password, std::string& domain,
                                                             bool needDomain, void* shared)
{
    return static_cast<Shared*>(shared)->ProxyLogon(proxyName, login, password, domain, needDomain);
}

void WriteSettingsDictionary(Message& message, const StoredSettings& entries)
{
    Message::WriteArray array(message, "sl:dict[xs:string,CONNECTION_SETTINGS]");
    for (const auto& [key, record] : entries) {
        Message::WritePair pair(message);
        message.WriteString(key);
        Message::WriteComplexType complex(message, "CONNECTION_SETTINGS");
        record->Serialize(message);
    }
}

hx::ErrorID ReadSettingsDictionary(XmlMessage& message, StoredSettings& entries)
{
    StoredSettings read;
    const char* fault = message.IsWellFormed() ? nullptr : "the text is no well-formed document";
    if (!fault && !message.HasCurrentElement()) {
        // A missing dictionary would read as an empty one.
        fault = "the document holds no dictionary";
    }
    if (!fault) {
        Message::ReadArray array(message);
        if (static_cast<size_t>(array.mElementCount) > ConnectionSettingsManager::kMaxImportedEntries) {
            fault = "too many entries";
        }
        for (int32_t i = 0; !fault && i < array.mElementCount && message.GetReadError() == hx::NoError; ++i) {
            Message::ReadPair pair(message);
            std::string key;
            message.ReadString(key);
            if (key.empty() || key.size() > ConnectionSettingsManager::kMaxKeyLength) {
                fault = "an entry without a key or with a key too long";
                break;
            }
            hx::smart_ptr::Ptr<CONNECTION_SETTINGS> record(new CONNECTION_SETTINGS());
            {
                Message::ReadComplexType complex(message);
                record->Deserialize(message);
            }
            read.emplace(std::move(key), std::move(record));
        }
    }
    // The message logs its own read faults.
    if (fault) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "connection settings not imported: " << fault;
        return hx::sl_DataContentError;
    }
    if (message.GetReadError() != hx::NoError) {
        return hx::sl_DataContentError;
    }
    entries = std::move(read);
    return hx::NoError;
}

ConnectionSettingsManager::ConnectionSettingsManager(uint32_t requestJoinMs)
    : mShared(new Shared()), mTimerId(hx::LayerTimer::INVALID_HANDLE), mRequestJoinMs(requestJoinMs),
      mInternetStateSignal(mShared->internetStateSignal), mDetectionResultSignal(mShared->resultSignal),
      mProxyLogonCallback(mShared->proxyLogonCallback), mProxyLogonUserData(mShared->proxyLogonUserData),
      mConnectionSettingsCallback(mShared->connectionSettingsCallback),
      mConnectionSettingsUserData(mShared->connectionSettingsUserData)
{
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    mTimerId =
        timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &CheckInternetState, this,
                        hx::LayerTimer::IntervalTicks(10'000'000, timer->GetResolution()), nullptr,
                        hx::MakeMSVCLikeFuncAndLine("sl::ConnectionSettingsManager::ConnectionSettingsManager()", 59));
    RegisterSingleton();
}

ConnectionSettingsManager::~ConnectionSettingsManager()
{
    disconnect_all();
    // The timer waits for a check that is running; a timer that went first
    // took its callbacks with it.
    if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr();
        timer && mTimerId != hx::LayerTimer::INVALID_HANDLE) {
        timer->KillTimer(mTimerId, nullptr);
    }
    {
        Guard guard(mShared->lock);
        mShared->closing.store(true);
    }
    mShared->resultSignal.observer().disconnect_all();
    mShared->internetStateSignal.observer().disconnect_all();
    if (hx::threading::WaitForObject(mShared->running, mRequestJoinMs) == hx::threading::EVENT_TIMEOUT) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << mShared->running->GetRemainingTicks()
                                  << " connection settings requests still running; they end on their own";
    }
}

std::string ConnectionSettingsManager::requestConnectionSettings(hx::smart_ptr::Ptr<CONNECTION_SETTINGS> settings,
                                                                 bool force)
{
    std::string key = buildTargetString(settings);
    {
        Guard guard(mShared->lock);
        if (mShared->closing.load()) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "request for " << key
                                      << " refused: the connection settings manager is ending";
            return key;
        }
        mShared->running->IncrementTicks(1);
    }
    ThreadRef thread(new hx::threading::ThreadObj());
    if (!thread->Start()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no thread for the request for " << key;
        mShared->running->DecrementTicks();
        mShared->resultSignal(key, hx::sl_InsufficientRessources,
                              hx::smart_ptr::Ptr<CONNECTION_SETTINGS>(new CONNECTION_SETTINGS(*settings)));
        return key;
    }
    thread->Execute(&requestConnectionSettingsWorker, mShared, key, *settings, force, thread);
    return key;
}

void ConnectionSettingsManager::requestConnectionSettingsWorker(hx::smart_ptr::Ptr<Shared> shared, std::string key,
                                                                CONNECTION_SETTINGS settings, bool force,
                                                                ThreadRef thread)
{
    if (!force && shared->AnswerFromStore(key, thread)) {
        return;
    }
    // The running detection's answer carries the same key.
    if (!shared->EnterPending(key)) {
        shared->FinishLater(thread);
        return;
    }
    const hx::ErrorID result = shared->Detect(settings);
    shared->BookKeep(key, result, settings);
    shared->resultSignal(key, result, hx::smart_ptr::Ptr<CONNECTION_SETTINGS>(new CONNECTION_SETTINGS(settings)));
    shared->FinishLater(thread);
}

std::string ConnectionSettingsManager::buildTargetString(hx::smart_ptr::Ptr<CONNECTION_SETTINGS> settings)
{
    const NETWORK_SETTINGS& ns = settings->network_settings;
    switch (settings->detection_type) {
    case CONNECTION_SETTINGS::DETECTION_SESSION_ID: return "sessionid:" + settings->session_id;
    case CONNECTION_SETTINGS::DETECTION_NATIVE:
        return "native:" + ns.target_address + ":" + std::to_string(ns.target_port);
    case CONNECTION_SETTINGS::DETECTION_WEB: return "web:" + ns.target_address + ":" + std::to_string(ns.target_port);
    default: return "unknown";
    }
}

hx::smart_ptr::Ptr<XmlMessage> ConnectionSettingsManager::readSettings()
{
    hx::smart_ptr::Ptr<XmlMessage> message(new XmlMessage());
    Guard guard(mShared->lock);
    WriteSettingsDictionary(*message, mShared->stored);
    return message;
}

hx::ErrorID ConnectionSettingsManager::writeSettings(hx::smart_ptr::Ptr<XmlMessage> message)
{
    if (!message) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "connection settings not imported: no message";
        return hx::sl_DataContentError;
    }
    StoredSettings read;
    const hx::ErrorID error = ReadSettingsDictionary(*message, read);
    if (error != hx::NoError) {
        return error;
    }
    Guard guard(mShared->lock);
    // What this process proved stays.
    mShared->stored.merge(read);
    return hx::NoError;
}

void ConnectionSettingsManager::clearSettings()
{
    Guard guard(mShared->lock);
    mShared->stored.clear();
}

void ConnectionSettingsManager::setRoutingPreferences(RoutingPreferences& preferences)
{
    Guard guard(mShared->lock);
    mShared->routing = preferences;
}

void ConnectionSettingsManager::requestInternetConnectionState()
{
    {
        Guard guard(mShared->stateLock);
        mShared->forceStateReport = true;
    }
    mShared->running->IncrementTicks(1);
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->ExecuteEnd(&Shared::CheckStateJob,
                                                                    new Shared::Job{mShared, {}});
}

int32_t ConnectionSettingsManager::RunningRequests() const
{
    return mShared->running->GetRemainingTicks();
}

void ConnectionSettingsManager::CheckInternetState(void* manager, const uint64_t&)
{
    static_cast<ConnectionSettingsManager*>(manager)->mShared->CheckState();
}

bool ConnectionSettingsManager::OnProxyLogonFunc(const std::string& proxyName, std::string& login,
                                                 std::string& password, std::string& domain, bool needDomain,
                                                 void* user)
{
    return static_cast<ConnectionSettingsManager*>(user)->mShared->ProxyLogon(proxyName, login, password, domain,
                                                                              needDomain);
}

void ConnectionSettingsManager::ThreadFinisher(hx::smart_ptr::Ptr<hx::threading::ThreadObj> thread)
{
    thread->FinishThread(-1);
}

}  // namespace sl
