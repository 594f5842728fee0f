#include "presentation/AuthenticationLayer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "replication/SerialScatterGather.h"
#include "presentation/EncryptionFrame.h"
#include "presentation/EncryptionHelper.h"
#include "presentation/EncryptionLayer.h"
#include "presentation/HandshakeRecords.h"
#include "presentation/PipeLayer.h"
#include "presentation/ServerKeys.h"

namespace authentication_layer_test {

using sl::AuthenticationLayerBase;
using sl::HandshakeRecords;
using sl::test::ChainEnd;
using sl::test::PipeLayer;
using sl::test::ServerKeys;
using Bytes = std::vector<unsigned char>;
using Auth = sl::AuthenticationLayer<PipeLayer>;
using Chain = sl::EncryptionLayer<Auth>;
using End = ChainEnd<Chain>;
using Package = hx::smart_ptr::Ptr<sl::SerialScatterGather>;

std::string Code(hx::ErrorID error)
{
    return std::to_string(error);
}

// The value of an option in a raised property string, "" when absent.
std::string OptionValue(const std::string& properties, const std::string& name)
{
    const std::string key = "--" + name + " \"";
    const size_t at = properties.find(key);
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t start = at + key.size();
    return properties.substr(start, properties.find('"', start) - start);
}

// What the session-password callback answers, and how often it was asked.
struct PasswordAnswers {
    std::string answer;
    int asked = 0;
    bool given = true;

    static bool Answer(const std::string&, std::string& key, void* self)
    {
        auto* answers = static_cast<PasswordAnswers*>(self);
        ++answers->asked;
        key = answers->answer;
        return answers->given;
    }
};

class HandshakeTest : public ::testing::Test {
protected:
    static constexpr int32_t kServerId = 7;

    void SetUp() override
    {
        PipeLayer::Join(mClient.pipe(), mServer.pipe());
        Pin(ServerKeys::First());
        mClientSettings.server_list = &mServers;
        mClientSettings.server_id = kServerId;
        mClientSettings.role = 2;
        mClientSettings.session_id = "12345678";
        mClientSettings.system_info = "test \"system\"";
        mServerSettings.role = 4;
        mServerSettings.session_id = "12345678";
        mServerSettings.server_private_key = ServerKeys::First().privateKey;
    }

    void Pin(const ServerKeys& keys) { keys.PinIn(mServers, kServerId); }

    // The server asks for the password whose key it stores; the client
    // answers what mAnswers holds.
    void RequirePassword(const std::string& stored, const Bytes& salt)
    {
        mServerSettings.password_required = true;
        mServerSettings.pwd_salt = salt;
        ASSERT_TRUE(sl::EncryptionHelper::derive_pkcs5_key(stored, salt, mServerSettings.pwd_dev_key));
        mClientSettings.encryption_key_callback = &PasswordAnswers::Answer;
        mClientSettings.encryption_key_user = &mAnswers;
    }

    // Both ends connect below at once and the bytes flow until nothing moves.
    void Handshake()
    {
        ASSERT_EQ(mServer.chain().Connect(mServerSettings), hx::NoError);
        ASSERT_EQ(mClient.chain().Connect(mClientSettings), hx::NoError);
        mServer.pipe().ReportConnect(hx::NoError);
        mClient.pipe().ReportConnect(hx::NoError);
        sl::test::PumpBoth(mClient.pipe(), mServer.pipe());
    }

    static Auth& AuthOf(End& end) { return static_cast<Auth&>(end.chain()); }

    // The client connects and gets the server's hello; server is then keyed
    // with the handshake key of the client's key record, as the holder of
    // the pinned key would be.
    void OpenAsServer(End& client, sl::EncryptionHelper& server)
    {
        ASSERT_EQ(client.chain().Connect(mClientSettings), hx::NoError);
        client.pipe().ReportConnect(hx::NoError);
        const size_t helloBytes = client.pipe().mWire.size();
        client.pipe().Inject(AuthenticationLayerBase::ServerHello());
        client.pipe().Pump();
        const size_t recordBytes = AuthenticationLayerBase::KeyRecordBytes(mServerSettings);
        const Bytes& wire = client.pipe().mWire;
        ASSERT_GE(wire.size(), helloBytes + recordBytes);
        const Bytes record(wire.begin() + static_cast<std::ptrdiff_t>(helloBytes),
                           wire.begin() + static_cast<std::ptrdiff_t>(helloBytes + recordBytes));
        std::string id;
        Bytes key;
        Bytes iv;
        ASSERT_EQ(AuthenticationLayerBase::ReadKeyRecord(mServerSettings, record, id, key, iv), hx::NoError);
        ASSERT_TRUE(server.setKey(key.data(), static_cast<int>(key.size())) &&
                    server.initCipherEncrypt_cbc(iv.data(), iv.size()));
    }
    // One handshake message of the keyed server, read by the client.
    static void SendAsServer(End& client, sl::EncryptionHelper& server, const std::string& text)
    {
        Bytes frame;
        ASSERT_TRUE(sl::EncryptionFrame::Write(server, reinterpret_cast<const unsigned char*>(text.data()),
                                               text.size(), frame));
        client.pipe().Inject(frame);
        client.pipe().Pump();
        client.pipe().Pump();
    }

