#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestSinks.h"
#include "ThreadTestSupport.h"
#include "local_connection/LocalConnectionTestSupport.h"
#include "stack/BottomStack.h"
#include "stack/StackBuilds.h"
#include "stack/StackTestSupport.h"

extern char** environ;

namespace local_connection_stack_test {

using hx::test::WaitUntil;
using sl::ControlConnector;
using sl::LocalConnection;
using sl::LocalConnectionLayer;
using sl::SerialScatterGather;
using sl::test::LocalTarget;
using sl::test::RecordingSink;
using sl::test::SignalRecorder;
using Package = hx::smart_ptr::Ptr<SerialScatterGather>;
using LocalStack = sl::BottomStack<LocalConnectionLayer>;
using Strings = std::vector<std::string>;

constexpr auto kType = sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION;
constexpr uint16_t kPort = SerialScatterGather::kNoPort;
// Where the peer process finds the area.
constexpr char kAreaVariable[] = "HX_LOCAL_CONNECTION_AREA";

const LocalConnectionLayer& LayerOf(ControlConnector* stack)
{
    return static_cast<const LocalConnectionLayer&>(static_cast<LocalStack&>(*stack));
}

Package Bytes(const std::string& text)
{
    Package package(new SerialScatterGather());
    package->push_back(text.data(), static_cast<uint32_t>(text.size()));
    return package;
}

std::string TextOf(const Package& package)
{
    return sl::test::LocalProbe::Text(*package);
}

bool Received(const RecordingSink& sink, const std::string& text)
{
    for (const Package& package : sink.Packages()) {
        if (TextOf(package) == text) {
            return true;
        }
    }
    return false;
}

// A stack with its signals recorded and a sink on the one port, closed and
// released at the end.
struct RecordedStack {
    RecordedStack() : stack(sl::Create_LOCAL_CONNECTION_STACK())
    {
        signals.Attach(*stack);
        stack->GetTopSourceConnector()->ConnectSink(kPort, sink);
        static_cast<LocalStack*>(stack)->StartReceive(kPort);
    }
    ~RecordedStack()
    {
        stack->Close(hx::sl_UserCancelsConnection);
        WaitUntil([this] { return stack->IsClosed(); });
        stack->GetTopSourceConnector()->DisconnectAll(kPort);
        stack->DeleteThis();
    }
    bool Send(const std::string& text)
    {
        Package package = Bytes(text);
        static_cast<LocalStack*>(stack)->WriteEvent(package);
        return package->size() == 0;
    }

    ControlConnector* stack;
    SignalRecorder signals;
    RecordingSink sink;
};

// Local stacks over an area of the test's own, with the worker running.
class LocalConnectionStackTest : public ::testing::Test {
public:
    void SetUp() override
    {
        LocalConnection::Exit();
        mArea = hx::io::SharedMemory2::Create(sl::test::NewAreaName().c_str(), sl::test::kAreaSize, 6);
        ASSERT_TRUE(mArea);
        ASSERT_TRUE(LocalConnection::CreateOver(kType, mArea)->HasArea());
    }
    void TearDown() override { LocalConnection::Exit(); }

