#pragma once

// A connection detection for the session component's tests: it records
// each request and answers with the settings, error and key a test gives,
// at once from inside requestConnectionSettings or later from any thread.
// mLock guards the records and the answer made at once.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conference/DetectionService.h"
#include "ErrorID.h"
#include "SmartPtr.h"
#include "transport/ConnectionSettings.h"

namespace al::test {

class ScriptedDetection : public varno::DetectionService {
public:
    struct Answer {
        hx::ErrorID error = hx::NoError;
        // Null: a copy of the request's settings.
        hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings;
    };

    void SetCallbacks(ConnectionSettingsCallback settings, void* settingsUser, ProxyLogonCallback logon,
                      void* logonUser) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mSettingsCallback = settings;
        mSettingsUser = settingsUser;
        mLogonCallback = logon;
        mLogonUser = logonUser;
    }
    ResultSignal& DetectionFinishedSignal() override { return mSignal; }
    std::string requestConnectionSettings(hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings, bool) override
    {
        const std::string key = TargetKey(settings);
        std::optional<Answer> atOnce;
        {
            std::lock_guard<std::mutex> guard(mLock);
            mRequests.push_back(*settings);
            mKeys.push_back(key);
            atOnce = mAtOnce;
        }
        if (atOnce) {
            Emit(key, atOnce->error, atOnce->settings ? atOnce->settings : Copy(*settings));
        }
        return key;
    }

    // Every later request is answered from inside the request.
    void AnswerAtOnce(Answer answer)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mAtOnce = std::move(answer);
    }
    // The last request answered with settings made from it by shape.
    template <class Shape>
    void Finish(hx::ErrorID error, Shape shape)
    {
        sl::CONNECTION_SETTINGS settings = LastRequest();
        shape(settings);
        Emit(LastKey(), error, Copy(settings));
    }
    void Finish(hx::ErrorID error = hx::NoError)
    {
        Finish(error, [](sl::CONNECTION_SETTINGS&) {});
    }
    void Emit(const std::string& key, hx::ErrorID error, hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings)
    {
        mSignal(key, error, settings);
    }

    size_t Requests() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mRequests.size();
    }
    sl::CONNECTION_SETTINGS LastRequest() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mRequests.empty() ? sl::CONNECTION_SETTINGS() : mRequests.back();
    }
    std::string LastKey() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mKeys.empty() ? std::string() : mKeys.back();
    }
    // The proxy-logon question the component installed, with its user data.
    bool AskProxyLogon(const std::string& proxy, std::string& login, std::string& password, std::string& domain)
    {
        ProxyLogonCallback logon = nullptr;
        void* user = nullptr;
        {
            std::lock_guard<std::mutex> guard(mLock);
            logon = mLogonCallback;
            user = mLogonUser;
        }
        return logon && logon(proxy, login, password, domain, false, user);
    }
    bool SettingsCallbackInstalled() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mSettingsCallback != nullptr && mSettingsUser != nullptr;
    }

    static hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> Copy(const sl::CONNECTION_SETTINGS& settings)
    {
        return hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS>(new sl::CONNECTION_SETTINGS(settings));
    }

private:
    ResultSignal mSignal;
    mutable std::mutex mLock;
    std::vector<sl::CONNECTION_SETTINGS> mRequests;
    std::vector<std::string> mKeys;
    std::optional<Answer> mAtOnce;
    ConnectionSettingsCallback mSettingsCallback = nullptr;
    void* mSettingsUser = nullptr;
    ProxyLogonCallback mLogonCallback = nullptr;
    void* mLogonUser = nullptr;
};

}  // namespace al::test
