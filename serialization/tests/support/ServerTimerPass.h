#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "rpc/RPC_Server.h"
#include "time/SteppedLayerTimer.h"

namespace sl::test {

// Runs request on a thread that holds server's lock, as a peer's dispatch
// does, while the server's own timer pass comes due on another thread inside
// its layer-timer callback, where it needs that lock. False when the two
// wait for each other: the threads are then left behind, with everything
// they use, which the caller must leak too.
template <class Request>
bool RequestBesideTheServersTimerPass(RPC_Server& server, hx::test::SteppedLayerTimer& timer, Request request)
{
    struct Steps {
        std::promise<void> locked;
        std::promise<void> go;
        std::promise<void> answered;
    };
    // Shared with a peer thread that may outlive this call.
    const auto steps = std::make_shared<Steps>();
    std::future<void> done = steps->answered.get_future();
    std::thread peer([&server, steps, go = steps->go.get_future(), request = std::move(request)] {
        hx::threading::BasicLock<hx::threading::Lockable> dispatching(server.GetDomainLock());
        steps->locked.set_value();
        go.wait();
        request();
        steps->answered.set_value();
    });
    steps->locked.get_future().wait();
    // The server's pass is due within three ticks.
    std::thread ticking([&timer] { timer.Step(8); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    steps->go.set_value();
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        peer.detach();
        ticking.detach();
        return false;
    }
    peer.join();
    ticking.join();
    return true;
}

}  // namespace sl::test
