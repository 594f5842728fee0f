#include "stack/StackBuilds.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "LogCapture.h"
#include "presentation/PipeLayer.h"
#include "stack/BottomStack.h"
#include "stack/StackChains.h"
#include "stack/StackTestSupport.h"

namespace stack_builds_test {

using sl::ControlConnector;
using sl::test::PipeLayer;
using Strings = std::vector<std::string>;

// A layer timer ticked by hand and the stepped clock, for stacks built in a
// test body.
class BuildsFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), nullptr) << "another layer timer is in use";
        mTimer = std::make_unique<hx::LayerTimer>(16, mTicks);
        mPreviousClock = ControlConnector::SetClock(&sl::test::SteppedClock);
        sl::test::gClockStep = 0;
    }
    void TearDown() override
    {
        ControlConnector::SetClock(mPreviousClock);
        mTimer.reset();
    }
    // Ends a stack whose chain may never report its close, with the clock
    // cutting the wait short.
    static void End(ControlConnector* stack)
    {
        sl::test::gClockStep = 100;
        stack->DeleteThis();
        sl::test::gClockStep = 0;
    }

    sl::test::HandTicks mTicks;
    std::unique_ptr<hx::LayerTimer> mTimer;
    ControlConnector::Clock mPreviousClock = nullptr;
};

// ---- the catalogue

// One policy record as a line: name, state, previous state, time-outs and
// whether its three lock pointers are the stack's own.
template <class t_chain>
Strings Records(ControlConnector& control)
{
    auto& stack = static_cast<sl::BottomStack<t_chain>&>(control);
    Strings records;
    stack.ForEachLevel([&](auto& level) {
        const bool shared = level.mControlLockRef == &stack.mControlLock && level.mDataLockRef == &stack.mDataLock &&
                            level.mStateLockRef == &stack.mStateLock;
        records.push_back(level.mLayerName + " " + std::to_string(level.mState.load()) + "/" +
                          std::to_string(level.mPreviousState.load()) + " " +
                          std::to_string(level.mMinTimeOut.load()) + "-" + std::to_string(level.mMaxTimeOut.load()) +
                          (shared ? " shared" : " own"));
    });
    return records;
}

// The states of the stack and of every layer below it, top down.
template <class t_chain>
Strings States(ControlConnector& control)
{
    Strings states;
    static_cast<sl::BottomStack<t_chain>&>(control).ForEachLevel(
        [&](auto& level) { states.push_back(level.mLayerName + "=" + std::to_string(level.mState.load())); });
    return states;
}

struct Build {
    const char* name;
    ControlConnector* (*create)();
    Strings (*records)(ControlConnector&);
    Strings layers;  // top down, below the stack's own record
};