    // from writes, to reads them.
    static void Carry(End& from, End& to, const std::string& text)
    {
        Package package(new sl::SerialScatterGather());
        package->WriteBytes(text.data(), static_cast<uint32_t>(text.size()));
        ASSERT_EQ(from.chain().Write(package), hx::NoError);
        sl::SerialScatterGather into;
        bool done = false;
        ASSERT_EQ(to.chain().Read(static_cast<uint32_t>(text.size()), into, &done), hx::NoError);
        sl::test::PumpBoth(from.pipe(), to.pipe());
    }

    sl::ServerListMap mServers;
    PasswordAnswers mAnswers;
    sl::CONNECTION_SETTINGS mClientSettings;
    sl::CONNECTION_SETTINGS mServerSettings;
    End mClient;
    End mServer;
};

TEST_F(HandshakeTest, ClientAndServerAgreeOnASessionKeyAndCarryEncryptedData)
{
    Handshake();
    EXPECT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect 0"});
    EXPECT_EQ(mServer.top().mEvents, std::vector<std::string>{"connect 0"});
    EXPECT_EQ(AuthOf(mClient).GetHandshakeState(), AuthenticationLayerBase::HANDSHAKE_DONE);
    EXPECT_EQ(AuthOf(mServer).GetHandshakeState(), AuthenticationLayerBase::HANDSHAKE_DONE);
    EXPECT_EQ(AuthOf(mClient).mState.load(), sl::CONNECTED);

    // The hellos open each side's bytes.
    const std::string clientHello = "client_hello_00005";
    const std::string serverHello = "server_hello_";
    EXPECT_EQ(std::string(mClient.pipe().mWire.begin(), mClient.pipe().mWire.begin() + 18), clientHello);
    EXPECT_EQ(std::string(mServer.pipe().mWire.begin(), mServer.pipe().mWire.begin() + 13), serverHello);
    // The key record names the session in its server form, right after the hello.
    EXPECT_EQ(std::string(mClient.pipe().mWire.begin() + 18, mClient.pipe().mWire.begin() + 26),
              AuthenticationLayerBase::mapSessionIDToServerID("12345678"));

    ASSERT_EQ(mClient.top().mProperties.size(), 2u);
    EXPECT_EQ(mClient.top().mProperties[0], " --SessionId \"12345678\"");
    const std::string& session = mClient.top().mProperties[1];
    EXPECT_EQ(session.find(" --pwdDevKey \"\" --netLayerCryptoKey \""), 0u) << session;
    const std::string key = OptionValue(session, "netLayerCryptoKey");
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(OptionValue(session, "netLayerIV").size(), 16u);
    EXPECT_EQ(OptionValue(session, "passwordRequired"), "0");
    ASSERT_EQ(mServer.top().mProperties.size(), 2u);
    EXPECT_EQ(OptionValue(mServer.top().mProperties[1], "netLayerCryptoKey"), key);
    EXPECT_EQ(OptionValue(mServer.top().mProperties[1], "netLayerIV"), OptionValue(session, "netLayerIV"));

    Carry(mClient, mServer, "from the client");
    Carry(mServer, mClient, "and back");
    EXPECT_EQ(std::string(mServer.top().mBytes.begin(), mServer.top().mBytes.end()), "from the client");
    EXPECT_EQ(std::string(mClient.top().mBytes.begin(), mClient.top().mBytes.end()), "and back");
    // Nothing of the data crosses in the clear.
    const std::string wire(mClient.pipe().mWire.begin(), mClient.pipe().mWire.end());
    EXPECT_EQ(wire.find("from the client"), std::string::npos);
    EXPECT_EQ(wire.find("login"), std::string::npos);
}

TEST_F(HandshakeTest, AdvisorListensThroughTheServerAndGetsTheSessionItAskedFor)
{
    mClientSettings.role = 0;
    mClientSettings.session_id_type = 2;
    mClientSettings.predef_session_id = "87654321";
    mServerSettings.session_id = "87654321";
    ASSERT_EQ(mServer.chain().Connect(mServerSettings), hx::NoError);
    ASSERT_EQ(mClient.chain().Listen(mClientSettings, 1), hx::NoError);
    EXPECT_EQ(mClient.pipe().mCalls, std::vector<std::string>{"Connect"});
    EXPECT_EQ(AuthOf(mClient).mState.load(), sl::LISTENING);
    mClient.pipe().ReportConnect(hx::NoError);
    const Bytes hello = AuthenticationLayerBase::AdvisorHello();
    ASSERT_GE(mClient.pipe().mWire.size(), hello.size());
    EXPECT_TRUE(std::equal(hello.begin(), hello.end(), mClient.pipe().mWire.begin()));
    EXPECT_EQ(AuthOf(mClient).GetHandshakeState(), AuthenticationLayerBase::AFTER_ADVISOR_HELLO);
    mServer.pipe().ReportConnect(hx::NoError);
    sl::test::PumpBoth(mClient.pipe(), mServer.pipe());
    EXPECT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect 0"});
    EXPECT_EQ(mServer.top().mEvents, std::vector<std::string>{"connect 0"});
    ASSERT_FALSE(mClient.top().mProperties.empty());
    EXPECT_EQ(mClient.top().mProperties[0], " --SessionId \"87654321\"");
    Carry(mClient, mServer, "advisor data");
    EXPECT_EQ(std::string(mServer.top().mBytes.begin(), mServer.top().mBytes.end()), "advisor data");
}

TEST_F(HandshakeTest, ServerThatCannotProveThePinnedKeyIsRefused)
{
    // A genuine server with another key cannot open the session key.
    Pin(ServerKeys::Second());
    hx::test::LogCapture log;
    Handshake();
    EXPECT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_ConnectionClosed)});
    EXPECT_EQ(mServer.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_DataContentError)});
    EXPECT_TRUE(mClient.top().mProperties.empty());

    // An impostor answers with a frame of a key of its own.
    End client;
    ASSERT_EQ(client.chain().Connect(mClientSettings), hx::NoError);
    client.pipe().ReportConnect(hx::NoError);
    const Bytes hello = AuthenticationLayerBase::ServerHello();
    client.pipe().Inject(hello);
    sl::EncryptionHelper impostor;
    const Bytes key(16, 0x42);
    const Bytes iv(8, 0x24);
    ASSERT_TRUE(impostor.setKey(key.data(), 16) && impostor.initCipherEncrypt_cbc(iv.data(), 8));
    const std::string answer = "authok\nSessionId 12345678\nnetLayerCryptoKey " + std::string(32, 'A') +
                               "\nnetLayerIV " + std::string(16, 'B') + "\n";
    Bytes frame;
    ASSERT_TRUE(sl::EncryptionFrame::Write(impostor, reinterpret_cast<const unsigned char*>(answer.data()),
                                           answer.size(), frame));
    client.pipe().Inject(frame);
    client.pipe().Pump();
    client.pipe().Pump();
    EXPECT_EQ(client.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_InvalidServerCertificate)});
    EXPECT_TRUE(client.top().mProperties.empty());
}