    hx::smart_ptr::Ptr<hx::io::SharedMemory2> mArea;
};

TEST_F(LocalConnectionStackTest, TheBottomLayerReportsStraightToTheStack)
{
    RecordedStack end;
    const sl::LayerCallBacks& callbacks = LayerOf(end.stack).GetStackCallBacks();
    void* const self = static_cast<ControlConnector*>(end.stack);
    EXPECT_EQ(callbacks.mOnWriteFinish, &sl::StackFrame::OnWriteFinish);
    EXPECT_EQ(callbacks.mOnReadFinish, &sl::StackFrame::OnReadFinish);
    EXPECT_EQ(callbacks.mOnConnect, &sl::StackFrame::OnConnect);
    EXPECT_EQ(callbacks.mOnListen, &sl::StackFrame::OnListen);
    EXPECT_EQ(callbacks.mOnClose, &sl::StackFrame::OnClose);
    EXPECT_EQ(callbacks.mOnAccept, &sl::StackFrame::OnAccept);
    EXPECT_EQ(callbacks.mOnGetProperties, &sl::StackFrame::OnGetProperties);
    EXPECT_EQ(callbacks.mOnSetProperties, &sl::StackFrame::OnSetProperties);
    for (void* user : {callbacks.mWriteFinishUser, callbacks.mReadFinishUser, callbacks.mConnectUser,
                       callbacks.mListenUser, callbacks.mCloseUser, callbacks.mAcceptUser,
                       callbacks.mGetPropertiesUser, callbacks.mSetPropertiesUser}) {
        EXPECT_EQ(user, self);
    }
    auto& stack = static_cast<LocalStack&>(*end.stack);
    EXPECT_EQ(stack.mVersions.size(), 1u);
    EXPECT_EQ(stack.mVersions[0].mClassId, 0x0F4A);
    EXPECT_TRUE(stack.IsClosed());
    EXPECT_EQ(stack.GetMinTimeOut(), 50);
    EXPECT_EQ(stack.GetMaxTimeOut(), 180000);
}

TEST_F(LocalConnectionStackTest, StacksConnectCarryPackagesBothWaysAndClose)
{
    RecordedStack listener;
    ASSERT_EQ(listener.stack->Listen(LocalTarget("stacks", kType), 1), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return !listener.signals.Seen().empty(); }));
    std::string address;
    listener.stack->GetListenAddress(address);
    EXPECT_EQ(address, "--SessionId \"stacks\"");

    RecordedStack connector;
    ASSERT_EQ(connector.stack->Connect(LocalTarget("stacks", kType)), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return connector.stack->IsConnected() && listener.stack->IsConnected(); }));
    EXPECT_EQ(connector.signals.Seen(), Strings{"connect 0"});

    ASSERT_TRUE(connector.Send("ping"));
    ASSERT_TRUE(connector.Send(std::string(70000, 'p')));
    ASSERT_TRUE(WaitUntil([&] { return listener.sink.Count() == 2; }));
    EXPECT_TRUE(Received(listener.sink, "ping"));
    EXPECT_TRUE(Received(listener.sink, std::string(70000, 'p')));
    EXPECT_EQ(TextOf(listener.sink.Packages()[0]), "ping") << "in the order sent";
    ASSERT_TRUE(listener.Send("pong"));
    ASSERT_TRUE(WaitUntil([&] { return Received(connector.sink, "pong"); }));

    ASSERT_EQ(connector.stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return connector.stack->IsClosed() && listener.stack->IsClosed(); }));
    EXPECT_EQ(connector.signals.Seen().back(), "close " + std::to_string(hx::sl_UserCancelsConnection));
    EXPECT_EQ(listener.signals.Seen().back(), "close " + std::to_string(hx::sl_ConnectionClosed));
}

TEST_F(LocalConnectionStackTest, AnAcceptingListenerHandsEachPeerToAStackOfItsOwn)
{
    RecordedStack listener;
    ASSERT_EQ(listener.stack->Listen(LocalTarget("hub", kType), 0), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return listener.stack->IsAccepting(); }));
    RecordedStack connector;
    ASSERT_EQ(connector.stack->Connect(LocalTarget("hub", kType)), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return connector.stack->IsConnected(); }));
    auto& frame = static_cast<LocalStack&>(*listener.stack);
    ASSERT_TRUE(WaitUntil([&] {
        const auto accepted = frame.GetAcceptedStacks();
        return accepted.size() == 1 && accepted[0]->IsConnected();
    }));
    ControlConnector* const accepted = frame.GetAcceptedStacks()[0].get();
    RecordingSink sink;
    accepted->GetTopSourceConnector()->ConnectSink(kPort, sink);
    ASSERT_TRUE(connector.Send("to the accepted stack"));
    ASSERT_TRUE(WaitUntil([&] { return Received(sink, "to the accepted stack"); }));
    accepted->GetTopSourceConnector()->DisconnectAll(kPort);
    EXPECT_TRUE(listener.stack->IsAccepting());
}