const Build kBuilds[] = {
    {"AUTH_TUNNEL_STACK_W_QOS", &sl::Create_AUTH_TUNNEL_STACK_W_QOS, &Records<sl::Chain_AUTH_TUNNEL_STACK_W_QOS>,
     {"UrpMuxerLayer", "QoSLayer", "NegotiationLayer", "EncryptionLayer", "AuthenticationLayer",
      "TcpIpDirectLayer_w_Select"}},
    {"TUNNEL_STACK", &sl::Create_TUNNEL_STACK, &Records<sl::Chain_TUNNEL_STACK>,
     {"UrpMuxerLayer", "CheckSumLayer", "NegotiationLayer", "EncryptionLayer", "AuthenticationLayer",
      "TcpIpDirectLayer_w_Select"}},
    {"DIRECT_TUNNEL_STACK_W_QOS", &sl::Create_DIRECT_TUNNEL_STACK_W_QOS, &Records<sl::Chain_DIRECT_TUNNEL_STACK_W_QOS>,
     {"UrpMuxerLayer", "QoSLayer", "NegotiationLayer", "TcpIpDirectLayer_w_Select"}},
    {"IP_DIRECT_SELECT_STACK", &sl::Create_IP_DIRECT_SELECT_STACK, &Records<sl::Chain_IP_DIRECT_SELECT_STACK>,
     {"UrpMuxerLayer", "CheckSumLayer", "NegotiationLayer", "TcpIpDirectLayer_w_Select"}},
    {"AUTH_IP_DIRECT_SELECT_STACK", &sl::Create_AUTH_IP_DIRECT_SELECT_STACK,
     &Records<sl::Chain_AUTH_IP_DIRECT_SELECT_STACK>,
     {"UrpMuxerLayer", "CheckSumLayer", "NegotiationLayer", "EncryptionLayer", "AuthenticationLayer",
      "TcpIpDirectLayer_w_Select"}},
    {"IP_DIRECT_SELECT_STACK_W_QOS", &sl::Create_IP_DIRECT_SELECT_STACK_W_QOS,
     &Records<sl::Chain_IP_DIRECT_SELECT_STACK_W_QOS>,
     {"UrpMuxerLayer", "QoSLayer", "NegotiationLayer", "TcpIpDirectLayer_w_Select"}},
    {"AUTH_IP_DIRECT_SELECT_STACK_W_QOS", &sl::Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS,
     &Records<sl::Chain_AUTH_IP_DIRECT_SELECT_STACK_W_QOS>,
     {"UrpMuxerLayer", "QoSLayer", "NegotiationLayer", "EncryptionLayer", "AuthenticationLayer",
      "TcpIpDirectLayer_w_Select"}},
};

using StackBuildsTest = BuildsFixture;

TEST_F(StackBuildsTest, EveryBuildIsClosedWithNamedRecordsThatShareTheStackLocks)
{
    for (const Build& build : kBuilds) {
        ControlConnector* stack = build.create();
        EXPECT_TRUE(stack->IsClosed()) << build.name;
        EXPECT_EQ(stack->GetMinTimeOut(), 50) << build.name;
        EXPECT_EQ(stack->GetMaxTimeOut(), 180000) << build.name;
        Strings expected{"BottomStack 0/0 50-180000 shared"};
        for (const std::string& layer : build.layers) {
            expected.push_back(layer + " 0/0 50-180000 shared");
        }
        EXPECT_EQ(build.records(*stack), expected) << build.name;
        stack->DeleteThis();
    }
}

TEST_F(StackBuildsTest, NeverOpenedStackOfEveryBuildEndsAtOnceAndFreesEverything)
{
    // Leaks, the multiplexer's stream records among them, fail the
    // sanitized run of this suite.
    for (const Build& build : kBuilds) {
        ControlConnector* stack = build.create();
        EXPECT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::sl_WrongState) << build.name;
        sl::test::gClockStep = 1;
        const uint64_t before = sl::test::gClockNow.load();
        stack->DeleteThis();
        EXPECT_LT(sl::test::gClockNow.load() - before, 10u) << build.name << ": the teardown waited";
        sl::test::gClockStep = 0;
    }
}

TEST_F(StackBuildsTest, DeletingThroughAnyConnectorBaseRunsTheWholeTeardown)
{
    using Stack = sl::BottomStack<sl::test::ScriptedLayer>;
    struct Case {
        const char* base;
        void (*remove)(Stack*);
    };
    const Case cases[] = {
        {"sink", [](Stack* stack) { delete static_cast<sl::SinkConnector*>(stack); }},
        {"source", [](Stack* stack) { delete static_cast<sl::SourceConnector*>(stack); }},
        {"control", [](Stack* stack) { delete static_cast<ControlConnector*>(stack); }},
    };
    for (const Case& c : cases) {
        const int live = sl::test::gLiveScriptedLayers.load();
        auto* stack = new Stack();
        sl::test::SignalRecorder signals;
        signals.Attach(*stack);
        auto& bottom = static_cast<sl::test::ScriptedLayer&>(*stack);
        ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        bottom.ReportConnect(hx::NoError);
        bottom.mCloseAtOnce = true;
        c.remove(stack);
        EXPECT_EQ(signals.Seen(), (Strings{"connect 0", "close 131274"})) << c.base;
        EXPECT_EQ(sl::test::gLiveScriptedLayers.load(), live) << c.base;
    }
}

