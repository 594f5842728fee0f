// The proxy login: a detection thread asks for the credentials an
// authenticating proxy wants, the user answers through the facade.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "facade/EventIds.h"
#include "FullLog.h"
#include "StandardInterface.h"
#include "threading/Wait.h"
#include "time/Time.h"

namespace varno {

namespace {

constexpr uint32_t kProxyLoginPollMs = 10;
constexpr auto kProxyLoginLeaveWait = std::chrono::seconds(5);

// Through the reflected setters, so that every subscriber is told; the
// password travels to none of them.
void StoreProxyLogin(ProxyLoginSettings& record, const std::string& proxy, const std::string& login,
                     const std::string& password, const std::string& domain, bool needDomain)
{
    record.SetProxyName(proxy);
    record.SetProxyLogin(login);
    record.SetProxyPassword(password);
    record.SetProxyDomain(domain);
    record.SetNeedDomain(needDomain);
}

}  // namespace

bool VarnoComponent::ProxyLogonCallbackFunction(const std::string& proxy, std::string& login, std::string& password,
                                                std::string& domain, bool needDomain, void* component)
{
    auto* self = static_cast<VarnoComponent*>(component);
    std::unique_ptr<ProxyLoginSettings> copy;
    {
        hx::threading::BasicLock<> guard(self->mProxyLoginLock);
        if (!self->mProxyLoginEnded) {
            StoreProxyLogin(self->mProxyLoginSettings, proxy, login, password, domain, needDomain);
            // An answer given before the question is not for it.
            self->mProxyLoginAnswered = false;
            self->mProxyLoginAccepted = false;
            ++self->mProxyLoginWaiting;
            copy = std::make_unique<ProxyLoginSettings>(self->mProxyLoginSettings);
        }
    }
    login.clear();
    password.clear();
    domain.clear();
    if (!copy) {
        return false;
    }
    // The question's time runs from its asking, before anyone hears of it.
    const uint64_t asked = self->KeyQueryClock()();
    Registration<ProxyLoginCallback> callback;
    {
        hx::threading::BasicLock<> registry(self->mRegistryLock);
        callback = self->mProxyLoginCallback;
    }
    if (callback.mFunction) {
        self->mProxyLoginSignal(callback.mFunction, *copy, callback.mUser);
    }
    self->FindAndExecuteSingleHandleCallback(Handle(), events::kProxyLoginRequested, hx::NoError);
    return self->AwaitProxyLogin(login, password, domain, asked);
}

std::function<uint64_t()> VarnoComponent::KeyQueryClock() const
{
    return mKeyQueryClock ? mKeyQueryClock : std::function<uint64_t()>(&hx::time::time_ms);
}

bool VarnoComponent::AwaitProxyLogin(std::string& login, std::string& password, std::string& domain,
                                     uint64_t start)
{
    const std::function<uint64_t()> clock = KeyQueryClock();
    const uint64_t timeout = mProxyLoginTimeoutMs.load();
    for (;;) {
        hx::threading::SleepEx(kProxyLoginPollMs);
        hx::threading::BasicLock<> guard(mProxyLoginLock);
        const bool answered = mProxyLoginAnswered && !mProxyLoginEnded;
        const bool timedOut = !answered && !mProxyLoginEnded && clock() - start >= timeout;
        if (timedOut) {
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << "proxy login not answered within " << timeout << " ms";
        }
        if (!answered && !mProxyLoginEnded && !timedOut) {
            continue;
        }
        const bool accepted = answered && mProxyLoginAccepted;
        if (accepted) {
            login = mProxyLoginSettings.mProxyLogin;
            password = mProxyLoginSettings.mProxyPassword;
            domain = mProxyLoginSettings.mProxyDomain;
        }
        // The password stays only with the detection.
        mProxyLoginSettings.mProxyPassword.clear();
        --mProxyLoginWaiting;
        return accepted;
    }
}

hx::ErrorID VarnoComponent::SessionManagement_SetProxyLoginData(const ProxyLoginSettings& data, bool accept)
{
    hx::threading::BasicLock<> guard(mProxyLoginLock);
    StoreProxyLogin(mProxyLoginSettings, data.mProxyName, data.mProxyLogin, data.mProxyPassword, data.mProxyDomain,
                    data.mNeedDomain);
    mProxyLoginAccepted = accept;
    mProxyLoginAnswered = true;
    return hx::NoError;
}

void VarnoComponent::EndProxyLoginWait()
{
    hx::threading::BasicLock<> guard(mProxyLoginLock);
    if (!mProxyLoginAnswered) {
        mProxyLoginAccepted = false;
        mProxyLoginAnswered = true;
    }
}

void VarnoComponent::EndProxyLogin()
{
    {
        hx::threading::BasicLock<> guard(mProxyLoginLock);
        mProxyLoginEnded = true;
    }
    const auto deadline = std::chrono::steady_clock::now() + kProxyLoginLeaveWait;
    for (;;) {
        {
            hx::threading::BasicLock<> guard(mProxyLoginLock);
            if (mProxyLoginWaiting == 0) {
                return;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "a proxy-login question did not end";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace varno
