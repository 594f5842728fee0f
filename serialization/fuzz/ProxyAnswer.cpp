// What a proxy answers comes from whatever sits on the way. The
// investigation must end on every sequence of answers with one of its
// results, and report success only with a verified way through the proxy.
// Input: a settings byte (bit 0: the access type was known; bit 1: the web
// server's detection type; bits 2 to 4: how many times the login callback
// supplies credentials before it declines), then the answers of the
// connections in turn, separated by zero bytes. Once they run out, each
// further connection is closed unanswered.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "FullLog.h"
#include "transport/DetectInternetSettings.h"

namespace {

// The most answers one input gives: a few rounds of each method.
constexpr size_t kMaxAnswers = 12;

// A proxy on loopback that reads each request and sends the next answer,
// then closes the connection.
class AnsweringProxy {
public:
    AnsweringProxy()
    {
        mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mListener < 0 || ::bind(mListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(mListener, 16) != 0 ||
            ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            __builtin_trap();
        }
        mPort = ntohs(address.sin_port);
        std::thread([this] { Serve(); }).detach();
    }

    uint16_t Port() const { return mPort; }

    void Answer(std::deque<std::string> answers)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mAnswers = std::move(answers);
    }

    // Waits until every connection accepted so far is closed, so that none
    // takes an answer of the next input.
    void Settle()
    {
        std::unique_lock<std::mutex> guard(mMutex);
        if (!mIdle.wait_for(guard, std::chrono::seconds(5), [this] { return !mBusy; })) {
            __builtin_trap();
        }
    }

private:
    void Serve()
    {
        for (;;) {
            const int peer = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(mMutex);
                mBusy = true;
            }
            const timeval bound{2, 0};
            ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            ReadRequest(peer);
            std::string answer;
            {
                std::lock_guard<std::mutex> guard(mMutex);
                if (!mAnswers.empty()) {
                    answer = std::move(mAnswers.front());
                    mAnswers.pop_front();
                }
            }
            ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(peer);
            {
                std::lock_guard<std::mutex> guard(mMutex);
                mBusy = false;
            }
            mIdle.notify_all();
        }
    }

    // The head and, by its Content-Length, the body (the POST's 100 bytes).
    static void ReadRequest(int peer)
    {
        std::string request;
        char buffer[2048];
        size_t head = std::string::npos;
        while ((head = request.find("\r\n\r\n")) == std::string::npos && request.size() < 65536) {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            request.append(buffer, static_cast<size_t>(n));
        }
        if (head == std::string::npos) {
            return;
        }
        const size_t key = request.find("Content-Length: ");
        const size_t length = key < head ? std::stoul(request.substr(key + 16, 8)) : 0;
        while (request.size() < head + 4 + length) {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            request.append(buffer, static_cast<size_t>(n));
        }
    }

    int mListener = -1;
    uint16_t mPort = 0;
    std::mutex mMutex;
    std::condition_variable mIdle;
    std::deque<std::string> mAnswers;
    bool mBusy = false;
};

struct Logon {
    int grants = 0;

    static bool Ask(const std::string&, std::string& login, std::string& password, std::string&, bool, void* user)
    {
        auto& self = *static_cast<Logon*>(user);
        if (self.grants == 0) {
            return false;
        }
        --self.grants;
        login = "user";
        password = "secret";
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    static AnsweringProxy proxy;
    if (size < 1) {
        return 0;
    }
    std::deque<std::string> answers;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (size_t start = 0; start <= bytes.size() && answers.size() < kMaxAnswers;) {
        const size_t zero = std::min(bytes.find('\0', start), bytes.size());
        answers.push_back(bytes.substr(start, zero - start));
        start = zero + 1;
    }
    proxy.Answer(std::move(answers));

    const bool accessKnown = (data[0] & 1) != 0;
    const auto type = (data[0] & 2) != 0 ? sl::CONNECTION_SETTINGS::DETECTION_WEB
                                         : sl::CONNECTION_SETTINGS::DETECTION_SESSION_ID;
    Logon logon{(data[0] >> 2) & 7};
    sl::DetectInternetSettings detection;
    detection.SetProxyLogon(&Logon::Ask, &logon);
    sl::NETWORK_SETTINGS ns;
    ns.tunnel_gw_address = "gw.test";
    const hx::ErrorID result =
        detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "dom", ns, type, accessKnown);
    proxy.Settle();

    switch (result) {
    case hx::NoError:
        if (!ns.verified || ns.proxy_addr != "127.0.0.1" || ns.proxy_port != proxy.Port()) {
            __builtin_trap();
        }
        break;
    case hx::sl_UnknownNetworkProperties:
    case hx::sl_WrongNetworkSettings:
    case hx::sl_UnsupportedProxyAuthType:
        break;
    case hx::sl_UserCancelsConnection:
        if (ns.userSays != 1) {
            __builtin_trap();
        }
        break;
    default:
        __builtin_trap();
    }
    // Credentials reach the settings only with a way that worked.
    if (!ns.verified && !ns.proxy_passwd.empty()) {
        __builtin_trap();
    }
    return 0;
}