// Each build's Connect with settings that its bottom layer refuses at once:
// an authenticated stack stops at a session id that is not 8 decimal digits
// with sl_WrongID before the bottom layer; the others have no such check.
TEST_F(StackBuildsTest, OnlyTheAuthenticatedBuildsCheckTheSessionIdBeforeTheirBottomLayer)
{
    hx::test::LogCapture log;
    struct Case {
        const char* name;
        ControlConnector* (*create)();
        bool checksId;
        hx::ErrorID bottomRefusal;
    };
    const Case cases[] = {
        {"AUTH_TUNNEL_STACK_W_QOS", &sl::Create_AUTH_TUNNEL_STACK_W_QOS, true, hx::sl_UnknownNetworkProperties},
        {"TUNNEL_STACK", &sl::Create_TUNNEL_STACK, true, hx::sl_UnknownNetworkProperties},
        {"DIRECT_TUNNEL_STACK_W_QOS", &sl::Create_DIRECT_TUNNEL_STACK_W_QOS, false, hx::sl_UnknownNetworkProperties},
        {"IP_DIRECT_SELECT_STACK", &sl::Create_IP_DIRECT_SELECT_STACK, false, hx::sl_WrongNetworkSettings},
        {"AUTH_IP_DIRECT_SELECT_STACK", &sl::Create_AUTH_IP_DIRECT_SELECT_STACK, true, hx::sl_WrongNetworkSettings},
        {"IP_DIRECT_SELECT_STACK_W_QOS", &sl::Create_IP_DIRECT_SELECT_STACK_W_QOS, false,
         hx::sl_WrongNetworkSettings},
        {"AUTH_IP_DIRECT_SELECT_STACK_W_QOS", &sl::Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS, true,
         hx::sl_WrongNetworkSettings},
    };
    // Verified settings without a transport (tunnel stacks) and a port out
    // of range (direct stacks): both bottoms refuse inside the call.
    sl::CONNECTION_SETTINGS settings;
    settings.network_settings.verified = true;
    settings.network_settings.access = sl::NETWORK_SETTINGS::ACCESS_UNKNOWN;
    settings.network_settings.target_address = "127.0.0.1";
    settings.network_settings.target_port = 70000;
    for (const Case& c : cases) {
        for (const char* id : {"12345678", "1234567"}) {
            ControlConnector* stack = c.create();
            settings.session_id = id;
            const bool good = std::string(id).size() == 8;
            EXPECT_EQ(stack->Connect(settings), good || !c.checksId ? c.bottomRefusal : hx::sl_WrongID)
                << c.name << " " << id;
            EXPECT_TRUE(stack->IsClosed()) << c.name << " " << id;
            End(stack);
        }
    }
}

// The owner's property strings enter at the bottom layer of the direct
// stacks and pass the layers that take properties; the network layer takes
// none, so on the tunnel stacks they go nowhere.
TEST_F(StackBuildsTest, OwnersPropertyStringsPassTheChainOfTheDirectStacksOnly)
{
    struct Case {
        const char* name;
        ControlConnector* (*create)();
        bool reachesTheStack;
        bool qosFigures;
    };
    const Case cases[] = {
        {"AUTH_TUNNEL_STACK_W_QOS", &sl::Create_AUTH_TUNNEL_STACK_W_QOS, false, false},
        {"DIRECT_TUNNEL_STACK_W_QOS", &sl::Create_DIRECT_TUNNEL_STACK_W_QOS, false, false},
        {"IP_DIRECT_SELECT_STACK", &sl::Create_IP_DIRECT_SELECT_STACK, true, false},
        {"AUTH_IP_DIRECT_SELECT_STACK", &sl::Create_AUTH_IP_DIRECT_SELECT_STACK, true, false},
        {"IP_DIRECT_SELECT_STACK_W_QOS", &sl::Create_IP_DIRECT_SELECT_STACK_W_QOS, true, true},
    };
    for (const Case& c : cases) {
        ControlConnector* stack = c.create();
        sl::test::SignalRecorder signals;
        signals.Attach(*stack);
        std::string text = " --passwordRequired 1";
        stack->SetProperties(text);
        EXPECT_EQ(signals.Seen(), c.reachesTheStack ? Strings{"property  --passwordRequired 1"} : Strings{})
            << c.name;
        EXPECT_EQ(static_cast<sl::StackFrame&>(*stack).mConnectionSettings.password_required, c.reachesTheStack)
            << c.name;
        std::string figures;
        stack->GetProperties(figures);
        EXPECT_EQ(figures.find("SetOutBandwidth") != std::string::npos, c.qosFigures) << c.name << ": " << figures;
        signals.disconnect_all();
        stack->DeleteThis();
    }
}

