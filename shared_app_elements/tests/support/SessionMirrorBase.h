#pragma once

#include <string>

#include "accessors/SessionStateAccessor.h"

namespace shared_test {

// A peer's mirror of the session accessor: the commands belong to the
// original, so the mirror's own do nothing; derived mirrors take the events.
class SessionMirrorBase : public SessionStateAccessorInterface {
public:
    void CreateSession() override {}
    void ConnectSession(const std::string&) override {}
    void UseSessionPassword(const std::string&) override {}
    void CloseSession() override {}
    void LeaveSession() override {}
    void UseProxyLoginSettings(ProxyLoginSettingsPtr, bool) override {}
    void LogXmlString(const std::string&) override {}
    void LogCommentString(const std::string&, const std::string&) override {}
    void StartRecording() override {}
    void PauseReccording() override {}
};

}  // namespace shared_test
