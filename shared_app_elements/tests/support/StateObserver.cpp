#include "support/StateObserver.h"

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "accessors/ApplicationStateAccessorInterface.h"
#include "accessors/DesktopSharingAccessorInterface.h"
#include "FullLog.h"
#include "control/ObserveChannel.h"
#include "ReaderWriterLockable.h"
#include "accessors/SessionStateAccessorInterface.h"
#include "facade/UserInformation.h"
#include "accessors/UserStateAccessorInterface.h"
#include "accessors/VurorAccessInterface.h"
#include "reflection/AdressLabel.h"
#include "rpc/RPC_Server.h"
#include "stack/ControlConnector.h"
#include "stack/StackBuilds.h"
#include "support/SessionMirrorBase.h"
#include "support/TestClientProtocol.h"
#include "transport/ConnectionSettings.h"

namespace shared_test {

namespace {

constexpr const char* kObservedApplicationStates[] = {"Undefined", "Error", "WaitingForFirstStartGui",
                                                      "Running",   "Exit",  "ExitAndUpdate"};
constexpr const char* kObservedSessionStates[] = {
    "Undefined",          "Error",          "NotConnected",        "DetectingConnection", "WaitingForProxyLogin",
    "CreatingSession",    "ConnectingToSession", "WaitingForPassword", "WaitingForAuthentication",
    "InitializingSession", "LeavingSession", "ClosingSession",      "ConnectedInteractiveSession",
    "ConnectedRemoteSession"};

template <size_t N>
std::string ObservedNameIn(const char* const (&names)[N], int32_t first, int32_t state)
{
    return state >= first && state < first + static_cast<int32_t>(N) ? names[state - first] : "unknown";
}

// A peer's record as the lines name it: the record carries no handle, so
// its remote object's path tells one user from another. Read under the
// record's lock; nobody for an empty pointer.
ObservedUser ObservedRecord(const hx::smart_ptr::Ptr<varno::UserInformation>& user)
{
    if (!user) {
        return {};
    }
    hx::threading::ReaderLock guard(user.get());
    return {user->mPath.empty() ? user->mUserName : user->mPath, user->mUserName};
}

}  // namespace

// The lines and where they go, shared with the images: an event queued on
// the worker may run after the observer has closed, and then goes nowhere.
// mLock guards both.
class ObservedLines {
public:
    explicit ObservedLines(StateObserver::LineSink sink) : mSink(std::move(sink)) {}
    void Report(const std::function<StateLines::Line(StateLines&)>& change)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mSink) {
            return;
        }
        if (const StateLines::Line line = change(mLines)) {
            mSink(*line);
        }
    }
    void Stop()
    {
        std::set<hx::smart_ptr::Ptr<varno::UserInformation>> records;
        std::lock_guard<std::mutex> guard(mLock);
        mSink = nullptr;
        records.swap(mRecords);
    }
    // An image's copy of its original has come.
    void NoteCopy(const void* image)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mCopied.insert(image);
    }
    bool HasCopy(const void* image)
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mCopied.count(image) != 0;
    }
    // Held while the observer runs: a later event names a record the
    // original sent before by its path alone, which must still lead to it.
    void Keep(const hx::smart_ptr::Ptr<varno::UserInformation>& record)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (record) {
            mRecords.insert(record);
        }
    }

private:
    std::mutex mLock;
    std::set<const void*> mCopied;
    std::set<hx::smart_ptr::Ptr<varno::UserInformation>> mRecords;
    StateObserver::LineSink mSink;
    StateLines mLines;
};

namespace {

// The images: bare mirrors that hand each event to the observer after the
// mirror's own body has run. A copy of the original's state reports what
// it holds.
class ObservedApplicationImage : public ApplicationStateAccessorInterface {
public:
    explicit ObservedApplicationImage(std::shared_ptr<ObservedLines> lines) : mObserver(std::move(lines)) {}
    void OnApplicationState(ApplicationState state) override
    {
        mObserver->Report([state](StateLines& lines) { return lines.Application(state); });
    }
    void Copy(const sl::IExternizable& other) override
    {
        ApplicationStateAccessorInterface::Copy(other);
        mObserver->NoteCopy(this);
        const int32_t state = GetApplicationState();
        mObserver->Report([state](StateLines& lines) { return lines.Application(state); });
    }

private:
    const std::shared_ptr<ObservedLines> mObserver;
};

class ObservedSessionImage : public shared_test::SessionMirrorBase {
public:
    explicit ObservedSessionImage(std::shared_ptr<ObservedLines> lines) : mObserver(std::move(lines)) {}