// The network layer neither listens nor accepts: the tunnel stacks' own
// steps succeed and leave the layers that they set waiting.
TEST_F(StackBuildsTest, TunnelStacksListenAndAcceptWithoutTheirBottomLayer)
{
    struct Case {
        const char* name;
        ControlConnector* (*create)();
        Strings (*states)(ControlConnector&);
        bool listen;
        // Stack, multiplexer, framing, negotiation[, authentication], bottom;
        // the encryption layer keeps a state of its own for its reader.
        Strings expected;
    };
    const Case cases[] = {
        {"DIRECT_TUNNEL_STACK_W_QOS listen", &sl::Create_DIRECT_TUNNEL_STACK_W_QOS,
         &States<sl::Chain_DIRECT_TUNNEL_STACK_W_QOS>, true,
         {"BottomStack=1", "UrpMuxerLayer=0", "QoSLayer=1", "NegotiationLayer=1", "TcpIpDirectLayer_w_Select=0"}},
        {"DIRECT_TUNNEL_STACK_W_QOS accept", &sl::Create_DIRECT_TUNNEL_STACK_W_QOS,
         &States<sl::Chain_DIRECT_TUNNEL_STACK_W_QOS>, false,
         {"BottomStack=3", "UrpMuxerLayer=0", "QoSLayer=3", "NegotiationLayer=3", "TcpIpDirectLayer_w_Select=0"}},
        {"AUTH_TUNNEL_STACK_W_QOS accept", &sl::Create_AUTH_TUNNEL_STACK_W_QOS,
         &States<sl::Chain_AUTH_TUNNEL_STACK_W_QOS>, false,
         {"BottomStack=3", "UrpMuxerLayer=0", "QoSLayer=3", "NegotiationLayer=3", "AuthenticationLayer=3",
          "TcpIpDirectLayer_w_Select=0"}},
        {"TUNNEL_STACK accept", &sl::Create_TUNNEL_STACK, &States<sl::Chain_TUNNEL_STACK>, false,
         {"BottomStack=3", "UrpMuxerLayer=0", "CheckSumLayer=0", "NegotiationLayer=3", "AuthenticationLayer=3",
          "TcpIpDirectLayer_w_Select=0"}},
    };
    for (const Case& c : cases) {
        ControlConnector* stack = c.create();
        sl::test::SignalRecorder signals;
        signals.Attach(*stack);
        sl::CONNECTION_SETTINGS settings;
        settings.role = 3;
        const hx::ErrorID result = c.listen ? stack->Listen(settings, 2)
                                            : static_cast<sl::StackFrame&>(*stack).Accept(settings, sl::AcceptHandle(7));
        EXPECT_EQ(result, hx::NoError) << c.name;
        Strings states = c.states(*stack);
        std::erase_if(states, [](const std::string& state) { return state.starts_with("EncryptionLayer"); });
        EXPECT_EQ(states, c.expected) << c.name;
        EXPECT_TRUE(signals.Seen().empty()) << c.name;
        signals.disconnect_all();
        End(stack);
    }
}

// ---- the session-id check, on the client's chain over a recording bottom

using ClientChain = sl::QoSChain<sl::AuthenticatedOver<PipeLayer>>;
using ClientStack = sl::BottomStack<ClientChain>;

