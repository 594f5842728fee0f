#include "socket/TcpIpDirectLayer_w_Select.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ErrorCause.h"
#include "FullLog.h"
#include "log/LogManipulators.h"
#include "mem/VirtualMemoryBlock.h"
#include "session/LayerVersions.h"
#include "socket/SocketEventMultiplexer.h"
#include "threading/ThreadPool.h"

namespace sl {

namespace direct_layer {

// Log readers know the layer's lines by this source.
constexpr char kLogPath[] = "serialization/src/TcpIpDirectLayer_w_Select";
constexpr int kListenBacklog = 128;
constexpr size_t kGatherSegments = 16;
// A receive call makes at most this much room at once, however many bytes a
// request asks for: the buffer grows with what arrives, not with what a
// peer's length field claims.
constexpr uint32_t kMaxRoomPerPass = 32 * hx::mem::kBlockSize;
// The least free room a receive call makes.
constexpr uint32_t kLeastReceiveRoom = 8 * hx::mem::kBlockSize;
// Segments of free room one receive call fills.
constexpr size_t kReceiveSegments = 64;
// A pass goes on while the socket has bytes (or takes them) up to these
// counts, so that a fast connection moves a tick's worth at once and still
// leaves the timer thread to the others.
constexpr uint64_t kMaxReceivePerPass = 4u << 20;
constexpr uint64_t kMaxSendPerPass = 4u << 20;
constexpr char kLocalHost[] = "localhost";
constexpr char kLoopback[] = "127.0.0.1";

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

void CloseSocket(std::atomic<int>& socket)
{
    const int fd = socket.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

// The first IP version 4 address of a name, in network order.
std::optional<in_addr_t> LookUp(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) {
        return std::nullopt;
    }
    const in_addr_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return address;
}

std::string Dotted(in_addr_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{address};
    ::inet_ntop(AF_INET, &in, text, sizeof(text));
    return text;
}

// The local host's first IP version 4 address in dotted form, or empty.
std::string LocalHostAddress()
{
    char name[129] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) {
        return {};
    }
    const auto address = LookUp(name);
    return address ? Dotted(*address) : std::string();
}

}  // namespace direct_layer

using namespace direct_layer;

// Lets the destructor stop workers: a job finds no layer once it is going,
// and the destructor waits for jobs that run.
struct TcpIpDirectLayer_w_Select::WorkerGate {
    std::mutex mutex;
    std::condition_variable ended;
    TcpIpDirectLayer_w_Select* layer = nullptr;
    int running = 0;
};

std::map<AcceptHandle, TcpIpDirectLayer_w_Select::AcceptedSocket> TcpIpDirectLayer_w_Select::m_acceptingSocketList;
hx::threading::Lockable TcpIpDirectLayer_w_Select::m_acceptingSocketListLock;

TcpIpDirectLayer_w_Select::TcpIpDirectLayer_w_Select()
    : mGather(kGatherSegments), mWorkerGate(std::make_shared<WorkerGate>())
{
    mWorkerGate->layer = this;
}

TcpIpDirectLayer_w_Select::~TcpIpDirectLayer_w_Select()
{
    {
        AllLocks locks(*this);
        mUp = LayerCallBacks{};
    }
    // Ends what a worker waits in; with no handlers left, silently.
    Close(hx::sl_UserCancelsConnection);
    {
        std::unique_lock<std::mutex> guard(mWorkerGate->mutex);
        mWorkerGate->layer = nullptr;
        mWorkerGate->ended.wait(guard, [this] { return mWorkerGate->running == 0; });
    }
    if (SocketEventMultiplexer* multiplexer = SocketEventMultiplexer::GetSingletonPtr()) {
        multiplexer->Forget(this);
    }
    AllLocks locks(*this);
    ReleaseSockets();
    CloseUnclaimedSockets();
}

void TcpIpDirectLayer_w_Select::ConnectCallBacks(const LayerCallBacks& callbacks)
{
    AllLocks locks(*this);
    mUp = callbacks;
}