    void OnSessionState(SessionState state) override
    {
        mObserver->Report([state](StateLines& lines) { return lines.Session(state); });
    }
    void OnSessionId(const std::string& id) override
    {
        mObserver->Report([id](StateLines& lines) { return lines.AccessId(id); });
    }
    void Copy(const sl::IExternizable& other) override
    {
        SessionStateAccessorInterface::Copy(other);
        mObserver->NoteCopy(this);
        const int32_t state = GetConnectionState();
        const std::string id = GetAccessId();
        mObserver->Report([state](StateLines& lines) { return lines.Session(state); });
        mObserver->Report([id](StateLines& lines) { return lines.AccessId(id); });
    }

private:
    const std::shared_ptr<ObservedLines> mObserver;
};

class ObservedUserImage : public UserStateAccessorInterface {
public:
    explicit ObservedUserImage(std::shared_ptr<ObservedLines> lines) : mObserver(std::move(lines)) {}
    void OnNewUserInSession(UserInfoPtr user) override
    {
        UserStateAccessorInterface::OnNewUserInSession(user);
        mObserver->Keep(user);
        const ObservedUser record = ObservedRecord(user);
        mObserver->Report([record](StateLines& lines) { return lines.UserIn(record); });
    }
    void OnUserLeftSession(UserInfoPtr user) override
    {
        UserStateAccessorInterface::OnUserLeftSession(user);
        mObserver->Keep(user);
        const ObservedUser record = ObservedRecord(user);
        mObserver->Report([record](StateLines& lines) { return lines.UserLeft(record); });
    }
    void Copy(const sl::IExternizable& other) override
    {
        UserStateAccessorInterface::Copy(other);
        mObserver->NoteCopy(this);
        std::vector<ObservedUser> users;
        {
            hx::threading::ReaderLock guard(this);
            for (const UserInfoPtr& user : mUsersInSession) {
                mObserver->Keep(user);
                users.push_back(ObservedRecord(user));
            }
        }
        for (const ObservedUser& user : users) {
            mObserver->Report([user](StateLines& lines) { return lines.UserIn(user); });
        }
    }

private:
    const std::shared_ptr<ObservedLines> mObserver;
};

class ObservedDesktopImage : public DesktopSharingAccessorInterface {
public:
    explicit ObservedDesktopImage(std::shared_ptr<ObservedLines> lines) : mObserver(std::move(lines)) {}
    void OnMeStartedSeeing() override
    {
        mObserver->Report([](StateLines& lines) { return lines.Seeing(true); });
    }
    void OnMeStoppedSeeing() override
    {
        mObserver->Report([](StateLines& lines) { return lines.Seeing(false); });
    }
    void OnSomeoneStartedShowing(UserInfoPtr user) override
    {
        DesktopSharingAccessorInterface::OnSomeoneStartedShowing(user);
        mObserver->Keep(user);
        const ObservedUser record = ObservedRecord(user);
        mObserver->Report([record](StateLines& lines) { return lines.Showing(record); });
    }
    void OnStoppedShowing(UserInfoPtr user) override
    {
        DesktopSharingAccessorInterface::OnStoppedShowing(user);
        mObserver->Report([](StateLines& lines) { return lines.Showing(ObservedUser()); });
    }
    void OnSomeoneStartedRemoteControlling(UserInfoPtr user) override
    {
        DesktopSharingAccessorInterface::OnSomeoneStartedRemoteControlling(user);
        mObserver->Keep(user);
        const ObservedUser record = ObservedRecord(user);
        mObserver->Report([record](StateLines& lines) { return lines.Controlling(record); });
    }
    void OnSomeoneStartedBeingRemoteControlled(UserInfoPtr user) override
    {
        DesktopSharingAccessorInterface::OnSomeoneStartedBeingRemoteControlled(user);
        mObserver->Keep(user);
        const ObservedUser record = ObservedRecord(user);
        mObserver->Report([record](StateLines& lines) { return lines.Controlled(record); });
    }
    void OnStoppedRemoteControl() override
    {
        DesktopSharingAccessorInterface::OnStoppedRemoteControl();
        mObserver->Report([](StateLines& lines) { return lines.Controlled(ObservedUser()); });
        mObserver->Report([](StateLines& lines) { return lines.Controlling(ObservedUser()); });
    }
    void Copy(const sl::IExternizable& other) override
    {
        DesktopSharingAccessorInterface::Copy(other);
        mObserver->NoteCopy(this);
        UserInfoPtr showing;
        UserInfoPtr controlling;
        UserInfoPtr controlled;
        {
            hx::threading::ReaderLock guard(this);
            showing = mShowingUserInfo;
            controlling = mControllingUserInfo;
            controlled = mControlledUserInfo;
        }
        for (const UserInfoPtr& user : {showing, controlling, controlled}) {
            mObserver->Keep(user);
        }
        const ObservedUser roles[] = {ObservedRecord(showing), ObservedRecord(controlling), ObservedRecord(controlled)};
        mObserver->Report([&roles](StateLines& lines) { return lines.Showing(roles[0]); });
        mObserver->Report([&roles](StateLines& lines) { return lines.Controlling(roles[1]); });
        mObserver->Report([&roles](StateLines& lines) { return lines.Controlled(roles[2]); });
    }

private:
    const std::shared_ptr<ObservedLines> mObserver;
};

class ObservedRootImage : public VurorAccessInterface {
public:
    explicit ObservedRootImage(std::shared_ptr<ObservedLines> lines) : mObserver(std::move(lines)) {}
    void Copy(const sl::IExternizable& other) override
    {
        VurorAccessInterface::Copy(other);
        mObserver->NoteCopy(this);
    }

private:
    const std::shared_ptr<ObservedLines> mObserver;
};

std::string ObservedImagePath(const std::string& path)
{
    return std::string(ObserveChannel::kNodeName) + "/" + path;
}

}  // namespace

