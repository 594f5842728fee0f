// Calls per second through an RPC server: a package holding one
// two-argument XML call (an int and a string) handed to the server, read,
// and dispatched to the object's method, against pugixml parsing the same
// text and reading the call's names and values from it.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/support/ReflectedObjects.h"
#include "BenchRatio.h"
#include "FullLog.h"
#include "rpc/RPC_Server.h"
#include "replication/SerialScatterGather.h"

namespace {

const std::string kCall =
    "<Msg>\n\t<Cmd ref=\"node/gadget\" foo=\"OnChangedLabelEvent\">\n\t\t<Val val=\"42\"/>\n"
    "\t\t<Val type=\"xs:string\" val=\"Untitled Document - Editor\"/>\n\t</Cmd>\n</Msg>\n";

// A gadget whose two-argument event the benchmark calls.
class LabelledGadget : public sl::test::GadgetServer {
public:
    explicit LabelledGadget(const std::string& path) : GadgetServer(path) {}
    static sl::TypeInfo* GetTypeInfoLocation()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        return location;
    }
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
            sl::NameReflectedClass(type);
            type.SetBaseClass(GadgetServer::GetStaticTypeInfo());
            type.AddMethod(sl::MethodInfo::IS_EVENT, &LabelledGadget::OnChangedLabelEvent, "OnChangedLabelEvent");
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    void OnChangedLabelEvent(int level, const std::string& label)
    {
        mLevel = level;
        mLabel = label;
        ++mCalls;
    }
    int64_t mCalls = 0;
};

void BM_RpcServerDispatch(benchmark::State& state)
{
    hx::SetLogSink([](int, const std::string&) {});
    sl::test::TestServer server("node/");
    hx::smart_ptr::Ptr<LabelledGadget> gadget(new LabelledGadget("gadget"));
    server.Publish(gadget.get());
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    for (auto _ : state) {
        // A fresh package per call, as the transport delivers them.
        package = new sl::SerialScatterGather();
        package->mSecondList.push_back(kCall.data(), static_cast<uint32_t>(kCall.size()));
        server->WriteEvent(package);
    }
    if (gadget->mCalls != static_cast<int64_t>(state.iterations()) || gadget->mLabel.size() != 26 ||
        server->mFailedCalls != 0) {
        state.SkipWithError("the call did not arrive");
    }
    state.SetItemsProcessed(state.iterations());
    hx::SetLogSink(nullptr);
}

void BM_PugixmlParse(benchmark::State& state)
{
    int64_t checksum = 0;
    for (auto _ : state) {
        pugi::xml_document document;
        document.load_buffer(kCall.data(), kCall.size(), pugi::parse_minimal, pugi::encoding_utf8);
        const pugi::xml_node command = document.child("Msg").child("Cmd");
        std::string reference = command.attribute("ref").value();
        std::string method = command.attribute("foo").value();
        const pugi::xml_node first = command.child("Val");
        const int level = std::atoi(first.attribute("val").value());
        std::string label = first.next_sibling("Val").attribute("val").value();
        checksum += level + static_cast<int64_t>(reference.size() + method.size() + label.size());
        benchmark::DoNotOptimize(checksum);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RpcServerDispatch);
BENCHMARK(BM_PugixmlParse);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_RpcServerDispatch", "BM_PugixmlParse"}});
}
