#pragma once

// The server's side of the conference-command protocol on the test
// connection server: each stack it accepts gets a server end bound on the
// command port, for receiving before any of the stack's packages is
// delivered, for sending at its first request or send. The ends answer from one script; the default one answers an
// enter request with the handle (0x01000000 | n, n), n counting the
// accepted stacks from 1.
// Threads: the accept hook and the scripts run on the server's stack
// threads; mLock guards mEnds and mSpare. Detach (or the destructor) runs before the
// connection server stops.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ConferenceTestPeers.h"
#include "SmartPtr.h"
#include "replication/SinkConnector.h"
#include "replication/SourceConnector.h"
#include "stack/ControlConnector.h"
#include "support/ConnectionServer.h"

namespace al::test {

class ConferenceTestServer {
public:
    // The script of every end: the end, its number n and the request.
    using Script = std::function<void(ConferenceServerEnd&, uint32_t, const Recorded&)>;

    static varno::Handle UserHandle(uint32_t n) { return varno::Handle(0x01000000 | n, n); }
    static void AnswerEnter(ConferenceServerEnd& end, uint32_t n, const Recorded& request)
    {
        if (request.number == ConferenceCommandRMI::kEnterSessionRequest) {
            end.mEnterSessionAnswer.Update(-1, UserHandle(n), hx::NoError);
        }
    }

    explicit ConferenceTestServer(sl::test::ConnectionServer& server)
    {
        for (size_t i = 0; i < kSpareEnds; ++i) {
            mSpare.push_back(std::make_unique<Attached>());
        }
        server.SetAcceptHook([this](sl::ControlConnector& stack) { Attach(stack); });
    }
    ~ConferenceTestServer() { Detach(); }
    ConferenceTestServer(const ConferenceTestServer&) = delete;
    ConferenceTestServer& operator=(const ConferenceTestServer&) = delete;

    // Before the first stack is accepted.
    void SetScript(Script script) { mScript = std::move(script); }

    size_t Ends() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEnds.size();
    }
    // The requests the n-th end decoded (n from 1); none for an end not there.
    std::vector<Recorded> Requests(uint32_t n) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return n >= 1 && n <= mEnds.size() ? mEnds[n - 1]->end.mRequests.Calls() : std::vector<Recorded>();
    }
    // Runs send on the n-th end, outside the lock.
    bool Send(uint32_t n, const std::function<void(ConferenceServerEnd&)>& send)
    {
        Attached* attached = nullptr;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (n < 1 || n > mEnds.size()) {
                return false;
            }
            attached = mEnds[n - 1].get();
        }
        BindSending(*attached);
        send(attached->end);
        return true;
    }

    // Idempotent: every end off its stack.
    void Detach()
    {
        std::vector<std::unique_ptr<Attached>> ends;
        {
            std::lock_guard<std::mutex> guard(mLock);
            ends.swap(mEnds);
        }
        for (auto& attached : ends) {
            const uint16_t port = attached->end.GetPort();
            attached->stack->GetTopSourceConnector()->DisconnectSink(port, attached->end);
            attached->end.DisconnectAll(port);
        }
    }

private:
    struct Attached {
        hx::smart_ptr::Ptr<sl::ControlConnector> stack;
        ConferenceServerEnd end;
        // Under the end's domain lock.
        bool sending = false;
    };

    // The end's sending side is bound at its first request or send, not in
    // the accept hook: that runs under the stack's locks, and binding takes
    // the domain's lock, which every send takes before the stack's.
    static void BindSending(Attached& attached)
    {
        hx::threading::BasicLock guard(attached.end.GetDomainLock());
        if (!attached.sending) {
            attached.end.ConnectSink(attached.end.GetPort(), *attached.stack->GetTopSinkConnector());
            attached.sending = true;
        }
    }

    void Attach(sl::ControlConnector& stack)
    {
        std::unique_ptr<Attached> attached;
        uint32_t n = 0;
        {
            std::lock_guard<std::mutex> guard(mLock);
            n = static_cast<uint32_t>(mEnds.size() + 1);
            if (!mSpare.empty()) {
                attached = std::move(mSpare.back());
                mSpare.pop_back();
            }
        }
        if (!attached) {
            attached = std::make_unique<Attached>();
        }
        attached->stack = hx::smart_ptr::Ptr<sl::ControlConnector>(&stack);
        ConferenceServerEnd& end = attached->end;
        const Script script = mScript ? mScript : Script(&AnswerEnter);
        Attached* self = attached.get();
        end.mScript = [script, n, self](ConferenceServerEnd& answering, const Recorded& request) {
            BindSending(*self);
            script(answering, n, request);
        };
        stack.GetTopSourceConnector()->ConnectSink(end.GetPort(), end);
        std::lock_guard<std::mutex> guard(mLock);
        mEnds.push_back(std::move(attached));
    }

    // Ends made before any accept: the hook runs under the stack's locks,
    // and an end made there would take its domain's lock after them, the
    // reverse of every send.
    static constexpr size_t kSpareEnds = 8;

    Script mScript;
    mutable std::mutex mLock;
    std::vector<std::unique_ptr<Attached>> mSpare;
    std::vector<std::unique_ptr<Attached>> mEnds;
};

}  // namespace al::test