LayerCallBacks TcpIpDirectLayer_w_Select::CallBacksAbove() const
{
    // One of the three locks keeps out a change, which takes all three.
    hx::threading::BasicLock<> guard(ControlLock());
    return mUp;
}

// ---- opening

void TcpIpDirectLayer_w_Select::TakeTarget(const CONNECTION_SETTINGS& settings)
{
    SocketStage fresh = FRESH;
    mSocketStage.compare_exchange_strong(fresh, IDLE);
    const int32_t port = settings.network_settings.target_port;
    mPort = port == 0 ? g_defaultPort : port;
    mAddress = settings.network_settings.target_address;
    hx::threading::BasicLock<> control(ControlLock());
    mCloseReason = hx::NoError;
}

namespace direct_layer {

bool PortIsValid(int32_t port, const void* layer)
{
    if (port >= 0 && port <= 0xFFFF) {
        return true;
    }
    hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__, layer) << "port " << port
                              << " is no TCP port";
    return false;
}

}  // namespace direct_layer

hx::ErrorID TcpIpDirectLayer_w_Select::Connect(const CONNECTION_SETTINGS& settings)
{
    if (!PortIsValid(settings.network_settings.target_port, this)) {
        return hx::sl_WrongNetworkSettings;
    }
    TakeTarget(settings);
    if (mStream) {
        const hx::ErrorID prepared = mStream->Prepare(settings, mAddress, mPort);
        if (prepared != hx::NoError) {
            return prepared;
        }
    }
    {
        hx::threading::BasicLock<> control(ControlLock());
        SetState(CONNECTING);
    }
    StartWorker(mStream && mStream->DialsItself() ? &TcpIpDirectLayer_w_Select::DialingWorker
                                                  : &TcpIpDirectLayer_w_Select::ConnectingWorker);
    return hx::NoError;
}

hx::ErrorID TcpIpDirectLayer_w_Select::Listen(const CONNECTION_SETTINGS& settings, int mode)
{
    if (!PortIsValid(settings.network_settings.target_port, this)) {
        return hx::sl_WrongNetworkSettings;
    }
    TakeTarget(settings);
    mListenMode = mode;
    if (mAddress == kLocalHost) {
        mAddress = kLoopback;
    }
    {
        hx::threading::BasicLock<> control(ControlLock());
        SetState(LISTENING);
    }
    StartWorker(&TcpIpDirectLayer_w_Select::ListeningWorker);
    return hx::NoError;
}

hx::ErrorID TcpIpDirectLayer_w_Select::Accept(const CONNECTION_SETTINGS&, AcceptHandle handle)
{
    int socket = -1;
    {
        hx::threading::BasicLock<> guard(m_acceptingSocketListLock);
        const auto entry = m_acceptingSocketList.find(handle);
        if (entry != m_acceptingSocketList.end()) {
            socket = entry->second.socket;
            m_acceptingSocketList.erase(entry);
        }
    }
    if (socket < 0) {
        hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__, this) << "no accepted connection has handle "
                                  << handle.mValue;
        return hx::sl_ConnectionClosed;
    }
    {
        hx::threading::BasicLock<> control(ControlLock());
        mPeerSocket = socket;
        mSocketStage = ADOPTED;
        SetState(CONNECTING);
    }
    StartWorker(&TcpIpDirectLayer_w_Select::ConnectedWorker);
    return hx::NoError;
}

hx::ErrorID TcpIpDirectLayer_w_Select::LayerInit()
{
    SocketStage fresh = FRESH;
    mSocketStage.compare_exchange_strong(fresh, IDLE);
    return hx::NoError;
}

// ---- workers

// A worker step for the pool. A pool that ends first releases it unrun, on
// the ending thread: the layer above still hears how the operation ended.
class TcpIpDirectLayer_w_Select::WorkerJob final : public hx::threading::ThreadCallBackBase {
public:
    WorkerJob(std::shared_ptr<WorkerGate> gate, Step step) : mGate(std::move(gate)), mStep(step) {}
    ~WorkerJob() override
    {
        if (mStep) {
            RunWorker(mGate, &TcpIpDirectLayer_w_Select::WorkerRefused);
        }
    }

