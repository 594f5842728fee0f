#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ErrorCause.h"
#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "presentation/AuthenticationLayerBase.h"
#include "presentation/EncryptionFrame.h"
#include "presentation/EncryptionHelper.h"
#include "presentation/HandshakeRecords.h"
#include "presentation/PasswordQuestion.h"
#include "session/LayerVersions.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "time/LayerTimer.h"
#include "transport/ConnectionSettings.h"

namespace sl {

// The authentication layer: before the layers above see a connection it
// runs the handshake with the connection server (docs/handshake.md) in one
// of three roles, the client (Connect), the advisor (Listen, which connects
// to the server) and the server (settings role 4 or 5). The client and the
// advisor verify the server by the RSA key that the server list pins for
// the settings' server_id; the handshake raises the server's answer and the
// session's key parameters as property strings, then the layer is
// CONNECTED and the reads and writes of the layer above go straight to the
// layer below.
//
// Threads and locks: the handshake runs on the threads of the layer below's
// notifications, under the read lock; the user's password, asked off the
// layer timer's thread (PasswordQuestion), resumes it from a timer event
// under the same lock, and mQuestionLock guards the question under way
// (Close ends it from any thread); its writes take the write lock;
// Close takes the control lock (the state lock) for its first step only. The
// handshake state is atomic because
// write reports, made under the write lock only, read it.
template <class t_lower>
class AuthenticationLayer : public TransportStackPolicy<t_lower>, public AuthenticationLayerBase {
public:
    using Package = LayerCallBacks::Package;

    static ClassVersion Version()
    {
        return AuthenticationLayerVersion();
    }

    AuthenticationLayer() = default;
    ~AuthenticationLayer()
    {
        EndQuestion();
        if (mPasswordEvent != hx::LayerTimer::INVALID_HANDLE) {
            if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
                timer->KillTimer(mPasswordEvent, this->mControlLockRef);
            }
        }
        ForgetSecrets();
    }

    void ConnectCallBacks(const LayerCallBacks& above)
    {
        mUp = above;
        if (this->mState.load() == CONNECTED) {
            RegisterBelow(mUp.mOnWriteFinish, mUp.mWriteFinishUser, mUp.mOnReadFinish, mUp.mReadFinishUser);
        } else {
            RegisterBelow(&OnWriteFinish, this, &OnReadFinish, this);
        }
    }
    void Enumerate(ClassVersionList& own, ClassVersionList& peer)
    {
        own.push_back(Version());
        this->mLayerName = "AuthenticationLayer";
        t_lower::Enumerate(own, peer);
    }

    // sl_WrongID unless the settings' session id is 8 decimal digits.
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings)
    {
        if (!IsSessionId(settings.session_id)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "a session id of " << settings.session_id.size()
                                      << " characters that are not all digits is refused";
            return hx::sl_WrongID;
        }
        mSettings = settings;
        this->SetState(CONNECTING);
        return Opened(t_lower::Connect(mSettings));
    }
    // Role 3 listens below; any other role connects to the server as advisor.
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode)
    {
        mListenMode = mode;
        mSettings = settings;
        this->SetState(LISTENING);
        return Opened(settings.role == 3 ? t_lower::Listen(mSettings, mode) : t_lower::Connect(mSettings));
    }
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle)
        requires LayerAccepts<t_lower>
    {
        mSettings = settings;
        this->SetState(CONNECTING);
        return Opened(t_lower::Accept(mSettings, handle));
    }
    void Close(hx::ErrorID reason)
    {
        if (this->BeginClose()) {
            t_lower::Close(reason);
        }
    }

    // The server's first message, then handshake state 18; the state before
    // comes back when the write fails, whose error is returned.
    hx::ErrorID sendServerHello_msg() { return WriteHandshake(ServerHello(), AFTER_SERVER_HELLO); }

    int32_t GetHandshakeState() const { return mHandshakeState.load(); }
    uint16_t GetFailedPasswordCount() const { return mFailedPasswords.load(); }

    static void OnConnect(hx::ErrorID error, void* context) { Of(context)->Connected(error); }
    static void OnClose(hx::ErrorID error, void* context) { Of(context)->Closed(error); }
    static void OnListen(hx::ErrorID error, const std::string& text, void* context)
    {
        AuthenticationLayer* layer = Of(context);
        if (error != hx::NoError) {
            layer->Closed(error);
            return;
        }
        layer->SetState(layer->mListenMode == 1 ? CONNECTING : ACCEPTING);
        layer->mUp.mOnListen(hx::NoError, text, layer->mUp.mListenUser);
    }
    static void OnAccept(hx::ErrorID error, AcceptHandle handle, void* context)
    {
        AuthenticationLayer* layer = Of(context);
        if (error != hx::NoError) {
            layer->Closed(error);
            return;
        }
        if (layer->mState.load() != ACCEPTING) {
            layer->SetState(ACCEPTING);
        }
        layer->mUp.mOnAccept(hx::NoError, handle, layer->mUp.mAcceptUser);
    }
    static void OnReadFinish(hx::ErrorID error, Package& package, void* context)
    {
        Of(context)->Received(error, package);
    }
    // A handshake write has gone out; a message the server ends with closes
    // the connection once it is written.
    static void OnWriteFinish(hx::ErrorID, Package&, void* context)
    {
        AuthenticationLayer* layer = Of(context);
        if (layer->mHandshakeState.load() == SERVER_CLOSES_AFTER_WRITE) {
            layer->Close(layer->mFinalError);
        }
    }