StateLines::Line StateLines::Application(int32_t state)
{
    if (mApplication == state) {
        return std::nullopt;
    }
    mApplication = state;
    return "application state " + std::to_string(state) + " " + ApplicationStateName(state);
}

StateLines::Line StateLines::Session(int32_t state)
{
    if (mSession == state) {
        return std::nullopt;
    }
    mSession = state;
    return "session state " + std::to_string(state) + " " + SessionStateName(state);
}

StateLines::Line StateLines::AccessId(const std::string& id)
{
    if (mAccessId == id || (!mAccessId && id.empty())) {
        return std::nullopt;
    }
    mAccessId = id;
    return "access id " + EscapeEventText(id);
}

StateLines::Line StateLines::UserIn(const ObservedUser& user)
{
    if (user.key.empty() || !mUsers.emplace(user.key, user.name).second) {
        return std::nullopt;
    }
    return "user in session " + EscapeEventText(user.name);
}

StateLines::Line StateLines::UserLeft(const ObservedUser& user)
{
    const auto found = mUsers.find(user.key);
    if (found == mUsers.end()) {
        return std::nullopt;
    }
    const std::string name = found->second;
    mUsers.erase(found);
    return "user left session " + EscapeEventText(name);
}

StateLines::Line StateLines::RoleLine(std::optional<std::string>& role, const char* what, const ObservedUser& user)
{
    // Nobody in the role is the start: it needs no line.
    if (role == user.key || (!role && user.key.empty())) {
        return std::nullopt;
    }
    role = user.key;
    if (user.key.empty()) {
        return std::string(what) + " none";
    }
    return std::string(what) + " " + EscapeEventText(user.name);
}

StateLines::Line StateLines::Showing(const ObservedUser& user)
{
    return RoleLine(mShowing, "showing", user);
}

StateLines::Line StateLines::Seeing(bool seeing)
{
    if (mSeeing == seeing || (!mSeeing && !seeing)) {
        return std::nullopt;
    }
    mSeeing = seeing;
    return seeing ? "seeing started" : "seeing stopped";
}

StateLines::Line StateLines::Controlling(const ObservedUser& user)
{
    return RoleLine(mControlling, "controlling", user);
}

StateLines::Line StateLines::Controlled(const ObservedUser& user)
{
    return RoleLine(mControlled, "controlled", user);
}

std::string StateLines::ApplicationStateName(int32_t state)
{
    return ObservedNameIn(kObservedApplicationStates, ApplicationStateAccessorInterface::Undefined, state);
}

std::string StateLines::SessionStateName(int32_t state)
{
    return ObservedNameIn(kObservedSessionStates, SessionStateAccessorInterface::Undefined, state);
}


struct StateObserver::Images {
    explicit Images(const std::shared_ptr<ObservedLines>& lines)
        : root(new ObservedRootImage(lines)),
          application(new ObservedApplicationImage(lines)),
          session(new ObservedSessionImage(lines)),
          users(new ObservedUserImage(lines)),
          desktop(new ObservedDesktopImage(lines))
    {
        root->SetPath(ObservedImagePath(VurorAccessInterface::sVurorAccessInterfaceInstanceName));
        application->SetPath(ObservedImagePath(ObserveChannel::kApplicationPath));
        session->SetPath(ObservedImagePath(ObserveChannel::kSessionPath));
        users->SetPath(ObservedImagePath(ObserveChannel::kUserPath));
        desktop->SetPath(ObservedImagePath(ObserveChannel::kDesktopPath));
    }
    // The children first: the root's copy finds them in place.
    std::vector<sl::IExternizable*> All() const
    {
        return {application.get(), session.get(), users.get(), desktop.get(), root.get()};
    }

