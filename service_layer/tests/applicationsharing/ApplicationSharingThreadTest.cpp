#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/FileRMI.h"
#include "filesystem/IconRMI.h"
#include "support/MessageTestSupport.h"
#include "applicationsharing/ApplicationRMI.h"
#include "applicationsharing/ApplicationSharingHostRMI.h"
#include "applicationsharing/ApplicationWindowRMI.h"
#include "capture/mac_osx/SingleWindow.h"
#include "reflection/RpcProperty.h"
#include "reflection/XmlMessage.h"

namespace {

using hx::smart_ptr::Ptr;
using service::applicationsharing::ApplicationWindowRMI;

// Runs each of the functions on a thread of its own, all let go at once.
void RunTogether(const std::vector<std::function<void()>>& work)
{
    std::atomic<int> waiting{static_cast<int>(work.size())};
    std::vector<std::thread> threads;
    for (const auto& job : work) {
        threads.emplace_back([&waiting, &job] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            job();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Run first in its own process: the threads race for the first build.
TEST(ApplicationSharingRecordsThreadTest, TwoThreadsAskingAtOnceGetOneRecord)
{
    using Getter = const sl::TypeInfo* (*)();
    const Getter getters[] = {
        &service::filesystem::FileRMI::GetStaticTypeInfo,
        &sl::RpcProperty<service::filesystem::FileRMI::Handle>::GetStaticTypeInfo,
        &service::filesystem::IconRMI::GetStaticTypeInfo,
        &ApplicationWindowRMI::GetStaticTypeInfo,
        &service::applicationsharing::ApplicationRMI::GetStaticTypeInfo,
        &sl::RpcProperty<Ptr<service::applicationsharing::ApplicationRMI>>::GetStaticTypeInfo,
        &sl::RpcProperty<std::set<Ptr<service::applicationsharing::ApplicationRMI>,
                                  service::applicationsharing::ApplicationRMI::SortWindowForApplication>>::GetStaticTypeInfo,
        &service::applicationsharing::ApplicationSharingHostRMI::GetStaticTypeInfo,
    };
    for (Getter get : getters) {
        const sl::TypeInfo* seen[2] = {nullptr, nullptr};
        RunTogether({[&] { seen[0] = get(); }, [&] { seen[1] = get(); }});
        ASSERT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(seen[0], get());
    }
    EXPECT_EQ(service::filesystem::FileRMI::GetStaticTypeInfo()->mMethodList.size(), 26u);
    EXPECT_EQ(ApplicationWindowRMI::GetStaticTypeInfo()->mPropertyList.size(), 23u);
    EXPECT_EQ(service::applicationsharing::ApplicationSharingHostRMI::GetStaticTypeInfo()->mMethodList.size(), 10u);
}

// The members that travel change under the object's lock while another
// thread writes the object into a message.
TEST(ApplicationSharingRecordsThreadTest, ChangesAndWritesOfAWindowObjectDoNotRace)
{
    Ptr<ApplicationWindowRMI> window(new ApplicationWindowRMI());
    Ptr<hx::windows::SingleWindow> system(new hx::windows::SingleWindow(9, {}));
    window->InitFromWindow(Ptr<hx::windows::TopLevelWindowInfo>(system.get()));
    constexpr int kRounds = 200;
    std::atomic<int> written{0};
    RunTogether({
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                window->SetWindowBehaviourRequest(static_cast<ApplicationWindowRMI::SHOW_STATE>(i % 3), 0);
            }
        },
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                Ptr<sl::XmlMessage> message(new sl::XmlMessage());
                sl::RpcProperty<ApplicationWindowRMI>::Serialize(*message, window.get());
                written += message->GetReadError() == hx::NoError ? 1 : 0;
            }
        },
    });
    EXPECT_EQ(written.load(), kRounds);
    EXPECT_EQ(window->mShowState, (kRounds - 1) % 3);
}

}  // namespace