TEST_F(HandshakeTest, RefusalWithReasonZeroIsLogged)
{
    // A server holding the pinned key answers a bare reason 0: still a refusal.
    End client;
    sl::EncryptionHelper server;
    ASSERT_NO_FATAL_FAILURE(OpenAsServer(client, server));
    hx::test::LogCapture log;
    SendAsServer(client, server, "0\n");
    EXPECT_EQ(client.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_ConnectionRefused)});
    EXPECT_TRUE(client.top().mProperties.empty());
    EXPECT_EQ(log.count(), 1);
}

TEST_F(HandshakeTest, ClientAnswersNoMorePasswordRequestsThanTheServerAllows)
{
    // A server that holds the key but asks again and again, as if every
    // password were wrong and it never gave up.
    mClientSettings.encryption_key_callback = &PasswordAnswers::Answer;
    mClientSettings.encryption_key_user = &mAnswers;
    mAnswers.answer = "ANYTHING";
    End client;
    sl::EncryptionHelper server;
    ASSERT_NO_FATAL_FAILURE(OpenAsServer(client, server));
    hx::test::LogCapture log;
    for (int request = 0; request < 10 && client.top().mEvents.empty(); ++request) {
        SendAsServer(client, server, "pwdreq\npwdSalt 0102030405060708\n");
    }
    EXPECT_EQ(mAnswers.asked, AuthenticationLayerBase::kMaxPasswordFailures + 1);
    EXPECT_EQ(client.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_WrongPassword)});
    EXPECT_EQ(log.count(), 1);
}