    void emit() const override { RunWorker(mGate, std::exchange(mStep, nullptr)); }

private:
    std::shared_ptr<WorkerGate> mGate;
    mutable Step mStep;  // none once run
};

void TcpIpDirectLayer_w_Select::StartWorker(Step step)
{
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
        hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new WorkerJob(mWorkerGate, step)), true);
}

void TcpIpDirectLayer_w_Select::RunWorker(const std::shared_ptr<WorkerGate>& gate, Step step)
{
    TcpIpDirectLayer_w_Select* layer = nullptr;
    {
        std::lock_guard<std::mutex> guard(gate->mutex);
        layer = gate->layer;
        if (!layer) {
            return;
        }
        ++gate->running;
    }
    (layer->*step)();
    std::lock_guard<std::mutex> guard(gate->mutex);
    --gate->running;
    gate->ended.notify_all();
}

void TcpIpDirectLayer_w_Select::WorkerRefused()
{
    hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__, this)
                              << "the thread pool is ending: the socket work was not started";
    Close(hx::sl_ConnectionClosed);
    ShutDown();
}

void TcpIpDirectLayer_w_Select::WorkerFailed(int line, const char* what)
{
    const int error = errno;
    hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, line, this) << what << hx::lastSockError;
    Close(static_cast<hx::ErrorID>(error));
    ShutDown();
}

void TcpIpDirectLayer_w_Select::ApplySocketOptions(int socket)
{
    // Results are ignored: a socket without one of them still works. The
    // buffer sizes stay the system's: a fixed size would switch off its
    // tuning to the link, and small ones cap a connection at a few
    // kilobytes per tick.
    const int on = 1;
    const linger off{0, 0};
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &off, sizeof(off));
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
}

namespace direct_layer {

// Waits for a non-blocking connect to end; a Close ends it early by shutting
// the socket down. The socket's error, 0 when connected.
int AwaitConnect(int socket)
{
    pollfd entry{socket, POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

}  // namespace direct_layer

void TcpIpDirectLayer_w_Select::ConnectingWorker()
{
    errno = 0;
    sockaddr_in target{};
    SetAddress(mAddress.c_str(), static_cast<uint16_t>(mPort), &target, "tcp");
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        WorkerFailed(__LINE__, "create socket failed: ");
        return;
    }
    ApplySocketOptions(socket);
    int error = 0;
    bool closing = false;
    {
        // The connect starts under the control lock, so that a Close either
        // comes first and is seen here, or finds the socket to shut down.
        hx::threading::BasicLock<> control(ControlLock());
        mPeerSocket = socket;
        mSocketStage = CREATED;
        closing = mState.load() == CLOSING;
        if (!closing) {
            ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
            error = ::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0 ? 0 : errno;
        }
    }
    if (closing) {
        ShutDown();
        return;
    }
    if (error == EINPROGRESS) {
        error = AwaitConnect(socket);
    }
    // A Close that ended the wait is reported as its own reason, unlogged.
    closing = mState.load() == CLOSING;
    if (error == 0 && !closing) {
        OpenedWorker(socket);
        return;
    }
    if (!closing) {
        errno = error;
        hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__, this) << "connect to " << mAddress << ":"
                                  << mPort << " failed due to: " << hx::lastSockError;
        hx::ErrorCause::Note(hx::ErrorCause::ConnectFailure(mAddress, mPort, error));
    }
    Close(static_cast<hx::ErrorID>(error));
    ShutDown();
}

void TcpIpDirectLayer_w_Select::DialingWorker()
{
    hx::ErrorID error = hx::NoError;
    const int socket = mStream->Dial(error);
    bool closing = false;
    {
        hx::threading::BasicLock<> control(ControlLock());
        if (socket >= 0) {
            mPeerSocket = socket;
            mSocketStage = CREATED;
            ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
        }
        closing = mState.load() == CLOSING;
    }
    if (socket >= 0 && !closing) {
        OpenedWorker(socket);
        return;
    }
    if (!closing) {
        Close(error);
    }
    ShutDown();
}

