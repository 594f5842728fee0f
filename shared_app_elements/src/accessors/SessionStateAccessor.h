#pragma once

#include <cstdint>
#include <string>

#include "Lockable.h"
#include "SessionStateAccessorInterface.h"
#include "accessors/VurorUrpCoreInterface.h"

namespace varno {
class FlatInterfaceFacade;
}

// The session state accessor the system instantiates. It owns a user
// accessor, a desktop-sharing accessor and a proxy login record, made in
// that order. Setters run on the caller's thread and announce their values
// to the subscribers (the session password silently); the commands and
// GeneratePassword run on the default worker thread, where they hand their
// work to the core or to the session component's facade and report each
// failing call through ErrorEvent. Without a core a command calls nothing
// and reports vuror_NotImplemented.
class SessionStateAccessor : public SessionStateAccessorInterface {
public:
    // Codes of SelectSessionCommand.
    static constexpr int32_t kCreateSessionCommand = 1001;
    static constexpr int32_t kConnectSessionCommand = 1002;
    // Generated session passwords: this many characters of the password
    // alphabet.
    static constexpr unsigned short kGeneratedPasswordLength = 6;

    SessionStateAccessor();
    explicit SessionStateAccessor(VurorUrpCoreInterface& core);
    ~SessionStateAccessor() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, unsigned int lifeCycleValue,
                                           unsigned int subscribeRetry);

    // Each stores its value and announces it, also when it did not change.
    void SetAccessId(const std::string& id) override;
    void SetSessionLink(const std::string& link) override;
    void SetDetailLogLocation(const std::string& location) override;
    void SetDetailLogAsXML(const std::string& text) override;
    void SetConnectionState(SessionState state) override;
    // Copies into the held record, then announces the held record.
    void SetProxyLoginSettings(varno::ProxyLoginSettings& record) override;

    // Select 1001, then start with the empty text; the second call is made
    // also when the first failed.
    void CreateSession() override;
    // Select 1002, then start with id; mSessionId is not changed.
    void ConnectSession(const std::string& id) override;
    void UseSessionPassword(const std::string& password) override;
    void CloseSession() override;
    void LeaveSession() override;
    // The accessor shares record from now on, without an announcement, and
    // the session component is given it with accepted. A null record is
    // refused with sl_DataContentError and changes nothing.
    void UseProxyLoginSettings(ProxyLoginSettingsPtr record, bool accepted) override;
    void LogXmlString(const std::string& text) override;
    void LogCommentString(const std::string& first, const std::string& second) override;
    void StartRecording() override;
    void PauseReccording() override;

    // Answers the requesting peer alone with a new password; nothing is
    // stored. A failing random source is reported, and nothing is sent.
    void GeneratePassword() override;

private:
    // On the working thread: requester is the channel of the peer whose
    // request asked, noted when it arrived; a local call has none.
    void AnswerGeneratedPassword(int32_t requester);
    // On the working thread: one call of the facade that the core hands
    // out at this moment.
    template <class Call>
    void CallFacade(const char* where, Call call);

    VurorUrpCoreInterface* const mCore = nullptr;
    // Held from a setter's store to the end of its event, so that
    // subscribers see the values in the order they were stored; the
    // object's lock is held only for the store, as a send may run a
    // receiving server's dispatch.
    hx::threading::Lockable mEventOrder;
};
