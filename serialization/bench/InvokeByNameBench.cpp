// A reflected method called by name through LocalInvoke, against an
// unordered_map from name to std::function looked up and called.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <unordered_map>

#include "BenchRatio.h"
#include "rpc/IExternizable.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/TypeInfo.h"
#include "reflection/XmlMessage.h"

namespace {

class Counter : public sl::IExternizable {
public:
    Counter() : IExternizable(hx::Empty{}) {}
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*location, [](sl::TypeInfo& type) {
            sl::NameReflectedClass(type);
            type.AddMethod(sl::MethodInfo::IS_OTHER, &Counter::Up, "Up");
            type.AddMethod(sl::MethodInfo::IS_OTHER, &Counter::Down, "Down");
            type.AddMethod(sl::MethodInfo::IS_OTHER, &Counter::Reset, "Reset");
            type.AddMethod(sl::MethodInfo::IS_EVENT, &Counter::OnChangedEvent, "OnChangedEvent");
            type.AddMethod(sl::MethodInfo::IS_OTHER, &Counter::Ping, "Ping");
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    void Up() { ++mValue; }
    void Down() { --mValue; }
    void Reset() { mValue = 0; }
    void OnChangedEvent() { ++mEvents; }
    void Ping() { ++mPings; }

    int64_t mValue = 0;
    int64_t mEvents = 0;
    int64_t mPings = 0;
};

void BM_LocalInvoke(benchmark::State& state)
{
    hx::smart_ptr::Ptr<Counter> counter(new Counter());
    hx::smart_ptr::Ptr<sl::XmlMessage> message(new sl::XmlMessage());
    const std::string name = "Ping";
    for (auto _ : state) {
        benchmark::DoNotOptimize(counter->LocalInvoke(name, *message));
    }
    benchmark::DoNotOptimize(counter->mPings);
}

void BM_MapOfFunctions(benchmark::State& state)
{
    Counter counter;
    const std::unordered_map<std::string, std::function<void()>> methods = {
        {"Up", [&] { counter.Up(); }},
        {"Down", [&] { counter.Down(); }},
        {"Reset", [&] { counter.Reset(); }},
        {"OnChangedEvent", [&] { counter.OnChangedEvent(); }},
        {"Ping", [&] { counter.Ping(); }},
    };
    const std::string name = "Ping";
    for (auto _ : state) {
        auto it = methods.find(name);
        if (it != methods.end()) {
            it->second();
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(counter.mPings);
}

BENCHMARK(BM_LocalInvoke);
BENCHMARK(BM_MapOfFunctions);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_LocalInvoke", "BM_MapOfFunctions"}});
}