void TcpIpDirectLayer_w_Select::OpenedWorker(int socket)
{
    const hx::ErrorID error = mStream ? mStream->Handshake(socket) : hx::NoError;
    const bool closing = mState.load() == CLOSING;
    if (error == hx::NoError && !closing) {
        ConnectedWorker();
        return;
    }
    if (!closing) {
        Close(error);
    }
    ShutDown();
}

void TcpIpDirectLayer_w_Select::ConnectedWorker()
{
    mSocketStage = CONNECTED;
    AllLocks locks(*this);
    int on = 1;
    ::ioctl(mPeerSocket.load(), FIONBIO, &on);
    if (mState.load() != CONNECTING) {
        ShutDown();
        return;
    }
    SetState(sl::CONNECTED);
    NotifyConnect(hx::NoError);
    // Registered in the same locked section, so that a connected layer is
    // always polled once its connect notification has returned.
    if (mState.load() == sl::CONNECTED) {
        mSocketStage = POLLED;
        SocketEventMultiplexer::GetDynamicSingletonPtr()->AddStack(this);
    }
}

std::string TcpIpDirectLayer_w_Select::ListenText()
{
    // Without an address the listener stays on this machine.
    if (mAddress.empty()) {
        mAddress = kLoopback;
    }
    char text[9] = {};
    std::snprintf(text, sizeof(text), "%08x", static_cast<uint32_t>(::inet_addr(mAddress.c_str())));
    return text;
}

void TcpIpDirectLayer_w_Select::ListeningWorker()
{
    errno = 0;
    const std::string text = ListenText();
    sockaddr_in address{};
    SetAddress(mAddress.c_str(), static_cast<uint16_t>(mPort), &address, "tcp");
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        WorkerFailed(__LINE__, "socket call failed");
        return;
    }
    {
        hx::threading::BasicLock<> control(ControlLock());
        mHostSocket = socket;
        mSocketStage = CREATED;
    }
    ApplySocketOptions(socket);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        Close(hx::sl_PortNameIsBusy);
        ShutDown();
        return;
    }
    mSocketStage = BOUND;
    if (::listen(socket, kListenBacklog) != 0) {
        WorkerFailed(__LINE__, "listen failed");
        return;
    }
    mSocketStage = LISTENING_SOCKET;
    {
        AllLocks locks(*this);
        if (mState.load() != LISTENING) {
            ShutDown();
            return;
        }
        SetState(mListenMode < kHandOutMode ? CONNECTING : ACCEPTING);
        NotifyListen(hx::NoError, "--SessionId \"" + text + "\"");
    }
    AcceptLoop();
}

void TcpIpDirectLayer_w_Select::AcceptLoop()
{
    for (;;) {
        int socket = -1;
        do {
            socket = ::accept4(mHostSocket.load(), nullptr, nullptr, SOCK_CLOEXEC);
        } while (socket < 0 && errno == EINTR);
        if (socket < 0) {
            const int error = errno;
            hx::ErrorID reason = hx::NoError;
            {
                hx::threading::BasicLock<> control(ControlLock());
                reason = mCloseReason;
            }
            if (reason != hx::sl_UserCancelsConnection) {
                hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__, this) << "accept failed: "
                                          << hx::lastSockError;
                Close(static_cast<hx::ErrorID>(error));
            }
            ShutDown();
            return;
        }
        if (mState.load() != ACCEPTING) {
            {
                hx::threading::BasicLock<> control(ControlLock());
                mPeerSocket = socket;
                mSocketStage = ADOPTED;
            }
            ConnectedWorker();
            return;
        }
        const AcceptHandle handle;
        {
            hx::threading::BasicLock<> guard(m_acceptingSocketListLock);
            m_acceptingSocketList.emplace(handle, AcceptedSocket{socket, this});
        }
        {
            AllLocks locks(*this);
            // After a close the socket is not handed out: the shutdown below
            // closes it with the other unclaimed ones.
            if (mState.load() == ACCEPTING) {
                NotifyAccept(hx::NoError, handle);
            }
        }
        if (mState.load() != ACCEPTING) {
            ShutDown();
            return;
        }
    }
}