TEST_F(StackBuildsTest, SessionIdOfEightDecimalDigitsReachesTheBottomAndAnyOtherLeavesItUntouched)
{
    hx::test::LogCapture log;
    struct Case {
        std::string id;
        hx::ErrorID result;
    };
    const Case cases[] = {
        {"12345678", hx::NoError},  {"00000000", hx::NoError},       {"1234567", hx::sl_WrongID},
        {"123456789", hx::sl_WrongID}, {"1234567a", hx::sl_WrongID}, {"1234 678", hx::sl_WrongID},
        {"", hx::sl_WrongID},       {"1234567\xB9", hx::sl_WrongID},
    };
    for (const Case& c : cases) {
        ControlConnector* control = sl::CreateBottomStack<ClientChain>();
        auto& stack = static_cast<ClientStack&>(*control);
        auto& bottom = static_cast<PipeLayer&>(stack);
        auto& qos = static_cast<sl::TransportStackPolicy<sl::NegotiationLayer<sl::AuthenticatedOver<PipeLayer>>>&>(stack);
        auto& negotiation = static_cast<sl::TransportStackPolicy<sl::AuthenticatedOver<PipeLayer>>&>(stack);
        auto& authentication = static_cast<sl::TransportStackPolicy<PipeLayer>&>(stack);
        sl::CONNECTION_SETTINGS settings;
        settings.session_id = c.id;
        EXPECT_EQ(control->Connect(settings), c.result) << c.id;
        EXPECT_EQ(control->mLastError.load(), c.result) << c.id;
        EXPECT_EQ(stack.mConnectionSettings.session_id, c.id) << "the stack keeps the settings either way";
        if (c.result == hx::NoError) {
            EXPECT_EQ(bottom.mCalls, Strings{"Connect"}) << c.id;
            for (const auto* state : {&stack.mState, &qos.mState, &negotiation.mState, &authentication.mState}) {
                EXPECT_EQ(state->load(), sl::CONNECTING) << c.id;
            }
        } else {
            EXPECT_TRUE(bottom.mCalls.empty()) << c.id;
            EXPECT_EQ(bottom.mState.load(), sl::CLOSED) << c.id;
            for (const auto* state : {&stack.mState, &qos.mState, &negotiation.mState}) {
                EXPECT_EQ(state->load(), sl::CLOSED) << c.id;
            }
            EXPECT_EQ(authentication.mState.load(), sl::CLOSED) << c.id;
            EXPECT_EQ(authentication.mPreviousState.load(), sl::CLOSED) << c.id << ": the layer was not touched";
        }
        End(control);
    }
}

// ---- layer states on the way down

template <template <class> class t_shape>
struct ShapeOverScript {
    using Chain = t_shape<sl::test::ScriptedLayer>;

    // Opens a new stack by the operation with the bottom's result, and
    // returns the states after it; the bottom's calls are added.
    static Strings Open(bool listen, hx::ErrorID bottomResult, hx::ErrorID& result, Strings& calls)
    {
        ControlConnector* control = sl::CreateBottomStack<Chain>();
        auto& bottom = static_cast<sl::test::ScriptedLayer&>(static_cast<sl::BottomStack<Chain>&>(*control));
        bottom.mConnectResult = bottomResult;
        bottom.mListenResult = bottomResult;
        const sl::CONNECTION_SETTINGS settings;
        result = listen ? control->Listen(settings, 2) : control->Connect(settings);
        const Strings states = States<Chain>(*control);
        calls = bottom.mCalls;
        bottom.mCloseAtOnce = true;
        BuildsFixture::End(control);
        return states;
    }
};

