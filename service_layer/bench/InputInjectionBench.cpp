// Remote input on the controlled side: one key press from keysym to the
// recorded event against two std::map look-ups and a push_back, and one
// pointer reading against plain scaling of a stored point.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "BenchRatio.h"
#include "capture/DisplayDescription.h"
#include "coregraphics/Displays.h"
#include "coregraphics/InputSink.h"
#include "remote_control/mac_osx/InputEvents_macosx.h"
#include "remote_control/mac_osx/KeyboardMap_macosx.h"

namespace {

namespace ie = service_layer::InputEvents;

// Both sides drop their record this often, so that neither measures a
// growing vector.
constexpr uint32_t kRecordLimit = 4096;
constexpr unsigned kReturnKeysym = 0xFF0D;

// Return has no character: the character look-up misses, the keysym's hits.
void PressKeyFromKeysym(benchmark::State& state)
{
    service_layer::KeyboardMap_macosx::GetDynamicSingletonPtr();
    platform::ResetInputSink();
    uint32_t n = 0;
    for (auto _ : state) {
        ie::PressKey(kReturnKeysym, 0, (n & 1) == 0);
        if (++n % kRecordLimit == 0) {
            platform::ClearPostedInputEvents();
        }
    }
    ie::ReleaseHeldInput();
    platform::ResetInputSink();
}

struct AnchorKey {
    uint16_t keyCode;
    uint32_t modifiers;
    bool hasKey;
};

void TwoMapLookupsAndPushBack(benchmark::State& state)
{
    std::map<uint32_t, AnchorKey> byCharacter;
    std::map<uint32_t, AnchorKey> byKeysym;
    // About the sizes of the U.S. layout's maps.
    for (uint32_t i = 0; i < 256; ++i) {
        byCharacter[0x20 + i] = {static_cast<uint16_t>(i & 0x7F), 0, true};
    }
    for (uint32_t i = 0; i < 160; ++i) {
        byKeysym[0xFF00 + i] = {static_cast<uint16_t>(i & 0x7F), 0, true};
    }
    std::vector<platform::PostedInputEvent> record;
    uint32_t n = 0;
    for (auto _ : state) {
        const uint32_t character = 0;
        AnchorKey key{};
        if (const auto c = byCharacter.find(character); c != byCharacter.end()) {
            key = c->second;
        } else if (const auto k = byKeysym.find(kReturnKeysym); k != byKeysym.end()) {
            key = k->second;
        }
        platform::PostedInputEvent event;
        event.kind = platform::PostedInputEvent::Key;
        event.keyCode = key.keyCode;
        event.down = (n & 1) == 0;
        record.push_back(event);
        benchmark::DoNotOptimize(record.data());
        if (++n % kRecordLimit == 0) {
            record.clear();
        }
    }
}

void GetCurrentMousePos(benchmark::State& state)
{
    platform::SetDisplays({{1, CGRectMake(0, 0, 1440, 900)}});
    service_layer::DisplayDescription::ReleaseSingleton();
    service_layer::DisplayDescription::GetDynamicSingletonPtr();
    platform::MoveLocalPointer(CGPoint{720, 450});
    hx::Point scaled;
    bool atInjected = false;
    for (auto _ : state) {
        ie::GetCurrentMousePos(scaled, atInjected);
        benchmark::DoNotOptimize(scaled);
        benchmark::DoNotOptimize(atInjected);
    }
    service_layer::DisplayDescription::ReleaseSingleton();
}

void ScaleAStoredPoint(benchmark::State& state)
{
    std::atomic<hx::Point> pointer{hx::Point(720, 450)};
    const hx::Point injected(720, 450);
    volatile int32_t width = 1440;
    volatile int32_t height = 900;
    hx::Point scaled;
    bool atInjected = false;
    for (auto _ : state) {
        const hx::Point p = pointer.load();
        atInjected = p == injected;
        scaled = hx::Point(static_cast<int32_t>(static_cast<float>(p.x) / static_cast<float>(width) * 32767.0),
                           static_cast<int32_t>(static_cast<float>(p.y) / static_cast<float>(height) * 32767.0));
        benchmark::DoNotOptimize(scaled);
        benchmark::DoNotOptimize(atInjected);
    }
}

BENCHMARK(PressKeyFromKeysym);
BENCHMARK(TwoMapLookupsAndPushBack);
BENCHMARK(GetCurrentMousePos);
BENCHMARK(ScaleAStoredPoint);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"PressKeyFromKeysym", "TwoMapLookupsAndPushBack"},
                                     {"GetCurrentMousePos", "ScaleAStoredPoint"}});
}