// ---- closing

void TcpIpDirectLayer_w_Select::AbortBlockingCalls()
{
    // First, so that the stream's wait, once woken, knows why.
    if (mStream) {
        mStream->Abort();
    }
    // Closing a descriptor does not end a call another thread waits in;
    // shutting it down does, and the worker closes it afterwards.
    for (const std::atomic<int>* socket : {&mHostSocket, &mPeerSocket}) {
        if (socket->load() >= 0) {
            ::shutdown(socket->load(), SHUT_RDWR);
        }
    }
}

void TcpIpDirectLayer_w_Select::Close(hx::ErrorID reason)
{
    hx::threading::BasicLock<> control(ControlLock());
    const State state = mState.load();
    if (state == CLOSED || state == CLOSING) {
        return;
    }
    mCloseReason = reason;
    // CLOSING first: the worker that wakes up reads it.
    SetState(CLOSING);
    if (state != sl::CONNECTED) {
        AbortBlockingCalls();
        return;  // the worker busy with the socket ends the shutdown
    }
    if (mSocketStage.load() == POLLED) {
        SocketEventMultiplexer::GetDynamicSingletonPtr()->RemoveStack(this);
    } else {
        // Only inside the connect notification, whose thread holds all locks.
        ShutDown();
    }
}

void TcpIpDirectLayer_w_Select::OnStackRemoved(hx::ErrorID)
{
    AllLocks locks(*this);
    mSocketStage = CONNECTED;
    ShutDown();
}

void TcpIpDirectLayer_w_Select::ReleaseSockets()
{
    CloseSocket(mPeerSocket);
    CloseSocket(mHostSocket);
    if (mStream) {
        mStream->Reset();
    }
}

void TcpIpDirectLayer_w_Select::CloseUnclaimedSockets()
{
    hx::threading::BasicLock<> guard(m_acceptingSocketListLock);
    for (auto entry = m_acceptingSocketList.begin(); entry != m_acceptingSocketList.end();) {
        if (entry->second.filer == this) {
            ::close(entry->second.socket);
            entry = m_acceptingSocketList.erase(entry);
        } else {
            ++entry;
        }
    }
}

void TcpIpDirectLayer_w_Select::ShutDown()
{
    AllLocks locks(*this);
    switch (mSocketStage.load()) {
    case POLLED:
        SocketEventMultiplexer::GetDynamicSingletonPtr()->RemoveStack(this);
        return;
    case CONNECTED:
        if (::shutdown(mPeerSocket.load(), SHUT_WR) != 0 && !WouldBlock(errno)) {
            hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__, this) << "ShutDown socket: "
                                      << hx::lastSockError;
        }
        [[fallthrough]];
    case ADOPTED:
    case CREATED:
    case BOUND:
    case LISTENING_SOCKET:
        ReleaseSockets();
        break;
    case IDLE:
    case FRESH:
        break;
    }
    mSocketStage = IDLE;
    if (mState.load() != CLOSING) {
        return;
    }
    const hx::ErrorID reason = mCloseReason;
    switch (mPreviousState.load()) {
    case LISTENING:
        SetState(CLOSED);
        NotifyListen(reason, "");
        break;
    case ACCEPTING:
        CloseUnclaimedSockets();
        SetState(CLOSED);
        NotifyAccept(reason, AcceptHandle::m_invalidHandle);
        break;
    case CONNECTING:
        SetState(CLOSED);
        NotifyConnect(reason);
        break;
    default:
        DropQueues();
        SetState(CLOSED);
        NotifyClose(reason);
        break;
    }
}

void TcpIpDirectLayer_w_Select::DropQueues()
{
    while (!mWriteQueue.empty()) {
        Package package = mWriteQueue.front()->mPackage;
        mWriteQueue.pop_front();
        if (package) {
            mScheduledBytes -= package->size();
            package->clear();
            NotifyWriteFinish(hx::sl_ConnectionClosed, package);
        }
    }
    while (!mReadRequests.empty()) {
        mReadRequests.pop_front();
        Package none;
        NotifyReadFinish(hx::sl_ConnectionClosed, none);
    }
    mReceived.clear();
    mReadyBytes = 0;
}

