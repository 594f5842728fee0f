// The session road: creating or entering a session through the detection,
// the stack's connect, listen and close, the server's answer to the enter
// request, leaving, and the integer properties.
#include "EventIds.h"
#include "FullLog.h"
#include "GlobalProperties.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "StandardInterface.h"
#include "threading/ThreadPool.h"

namespace varno {

namespace {

using RoadNetwork = sl::NETWORK_SETTINGS;

// The port the detected way reaches the server on; only this component
// writes it.
const std::string kConnectionPortOnServerPn = "public:ConnectionPortOnServer";

}  // namespace

void VarnoComponent::ConnectStackEvents()
{
    mStack->mStringPropertyEvent.connect(this, &VarnoComponent::OnStackStringProperty);
    mStack->mConnectEvent.connect(this, &VarnoComponent::QueueConnect);
    mStack->mListenEvent.connect(this, &VarnoComponent::OnListen, mInternalThread);
    mStack->mCloseEvent.connect(this, &VarnoComponent::QueueClose);
}

// Both always queued, even on the component thread: the stack reports
// under its own locks, and OnConnect binds the command domain while
// OnClose takes mStateLock; a send takes the domain's lock before the
// stack's. Nothing runs once the component has gone.
void VarnoComponent::QueueConnect(hx::ErrorID error, sl::ControlConnector* connector)
{
    QueueStackReport(hx::delegate::MakeCrossThreadCall(this, &VarnoComponent::OnConnect, error, connector),
                     "connect", error);
}

void VarnoComponent::QueueClose(hx::ErrorID error, sl::ControlConnector* connector)
{
    QueueStackReport(hx::delegate::MakeCrossThreadCall(this, &VarnoComponent::OnClose, error, connector), "close",
                     error);
}

template <class Call>
void VarnoComponent::QueueStackReport(const Call& call, const char* report, hx::ErrorID error)
{
    if (!mInternalThread || !hx::threading::ThreadObj::ScheduleOperation(*mInternalThread, call)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the " << report << " report (" << error
                                  << ") reaches no component thread";
    }
}

void VarnoComponent::CopyOwnUser(const UserInformation& user)
{
    mOwnUser.mUserHandle = user.mUserHandle;
    mOwnUser.mUserName = user.mUserName;
    mOwnUser.mExtraText1 = user.mExtraText1;
    mOwnUser.mUserNumber = user.mUserNumber;
    mOwnUser.mUserSessionIndex = user.mUserSessionIndex;
    mOwnUser.mPrimaryUserColor = user.mPrimaryUserColor;
    mOwnUser.mSecondaryUserColor = user.mSecondaryUserColor;
    mOwnUser.mExtraHandle = user.mExtraHandle;
    mOwnUser.mExtraText2 = user.mExtraText2;
    mOwnUser.mCustomXmlData = user.mCustomXmlData;
}

hx::ErrorID VarnoComponent::SessionManagement_CreateSession(const SessionSettings& settings,
                                                            const UserInformation& user,
                                                            const ConnectionSettings& connection)
{
    hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> request;
    {
        hx::threading::BasicLock<> guard(mStateLock);
        if (mConnectionFlags & CREATE_REQUESTED) {
            return hx::vuror_OperationAlreadyRunning;
        }
        mConnectSessionSettings = settings;
        mConnectionFlags |= CREATE_REQUESTED;
        InitConnectStringDefaults();
        CopyOwnUser(user);
        mRequestSessionSettings = settings;
        if (connection.mAutoDetect) {
            if (!mStackSettings->network_settings.verified) {
                mStackSettings->channel_access_type = sl::CONNECTION_SETTINGS::INTERNET_CONNECTION;
            }
            mStackSettings->network_settings.access = RoadNetwork::ACCESS_UNKNOWN;
        } else {
            InjectToInternalConnectionSettings(connection);
        }
        FinalizeInternalConnectionSettings(settings, mConnectionFlags);
        mStackSettings->detection_type = sl::CONNECTION_SETTINGS::DETECTION_CREATE_SESSION;
        request = PrepareDetection();
    }
    StartDetection(request);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::SessionManagement_EnterSession(const SessionSettings& settings,
                                                           const UserInformation& user,
                                                           const ConnectionSettings& connection)
{
    hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> request;
    {
        hx::threading::BasicLock<> guard(mStateLock);
        if (mConnectionFlags & ENTER_REQUESTED) {
            return hx::vuror_OperationAlreadyRunning;
        }
        mConnectSessionSettings = settings;
        mConnectionFlags |= ENTER_REQUESTED;
        InitConnectStringDefaults();
        CopyOwnUser(user);
        mSessionInformation.mSessionId = settings.mSessionId;
        // The enter request carries no settings of another session: the last
        // create request's hold that session's password.
        mRequestSessionSettings = SessionSettings();
        if (connection.mAutoDetect) {
            if (!mStackSettings->network_settings.verified) {
                mStackSettings->network_settings.access = RoadNetwork::ACCESS_UNKNOWN;
            }
        } else {
            InjectToInternalConnectionSettings(connection);
        }
        FinalizeInternalConnectionSettings(settings, mConnectionFlags);
        mStackSettings->detection_type = sl::CONNECTION_SETTINGS::DETECTION_SESSION_ID;
        request = PrepareDetection();
    }
    StartDetection(request);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::SessionManagement_DetectConnectionSettings(const ConnectionSettings& connection,
                                                                      const SessionSettings& settings)
{
    hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> request;
    {
        hx::threading::BasicLock<> guard(mStateLock);
        const bool forCreate = settings.mSessionId.empty();
        mConnectionFlags |= forCreate ? DETECT_FOR_CREATE : DETECT_FOR_ENTER;
        if (connection.mAutoDetect) {
            if (!mStackSettings->network_settings.verified) {
                mStackSettings->network_settings.access = RoadNetwork::ACCESS_UNKNOWN;
            }
        } else {
            InjectToInternalConnectionSettings(connection);
        }
        FinalizeInternalConnectionSettings(settings, mConnectionFlags);
        // Set after the manual way: a fresh record would lose it.
        mStackSettings->detection_type =
            forCreate ? sl::CONNECTION_SETTINGS::DETECTION_CREATE_SESSION : sl::CONNECTION_SETTINGS::DETECTION_SESSION_ID;
        request = PrepareDetection();
    }
    StartDetection(request);
    return hx::NoError;
}

hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> VarnoComponent::PrepareDetection()
{
    mDetection->SetCallbacks(&ConnectionSettingsCallback, this, &ProxyLogonCallbackFunction, this);
    if (!mDetectionConnected) {
        mDetection->DetectionFinishedSignal().connect(this, &VarnoComponent::DetectionFinished);
        mDetectionConnected = true;
    }
    hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> request(new sl::CONNECTION_SETTINGS(*mStackSettings));
    // Stored before the lock is released: a result may come before the
    // request returns, on any thread, this one too.
    mDetectionKey = mDetection->TargetKey(request);
    return request;
}

void VarnoComponent::StartDetection(const hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS>& request)
{
    // Outside mStateLock: an answer given at once starts the stack, which
    // reports under its own locks and then takes mStateLock.
    const std::string key = mDetection->TargetKey(request);
    if (mDetection->requestConnectionSettings(request, false) != key) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the detection answers under another key than asked";
    }
}

void VarnoComponent::DetectionFinished(std::string key, hx::ErrorID error,
                                       hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings)
{
    uint32_t starting = 0;
    sl::CONNECTION_SETTINGS enterSettings;
    sl::CONNECTION_SETTINGS createSettings;
    {
        // Taken before the key is compared: a request holds the lock until
        // its key is stored.
        hx::threading::BasicLock<> guard(mStateLock);
        if (mDetectionKey.empty() || key != mDetectionKey) {
            return;
        }
        mDetectionKey.clear();
        if (error == hx::NoError && !settings) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "a detection result without settings is taken as failed";
            error = hx::sl_GeneralException;
        }
        if (error != hx::NoError) {
            mConnectionFlags = 0;
            mConnectionFlagsExtra = 0;
        } else {
            mStackSettings = settings;
            mProperties.SetPropertyAsInt(kConnectionPortOnServerPn, ServerPortForAccess(settings->network_settings),
                                         true);
            starting = mConnectionFlags & (ENTER_REQUESTED | CREATE_REQUESTED);
            if (starting & ENTER_REQUESTED) {
                DecorateConnectionSettingsDetails(*mStackSettings, mConnectSessionSettings, mConnectionFlags);
                mStackSettings->role = 2;
                enterSettings = *mStackSettings;
            }
            if (starting & CREATE_REQUESTED) {
                DecorateConnectionSettingsDetails(*mStackSettings, mConnectSessionSettings, mConnectionFlags);
                mStackSettings->role = 0;
                createSettings = *mStackSettings;
            }
            mConnectionFlags &= ~(DETECT_FOR_CREATE | DETECT_FOR_ENTER);
            mStarting = starting;
            mStartFailure = hx::NoError;
        }
    }
    if (error != hx::NoError) {
        FindAndExecuteSingleHandleCallback(Handle(), events::kDetectionDone, MapStackError(error));
        return;
    }
    // Outside the lock: the stack reports under its own locks, and its
    // report takes mStateLock.
    hx::ErrorID result = hx::NoError;
    if (starting & ENTER_REQUESTED) {
        result = mStack ? mStack->Connect(enterSettings) : hx::sl_ConnectionClosed;
    }
    if (starting & CREATE_REQUESTED) {
        result = mStack ? mStack->Listen(createSettings, 1) : hx::sl_ConnectionClosed;
    }
    hx::ErrorID reported = hx::NoError;
    {
        hx::threading::BasicLock<> guard(mStateLock);
        if (result != hx::NoError) {
            mConnectionFlags = 0;
            mConnectionFlagsExtra = 0;
        } else {
            // A request left meanwhile stays left.
            if (starting & ENTER_REQUESTED & mConnectionFlags) {
                mConnectionFlags = (mConnectionFlags & ~ENTER_REQUESTED) | ENTER_CONNECTING;
            }
            if (starting & CREATE_REQUESTED & mConnectionFlags) {
                mConnectionFlags = (mConnectionFlags & ~CREATE_REQUESTED) | CREATE_LISTENING;
            }
            reported = mStartFailure;
        }
        mStarting = 0;
        mStartFailure = hx::NoError;
    }
    FindAndExecuteSingleHandleCallback(Handle(), events::kDetectionDone, MapStackError(result));
    if (reported != hx::NoError) {
        // The stack reported the failure while its start was under way.
        ReportConnectFailure(reported);
    }
}

void VarnoComponent::ReportConnectFailure(hx::ErrorID error)
{
    // A question the connection asked the user is void with it.
    AnswerWaitingKeyQueries();
    const hx::ErrorID mapped = MapStackError(error);
    bool enter = false;
    bool create = false;
    {
        hx::threading::BasicLock<> guard(mStateLock);
        if (mStarting != 0) {
            // DetectionFinished reports it once the start has returned.
            mStartFailure = error;
            return;
        }
        enter = (mConnectionFlags & ENTER_CONNECTING) != 0;
        create = (mConnectionFlags & CREATE_LISTENING) != 0;
        mConnectionFlags &= ~(ENTER_CONNECTING | CREATE_LISTENING);
    }
    if (!enter && !create && mLeaving.exchange(false)) {
        // Left while connecting: the end of the connect is the close report.
        FindAndExecuteSingleHandleCallback(Handle(), mCloseEventId.load(),
                                           error == hx::sl_UserCancelsConnection ? hx::NoError : mapped);
        return;
    }
    if (enter) {
        FindAndExecuteSingleHandleCallback(Handle(), events::kSessionEntered, mapped);
    }
    if (create) {
        FindAndExecuteSingleHandleCallback(Handle(), events::kSessionCreated, mapped);
    }
}

void VarnoComponent::OnConnect(hx::ErrorID error, sl::ControlConnector*)
{
    if (error != hx::NoError) {
        ReportConnectFailure(error);
        return;
    }
    const hx::ErrorID bound = BindCommandDomain();
    if (bound != hx::NoError) {
        ReportConnectFailure(bound);
        if (mStack) {
            mStack->Close(hx::sl_GeneralException);
        }
        return;
    }
    int32_t silenceMs = 0;
    mProperties.GetPropertyAsInt(al::GlobalProperties::internal_vuror_settings::ConnectionSilencePn, silenceMs, false);
    mKeepAlive->Start(silenceMs > 0 ? static_cast<uint32_t>(silenceMs) : 0);
    SessionSettings settings;
    UserInformation user;
    {
        hx::threading::BasicLock<> guard(mStateLock);
        settings = mRequestSessionSettings;
        user = mOwnUser;
    }
    const hx::ErrorID sent = DoEnterSessionRequest(settings, user);
    if (sent != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the enter request was not sent (" << sent << ")";
    }
}

void VarnoComponent::OnListen(hx::ErrorID error, sl::ControlConnector*)
{
    if (error != hx::NoError) {
        ReportConnectFailure(error);
        return;
    }
    std::string address;
    if (mStack) {
        mStack->GetListenAddress(address);
    }
    std::string sessionId;
    {
        hx::threading::BasicLock<> guard(mConnectStringLock);
        mConnectStringConverter.Converse(address, mProperties);
        sessionId = mConnectStringConverter.GetSessionId();
    }
    hx::threading::BasicLock<> guard(mStateLock);
    mSessionInformation.mSessionId = sessionId;
}

void VarnoComponent::OnEnterSessionAnswer(Handle handle, hx::ErrorID& error)
{
    EventId id = events::kAnswerWithoutRequest;
    std::string given;
    {
        hx::threading::BasicLock<> guard(mConnectStringLock);
        given = mConnectStringConverter.GetSessionId();
    }
    {
        hx::threading::BasicLock<> guard(mStateLock);
        const bool requested = (mConnectionFlags & (ENTER_CONNECTING | CREATE_LISTENING)) != 0;
        // An answer after leaving enters nothing: the stack is closed.
        if (error == hx::NoError && requested) {
            mHandleManager.SetOwnHandle(handle);
            mOwnHandle = handle;
            mOwnUser.mUserHandle = handle;
            mEntered = true;
        }
        if (mConnectionFlags & ENTER_CONNECTING) {
            id = events::kSessionEntered;
            mConnectionFlags &= ~ENTER_CONNECTING;
        }
        if (mConnectionFlags & CREATE_LISTENING) {
            id = events::kSessionCreated;
            mConnectionFlags &= ~CREATE_LISTENING;
            // The server names a session it assigned in the connect string
            // the handshake raised, after the listen address was read.
            if (mSessionInformation.mSessionId.empty()) {
                mSessionInformation.mSessionId = given;
            }
        }
    }
    if (error != hx::NoError) {
        // Not on the receiving thread, whose delivery the close waits for.
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(this, &VarnoComponent::DisconnectPeer);
    }
    FindAndExecuteSingleHandleCallback(handle, id, error);
}

void VarnoComponent::DisconnectPeer()
{
    if (mPeerConnection) {
        mPeerConnection->Disconnect();
    }
}

void VarnoComponent::OnClose(hx::ErrorID error, sl::ControlConnector*)
{
    AnswerWaitingKeyQueries();
    const hx::ErrorID mapped = error == hx::sl_UserCancelsConnection ? hx::NoError : MapStackError(error);
    ShutdownTransfersAndProviders();
    UnbindCommandDomain();
    {
        // Handlers of a room, service point or block connection end with
        // the connection.
        hx::threading::BasicLock<> guard(mRegistryLock);
        mPerObjectCallbacks.clear();
        mTripleHandleCallbacks.clear();
    }
    mEntered = false;
    mLeaving = false;
    FindAndExecuteSingleHandleCallback(Handle(), mCloseEventId.load(), mapped);
}

hx::ErrorID VarnoComponent::SessionManagement_ExitSession()
{
    {
        hx::threading::BasicLock<> guard(mStateLock);
        mConnectionFlags = 0;
        mConnectionFlagsExtra = 0;
    }
    // A question for the session's password or the proxy ends with it.
    AnswerWaitingKeyQueries();
    EndProxyLoginWait();
    mCloseEventId = events::kSessionLeft;
    if (!mStack) {
        return hx::NoError;
    }
    UnbindCommandDomain();
    mEntered = false;
    mLeaving = true;
    if (mStack->Close(hx::sl_UserCancelsConnection) != hx::NoError && mLeaving.exchange(false)) {
        FindAndExecuteSingleHandleCallback(Handle(), events::kSessionLeft, hx::NoError);
    }
    return hx::NoError;
}

void VarnoComponent::DisconnectMyself(EventId id, hx::ErrorID error)
{
    mCloseEventId = id;
    const hx::ErrorID reason = error == hx::NoError                     ? hx::sl_UserCancelsConnection
                               : error == hx::vuror_CanceledByOtherUser ? hx::sl_DisconnectByOtherUsersRequest
                                                                        : hx::sl_GeneralException;
    AnswerWaitingKeyQueries();
    EndProxyLoginWait();
    UnbindCommandDomain();
    if (!mStack) {
        return;
    }
    mEntered = false;
    mLeaving = true;
    if (mStack->Close(reason) != hx::NoError && mLeaving.exchange(false)) {
        FindAndExecuteSingleHandleCallback(Handle(), id, error);
    }
}

void VarnoComponent::OnDoDisconnect(bool byOtherUser)
{
    const EventId id = byOtherUser ? events::kSessionLeft : events::kSessionClosed;
    const bool requested = TakeCloseRequested();
    const hx::ErrorID error = byOtherUser || !requested ? hx::vuror_CanceledByOtherUser : hx::NoError;
    // Never on the receiving thread: the close waits for its deliveries.
    // The pool runs nothing once the component has gone.
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(this, &VarnoComponent::DisconnectMyself, id, error);
}

hx::ErrorID VarnoComponent::SetPropertyAsInt(const std::string& name, int value)
{
    if (name == al::GlobalProperties::internal_vuror_settings::InternalViewerOwnerPn) {
        if (al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory->GetDesktopProvider()) {
            desktop->SetPropertyAsInt(name, value);
        }
        return hx::NoError;
    }
    mProperties.SetPropertyAsInt(name, value, false);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::GetPropertyAsInt(const std::string& name, int& value) const
{
    if (name == al::GlobalProperties::internal_vuror_data::SendBandwidthPn ||
        name == al::GlobalProperties::internal_vuror_data::ReceiveBandwidthPn) {
        const sl::ControlConnector::Bandwidth bandwidth =
            mStack ? mStack->GetBandwidth() : sl::ControlConnector::Bandwidth();
        value = name == al::GlobalProperties::internal_vuror_data::SendBandwidthPn ? bandwidth.first.first
                                                                                 : bandwidth.second.first;
        return hx::NoError;
    }
    int32_t found = 0;
    if (!mProperties.GetPropertyAsInt(name, found, false)) {
        return hx::vuror_UnknownProperty;
    }
    value = found;
    return hx::NoError;
}

uint32_t VarnoComponent::GetConnectionFlags() const
{
    hx::threading::BasicLock<> guard(mStateLock);
    return mConnectionFlags;
}

SessionInformation VarnoComponent::GetSessionInformation() const
{
    hx::threading::BasicLock<> guard(mStateLock);
    return mSessionInformation;
}

Handle VarnoComponent::GetOwnHandle() const
{
    hx::threading::BasicLock<> guard(mStateLock);
    return mOwnHandle;
}

UserInformation VarnoComponent::GetOwnUser() const
{
    hx::threading::BasicLock<> guard(mStateLock);
    return mOwnUser;
}

SessionSettings VarnoComponent::GetRequestSessionSettings() const
{
    hx::threading::BasicLock<> guard(mStateLock);
    return mRequestSessionSettings;
}

SessionSettings VarnoComponent::GetConnectSessionSettings() const
{
    hx::threading::BasicLock<> guard(mStateLock);
    return mConnectSessionSettings;
}

std::string VarnoComponent::GetDetectionKey() const
{
    hx::threading::BasicLock<> guard(mStateLock);
    return mDetectionKey;
}

}  // namespace varno