TEST_F(HandshakeTest, OversizedLengthBlockOfTheKeyHolderIsBadContent)
{
    // The block decrypts under the session's handshake key and its check
    // value is good: the server has proved the key, the length is the fault.
    End client;
    sl::EncryptionHelper server;
    ASSERT_NO_FATAL_FAILURE(OpenAsServer(client, server));
    Bytes block;
    AuthenticationLayerBase::buildLengthBlock(block, sl::EncryptionFrame::kMaxBodyBytes + 64);
    Bytes encrypted;
    ASSERT_TRUE(server.encryptUpdate_cbc(encrypted, block.data(), block.size()));
    hx::test::LogCapture log;
    client.pipe().Inject(encrypted);
    client.pipe().Pump();
    EXPECT_EQ(client.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_DataContentError)});
    EXPECT_EQ(log.count(), 1);
}

TEST_F(HandshakeTest, MissingKeysFailTheConnect)
{
    struct Case {
        const char* what;
        bool pinned;
        bool serverKey;
        hx::ErrorID client;
        hx::ErrorID server;
    };
    const Case cases[] = {
        {"nothing pinned for the server", false, true, hx::sl_NoServerPubKey, hx::sl_ConnectionClosed},
        {"server without its private key", true, false, hx::sl_ConnectionClosed, hx::sl_NoServerPubKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hx::test::LogCapture log;
        End client;
        End server;
        PipeLayer::Join(client.pipe(), server.pipe());
        sl::ServerListMap none;
        sl::CONNECTION_SETTINGS clientSettings = mClientSettings;
        sl::CONNECTION_SETTINGS serverSettings = mServerSettings;
        if (!c.pinned) {
            clientSettings.server_list = &none;
        }
        if (!c.serverKey) {
            serverSettings.server_private_key.clear();
        }
        ASSERT_EQ(server.chain().Connect(serverSettings), hx::NoError);
        ASSERT_EQ(client.chain().Connect(clientSettings), hx::NoError);
        server.pipe().ReportConnect(hx::NoError);
        client.pipe().ReportConnect(hx::NoError);
        sl::test::PumpBoth(client.pipe(), server.pipe());
        EXPECT_EQ(client.top().mEvents, std::vector<std::string>{"connect " + Code(c.client)});
        EXPECT_EQ(server.top().mEvents, std::vector<std::string>{"connect " + Code(c.server)});
    }
}

TEST_F(HandshakeTest, SessionPasswordIsAskedForNormalisedAndChecked)
{
    const Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    RequirePassword("ABCDEFGH", salt);
    mAnswers.answer = "abcd efgh";
    Handshake();
    EXPECT_EQ(mAnswers.asked, 1);
    EXPECT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect 0"});
    ASSERT_EQ(mClient.top().mProperties.size(), 2u);
    const std::string& session = mClient.top().mProperties[1];
    EXPECT_EQ(OptionValue(session, "pwdDevKey"), HandshakeRecords::Hex(mServerSettings.pwd_dev_key));
    EXPECT_EQ(OptionValue(session, "pwdSalt"), HandshakeRecords::Hex(salt));
    EXPECT_EQ(OptionValue(session, "passwordRequired"), "1");
    EXPECT_EQ(AuthOf(mServer).GetFailedPasswordCount(), 0);
}

TEST_F(HandshakeTest, ThirdWrongPasswordEndsTheHandshakeOnBothSides)
{
    RequirePassword("RIGHTONE", Bytes(16, 0x5A));
    mAnswers.answer = "WRONGONE";
    hx::test::LogCapture log;
    Handshake();
    EXPECT_EQ(mAnswers.asked, 3);
    EXPECT_EQ(AuthOf(mServer).GetFailedPasswordCount(), 3);
    EXPECT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_WrongPassword)});
    EXPECT_EQ(mServer.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_WrongPassword)});
    EXPECT_TRUE(mClient.top().mProperties.empty());
}