// ---- data

hx::ErrorID TcpIpDirectLayer_w_Select::Write(Package& package)
{
    hx::threading::BasicLock<> write(WriteLock());
    if (mState.load() != sl::CONNECTED) {
        return hx::sl_ConnectionClosed;
    }
    mWriteQueue.emplace_back(new OverlappedData(mPeerSocket.load(), package));
    mScheduledBytes += package->size();
    SendPass();
    return hx::NoError;
}

void TcpIpDirectLayer_w_Select::OnSend()
{
    SendPass();
}

void TcpIpDirectLayer_w_Select::SendPass()
{
    hx::threading::BasicLock<> write(WriteLock());
    // A handler that writes from inside a write notification only queues:
    // the running pass sends its package.
    if (mState.load() != sl::CONNECTED || mSending) {
        return;
    }
    mSending = true;
    uint64_t passed = 0;
    while (!mWriteQueue.empty() && mState.load() == sl::CONNECTED && passed < kMaxSendPerPass) {
        Package package = mWriteQueue.front()->mPackage;
        if (package->size() != 0) {
            const auto [count, bytes] = package->get_data_segments(mGather, kGatherSegments);
            msghdr message{};
            message.msg_iov = mGather.data();
            message.msg_iovlen = static_cast<size_t>(count);
            ssize_t written = 0;
            do {
                written = mStream ? mStream->Send(mPeerSocket.load(), mGather.data(), static_cast<int>(count))
                                  : ::sendmsg(mPeerSocket.load(), &message, MSG_NOSIGNAL);
            } while (written < 0 && errno == EINTR);
            if (written <= 0) {
                if (written < 0 && WouldBlock(errno)) {
                    break;  // the multiplexer resumes once the socket is writable
                }
                Close(hx::sl_ConnectionClosed);
                break;
            }
            const auto sent = static_cast<uint32_t>(written);
            passed += sent;
            mScheduledBytes -= sent;
            package->pop_front(sent);
            if (sent != bytes) {
                break;
            }
            if (package->size() != 0) {
                continue;
            }
        }
        mWriteQueue.pop_front();
        NotifyWriteFinish(hx::NoError, package);
    }
    mSending = false;
}

hx::ErrorID TcpIpDirectLayer_w_Select::Read(uint32_t count, SerialScatterGather& package, bool* done)
{
    hx::threading::BasicLock<> read(ReadLock());
    if (mState.load() != sl::CONNECTED) {
        return hx::sl_ConnectionClosed;
    }
    if (mReadRequests.empty() && mReadyBytes.load() >= count && done) {
        mReceived.pop_front(package, count);
        mReadyBytes -= count;
        *done = true;
        return hx::NoError;
    }
    mReadRequests.push_back(count);
    // A failed query counts as one byte, so that a pass finds out why.
    int waiting = 1;
    ::ioctl(mPeerSocket.load(), FIONREAD, &waiting);
    const uint64_t buffered = mStream ? mStream->Buffered() : 0;
    if (uint64_t{mReadyBytes.load()} + static_cast<uint32_t>(std::max(waiting, 0)) + buffered >= count) {
        OnReceive();
    }
    if (done) {
        *done = false;
    }
    return hx::NoError;
}

uint32_t TcpIpDirectLayer_w_Select::OnReceive()
{
    hx::threading::BasicLock<> read(ReadLock());
    if (mReceiveDepth >= 4 || mState.load() != sl::CONNECTED) {
        return 0;
    }
    ++mReceiveDepth;
    uint64_t total = 0;
    // A call that filled all its room may have left bytes in the socket; a
    // stream hands out one record per call, and bytes it decoded ahead are
    // announced by no poll. All are taken while a request waits for them,
    // until a call finds nothing.
    bool more = false;
    do {
        const uint32_t count = ReceiveOnce(more);
        if (count == 0) {
            break;
        }
        total += count;
        more = more || mStream;
    } while (more && mState.load() == sl::CONNECTED && !mReadRequests.empty() && total < kMaxReceivePerPass);
    --mReceiveDepth;
    return static_cast<uint32_t>(total);
}