TEST_F(StackBuildsTest, OpeningSetsTheFramingLayersOnTheWayDownAndResetsThemWhenTheBottomRefuses)
{
    struct Case {
        const char* name;
        Strings (*open)(bool, hx::ErrorID, hx::ErrorID&, Strings&);
        bool listen;
        hx::ErrorID bottom;
        Strings states;  // stack, multiplexer, framing, negotiation, bottom
    };
    const auto qos = &ShapeOverScript<sl::QoSChain>::Open;
    const auto checkSum = &ShapeOverScript<sl::CheckSumChain>::Open;
    const Case cases[] = {
        {"QoS connect", qos, false, hx::NoError,
         {"BottomStack=3", "UrpMuxerLayer=0", "QoSLayer=3", "NegotiationLayer=3", "ScriptedLayer=3"}},
        {"QoS connect refused", qos, false, hx::sl_ConnectionRefused,
         {"BottomStack=0", "UrpMuxerLayer=0", "QoSLayer=0", "NegotiationLayer=0", "ScriptedLayer=0"}},
        {"QoS listen", qos, true, hx::NoError,
         {"BottomStack=1", "UrpMuxerLayer=0", "QoSLayer=1", "NegotiationLayer=1", "ScriptedLayer=1"}},
        {"QoS listen refused", qos, true, hx::sl_PortNameIsBusy,
         {"BottomStack=0", "UrpMuxerLayer=0", "QoSLayer=0", "NegotiationLayer=0", "ScriptedLayer=0"}},
        {"checksum connect", checkSum, false, hx::NoError,
         {"BottomStack=3", "UrpMuxerLayer=0", "CheckSumLayer=0", "NegotiationLayer=3", "ScriptedLayer=3"}},
        {"checksum connect refused", checkSum, false, hx::sl_ConnectionRefused,
         {"BottomStack=0", "UrpMuxerLayer=0", "CheckSumLayer=0", "NegotiationLayer=0", "ScriptedLayer=0"}},
        {"checksum listen", checkSum, true, hx::NoError,
         {"BottomStack=1", "UrpMuxerLayer=0", "CheckSumLayer=0", "NegotiationLayer=1", "ScriptedLayer=1"}},
    };
    for (const Case& c : cases) {
        hx::ErrorID result = hx::NoError;
        Strings calls;
        EXPECT_EQ(c.open(c.listen, c.bottom, result, calls), c.states) << c.name;
        EXPECT_EQ(result, c.bottom) << c.name;
        EXPECT_EQ(calls.size(), 1u) << c.name;
    }
}

TEST_F(StackBuildsTest, CloseStopsAtAFramingLayerThatIsClosedAlready)
{
    using Chain = sl::QoSChain<sl::test::ScriptedLayer>;
    ControlConnector* control = sl::CreateBottomStack<Chain>();
    auto& stack = static_cast<sl::BottomStack<Chain>&>(*control);
    auto& bottom = static_cast<sl::test::ScriptedLayer&>(stack);
    ASSERT_EQ(control->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    // The QoS layer has seen the connection end while the stack has not yet.
    static_cast<sl::QoSLayer<sl::NegotiationLayer<sl::test::ScriptedLayer>>&>(stack).SetState(sl::CLOSED);
    EXPECT_EQ(control->Close(hx::sl_UserCancelsConnection), hx::NoError);
    EXPECT_TRUE(control->IsClosing());
    EXPECT_EQ(bottom.mCalls, Strings{"Connect"}) << "the layers below were not closed again";
    EXPECT_EQ(control->Close(hx::sl_UserCancelsConnection), hx::sl_WrongState);
    bottom.mCloseAtOnce = true;
    bottom.ReportClose(hx::sl_UserCancelsConnection);
    EXPECT_TRUE(control->IsClosed());
    End(control);
}

// ---- callback routing

// Which part of the stack a handler that a layer holds belongs to: the
// lowest layer whose handler of that kind it is, with that layer's address
// as user pointer; "?" for any other pair. The parts are listed bottom up.
#define HX_HANDLER_OWNER(HANDLER)                                                                            \
    template <class t_stack, class... t_parts>                                                               \
    std::string HANDLER##Owner(t_stack& stack, decltype(LayerCallBacksOf::m##HANDLER) fn, void* user,       \
                               const std::vector<std::string>& names)                                      \
    {                                                                                                        \
        if (fn == &sl::StackFrame::HANDLER && user == static_cast<ControlConnector*>(&stack)) {              \
            return "stack";                                                                                  \
        }                                                                                                    \
        std::string owner = "?";                                                                             \
        size_t index = 0;                                                                                    \
        auto check = [&]<class t_part>(t_part* part) {                                                       \
            if constexpr (requires { &t_part::HANDLER; }) {                                                  \
                if (owner == "?" && fn == &t_part::HANDLER && user == static_cast<void*>(part)) {            \
                    owner = names[index];                                                                    \
                }                                                                                            \
            }                                                                                                \
            ++index;                                                                                         \
        };                                                                                                   \
        (check(static_cast<t_parts*>(&stack)), ...);                                                         \
        return owner;                                                                                        \
    }

