#pragma once

// A stack for tests of what owns one: every operation answers at once with
// nothing done (a closed stack of the default time-outs, no connectors), and
// a test double overrides what its case looks at.

#include <list>
#include <ostream>
#include <string>

#include "stack/ControlConnector.h"

namespace sl::test {

class StubStack : public ControlConnector {
public:
    void SetUpperVersions(const ClassVersionList&) override {}
    hx::ErrorID Listen(const CONNECTION_SETTINGS&, int) override { return hx::NoError; }
    hx::ErrorID Connect(const CONNECTION_SETTINGS&) override { return hx::NoError; }
    hx::ErrorID Close(hx::ErrorID) override { return hx::NoError; }
    void DeleteThis() override {}
    bool Wait(const std::list<State>&, uint32_t, bool) const override { return false; }
    void SetProperties(std::string&) override {}
    void GetProperties(std::string&) const override {}
    Bandwidth GetBandwidth() const override { return {}; }
    int32_t GetLatency() const override { return 250; }
    void GetListenAddress(std::string&) const override {}
    void SetMinTimeOut(int32_t) override {}
    void SetMaxTimeOut(int32_t) override {}
    ClassVersion GetPeerVersion(const std::string&) const override { return {}; }
    Counts GetScheduledPackets(int) const override { return {}; }
    Counts GetSentPackets(int) const override { return {}; }
    Counts GetReceivedPackets() const override { return {}; }
    int32_t GetMinTimeOut() const override { return 50; }
    int32_t GetMaxTimeOut() const override { return 180000; }
    bool IsClosed() const override { return true; }
    bool IsListening() const override { return false; }
    bool IsAccepting() const override { return false; }
    bool IsConnecting() const override { return false; }
    bool IsConnected() const override { return false; }
    bool IsClosing() const override { return false; }
    SourceConnector* GetTopSourceConnector() override { return nullptr; }
    SinkConnector* GetTopSinkConnector() override { return nullptr; }
    std::ostream& Print(std::ostream& os) const override { return os << "stub stack"; }
};

}  // namespace sl::test