private:
    enum Role : int32_t { CLIENT, ADVISOR, SERVER };

    static AuthenticationLayer* Of(void* context) { return static_cast<AuthenticationLayer*>(context); }

    void RegisterBelow(void (*writeFinish)(hx::ErrorID, Package&, void*), void* writeUser,
                       void (*readFinish)(hx::ErrorID, Package&, void*), void* readUser)
    {
        LayerCallBacks below;
        below.mOnWriteFinish = writeFinish;
        below.mWriteFinishUser = writeUser;
        below.mOnReadFinish = readFinish;
        below.mReadFinishUser = readUser;
        below.mOnConnect = &OnConnect;
        below.mConnectUser = this;
        below.mOnListen = &OnListen;
        below.mListenUser = this;
        below.mOnClose = &OnClose;
        below.mCloseUser = this;
        below.mOnAccept = &OnAccept;
        below.mAcceptUser = this;
        below.mOnGetProperties = mUp.mOnGetProperties;
        below.mGetPropertiesUser = mUp.mGetPropertiesUser;
        below.mOnSetProperties = mUp.mOnSetProperties;
        below.mSetPropertiesUser = mUp.mSetPropertiesUser;
        t_lower::ConnectCallBacks(below);
    }

    hx::ErrorID Opened(hx::ErrorID error)
    {
        if (error != hx::NoError) {
            this->SetState(CLOSED);
        }
        return error;
    }

    void ForgetSecrets()
    {
        for (std::vector<unsigned char>* secret : {&mHandshakeKey, &mHandshakeIv, &mDerivedKey}) {
            std::fill(secret->begin(), secret->end(), 0);
            secret->clear();
        }
        mCipher = std::make_unique<EncryptionHelper>();
    }

    // ---- connection events

    void Connected(hx::ErrorID error)
    {
        hx::threading::BasicLock<> read(this->mControlLockRef);
        mFailedPasswords = 0;
        if (error != hx::NoError) {
            Closed(error);
            return;
        }
        ForgetSecrets();
        mAnswers = 0;
        mPasswordRequests = 0;
        mSalt.clear();
        hx::ErrorID written = hx::NoError;
        uint32_t next = 0;
        if (this->mState.load() == LISTENING) {
            mRole = ADVISOR;
            written = WriteHandshake(AdvisorHello(), AFTER_ADVISOR_HELLO);
            next = ServerHello().size();
        } else if (mSettings.role == 4 || mSettings.role == 5) {
            mRole = SERVER;
            written = sendServerHello_msg();
            next = ClientHello().size();
        } else {
            mRole = CLIENT;
            written = WriteHandshake(ClientHello(), AFTER_CLIENT_HELLO);
            next = ServerHello().size();
        }
        if (written != hx::NoError) {
            Close(written);
            return;
        }
        Continue(ReadBelow(next));
    }

    void Closed(hx::ErrorID error)
    {
        EndQuestion();
        mHandshakeState = NO_HANDSHAKE;
        ForgetSecrets();
        RegisterBelow(&OnWriteFinish, this, &OnReadFinish, this);
        const State state = this->mState.load();
        const State previous = this->mPreviousState.load();
        this->SetState(CLOSED);
        const auto was = [&](State opening) {
            return state == opening || (state == CLOSING && previous == opening);
        };
        // A connect or listen that ends without a reason has failed all the
        // same, and a listening end that closes has accepted nothing.
        const hx::ErrorID failure = error == hx::NoError ? hx::sl_ConnectionClosed : error;
        if (was(CONNECTING)) {
            mUp.mOnConnect(failure, mUp.mConnectUser);
        } else if (was(LISTENING)) {
            mUp.mOnListen(failure, std::string(), mUp.mListenUser);
        } else if (was(ACCEPTING)) {
            mUp.mOnAccept(error == hx::NoError ? hx::sl_UserCancelsConnection : error, AcceptHandle::m_invalidHandle,
                          mUp.mAcceptUser);
        } else {
            mUp.mOnClose(error, mUp.mCloseUser);
        }
    }

    void Received(hx::ErrorID error, Package& package)
    {
        hx::threading::BasicLock<> read(this->mControlLockRef);
        const int32_t state = mHandshakeState.load();
        if (error != hx::NoError || state == NO_HANDSHAKE || state > 26) {
            return;
        }
        Continue(package);
    }

    // ---- the handshake's steps

    // Each step reads one completed read from below and names the byte
    // count of the next (0: none, the handshake has ended or closed); the
    // loop goes on while the next read is there at once.
    void Continue(Package package)
    {
        while (package) {
            const uint32_t next = Step(*package);
            package = next == 0 ? nullptr : ReadBelow(next);
        }
    }

    uint32_t Step(SerialScatterGather& package)
    {
        std::vector<unsigned char> bytes(package.size());
        if (!bytes.empty()) {
            package.copy(bytes.data());
        }
        switch (mHandshakeState.load()) {
        case AFTER_CLIENT_HELLO:
        case AFTER_ADVISOR_HELLO:
            return ServerHelloRead(bytes);
        case CLIENT_AWAITS_ANSWER_BLOCK:
        case ADVISOR_AWAITS_ANSWER_BLOCK:
        case SERVER_AWAITS_LOGIN_BLOCK:
        case SERVER_AWAITS_PASSWORD_BLOCK:
            return LengthBlockRead(bytes);
        case CLIENT_AWAITS_ANSWER:
        case ADVISOR_AWAITS_ANSWER:
            return AnswerRead(bytes);
        case AFTER_SERVER_HELLO:
            return PeerHelloRead(bytes);
        case SERVER_AWAITS_HELLO_END:
            return AdvisorHelloEndRead(bytes);
        case SERVER_AWAITS_KEY_RECORD:
            return KeyRecordRead(bytes);
        case SERVER_AWAITS_LOGIN:
            return LoginRead(bytes);
        case SERVER_AWAITS_PASSWORD:
            return PasswordRead(bytes);
        case AWAITS_USERS_PASSWORD:
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the server spoke before the session password was given";
            return Fail(hx::sl_DataContentError);
        default:
            return 0;
        }
    }

    uint32_t Fail(hx::ErrorID error)
    {
        Close(error);
        return 0;
    }

    // Client and advisor: the server's hello, then the session key sealed
    // to the pinned server key and the login, in one write.
    uint32_t ServerHelloRead(const std::vector<unsigned char>& bytes)
    {
        if (bytes != ServerHello()) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the peer's first message is no server hello";
            return Fail(hx::sl_DataContentError);
        }
        std::string requested(kSessionIdDigits, '0');
        if (mRole == CLIENT) {
            requested = mapSessionIDToServerID(mSettings.session_id);
        } else if (mSettings.session_id_type == 2 && IsSessionId(mSettings.predef_session_id)) {
            requested = mapSessionIDToServerID(mSettings.predef_session_id);
        }
        std::vector<unsigned char> record;
        if (!RandomBytes(mHandshakeKey, kSessionKeyBytes) || !RandomBytes(mHandshakeIv, kIvBytes) ||
            !KeyCipher()) {
            return Fail(hx::sl_InsufficientRessources);
        }
        const hx::ErrorID sealed = BuildKeyRecord(mSettings, requested, mHandshakeKey, mHandshakeIv, record);
        if (sealed != hx::NoError) {
            return Fail(sealed);
        }
        HandshakeMessage login;
        login.verb = "login";
        login.Add("sessionIdType", std::to_string(mSettings.session_id_type));
        login.Add("applicationId", std::to_string(mSettings.application_id));
        login.Add("systemInfo", mSettings.system_info);
        if (!AppendFrame(login, record)) {
            return Fail(hx::sl_DataContentError);
        }
        return WriteStep(record, mRole == CLIENT ? CLIENT_AWAITS_ANSWER_BLOCK : ADVISOR_AWAITS_ANSWER_BLOCK,
                         EncryptionFrame::kEncryptedLengthBlockBytes);
    }

    // Any role: the length block of the peer's next message.
    uint32_t LengthBlockRead(const std::vector<unsigned char>& bytes)
    {
        uint32_t length = 0;
        if (bytes.size() != EncryptionFrame::kEncryptedLengthBlockBytes ||
            !EncryptionFrame::DecryptLength(*mCipher, bytes.data(), length)) {
            return Fail(UnreadableError());
        }
        // The block decrypted with a good check value: whatever it announces,
        // the peer holds the key.
        if (!EncryptionFrame::IsBodyLength(length) ||
            length > HandshakeRecords::kMaxMessageBytes + EncryptionHelper::kBlockBytes) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "a handshake message of " << length << " bytes is refused";
            return Fail(hx::sl_DataContentError);
        }
        mHandshakeState = mHandshakeState.load() + 1;
        return length;
    }

    // Before the server's first message decrypts, nothing shows that the
    // peer holds the pinned key.
    hx::ErrorID UnreadableError() const
    {
        return mRole != SERVER && mAnswers == 0 ? hx::sl_InvalidServerCertificate : hx::sl_DataContentError;
    }

    bool ReadMessage(const std::vector<unsigned char>& bytes, HandshakeMessage& message)
    {
        std::vector<unsigned char> plain;
        if (EncryptionFrame::ReadBody(*mCipher, bytes.data(), static_cast<uint32_t>(bytes.size()), plain) !=
            hx::NoError) {
            Fail(UnreadableError());
            return false;
        }
        ++mAnswers;
        if (HandshakeRecords::Parse(plain.data(), plain.size(), message) != hx::NoError) {
            Fail(hx::sl_DataContentError);
            return false;
        }
        return true;
    }

    uint32_t AnswerRead(const std::vector<unsigned char>& bytes)
    {
        HandshakeMessage answer;
        if (!ReadMessage(bytes, answer)) {
            return 0;
        }
        const int32_t awaitBlock = mRole == CLIENT ? CLIENT_AWAITS_ANSWER_BLOCK : ADVISOR_AWAITS_ANSWER_BLOCK;
        if (answer.verb == "authok") {
            return Accepted(answer);
        }
        if (answer.verb == "pwdreq") {
            // Each request after the first says the last answer was wrong; a
            // server that asks beyond the failures it may count is refused.
            if (mPasswordRequests++ > 0 && ++mFailedPasswords > kMaxPasswordFailures) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "the server asks for the session password after "
                                          << mFailedPasswords.load() << " wrong ones";
                return Fail(hx::sl_WrongPassword);
            }
            return AskForSessionPassword(answer, awaitBlock);
        }
        if (answer.verb == "pwdfail") {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the server has refused the session password";
            hx::ErrorCause::Note("the server refused the session password " + std::to_string(mPasswordRequests) +
                                 " times");
            return Fail(hx::sl_WrongPassword);
        }
        if (answer.verb.size() <= 2 && std::all_of(answer.verb.begin(), answer.verb.end(),
                                                    [](char digit) { return digit >= '0' && digit <= '9'; })) {
            const hx::ErrorID error = getErrorByReason(std::stoi(answer.verb));
            if (error == hx::NoError) {
                // Reason 0 logs nothing of itself, yet it ends the handshake.
                hx::FullLog(hx::LogError) << HX_LOG_POS << "the server refused the session without a reason";
                return Fail(hx::sl_ConnectionRefused);
            }
            return Fail(error);
        }
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the server's answer \"" << answer.verb << "\" is unknown";
        return Fail(hx::sl_DataContentError);
    }

    // Client and advisor: the user is asked for the session password. The
    // read of the server's next length block waits meanwhile, so that the
    // server's loss ends the connect while he thinks; the answer comes at
    // once, or through the password event.
    uint32_t AskForSessionPassword(const HandshakeMessage& request, int32_t awaitBlock)
    {
        const std::string* saltText = request.Find("pwdSalt");
        if (!saltText || !HandshakeRecords::FromHex(*saltText, mSalt) || mSalt.empty()) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "a password request without a salt is refused";
            return Fail(hx::sl_DataContentError);
        }
        if (!mSettings.encryption_key_callback) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the server asks for a session password and nobody answers";
            return Fail(hx::sl_ClientWrongPassword);
        }
        mAfterPassword = awaitBlock;
        mHandshakeState = AWAITS_USERS_PASSWORD;
        std::shared_ptr<PasswordQuestion> question =
            PasswordQuestion::Ask(mSettings.encryption_key_callback, mSettings.encryption_key_user);
        {
            std::lock_guard<std::mutex> guard(mQuestionLock);
            mQuestion = question;
        }
        if (std::optional<PasswordQuestion::Answer> answer = question->Take()) {
            return PasswordAnswered(*answer);
        }
        hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
        if (mPasswordEvent == hx::LayerTimer::INVALID_HANDLE) {
            mPasswordEvent = timer->SetEvent(hx::LayerTimer::QUEUE_MIDDLE, 9, &OnPasswordAnswer, this,
                                             this->mControlLockRef, "AuthenticationLayer password");
        }
        question->Arm(*timer, mPasswordEvent);
        return EncryptionFrame::kEncryptedLengthBlockBytes;
    }

    // The password event, on the timer thread under the read lock.
    static void OnPasswordAnswer(void* context, const uint64_t&)
    {
        AuthenticationLayer* layer = Of(context);
        std::shared_ptr<PasswordQuestion> question;
        {
            std::lock_guard<std::mutex> guard(layer->mQuestionLock);
            question = layer->mQuestion;
        }
        std::optional<PasswordQuestion::Answer> answer = question ? question->Take() : std::nullopt;
        if (!answer) {
            return;
        }
        if (layer->mHandshakeState.load() != AWAITS_USERS_PASSWORD) {
            std::fill(answer->text.begin(), answer->text.end(), '\0');
            return;
        }
        // The read of the server's next length block waits already.
        layer->PasswordAnswered(*answer);
    }

    // The user's answer: refused, the connect ends; given, its derived key
    // goes to the server.
    uint32_t PasswordAnswered(PasswordQuestion::Answer& answer)
    {
        EndQuestion();
        if (!answer.given) {
            // The user declined: nothing is derived from what the text holds.
            std::fill(answer.text.begin(), answer.text.end(), '\0');
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << "the session password was not given; the connect ends";
            return Fail(hx::sl_UserCancelsConnection);
        }
        const bool derived = EncryptionHelper::derive_pkcs5_key(EncryptionHelper::normalizePassword(answer.text),
                                                                mSalt, mDerivedKey);
        std::fill(answer.text.begin(), answer.text.end(), '\0');
        if (!derived) {
            return Fail(hx::sl_ClientWrongPassword);
        }
        HandshakeMessage reply;
        reply.verb = "pwd";
        reply.Add("pwdDevKey", HandshakeRecords::Hex(mDerivedKey));
        std::vector<unsigned char> frame;
        return AppendFrame(reply, frame)
                   ? WriteStep(frame, mAfterPassword, EncryptionFrame::kEncryptedLengthBlockBytes)
                   : Fail(hx::sl_DataContentError);
    }

    // A question under way is over: its answer, if one comes, is forgotten.
    void EndQuestion()
    {
        std::shared_ptr<PasswordQuestion> question;
        {
            std::lock_guard<std::mutex> guard(mQuestionLock);
            question.swap(mQuestion);
        }
        if (question) {
            question->End();
        }
    }

    // Client and advisor: the server has taken the login.
    uint32_t Accepted(const HandshakeMessage& answer)
    {
        const std::string* serverId = answer.Find("SessionId");
        const std::string* keyText = answer.Find("netLayerCryptoKey");
        const std::string* ivText = answer.Find("netLayerIV");
        std::vector<unsigned char> key;
        std::vector<unsigned char> iv;
        if (!serverId || !IsSessionId(*serverId) || !keyText || !ivText || !HandshakeRecords::FromHex(*keyText, key) ||
            !HandshakeRecords::FromHex(*ivText, iv) || key.size() != kSessionKeyBytes || iv.size() != kIvBytes) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the server's acceptance lacks the session id or key";
            return Fail(hx::sl_DataContentError);
        }
        if (mSettings.use_preset_key) {
            key = mSettings.preset_key;
            iv = mSettings.preset_iv;
        }
        std::string server = Option("SessionId", mapServerIDToSessionID(*serverId));
        for (const char* name : {"serverName", "productName", "currentVersion", "updateUrl", "serverDate"}) {
            if (const std::string* value = answer.Find(name)) {
                server += Option(name, *value);
            }
        }
        std::vector<unsigned char> salt = mSalt;
        if (const std::string* saltText = answer.Find("pwdSalt")) {
            HandshakeRecords::FromHex(*saltText, salt);
        }
        const std::string* required = answer.Find("passwordRequired");
        Finish(server, key, iv, mDerivedKey, salt, required && *required == "1");
        return 0;
    }

    // Server: the hello of a client, or the first 18 bytes of an advisor's.
    uint32_t PeerHelloRead(const std::vector<unsigned char>& bytes)
    {
        const std::vector<unsigned char> advisor = AdvisorHello();
        if (bytes == ClientHello()) {
            return KeyRecordWanted();
        }
        if (bytes.size() == advisor.size() - 1 && std::equal(bytes.begin(), bytes.end(), advisor.begin())) {
            mHandshakeState = SERVER_AWAITS_HELLO_END;
            return 1;
        }
        const std::string text(bytes.begin(), bytes.end());
        if (text.rfind("client_hello_", 0) == 0 || text.rfind("advisor_hello", 0) == 0) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the peer speaks another protocol version";
            return Fail(hx::sl_ArchaicProtocollType);
        }
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the peer's first message is no hello";
        return Fail(hx::sl_DataContentError);
    }

    uint32_t AdvisorHelloEndRead(const std::vector<unsigned char>& bytes)
    {
        if (bytes.size() != 1 || bytes[0] != 0) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the advisor's hello does not end in a zero byte";
            return Fail(hx::sl_DataContentError);
        }
        return KeyRecordWanted();
    }

    uint32_t KeyRecordWanted()
    {
        const size_t size = KeyRecordBytes(mSettings);
        if (size == 0) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the server role has no private key";
            return Fail(hx::sl_NoServerPubKey);
        }
        mHandshakeState = SERVER_AWAITS_KEY_RECORD;
        return static_cast<uint32_t>(size);
    }

    uint32_t KeyRecordRead(const std::vector<unsigned char>& bytes)
    {
        if (ReadKeyRecord(mSettings, bytes, mRequestedId, mHandshakeKey, mHandshakeIv) != hx::NoError ||
            !KeyCipher()) {
            return Fail(hx::sl_DataContentError);
        }
        mHandshakeState = SERVER_AWAITS_LOGIN_BLOCK;
        return EncryptionFrame::kEncryptedLengthBlockBytes;
    }

    uint32_t LoginRead(const std::vector<unsigned char>& bytes)
    {
        HandshakeMessage login;
        if (!ReadMessage(bytes, login)) {
            return 0;
        }
        if (login.verb != "login") {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the peer's login is missing";
            return Fail(hx::sl_DataContentError);
        }
        const bool asksForNone = mRequestedId == std::string(kSessionIdDigits, '0');
        if (IsSessionId(mSettings.session_id) && !asksForNone &&
            mRequestedId != mapSessionIDToServerID(mSettings.session_id)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the peer asks for a session this server does not serve";
            // Reason 7: the server does not know this session id.
            return Refuse("7", hx::sl_WrongID);
        }
        return mSettings.password_required ? AskForPassword() : SendAcceptance();
    }

    uint32_t AskForPassword()
    {
        HandshakeMessage request;
        request.verb = "pwdreq";
        request.Add("pwdSalt", HandshakeRecords::Hex(mSettings.pwd_salt));
        std::vector<unsigned char> frame;
        return AppendFrame(request, frame)
                   ? WriteStep(frame, SERVER_AWAITS_PASSWORD_BLOCK, EncryptionFrame::kEncryptedLengthBlockBytes)
                   : Fail(hx::sl_DataContentError);
    }

    uint32_t PasswordRead(const std::vector<unsigned char>& bytes)
    {
        HandshakeMessage reply;
        if (!ReadMessage(bytes, reply)) {
            return 0;
        }
        std::vector<unsigned char> key;
        const std::string* keyText = reply.Find("pwdDevKey");
        const bool good = reply.verb == "pwd" && keyText && HandshakeRecords::FromHex(*keyText, key) &&
                          !mSettings.pwd_dev_key.empty() && key.size() == mSettings.pwd_dev_key.size() &&
                          CRYPTO_memcmp(key.data(), mSettings.pwd_dev_key.data(), key.size()) == 0;
        std::fill(key.begin(), key.end(), 0);
        if (good) {
            return SendAcceptance();
        }
        if (++mFailedPasswords > kMaxPasswordFailures) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the peer has given a wrong session password "
                                      << mFailedPasswords.load() << " times";
            return Refuse("pwdfail", hx::sl_WrongPassword);
        }
        return AskForPassword();
    }

    // Server: the last message of a refused handshake; the connection
    // closes with error once it is written.
    uint32_t Refuse(const char* verb, hx::ErrorID error)
    {
        HandshakeMessage refusal;
        refusal.verb = verb;
        std::vector<unsigned char> frame;
        mFinalError = error;
        if (!AppendFrame(refusal, frame)) {
            return Fail(error);
        }
        WriteStep(frame, SERVER_CLOSES_AFTER_WRITE, 0);
        return 0;
    }

    uint32_t SendAcceptance()
    {
        std::vector<unsigned char> key;
        std::vector<unsigned char> iv;
        if (mSettings.use_preset_key) {
            key = mSettings.preset_key;
            iv = mSettings.preset_iv;
        } else if (!RandomBytes(key, kSessionKeyBytes) || !RandomBytes(iv, kIvBytes)) {
            return Fail(hx::sl_InsufficientRessources);
        }
        const std::string sessionId = IsSessionId(mSettings.session_id) ? mSettings.session_id
                                                                         : mapServerIDToSessionID(mRequestedId);
        HandshakeMessage answer;
        answer.verb = "authok";
        answer.Add("SessionId", mapSessionIDToServerID(sessionId));
        answer.Add("netLayerCryptoKey", HandshakeRecords::Hex(key));
        answer.Add("netLayerIV", HandshakeRecords::Hex(iv));
        answer.Add("passwordRequired", mSettings.password_required ? "1" : "0");
        if (!mSettings.pwd_salt.empty()) {
            answer.Add("pwdSalt", HandshakeRecords::Hex(mSettings.pwd_salt));
        }
        std::vector<unsigned char> frame;
        if (!AppendFrame(answer, frame)) {
            return Fail(hx::sl_DataContentError);
        }
        if (WriteStep(frame, HANDSHAKE_DONE, 1) == 0) {
            return 0;
        }
        Finish(Option("SessionId", sessionId), key, iv, mSettings.pwd_dev_key, mSettings.pwd_salt,
               mSettings.password_required);
        return 0;
    }

    // The handshake has succeeded: the answer and the session's key
    // parameters go up as property strings, the layer above reads and
    // writes straight below from now on, and hears of the connect.
    void Finish(const std::string& server, std::vector<unsigned char>& key, std::vector<unsigned char>& iv,
                const std::vector<unsigned char>& devKey, const std::vector<unsigned char>& salt, bool required)
    {
        mHandshakeState = HANDSHAKE_DONE;
        mSettings.session_key = key;
        std::string session = Option("pwdDevKey", HandshakeRecords::Hex(devKey)) +
                               Option("netLayerCryptoKey", HandshakeRecords::Hex(key)) +
                               Option("netLayerIV", HandshakeRecords::Hex(iv)) +
                               Option("pwdSalt", HandshakeRecords::Hex(salt)) +
                               Option("passwordRequired", required ? "1" : "0");
        std::fill(key.begin(), key.end(), 0);
        std::fill(iv.begin(), iv.end(), 0);
        ForgetSecrets();
        RegisterBelow(mUp.mOnWriteFinish, mUp.mWriteFinishUser, mUp.mOnReadFinish, mUp.mReadFinishUser);
        std::string answer = server;
        RaiseProperties(answer);
        // The owner may close on what goes up; that close, reported now or
        // later, ends the connect as a failed one.
        const auto open = [this] {
            const State state = this->mState.load();
            return state != CLOSING && state != CLOSED;
        };
        if (open()) {
            RaiseProperties(session);
        }
        std::fill(session.begin(), session.end(), '\0');
        if (!open()) {
            return;
        }
        this->SetState(CONNECTED);
        mUp.mOnConnect(hx::NoError, mUp.mConnectUser);
    }

    void RaiseProperties(std::string& properties)
    {
        if (mUp.mOnSetProperties) {
            mUp.mOnSetProperties(properties, mUp.mSetPropertiesUser);
        }
    }

    // ---- writing and reading below

    bool KeyCipher()
    {
        return mCipher->setKey(mHandshakeKey.data(), static_cast<int>(mHandshakeKey.size())) &&
               mCipher->initCipherEncrypt_cbc(mHandshakeIv.data(), mHandshakeIv.size()) &&
               mCipher->initCipherDecrypt_cbc(mHandshakeIv.data(), mHandshakeIv.size());
    }

    // out += the message as one encrypted frame: its length block, then its text.
    bool AppendFrame(const HandshakeMessage& message, std::vector<unsigned char>& out)
    {
        const std::string text = HandshakeRecords::Format(message);
        std::vector<unsigned char> frame;
        if (!EncryptionFrame::Write(*mCipher, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                    frame)) {
            return false;
        }
        out.insert(out.end(), frame.begin(), frame.end());
        return true;
    }

    // Writes and moves to state; returns next, or 0 after closing when the
    // write fails.
    uint32_t WriteStep(const std::vector<unsigned char>& bytes, int32_t state, uint32_t next)
    {
        const hx::ErrorID error = WriteHandshake(bytes, state);
        return error == hx::NoError ? next : Fail(error);
    }

    hx::ErrorID WriteHandshake(const std::vector<unsigned char>& bytes, int32_t state)
    {
        Package package(new SerialScatterGather());
        package->WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        const int32_t before = mHandshakeState.exchange(state);
        hx::threading::BasicLock<> write(this->mDataLockRef);
        const hx::ErrorID error = t_lower::Write(package);
        if (error != hx::NoError) {
            mHandshakeState = before;
        }
        return error;
    }

    Package ReadBelow(uint32_t count)
    {
        Package package(new SerialScatterGather());
        bool done = false;
        const hx::ErrorID error = t_lower::Read(count, *package, &done);
        if (error != hx::NoError) {
            Close(error);
            return nullptr;
        }
        return done ? package : nullptr;
    }

    LayerCallBacks mUp;
    CONNECTION_SETTINGS mSettings;
    int32_t mListenMode = 0;
    std::atomic<int32_t> mHandshakeState{NO_HANDSHAKE};
    std::atomic<uint16_t> mFailedPasswords{0};
    // The rest belongs to the handshake, under the read lock.
    Role mRole = CLIENT;
    int32_t mAnswers = 0;
    int32_t mPasswordRequests = 0;
    std::string mRequestedId;
    std::unique_ptr<EncryptionHelper> mCipher = std::make_unique<EncryptionHelper>();
    std::vector<unsigned char> mHandshakeKey;
    std::vector<unsigned char> mHandshakeIv;
    std::vector<unsigned char> mDerivedKey;
    std::vector<unsigned char> mSalt;
    hx::ErrorID mFinalError = hx::NoError;
    // The state the password's reply leads to, and the event its answer
    // prompts (made with the first question, killed with the layer).
    int32_t mAfterPassword = CLIENT_AWAITS_ANSWER_BLOCK;
    unsigned mPasswordEvent = hx::LayerTimer::INVALID_HANDLE;
    std::mutex mQuestionLock;
    std::shared_ptr<PasswordQuestion> mQuestion;  // mQuestionLock
};

}  // namespace sl
