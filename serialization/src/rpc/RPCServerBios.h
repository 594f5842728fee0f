#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FullLog.h"
#include "rpc/IExternizable.h"

namespace sl {

// The built-in object of every RPC server, registered under
// BiosSingletonInstanceName in each of them: the calls any server answers
// (a naming prefix for the peer, whether a type or an instance is known,
// a line into this process's log, a ping), the platform and build of the
// process, the error names and the log levels. It can forward the local
// log to the peer it is bound to.
// Incoming calls run on the server's dispatching thread under the server
// lock; forwarding runs on the log's writer thread. The object's own lock
// guards the sending of its calls.
class RPCServerBios : public IExternizable {
public:
    static const std::string BiosSingletonInstanceName;
    static const unsigned int RPC_EXCEPTION = 0;
    static const unsigned int RPC_ERROR = 1;
    static const unsigned int RPC_WARNING = 2;
    static const unsigned int RPC_PROFILE = 4;
    static const unsigned int RPC_INFO = 8;
    static const unsigned int RPC_VERBOSE = 16;
    // The process's table of error names; never null.
    static const std::map<int, std::string>* const cVurorErrorIDs;
    // A line a peer writes into the log is at most this long, escaped.
    static constexpr size_t kMaxLoggedText = 1024;

    RPCServerBios();
    ~RPCServerBios() override;

    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static const TypeInfo* GetStaticTypeInfo();
    static TypeInfo* GetTypeInfoLocation();
    static IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, uint32_t lifeCycleValue,
                                       uint32_t subscribeRetry);

    // "c" and the id in decimal: c17, c-2.
    static std::string PrefixFromId(int id);

    void RequestNamingPrefix();
    void ResponseNamingPrefix(const std::string& prefix);
    void RequestHasType(const std::string& typeName);
    void ResponseHasType(const std::string& typeName, bool known);
    void RequestHasInstance(const std::string& instanceName);
    void ResponseHasInstance(const std::string& instanceName, const std::string& xmlType, bool exists);
    void Write2Log(hx::LogLevel level, const std::string& text);
    void Ping();
    void OnVurorApplicationInitReady(bool ready);

    // Sends a Write2Log call to the channel the object is bound to.
    void SendWrite2Log(hx::LOGGING_LEVEL level, const std::string& text);
    // Switches forwarding of the local log to SendWrite2Log on or off.
    void RedirectLog(bool on);
    // The server's keep-alive: a Ping to every channel.
    void SendPing();

    std::string mApplicationInfo;
    std::vector<int> mVersionInformation;
    bool mVurorApplicationInitReady = false;

private:
    // The sender of the message in process, when a server handles one on
    // this thread; false otherwise.
    static bool GetHandledSender(int32_t& sender);
};

}  // namespace sl