    hx::smart_ptr::Ptr<ObservedRootImage> root;
    hx::smart_ptr::Ptr<ObservedApplicationImage> application;
    hx::smart_ptr::Ptr<ObservedSessionImage> session;
    hx::smart_ptr::Ptr<ObservedUserImage> users;
    hx::smart_ptr::Ptr<ObservedDesktopImage> desktop;
};

StateObserver::StateObserver(LineSink sink) : mLines(std::make_shared<ObservedLines>(std::move(sink))) {}

StateObserver::~StateObserver()
{
    Close();
}

hx::ErrorID StateObserver::Connect(const std::string& channel, uint32_t boundMs)
{
    if (mStack) {
        return hx::hx_WrongParameter;
    }
    if (!ObserveChannel::IsValidChannelName(channel)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "observer: channel " << sl::RPC_Server::LoggedName(channel)
                                  << " is no channel name";
        return hx::hx_WrongParameter;
    }
    ObserveChannel::UseTestAreaPrefixWhenSet();
    mStack = sl::Create_LOCAL_CONNECTION_STACK();
    sl::CONNECTION_SETTINGS settings;
    settings.channel_access_type = sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION;
    settings.network_settings.target_address = channel;
    if (const hx::ErrorID error = mStack->Connect(settings); error != hx::NoError) {
        return error;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!mStack->IsConnected()) {
        if (mStack->IsClosed() || std::chrono::steady_clock::now() > deadline) {
            return mStack->IsClosed() ? hx::sl_ConnectionRefused : hx::sl_TimeOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mServer = sl::RPC_Server::Create("observer", true, false);
    ObserveChannel::AddStateTreeTypes(*mServer->GetTypeRepository());
    mImages = std::make_unique<Images>(mLines);
    for (sl::IExternizable* image : mImages->All()) {
        mServer->AssignObject(image);
    }
    ObserveChannel::BindServer(*mServer, *mStack);
    mBound = true;
    const int32_t peer = mStack->GetTopSinkConnector()->mSinkId;
    for (sl::IExternizable* image : mImages->All()) {
        if (const hx::ErrorID error = image->Subscribe(peer, false); error != hx::NoError) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "observer: the subscription to " << image->GetPath()
                                      << " failed (" << error << ")";
            return error;
        }
    }
    return AwaitCopies(peer, deadline);
}

hx::ErrorID StateObserver::AwaitCopies(int32_t peer, std::chrono::steady_clock::time_point deadline)
{
    // A request that reached the client before its end of the channel was
    // bound went nowhere: it is asked again, and the original answers a
    // repeated request with its state.
    constexpr auto kRequestAgainAfter = std::chrono::milliseconds(250);
    for (;;) {
        const auto again = std::min(deadline, std::chrono::steady_clock::now() + kRequestAgainAfter);
        std::vector<sl::IExternizable*> missing;
        do {
            missing.clear();
            for (sl::IExternizable* image : mImages->All()) {
                if (!mLines->HasCopy(image)) {
                    missing.push_back(image);
                }
            }
            if (missing.empty()) {
                return hx::NoError;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < again && !mStack->IsClosed());
        if (mStack->IsClosed() || std::chrono::steady_clock::now() >= deadline) {
            std::string paths;
            for (sl::IExternizable* image : missing) {
                paths += " " + image->GetPath();
            }
            hx::FullLog(hx::LogError) << HX_LOG_POS << "observer: " << missing.size()
                                      << " objects of the state tree sent no copy:" << paths;
            return mStack->IsClosed() ? hx::sl_ConnectionClosed : hx::sl_TimeOut;
        }
        for (sl::IExternizable* image : missing) {
            image->RemoteInvoke(sl::AdressLabel(peer), &sl::IExternizable::SubscribeRequest);
        }
    }
}

bool StateObserver::IsClosed() const
{
    return !mStack || mStack->IsClosed();
}

void StateObserver::Close()
{
    mLines->Stop();
    if (!mStack) {
        return;
    }
    mStack->Close(hx::sl_UserCancelsConnection);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!mStack->IsClosed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (mBound) {
        ObserveChannel::UnbindServer(*mServer, *mStack);
        mBound = false;
    }
    if (mServer) {
        if (mImages) {
            for (sl::IExternizable* image : mImages->All()) {
                mServer->RemoveObject(image);
            }
        }
        sl::RPC_Server::Destroy(mServer);
    }
    mImages.reset();
    mStack->DeleteThis();
    mStack = nullptr;
}

}  // namespace shared_test