using LayerCallBacksOf = sl::LayerCallBacks;
HX_HANDLER_OWNER(OnWriteFinish)
HX_HANDLER_OWNER(OnReadFinish)
HX_HANDLER_OWNER(OnConnect)
HX_HANDLER_OWNER(OnListen)
HX_HANDLER_OWNER(OnClose)
HX_HANDLER_OWNER(OnAccept)
HX_HANDLER_OWNER(OnGetProperties)
HX_HANDLER_OWNER(OnSetProperties)
#undef HX_HANDLER_OWNER

// The owners of the eight handlers in callbacks, in their order; the parts
// are listed bottom up with their names.
template <class t_stack, class... t_parts>
Strings Owners(t_stack& stack, const sl::LayerCallBacks& callbacks, const Strings& names)
{
    return {
        OnWriteFinishOwner<t_stack, t_parts...>(stack, callbacks.mOnWriteFinish, callbacks.mWriteFinishUser, names),
        OnReadFinishOwner<t_stack, t_parts...>(stack, callbacks.mOnReadFinish, callbacks.mReadFinishUser, names),
        OnConnectOwner<t_stack, t_parts...>(stack, callbacks.mOnConnect, callbacks.mConnectUser, names),
        OnListenOwner<t_stack, t_parts...>(stack, callbacks.mOnListen, callbacks.mListenUser, names),
        OnCloseOwner<t_stack, t_parts...>(stack, callbacks.mOnClose, callbacks.mCloseUser, names),
        OnAcceptOwner<t_stack, t_parts...>(stack, callbacks.mOnAccept, callbacks.mAcceptUser, names),
        OnGetPropertiesOwner<t_stack, t_parts...>(stack, callbacks.mOnGetProperties, callbacks.mGetPropertiesUser,
                                                  names),
        OnSetPropertiesOwner<t_stack, t_parts...>(stack, callbacks.mOnSetProperties, callbacks.mSetPropertiesUser,
                                                  names),
    };
}

