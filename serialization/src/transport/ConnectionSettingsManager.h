#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Delegate.h"
#include "ErrorID.h"
#include "Lockable.h"
#include "Signal.h"
#include "Singleton.h"
#include "SmartPtr.h"
#include "reflection/XmlMessage.h"
#include "threading/AutoEvent.h"
#include "threading/ThreadObj.h"
#include "transport/ConnectionSettings.h"
#include "transport/DetectInternetSettings.h"

namespace sl {

// The settings records proven per target key.
using StoredSettings = std::map<std::string, hx::smart_ptr::Ptr<CONNECTION_SETTINGS>>;

// Writes entries as a dictionary message: one array of type
// "sl:dict[xs:string,CONNECTION_SETTINGS]" holding a pair per entry, in
// ascending key order, of the key and the record as the complex value
// "CONNECTION_SETTINGS" (written without its passwords).
void WriteSettingsDictionary(Message& message, const StoredSettings& entries);
// Reads a dictionary message (one array of (key, "CONNECTION_SETTINGS")
// pairs) into entries. The message comes from outside: the text must be one
// whole document, and counts, key lengths and the number of entries are
// checked. On a fault entries is left as it was, one line is logged (by the
// message for a value it cannot read) and sl_DataContentError is returned.
hx::ErrorID ReadSettingsDictionary(XmlMessage& message, StoredSettings& entries);

// The process-wide keeper of working connection settings per target. A
// request names its target by a key (buildTargetString), is answered from
// the settings an earlier detection proved, or runs the detection on a
// thread made for the request; the answer comes through
// mDetectionResultSignal as (key, error, a copy of the settings that nothing
// else holds). The signal carries the answers to every request of the
// process: a receiver computes its key with buildTargetString before it
// requests (a stored answer can arrive before requestConnectionSettings
// returns) and ignores other keys. The operating system's internet state is
// checked every 10 s on the layer timer and announced through
// mInternetStateSignal when it changes.
//
// Threads: requests, export, import, clear and the routing preferences from
// any thread; each request body, its detection (with both callbacks) and
// its emission on the request's own thread; the state check on the layer
// timer's thread or a pool helper. Receivers connected without a thread run
// on the emitting thread, without the manager lock, and may call the manager.
// The manager lock guards the dictionary, the pending keys and the routing
// preferences.
//
// Destruction (the last ReleaseSerialization) refuses new requests, cuts
// the receivers loose, answers proxy logons with false and asks the
// connection-settings callback no more, then waits, at most
// kRequestJoinMs, until every request thread has ended and been joined. A
// request still running after that ends on its own later and reaches no
// one.
class ConnectionSettingsManager : public hx::ISingleton<ConnectionSettingsManager>,
                                  public hx::delegate::comfort::CallBack {
    struct Shared;
    using Guard = hx::threading::BasicLock<hx::threading::Lockable>;
    using ThreadRef = hx::smart_ptr::Ptr<hx::threading::ThreadObj>;

public:
    // Asked when a proxy wants credentials: a text naming the proxy, the
    // login, password and domain to fill in, whether a domain is needed.
    // True when the strings hold credentials to try. May block the request
    // thread until the user has answered.
    using ProxyLogonCallback = bool (*)(const std::string& proxyName, std::string& login, std::string& password,
                                        std::string& domain, bool needDomain, void* userData);
    // Asked when a detection ended with sl_UnknownNetworkProperties (false
    // and two empty strings); true runs the detection again.
    using ConnectionSettingsCallback = bool (*)(bool& answer, std::string& first, std::string& second, void* userData);
    using RoutingPreferences = DetectInternetSettings::RoutingPreferences;
    using ResultSignal =
        hx::delegate::signal3<std::string, hx::ErrorID, hx::smart_ptr::Ptr<CONNECTION_SETTINGS>, void, true>;
    using InternetStateSignal = hx::delegate::signal<void(bool), true>;

    // Longest wait of the destructor for running requests.
    static constexpr uint32_t kRequestJoinMs = 10000;
    // Most entries an import takes, and the longest key.
    static constexpr size_t kMaxImportedEntries = 4096;
    static constexpr size_t kMaxKeyLength = 1024;

    // Registers the internet-state check on the layer timer (made if there
    // is none) and becomes the singleton when there is none. requestJoinMs:
    // the longest wait of the destructor for running requests.
    explicit ConnectionSettingsManager(uint32_t requestJoinMs = kRequestJoinMs);
    ~ConnectionSettingsManager() override;
    ConnectionSettingsManager(const ConnectionSettingsManager&) = delete;
    ConnectionSettingsManager& operator=(const ConnectionSettingsManager&) = delete;

    // Starts one request for a copy of settings (not null) and returns its
    // key at once. force skips the stored answer. Requests for a key whose
    // detection runs merge into it and emit nothing of their own. After
    // destruction began nothing is started.
    std::string requestConnectionSettings(hx::smart_ptr::Ptr<CONNECTION_SETTINGS> settings, bool force);
    // "sessionid:<session id>" (detection type 2), "native:<address>:<port>"
    // (3), "web:<address>:<port>" (4), otherwise "unknown". settings: not null.
    static std::string buildTargetString(hx::smart_ptr::Ptr<CONNECTION_SETTINGS> settings);

    // The dictionary as a new dictionary message, in ascending key order;
    // the records are written without their passwords.
    hx::smart_ptr::Ptr<XmlMessage> readSettings();
    // Adds the entries of a dictionary message; an entry already stored
    // stays. On a faulty message nothing is added, one line is logged and
    // sl_DataContentError is returned.
    hx::ErrorID writeSettings(hx::smart_ptr::Ptr<XmlMessage> message);
    // Forgets every entry; running detections still store their results.
    void clearSettings();
    // Handed as a copy to every detection that starts afterwards.
    void setRoutingPreferences(RoutingPreferences& preferences);
    // The next state check reports even an unchanged state; one check runs
    // at once on the pool.
    void requestInternetConnectionState();
    // Request threads not yet joined, and state checks waiting on the pool.
    int32_t RunningRequests() const;

    // One internet-state check; data is the manager. A layer-timer callback.
    static void CheckInternetState(void* manager, const uint64_t& now);
    // The detection's proxy-logon function: user is the manager; forwards to
    // mProxyLogonCallback with mProxyLogonUserData, false without one.
    static bool OnProxyLogonFunc(const std::string& proxyName, std::string& login, std::string& password,
                                 std::string& domain, bool needDomain, void* user);
    // Ends a request thread (a pool job): asks it to finish and joins it.
    static void ThreadFinisher(hx::smart_ptr::Ptr<hx::threading::ThreadObj> thread);

private:
    // What request threads and pool jobs share with the manager; they hold
    // it counted, so one that outlasts the manager finds it still there.
    hx::smart_ptr::Ptr<Shared> mShared;
    unsigned mTimerId;
    const uint32_t mRequestJoinMs;

public:
    // Public: users connect to the signals and write the callbacks directly
    // (user data first), before they request. They live in the shared part.
    InternetStateSignal& mInternetStateSignal;
    ResultSignal& mDetectionResultSignal;
    std::atomic<ProxyLogonCallback>& mProxyLogonCallback;
    std::atomic<void*>& mProxyLogonUserData;
    std::atomic<ConnectionSettingsCallback>& mConnectionSettingsCallback;
    std::atomic<void*>& mConnectionSettingsUserData;

private:
    // The body of one request on its request thread.
    static void requestConnectionSettingsWorker(hx::smart_ptr::Ptr<Shared> shared, std::string key,
                                                CONNECTION_SETTINGS settings, bool force,
                                                hx::smart_ptr::Ptr<hx::threading::ThreadObj> thread);
};

}  // namespace sl