TEST_F(LocalConnectionStackTest, ConnectingToANameNobodyListensOnEndsWithConnectionRefused)
{
    RecordedStack connector;
    ASSERT_EQ(connector.stack->Connect(LocalTarget("absent", kType)), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return !connector.signals.Seen().empty(); }));
    EXPECT_EQ(connector.signals.Seen(), Strings{"connect " + std::to_string(hx::sl_ConnectionRefused)});
    EXPECT_TRUE(connector.stack->IsClosed());
}

// The peer process: this test program again, running only the peer test
// below with the area's name.
class LocalPeerProcess {
public:
    explicit LocalPeerProcess(const std::string& area)
    {
        // Everything the child needs is made before the fork.
        const std::string program = "/proc/self/exe";
        mArguments = {program, "--gtest_filter=LocalConnectionPeerProcess.DISABLED_ConnectsAndAnswers",
                      "--gtest_also_run_disabled_tests", "--gtest_brief=1"};
        for (char** variable = environ; *variable; ++variable) {
            mEnvironment.emplace_back(*variable);
        }
        mEnvironment.push_back(std::string(kAreaVariable) + "=" + area);
        std::vector<char*> argv;
        for (std::string& argument : mArguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : mEnvironment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        mPid = ::fork();
        if (mPid == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    // The child's exit status once it ended within the bound; -1 otherwise
    // (it is killed then).
    int Wait()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(hx::test::kBoundMs);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                mPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, &status, 0);
        mPid = -1;
        return -1;
    }
    ~LocalPeerProcess()
    {
        if (mPid > 0) {
            Wait();
        }
    }
    bool Started() const { return mPid > 0; }

private:
    std::vector<std::string> mArguments;
    std::vector<std::string> mEnvironment;
    pid_t mPid = -1;
};

TEST_F(LocalConnectionStackTest, AStackInAnotherProcessConnectsAndTheyTalk)
{
    RecordedStack listener;
    ASSERT_EQ(listener.stack->Listen(LocalTarget("process", kType), 1), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return listener.stack->IsConnecting(); }));
    LocalPeerProcess peer(mArea->GetName());
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(WaitUntil([&] { return Received(listener.sink, "ping from the peer"); }));
    ASSERT_TRUE(listener.Send("pong"));
    EXPECT_EQ(peer.Wait(), 0);
    ASSERT_TRUE(WaitUntil([&] { return listener.stack->IsClosed(); }));
    EXPECT_EQ(listener.signals.Seen().back(), "close " + std::to_string(hx::sl_ConnectionClosed));
}

// Run only as the peer process of the test above.
TEST(LocalConnectionPeerProcess, DISABLED_ConnectsAndAnswers)
{
    const char* area = std::getenv(kAreaVariable);
    ASSERT_NE(area, nullptr);
    auto mapping = hx::io::SharedMemory2::Open(area, sl::test::kAreaSize, 6);
    ASSERT_TRUE(mapping);
    ASSERT_TRUE(LocalConnection::CreateOver(kType, mapping)->HasArea());
    {
        RecordedStack connector;
        ASSERT_EQ(connector.stack->Connect(LocalTarget("process", kType)), hx::NoError);
        ASSERT_TRUE(WaitUntil([&] { return connector.stack->IsConnected(); }));
        ASSERT_TRUE(connector.Send("ping from the peer"));
        ASSERT_TRUE(WaitUntil([&] { return Received(connector.sink, "pong"); }));
    }
    LocalConnection::Exit();
}

}  // namespace local_connection_stack_test