// A chain shape over the recording bottom, and what its bottom was handed.
template <template <class> class t_shape, class t_below>
Strings BottomWiring(bool negotiated)
{
    using Chain = t_shape<t_below>;
    using Negotiation = sl::NegotiationLayer<t_below>;
    using Stack = sl::BottomStack<Chain>;
    ControlConnector* control = sl::CreateBottomStack<Chain>();
    auto& stack = static_cast<Stack&>(*control);
    if (negotiated) {
        // As after a successful exchange: the chain is wired again from the
        // top, and data notifications skip the negotiation layer.
        static_cast<Negotiation&>(stack).SetState(sl::CONNECTED);
        void* self = static_cast<ControlConnector*>(&stack);
        sl::LayerCallBacks own;
        own.mOnWriteFinish = &sl::StackFrame::OnWriteFinish;
        own.mWriteFinishUser = self;
        own.mOnReadFinish = &sl::StackFrame::OnReadFinish;
        own.mReadFinishUser = self;
        own.mOnConnect = &sl::StackFrame::OnConnect;
        own.mConnectUser = self;
        own.mOnListen = &sl::StackFrame::OnListen;
        own.mListenUser = self;
        own.mOnClose = &sl::StackFrame::OnClose;
        own.mCloseUser = self;
        own.mOnAccept = &sl::StackFrame::OnAccept;
        own.mAcceptUser = self;
        own.mOnGetProperties = &sl::StackFrame::OnGetProperties;
        own.mGetPropertiesUser = self;
        own.mOnSetProperties = &sl::StackFrame::OnSetProperties;
        own.mSetPropertiesUser = self;
        static_cast<Chain&>(stack).ConnectCallBacks(own);
    }
    const sl::LayerCallBacks& held = static_cast<PipeLayer&>(stack).mUp;
    Strings owners;
    using Auth = sl::AuthenticationLayer<PipeLayer>;
    using Encryption = sl::AuthenticatedOver<PipeLayer>;
    if constexpr (std::is_same_v<Chain, sl::QoSChain<t_below>>) {
        using QoS = sl::QoSLayer<Negotiation>;
        if constexpr (std::is_same_v<t_below, PipeLayer>) {
            owners = Owners<Stack, Negotiation, sl::QoSLayerBase, QoS, Chain>(
                stack, held, {"negotiation", "qos base", "qos", "multiplexer"});
        } else {
            owners = Owners<Stack, Auth, Encryption, Negotiation, sl::QoSLayerBase, QoS, Chain>(
                stack, held, {"authentication", "encryption", "negotiation", "qos base", "qos", "multiplexer"});
        }
    } else {
        using CheckSum = sl::CheckSumLayer<Negotiation>;
        if constexpr (std::is_same_v<t_below, PipeLayer>) {
            owners = Owners<Stack, Negotiation, CheckSum, Chain>(stack, held,
                                                                 {"negotiation", "checksum", "multiplexer"});
        } else {
            owners = Owners<Stack, Auth, Encryption, Negotiation, CheckSum, Chain>(
                stack, held, {"authentication", "encryption", "negotiation", "checksum", "multiplexer"});
        }
    }
    BuildsFixture::End(control);
    return owners;
}

TEST_F(StackBuildsTest, BottomLayerOfEveryShapeIsHandedTheHandlersOfTheLayersThatTakeThem)
{
    struct Case {
        const char* shape;
        Strings (*wiring)(bool);
        // write finished, read finished, connect, listen, close, accept,
        // get properties, set properties
        Strings owners;
    };
    const Case cases[] = {
        {"authenticated with QoS", &BottomWiring<sl::QoSChain, sl::AuthenticatedOver<PipeLayer>>,
         {"authentication", "authentication", "authentication", "authentication", "authentication", "authentication",
          "qos base", "encryption"}},
        {"authenticated with checksum", &BottomWiring<sl::CheckSumChain, sl::AuthenticatedOver<PipeLayer>>,
         {"authentication", "authentication", "authentication", "authentication", "authentication", "authentication",
          "stack", "encryption"}},
        {"QoS", &BottomWiring<sl::QoSChain, PipeLayer>,
         {"negotiation", "negotiation", "negotiation", "negotiation", "negotiation", "negotiation", "qos base",
          "qos base"}},
        {"checksum", &BottomWiring<sl::CheckSumChain, PipeLayer>,
         {"negotiation", "negotiation", "negotiation", "negotiation", "negotiation", "negotiation", "stack",
          "stack"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.wiring(false), c.owners) << c.shape;
    }
}

TEST_F(StackBuildsTest, NegotiatedLayerHandsDownTheDataHandlersOfTheLayerAboveIt)
{
    EXPECT_EQ((BottomWiring<sl::QoSChain, PipeLayer>(true)),
              (Strings{"qos", "qos", "negotiation", "negotiation", "negotiation", "negotiation", "qos base",
                       "qos base"}));
    // The multiplexer hands a framed copy below and reports the package itself
    // written when its copy is.
    EXPECT_EQ((BottomWiring<sl::CheckSumChain, PipeLayer>(true)),
              (Strings{"multiplexer", "checksum", "negotiation", "negotiation", "negotiation", "negotiation", "stack",
                       "stack"}));
}

}  // namespace stack_builds_test