uint32_t TcpIpDirectLayer_w_Select::ReceiveOnce(bool& filled)
{
    filled = false;
    const uint32_t ready = mReadyBytes.load();
    uint32_t wanted = kLeastReceiveRoom;
    if (!mReadRequests.empty() && mReadRequests.front() > ready) {
        wanted = std::max(wanted, std::min(mReadRequests.front() - ready, kMaxRoomPerPass));
    }
    if (mReceived.size() - ready < wanted) {
        const uint32_t block = hx::mem::kBlockSize;
        mReceived.push_back((wanted + block - 1) / block * block);
    }
    iovec room[kReceiveSegments];
    size_t pieces = 0;
    size_t offered = 0;
    hx::mem::MemoryAtomList::iterator at = mReceived.begin();
    at += ready;
    for (hx::mem::MemoryAtom* atom = at.mAtom; atom && pieces < kReceiveSegments; atom = atom->mNext.get()) {
        const uint32_t offset = atom == at.mAtom ? at.mOffset : 0;
        if (atom->mLength > offset) {
            room[pieces++] = iovec{atom->mData + offset, atom->mLength - offset};
            offered += atom->mLength - offset;
        }
    }
    ssize_t received = 0;
    do {
        received = mStream ? mStream->Receive(mPeerSocket.load(), room, static_cast<int>(pieces))
                           : ::readv(mPeerSocket.load(), room, static_cast<int>(pieces));
    } while (received < 0 && errno == EINTR);
    if (received < 0 && !WouldBlock(errno)) {
        hx::ErrorCause::Note(hx::ErrorCause::ConnectFailure(mAddress, mPort, errno));
        Close(hx::sl_ConnectionClosed);
        return 0;
    }
    if (received == 0) {
        hx::ErrorCause::Note(hx::ErrorCause::ConnectFailure(mAddress, mPort, 0));
        Close(hx::sl_ConnectionClosed);  // the peer has closed
    }
    const uint32_t count = received > 0 ? static_cast<uint32_t>(received) : 0;
    filled = count != 0 && count == offered;
    mReadyBytes += count;
    DeliverFromInQueue();
    return count;
}

void TcpIpDirectLayer_w_Select::DeliverFromInQueue()
{
    while (!mReadRequests.empty() && mReadyBytes.load() >= mReadRequests.front()) {
        const uint32_t count = mReadRequests.front();
        mReadRequests.pop_front();
        Package package(new SerialScatterGather());
        mReceived.pop_front(*package, count);
        mReadyBytes -= count;
        NotifyReadFinish(hx::NoError, package);
    }
}

bool TcpIpDirectLayer_w_Select::HasPendingRead() const
{
    hx::threading::BasicLock<> read(ReadLock());
    return !mReadRequests.empty();
}

bool TcpIpDirectLayer_w_Select::HasPendingWrite() const
{
    hx::threading::BasicLock<> write(WriteLock());
    return !mWriteQueue.empty();
}

// ---- notifications

void TcpIpDirectLayer_w_Select::NotifyConnect(hx::ErrorID error)
{
    if (mUp.mOnConnect) {
        mUp.mOnConnect(error, mUp.mConnectUser);
    }
}

void TcpIpDirectLayer_w_Select::NotifyListen(hx::ErrorID error, const std::string& text)
{
    if (mUp.mOnListen) {
        mUp.mOnListen(error, text, mUp.mListenUser);
    }
}

void TcpIpDirectLayer_w_Select::NotifyAccept(hx::ErrorID error, AcceptHandle handle)
{
    if (mUp.mOnAccept) {
        mUp.mOnAccept(error, handle, mUp.mAcceptUser);
    }
}

void TcpIpDirectLayer_w_Select::NotifyClose(hx::ErrorID error)
{
    if (mUp.mOnClose) {
        mUp.mOnClose(error, mUp.mCloseUser);
    }
}

