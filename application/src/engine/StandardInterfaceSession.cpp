// The session component's close request and the stack's questions for the
// session password and the encryption key with their answers.
#include <thread>

#include "facade/EventIds.h"
#include "FullLog.h"
#include "StandardInterface.h"
#include "threading/Wait.h"
#include "time/Time.h"

namespace varno {

namespace {

constexpr uint32_t kKeyPollMs = 5;
constexpr auto kKeyQueryLeaveWait = std::chrono::seconds(5);

}  // namespace

hx::ErrorID VarnoComponent::SessionManagement_CloseSession()
{
    {
        hx::threading::BasicLock<> guard(mStateLock);
        mConnectionFlags = 0;
        mConnectionFlagsExtra = 0;
    }
    // Set before the request goes out: the disconnect that answers it may
    // arrive before the send returns.
    mCloseRequested = true;
    const hx::ErrorID sent = DoCloseSession();
    if (sent != hx::NoError) {
        mCloseRequested = false;
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "the close request was not sent (" << sent << ")";
    }
    return hx::NoError;
}

void VarnoComponent::AnswerKey(KeyQueryData& query, const std::string& text, bool flag)
{
    hx::threading::BasicLock<> guard(query.mLock);
    query.mKey = text;
    query.mResult = flag;
    query.mAnswered = true;
}

hx::ErrorID VarnoComponent::SessionManagement_SetSessionPassword(const std::string& text, bool flag)
{
    AnswerKey(mSessionPasswordQuery, text, flag);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::SessionManagement_SetEncryptionKey(const std::string& text, bool flag)
{
    AnswerKey(mEncryptionKeyQuery, text, flag);
    return hx::NoError;
}

bool VarnoComponent::SessionKeyCallbackFunction(const std::string&, std::string& key, void* component)
{
    auto* self = static_cast<VarnoComponent*>(component);
    return self->AskForKey(self->mSessionPasswordQuery, events::kSessionPasswordRequested,
                           hx::vuror_WrongSessionPassword, key);
}

bool VarnoComponent::EncryptionKeyCallbackFunction(const std::string&, std::string& key, void* component)
{
    auto* self = static_cast<VarnoComponent*>(component);
    return self->AskForKey(self->mEncryptionKeyQuery, events::kEncryptionKeyRequested, hx::vuror_WrongEncryptionKey,
                           key);
}

bool VarnoComponent::AskForKey(KeyQueryData& query, EventId event, hx::ErrorID error, std::string& key)
{
    key.clear();
    {
        // An answer given before the question is not for it.
        hx::threading::BasicLock<> guard(query.mLock);
        query.mAnswered = false;
        query.mResult = false;
        if (query.mEnded) {
            return false;
        }
        ++query.mWaiting;
    }
    const std::function<uint64_t()> clock = KeyQueryClock();
    const uint64_t timeout = mKeyQueryTimeoutMs.load();
    const uint64_t start = clock();
    FindAndExecuteSingleHandleCallback(Handle(), event, error);
    bool result = false;
    for (;;) {
        hx::threading::SleepEx(kKeyPollMs);
        hx::threading::BasicLock<> guard(query.mLock);
        if (query.mEnded) {
            break;
        }
        if (query.mAnswered) {
            // The text stays only with the connection.
            key.swap(query.mKey);
            query.mKey.clear();
            result = query.mResult;
            break;
        }
        if (clock() - start >= timeout) {
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << "question " << event << " not answered within " << timeout
                                        << " ms";
            break;
        }
    }
    hx::threading::BasicLock<> guard(query.mLock);
    --query.mWaiting;
    return result;
}

void VarnoComponent::EndKeyQueries()
{
    for (KeyQueryData* query : {&mSessionPasswordQuery, &mEncryptionKeyQuery}) {
        hx::threading::BasicLock<> guard(query->mLock);
        query->mEnded = true;
        query->mKey.clear();
    }
    const auto deadline = std::chrono::steady_clock::now() + kKeyQueryLeaveWait;
    for (KeyQueryData* query : {&mSessionPasswordQuery, &mEncryptionKeyQuery}) {
        for (;;) {
            {
                hx::threading::BasicLock<> guard(query->mLock);
                if (query->mWaiting == 0) {
                    break;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "a key question did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

bool VarnoComponent::HoldsKeyText()
{
    for (KeyQueryData* query : {&mSessionPasswordQuery, &mEncryptionKeyQuery}) {
        hx::threading::BasicLock<> guard(query->mLock);
        if (!query->mKey.empty()) {
            return true;
        }
    }
    return false;
}

hx::ErrorID VarnoComponent::SessionLogging_CloseLogAndRecording()
{
    return hx::vuror_ServiceTypeNotSupported;
}

}  // namespace varno