TEST_F(HandshakeTest, DeclinedPasswordEndsTheConnectWithoutAReply)
{
    const Bytes salt(16, 0x33);
    RequirePassword("", salt);
    // The empty text would derive the key the server holds: only the
    // declined answer keeps the connect from going through.
    mAnswers.answer = "";
    mAnswers.given = false;
    hx::test::LogCapture log;
    Handshake();
    EXPECT_EQ(mAnswers.asked, 1);
    EXPECT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_UserCancelsConnection)});
    EXPECT_EQ(AuthOf(mServer).GetFailedPasswordCount(), 0) << "no password reply reached the server";
    EXPECT_TRUE(mClient.top().mProperties.empty());
}

TEST_F(HandshakeTest, PasswordRequestWithoutAnAnswererFailsTheClient)
{
    mServerSettings.password_required = true;
    mServerSettings.pwd_salt = Bytes(8, 1);
    mServerSettings.pwd_dev_key = Bytes(16, 2);
    hx::test::LogCapture log;
    Handshake();
    EXPECT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_ClientWrongPassword)});
}

TEST_F(HandshakeTest, ServerRefusesAnUnknownSessionWithReasonSeven)
{
    mClientSettings.session_id = "11111111";
    hx::test::LogCapture log;
    Handshake();
    EXPECT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_WrongID)});
    EXPECT_EQ(mServer.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_WrongID)});
    bool logged = false;
    bool serverLogged = false;
    for (const std::string& line : log.lines()) {
        logged |= line.find("Failure reason code : 7, server does not know this sessionID!!") != std::string::npos;
        serverLogged |= line.find("a session this server does not serve") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    // The server's refusal is its own line: its log is all a server has.
    EXPECT_TRUE(serverLogged);
}

TEST_F(HandshakeTest, SessionIdsOtherThanEightDigitsAreRefusedBeforeConnecting)
{
    for (const char* id : {"1234567", "123456789", "1234567a", "", "１２３４５６７８"}) {
        SCOPED_TRACE(id);
        hx::test::LogCapture log;
        End end;
        mClientSettings.session_id = id;
        EXPECT_EQ(end.chain().Connect(mClientSettings), hx::sl_WrongID);
        EXPECT_TRUE(end.pipe().mCalls.empty());
        EXPECT_EQ(AuthOf(end).mState.load(), sl::CLOSED);
        EXPECT_EQ(end.chain().mState.load(), sl::CLOSED);
    }
}

TEST_F(HandshakeTest, FailedHelloWriteRestoresTheStateAndFailsTheConnect)
{
    ASSERT_EQ(mClient.chain().Connect(mClientSettings), hx::NoError);
    mClient.pipe().mWriteResult = hx::sl_InsufficientRessources;
    mClient.pipe().ReportConnect(hx::NoError);
    EXPECT_EQ(AuthOf(mClient).GetHandshakeState(), AuthenticationLayerBase::NO_HANDSHAKE);
    mClient.pipe().Pump();
    EXPECT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_InsufficientRessources)});
}

TEST_F(HandshakeTest, CloseDuringTheHandshakeIsAFailedConnect)
{
    ASSERT_EQ(mClient.chain().Connect(mClientSettings), hx::NoError);
    mClient.pipe().ReportConnect(hx::NoError);
    EXPECT_EQ(AuthOf(mClient).GetHandshakeState(), AuthenticationLayerBase::AFTER_CLIENT_HELLO);
    mClient.chain().Close(hx::sl_UserCancelsConnection);
    mClient.chain().Close(hx::sl_UserCancelsConnection);
    mClient.pipe().Pump();
    EXPECT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_UserCancelsConnection)});
    EXPECT_EQ(mClient.pipe().mCalls,
              (std::vector<std::string>{"Connect", "Close " + Code(hx::sl_UserCancelsConnection)}));
    EXPECT_EQ(AuthOf(mClient).GetHandshakeState(), AuthenticationLayerBase::NO_HANDSHAKE);
}