void TcpIpDirectLayer_w_Select::NotifyReadFinish(hx::ErrorID error, Package& package)
{
    if (mUp.mOnReadFinish) {
        mUp.mOnReadFinish(error, package, mUp.mReadFinishUser);
    }
}

void TcpIpDirectLayer_w_Select::NotifyWriteFinish(hx::ErrorID error, Package& package)
{
    if (mUp.mOnWriteFinish) {
        mUp.mOnWriteFinish(error, package, mUp.mWriteFinishUser);
    }
}

// ---- class-level helpers

std::optional<in_addr_t> TcpIpDirectLayer_w_Select::ParseAddressText(const std::string& host)
{
    const bool hexadecimal = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    // Eight digits are the listen text, the address's native 32-bit value;
    // read as a dotted form, those of only decimal digits would give another
    // address.
    if (hexadecimal && host.size() == 8) {
        return static_cast<in_addr_t>(std::strtoul(host.c_str(), nullptr, 16));
    }
    const in_addr_t dotted = ::inet_addr(host.c_str());
    if (dotted != INADDR_NONE) {
        return dotted;
    }
    if (hexadecimal && host.size() < 8) {
        return static_cast<in_addr_t>(std::strtoul(host.c_str(), nullptr, 16));
    }
    return std::nullopt;
}

void TcpIpDirectLayer_w_Select::SetAddress(const char* host, uint16_t port, sockaddr_in* address, const char*)
{
    std::string name = host ? host : "";
    if (host && name.empty()) {
        name = LocalHostAddress();
    }
    std::memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    if (name.empty()) {
        address->sin_addr.s_addr = INADDR_ANY;
    } else if (const auto parsed = ParseAddressText(name)) {
        address->sin_addr.s_addr = *parsed;
    } else if (const auto found = LookUp(name)) {
        address->sin_addr.s_addr = *found;
    } else {
        hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__) << "unknown host: " << name;
        address->sin_addr.s_addr = INADDR_NONE;
    }
    address->sin_port = htons(port);
}

std::string TcpIpDirectLayer_w_Select::GetPeerName(int socket)
{
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    if (socket < 0 || ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET) {
        return "<unknown peer>";
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
    char text[32] = {};
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d:%d", bytes[0], bytes[1], bytes[2], bytes[3],
                  ntohs(peer.sin_port));
    return text;
}

uint16_t TcpIpDirectLayer_w_Select::GetFreePort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(socket);
    return port;
}

hx::ErrorID TcpIpDirectLayer_w_Select::CheckSessionID(const std::string& id, bool acceptShorter)
{
    if (id.size() > 8 || (id.size() != 8 && !acceptShorter)) {
        return hx::sl_WrongID;
    }
    const bool plain = std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    return plain ? hx::NoError : hx::sl_WrongID;
}

size_t TcpIpDirectLayer_w_Select::AcceptingSocketCount()
{
    hx::threading::BasicLock<> guard(m_acceptingSocketListLock);
    return m_acceptingSocketList.size();
}

void TcpIpDirectLayer_w_Select::Enumerate(ClassVersionList& own, ClassVersionList&)
{
    own.push_back(DirectSocketLayerVersion());
    mLayerName = "TcpIpDirectLayer_w_Select";
}

std::ostream& operator<<(std::ostream& os, const TcpIpDirectLayer_w_Select& layer)
{
    const int error = errno;
    const State state = layer.mState.load();
    os << "\n IsClosed() == " << (state == CLOSED) << "\n IsListening() == " << (state == LISTENING)
       << "\n IsConnecting() == " << (state == CONNECTING) << "\n IsConnected() == " << (state == sl::CONNECTED);
    if (state == sl::CONNECTED) {
        os << ", with " << TcpIpDirectLayer_w_Select::GetPeerName(layer.GetPeerSocket());
    }
    os << "\n IsClosing() == " << (state == CLOSING) << "\n host socket: 0x" << std::hex << layer.GetHostSocket()
       << ", peer socket: 0x" << layer.GetPeerSocket() << std::dec << "\n hx::Min time out: "
       << layer.mMinTimeOut.load() << ", last error: " << error;
    return os;
}

}  // namespace sl
