// The process-wide factory: the libraries it starts when nobody did and the
// layers it releases with the last instance, in their order; the own thread
// of an instance it made; destruction on the instance's own thread; an
// instance that cannot be completed; and the order of handles.
#include "engine/VarnoFactory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentTestSupport.h"
#include "FreshProcess.h"
#include "LogCapture.h"
#include "Manager.h"
#include "command_line/CommandLineInterface.h"
#include "system_capabilities/ServiceLayerStartup.h"
#include "replication/SerializationStartup.h"
#include "stack/StackBuilds.h"
#include "threading/ThreadObj.h"

namespace al::test::factory {

using varno::FlatInterfaceFacade;
using varno::Handle;
using varno::VarnoComponent;
using varno::VarnoComponentFactory;

// The real libraries, each start and release noted.
NoteLog gLibraryLog;

VarnoComponentFactory::Libraries NotedLibraries()
{
    VarnoComponentFactory::Libraries real = VarnoComponentFactory::ProcessLibraries();
    VarnoComponentFactory::Libraries noted = real;
    noted.initializeManager = [real] { gLibraryLog.Note("start base"); return real.initializeManager(); };
    noted.initializeSerialization = [real] {
        gLibraryLog.Note("start serialization");
        return real.initializeSerialization();
    };
    noted.releaseSerialization = [real] {
        gLibraryLog.Note("release serialization");
        return real.releaseSerialization();
    };
    noted.initializeServiceLayer = [real] {
        gLibraryLog.Note("start service layer");
        return real.initializeServiceLayer();
    };
    noted.releaseServiceLayer = [real] {
        gLibraryLog.Note("release service layer");
        return real.releaseServiceLayer();
    };
    return noted;
}

// Instances over a local stack: the product's stack never connected is
// checked where the component's life is.
VarnoComponent* LocalInstance(sl::RPC_Server* server, service::applicationsharing::IDesktopSwitching* switching,
                              bool ownThread)
{
    return new VarnoComponent(server, switching, ownThread, [] {
        return hx::smart_ptr::Ptr<sl::ControlConnector>(sl::Create_LOCAL_CONNECTION_STACK());
    });
}

bool OnOwnThread(FlatInterfaceFacade* instance)
{
    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread = instance->GetInternalMsgThreadInfo();
    return thread && thread->mThreadObj && !instance->CurrentIsInternalVarnoThread();
}

struct DestroyRequest {
    VarnoComponentFactory* factory = nullptr;
    FlatInterfaceFacade* instance = nullptr;
    std::atomic<std::thread::id> askedOn;
    std::atomic<int> result{-1};
};

void DestroyOnItsThread(DestroyRequest* request)
{
    request->askedOn = std::this_thread::get_id();
    request->result = request->factory->DestroyVarno(request->instance);
}

// DestroyVarno asked on the instance's own thread, within a bound.
hx::ErrorID DestroyOnOwnThread(VarnoComponentFactory& factory, FlatInterfaceFacade* instance, DestroyRequest& request)
{
    request.factory = &factory;
    request.instance = instance;
    instance->GetInternalMsgThreadInfo()->mThreadObj->Execute(&DestroyOnItsThread, &request);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (request.result.load() == -1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return static_cast<hx::ErrorID>(request.result.load());
}

void StartsWhatIsMissingAndReleasesTheLayersWithTheLastInstance()
{
    ASSERT_FALSE(hx::IsManagerInitialized());
    ASSERT_FALSE(sl::IsSerializationInitialized());
    ASSERT_FALSE(service_layer::IsServiceLayerInitialized());
    VarnoComponentFactory factory(&LocalInstance, NotedLibraries());
    FlatInterfaceFacade* first = factory.CreateVarno(nullptr, nullptr);
    FlatInterfaceFacade* second = factory.CreateVarno(nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(gLibraryLog.Take(),
              (std::vector<std::string>{"start base", "start serialization", "start service layer"}));
    EXPECT_TRUE(factory.StartedBaseLibrary());
    EXPECT_TRUE(OnOwnThread(first));
    EXPECT_EQ(factory.GetInstanceCount(), 2);

    DestroyRequest firstRequest;
    EXPECT_EQ(DestroyOnOwnThread(factory, first, firstRequest), hx::NoError);
    EXPECT_TRUE(gLibraryLog.Take().empty());
    DestroyRequest secondRequest;
    EXPECT_EQ(DestroyOnOwnThread(factory, second, secondRequest), hx::NoError);
    EXPECT_EQ(gLibraryLog.Take(), (std::vector<std::string>{"release service layer", "release serialization"}));
    EXPECT_FALSE(service_layer::IsServiceLayerInitialized());
    EXPECT_FALSE(sl::IsSerializationInitialized());
    EXPECT_TRUE(hx::IsManagerInitialized());

    FlatInterfaceFacade* later = factory.CreateVarno(nullptr, nullptr);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(gLibraryLog.Take(), (std::vector<std::string>{"start serialization", "start service layer"}));
    EXPECT_TRUE(OnOwnThread(later));
    DestroyRequest laterRequest;
    EXPECT_EQ(DestroyOnOwnThread(factory, later, laterRequest), hx::NoError);
    EXPECT_EQ(factory.GetInstanceCount(), 0);
}

TEST(VarnoFactoryTest, StartsWhatIsMissingAndReleasesTheLayersWithTheLastInstance)
{
    hx::test::ExpectPassesInFreshProcess(&StartsWhatIsMissingAndReleasesTheLayersWithTheLastInstance);
}

// Notes the thread its destructor runs on.
class NotedComponent : public VarnoComponent {
public:
    NotedComponent(bool ownThread, std::atomic<std::thread::id>& destroyedOn)
        : VarnoComponent(nullptr, nullptr, ownThread,
                         [] { return hx::smart_ptr::Ptr<sl::ControlConnector>(sl::Create_LOCAL_CONNECTION_STACK()); }),
          mDestroyedOn(destroyedOn)
    {
    }
    ~NotedComponent() override { mDestroyedOn = std::this_thread::get_id(); }

private:
    std::atomic<std::thread::id>& mDestroyedOn;
};

void DestroyingOnTheInstancesThreadDeletesOnAPoolThread()
{
    std::atomic<std::thread::id> destroyedOn;
    VarnoComponentFactory factory([&destroyedOn](sl::RPC_Server*, service::applicationsharing::IDesktopSwitching*,
                                                 bool ownThread) { return new NotedComponent(ownThread, destroyedOn); });
    DestroyRequest request;
    FlatInterfaceFacade* instance = factory.CreateVarno(nullptr, nullptr);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->GetInternalMsgThreadInfo()->mThreadObj, nullptr);
    ASSERT_EQ(DestroyOnOwnThread(factory, instance, request), hx::NoError);
    EXPECT_EQ(factory.GetInstanceCount(), 0);
    EXPECT_NE(destroyedOn.load(), std::thread::id());
    EXPECT_NE(destroyedOn.load(), request.askedOn.load());
    EXPECT_NE(destroyedOn.load(), std::this_thread::get_id());
}

TEST(VarnoFactoryTest, DestroyingOnTheInstancesThreadDeletesOnAPoolThread)
{
    hx::test::ExpectPassesInFreshProcess(&DestroyingOnTheInstancesThreadDeletesOnAPoolThread);
}

// The option file beside the test program, which a factory that starts the
// base library itself reads.
std::filesystem::path ProgramOptionFile()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / VarnoComponentFactory::kOptionFileName;
}

void WriteText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

void ReadsTheOptionFileBesideTheProgramOnly()
{
    // A file of the same name in the current folder must stay unread: the
    // factory's text names no file.
    const std::filesystem::path elsewhere =
        std::filesystem::temp_directory_path() / ("vuror_options_" + std::to_string(::getpid()));
    std::filesystem::create_directories(elsewhere);
    WriteText(elsewhere / VarnoComponentFactory::kOptionFileName, "--vurorProbe elsewhere\n");
    std::filesystem::current_path(elsewhere);
    hx::commandLineInterface* cli = hx::commandLineInterface::GlobalInstance("", 0, nullptr);
    ASSERT_NE(cli, nullptr);
    ASSERT_TRUE(cli->addArgument("vurorProbe", "the option file's probe", hx::CL_SINGLE_OCCURRENCE,
                                 hx::cLArgString()));
    ASSERT_FALSE(hx::IsManagerInitialized());

    VarnoComponentFactory factory(&LocalInstance);
    FlatInterfaceFacade* instance = factory.CreateVarno(nullptr, nullptr);
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(factory.StartedBaseLibrary());
    std::unique_ptr<hx::CL_CLUSTER> probe = cli->getArgumentList("vurorProbe");
    ASSERT_TRUE(probe);
    ASSERT_FALSE(probe->values.empty());
    ASSERT_TRUE(probe->values[0]);
    EXPECT_EQ(probe->values[0]->textValue, "beside");
    DestroyRequest request;
    EXPECT_EQ(DestroyOnOwnThread(factory, instance, request), hx::NoError);
    std::error_code ignored;
    std::filesystem::remove_all(elsewhere, ignored);
}

TEST(VarnoFactoryTest, ReadsTheOptionFileBesideTheProgramOnly)
{
    // The fresh process runs this body again up to its start, so the file
    // is written there once more.
    const std::filesystem::path beside = ProgramOptionFile();
    WriteText(beside, "// read when the factory starts the base library\n--vurorProbe beside\n");
    hx::test::ExpectPassesInFreshProcess(&ReadsTheOptionFileBesideTheProgramOnly);
    std::filesystem::remove(beside);
}

// Libraries that are all running: the factory starts and releases nothing.
VarnoComponentFactory::Libraries RunningLibraries()
{
    auto running = [] { return true; };
    auto refused = [] {
        ADD_FAILURE() << "a running library was started or released";
        return hx::NoError;
    };
    return {running, refused, running, refused, refused, running, refused, refused};
}

// In-process factories over the set-up of the component tests.
class VarnoFactoryInProcessTest : public ComponentPairTest {
protected:
    VarnoFactoryInProcessTest() { mComponentAtSetUp = false; }
};

TEST_F(VarnoFactoryInProcessTest, AnInstanceThatCannotBeCompletedIsNotCounted)
{
    hx::test::LogCapture log;
    VarnoComponentFactory factory(
        [](sl::RPC_Server*, service::applicationsharing::IDesktopSwitching*, bool ownThread) {
            return new VarnoComponent(nullptr, nullptr, ownThread, [] { return hx::smart_ptr::Ptr<sl::ControlConnector>(); });
        },
        RunningLibraries());
    EXPECT_EQ(factory.CreateVarno(nullptr, nullptr), nullptr);
    EXPECT_EQ(factory.GetInstanceCount(), 0);
    EXPECT_TRUE(log.Contains("could not be completed"));
}

TEST_F(VarnoFactoryInProcessTest, WithTheLibrariesRunningTheInstanceUsesTheMainThread)
{
    hx::smart_ptr::Ptr<sl::ControlConnector> stack = mPartnerStack;
    VarnoComponentFactory factory(
        [stack](sl::RPC_Server*, service::applicationsharing::IDesktopSwitching*, bool ownThread) {
            return new VarnoComponent(nullptr, nullptr, ownThread, [stack] { return stack; });
        },
        RunningLibraries());
    varno::spVarnoFactory = &factory;
    FlatInterfaceFacade* instance = factory.CreateVarno(nullptr, nullptr);
    ASSERT_NE(instance, nullptr);
    EXPECT_FALSE(factory.StartedBaseLibrary());
    EXPECT_TRUE(instance->CurrentIsInternalVarnoThread());
    EXPECT_EQ(instance->Uninit(), hx::NoError);
    EXPECT_EQ(varno::DestroyVarnoInstance(instance), hx::NoError);
    EXPECT_EQ(factory.GetInstanceCount(), 0);
    varno::spVarnoFactory = nullptr;
}

TEST(VarnoFactoryTest, HandlesSortByTheirFirstWordThenTheirSecond)
{
    const Handle room5(0x03000001, 5);
    const Handle room6(0x03000001, 6);
    const Handle servicePoint(0x04000000, 0);
    const Handle invalid;
    struct Case {
        Handle lower;
        Handle higher;
    };
    const Case cases[] = {
        {room5, room6},
        {room6, servicePoint},
        {room5, Handle(0x04000001, 0x01000001)},
        {Handle(0xFFFFFFFE, 0xFFFFFFFF), invalid},
        {Handle(0, 0), invalid},
        {Handle(0x08B19F01, 0xFFFFFFFF), invalid},
    };
    for (const Case& c : cases) {
        EXPECT_LT(c.lower, c.higher);
        EXPECT_FALSE(c.higher < c.lower);
        EXPECT_NE(c.lower, c.higher);
    }
    EXPECT_EQ(Handle(0x03000001, 5), room5);
    EXPECT_FALSE(room5 < Handle(0x03000001, 5));
    EXPECT_EQ(invalid, Handle(0xFFFFFFFF, 0xFFFFFFFF));
}

}  // namespace al::test::factory