// The owner may close as soon as the server's answer goes up as properties
// (an update the answer announces, say), before the handshake has reported
// the connect: that close ends the connect failed, whether the transport
// reports it inside the close or later.
TEST_F(HandshakeTest, CloseOnTheAnswersPropertiesIsAFailedConnect)
{
    struct Closer {
        End* end;
        bool reportAtOnce;
        bool closed = false;
        static hx::ErrorID OnProperties(std::string&, void* self)
        {
            auto* closer = static_cast<Closer*>(self);
            if (!closer->closed) {
                closer->closed = true;
                closer->end->chain().Close(hx::sl_UserCancelsConnection);
                if (closer->reportAtOnce) {
                    closer->end->pipe().Pump();
                }
            }
            return hx::NoError;
        }
    };
    for (const bool reportAtOnce : {true, false}) {
        SCOPED_TRACE(reportAtOnce ? "close reported inside the close" : "close reported later");
        End client;
        End server;
        PipeLayer::Join(client.pipe(), server.pipe());
        Closer closer{&client, reportAtOnce};
        sl::LayerCallBacks top = client.top().CallBacks();
        top.mOnSetProperties = &Closer::OnProperties;
        top.mSetPropertiesUser = &closer;
        client.chain().ConnectCallBacks(top);
        ASSERT_EQ(server.chain().Connect(mServerSettings), hx::NoError);
        ASSERT_EQ(client.chain().Connect(mClientSettings), hx::NoError);
        server.pipe().ReportConnect(hx::NoError);
        client.pipe().ReportConnect(hx::NoError);
        sl::test::PumpBoth(client.pipe(), server.pipe());
        ASSERT_TRUE(closer.closed);
        EXPECT_EQ(client.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_UserCancelsConnection)});
        EXPECT_EQ(AuthOf(client).mState.load(), sl::CLOSED);
        EXPECT_EQ(client.chain().mState.load(), sl::CLOSED);
        EXPECT_EQ(AuthOf(client).GetHandshakeState(), AuthenticationLayerBase::NO_HANDSHAKE);
    }
}

TEST_F(HandshakeTest, TransportClosingWithoutAReasonFailsWhatWasOpening)
{
    enum Opening { CLIENT_HANDSHAKE, ADVISOR_HANDSHAKE, ACCEPTING };
    struct Case {
        const char* what;
        Opening opening;
        std::string expected;
    };
    const Case cases[] = {
        {"client handshake", CLIENT_HANDSHAKE, "connect " + Code(hx::sl_ConnectionClosed)},
        {"advisor handshake", ADVISOR_HANDSHAKE, "listen " + Code(hx::sl_ConnectionClosed) + " "},
        // A listening end that closes has accepted nothing.
        {"listening for connections to hand out", ACCEPTING, "accept " + Code(hx::sl_UserCancelsConnection)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        End end;
        if (c.opening == CLIENT_HANDSHAKE) {
            ASSERT_EQ(end.chain().Connect(mClientSettings), hx::NoError);
            end.pipe().ReportConnect(hx::NoError);
        } else if (c.opening == ADVISOR_HANDSHAKE) {
            ASSERT_EQ(end.chain().Listen(mClientSettings, 1), hx::NoError);
            end.pipe().ReportConnect(hx::NoError);
        } else {
            mClientSettings.role = 3;
            ASSERT_EQ(end.chain().Listen(mClientSettings, 2), hx::NoError);
            const sl::LayerCallBacks& below = end.pipe().CallBacksAbove();
            below.mOnListen(hx::NoError, "listening", below.mListenUser);
            ASSERT_EQ(AuthOf(end).mState.load(), sl::ACCEPTING);
            end.top().mEvents.clear();
        }
        // The transport ends by itself and names no reason.
        end.pipe().Close(hx::NoError);
        end.pipe().Pump();
        EXPECT_EQ(end.top().mEvents, std::vector<std::string>{c.expected});
        EXPECT_EQ(AuthOf(end).mState.load(), sl::CLOSED);
    }
}

TEST_F(HandshakeTest, ListeningLayersAnswerAsAdvisorOrListenBelow)
{
    // Role 4 on a listening layer still sends the advisor hello.
    mClientSettings.role = 4;
    ASSERT_EQ(mClient.chain().Listen(mClientSettings, 1), hx::NoError);
    mClient.pipe().ReportConnect(hx::NoError);
    const Bytes hello = AuthenticationLayerBase::AdvisorHello();
    EXPECT_EQ(mClient.pipe().mWire, hello);
    EXPECT_EQ(AuthOf(mClient).GetFailedPasswordCount(), 0);

    // A failed connect below a listening layer is a failed listen.
    End advisor;
    ASSERT_EQ(advisor.chain().Listen(mClientSettings, 1), hx::NoError);
    advisor.pipe().ReportConnect(hx::sl_ConnectionRefused);
    EXPECT_EQ(advisor.top().mEvents, std::vector<std::string>{"listen " + Code(hx::sl_ConnectionRefused) + " "});
    EXPECT_EQ(AuthOf(advisor).mState.load(), sl::CLOSED);

    // Role 3 listens below and sends nothing.
    End listening;
    mClientSettings.role = 3;
    ASSERT_EQ(listening.chain().Listen(mClientSettings, 1), hx::NoError);
    EXPECT_EQ(listening.pipe().mCalls, std::vector<std::string>{"Listen 1"});
    EXPECT_EQ(AuthOf(listening).mState.load(), sl::LISTENING);
    EXPECT_TRUE(listening.pipe().mWire.empty());
}

TEST_F(HandshakeTest, ClosedConnectionHandshakesAgainOnTheNextConnect)
{
    Handshake();
    mClient.chain().Close(hx::NoError);
    sl::test::PumpBoth(mClient.pipe(), mServer.pipe());
    EXPECT_EQ(mClient.top().mEvents.back(), "close 0");
    EXPECT_EQ(mServer.top().mEvents.back(), "close " + Code(hx::sl_ConnectionClosed));
    mClient.pipe().mInbound.clear();
    mServer.pipe().mInbound.clear();
    Handshake();
    EXPECT_EQ(mClient.top().mEvents.back(), "connect 0");
    EXPECT_EQ(mServer.top().mEvents.back(), "connect 0");
    Carry(mClient, mServer, "again");
    EXPECT_EQ(std::string(mServer.top().mBytes.begin(), mServer.top().mBytes.end()), "again");
}

TEST_F(HandshakeTest, NextSessionRaisesNoPasswordParametersOfTheLastOne)
{
    RequirePassword("ABCDEFGH", Bytes(16, 0x61));
    mAnswers.answer = "ABCDEFGH";
    Handshake();
    ASSERT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect 0"});
    mClient.chain().Close(hx::NoError);
    sl::test::PumpBoth(mClient.pipe(), mServer.pipe());
    mClient.pipe().mInbound.clear();
    mServer.pipe().mInbound.clear();
    mClient.top().mProperties.clear();

    // The next session asks for no password.
    mServerSettings.password_required = false;
    mServerSettings.pwd_salt.clear();
    Handshake();
    ASSERT_EQ(mClient.top().mEvents.back(), "connect 0");
    ASSERT_EQ(mClient.top().mProperties.size(), 2u);
    const std::string& session = mClient.top().mProperties[1];
    EXPECT_EQ(OptionValue(session, "pwdDevKey"), "");
    EXPECT_EQ(OptionValue(session, "pwdSalt"), "") << session;
    EXPECT_EQ(OptionValue(session, "passwordRequired"), "0");
}

TEST_F(HandshakeTest, PresetKeyTooShortFailsTheConnect)
{
    for (sl::CONNECTION_SETTINGS* settings : {&mClientSettings, &mServerSettings}) {
        settings->use_preset_key = true;
        settings->preset_key = Bytes(15, 3);
        settings->preset_iv = Bytes(8, 4);
    }
    hx::test::LogCapture log;
    Handshake();
    EXPECT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_DataContentError)});
    EXPECT_EQ(mServer.top().mEvents, std::vector<std::string>{"connect " + Code(hx::sl_DataContentError)});
}

TEST_F(HandshakeTest, KeyMaterialReachesNoLogLine)
{
    RequirePassword("SECRET22", Bytes(16, 0x33));
    mAnswers.answer = "SECRET22";
    hx::test::LogCapture log;
    Handshake();
    ASSERT_EQ(mClient.top().mEvents, std::vector<std::string>{"connect 0"});
    const std::string key = OptionValue(mClient.top().mProperties[1], "netLayerCryptoKey");
    const std::string devKey = HandshakeRecords::Hex(mServerSettings.pwd_dev_key);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
        EXPECT_EQ(line.find(devKey), std::string::npos) << line;
        EXPECT_EQ(line.find("SECRET22"), std::string::npos) << line;
    }
}

}  // namespace authentication_layer_test
