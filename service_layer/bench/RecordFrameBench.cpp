// One recorded frame of a desktop of 200 window nodes (a root and 199
// windows) after one change, from the movie's frame step through the
// manager's and the nodes' recording layers, against a plain loop over the
// same 200 states that compares each with its last written state and builds
// the same commands with std::string appends. Argument 0 changes one
// window's fill colour; 1 moves it, which also runs the recording's
// visibility pass over the tree (the anchor has none).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/applicationsharing/RecordingTestSupport.h"
#include "BenchRatio.h"
#include "flash/SWF_Movie.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"

namespace {

using service_layer::test::RecordManager;
using service_layer::test::RecordNode;
using service_layer::test::RecordNodePtr;

constexpr int kWindows = 199;

hx::Rect WindowBox(int i)
{
    const int32_t left = (i * 37) % 1600;
    const int32_t top = (i * 53) % 900;
    return hx::Rect(left, top, left + 120 + i % 200, top + 90 + i % 100);
}

void Ours(benchmark::State& state)
{
    RecordManager manager;
    const RecordNodePtr root = service_layer::test::MakeNode<RecordNode>(&manager, hx::Rect(0, 0, 1920, 1080));
    std::vector<RecordNodePtr> windows;
    for (int i = 0; i < kWindows; ++i) {
        windows.push_back(service_layer::test::MakeNode<RecordNode>(&manager, WindowBox(i), 0x00102030u));
        windows.back()->mWindowProperties.mZLevel = i;
        service_layer::test::AddChild(*root, windows.back());
    }
    service_layer::test::AddDesktop(manager, "desk", root);
    service_layer::test::SelectDesktop(manager, "desk");
    hx::smart_ptr::Ptr<service_layer::SWF_Movie> movie(new service_layer::SWF_Movie(5, 10));
    movie->StartFrames(hx::Point(1920, 1080));
    manager.StartRecording(movie, "sw0");
    movie->NextFrame(false, false);
    movie->NextFrame(false, false);
    RecordNode& changed = *windows[kWindows / 2];
    unsigned int step = 0;
    for (auto _ : state) {
        ++step;
        {
            hx::threading::BasicLock guard(manager.GetDomainLock());
            if (state.range(0) == 0) {
                unsigned int fill = step & 0x00FFFFFFu;
                changed.HandleRpcSetFillColor(fill);
            } else {
                hx::Point position(static_cast<int32_t>(step % 500), 40);
                changed.HandleRpcMove(position);
            }
        }
        movie->NextFrame(false, false);
    }
    manager.StopRecording();
}

// What the anchor keeps of a node: its state and the state last written.
struct PlainNode {
    std::string name;
    hx::Region region;
    hx::Point position;
    int32_t show = 1;
    hx::ColorFilter filter;
    uint32_t fill = 0;
    int32_t z = 0;
    hx::Region writtenRegion;
    hx::Point writtenPosition;
    int32_t writtenShow = 1;
    hx::ColorFilter writtenFilter;
    uint32_t writtenFill = 0;
    int32_t writtenZ = 0;
};

void Command(std::string& out, const std::string& ref, const char* verb, const std::string& args)
{
    out += "<call ref=\"";
    out += ref;
    out += "\" foo=\"";
    out += verb;
    out += "\">";
    out += args;
    out += "</call>";
}

void PlainFrame(std::vector<PlainNode>& nodes, std::string& out)
{
    for (PlainNode& n : nodes) {
        if (!n.region.Equals(n.writtenRegion)) {
            n.writtenRegion = n.region;
            std::string list;
            for (int i = 0; i < n.region.NumRects(); ++i) {
                const hx::BOX& b = n.region.Boxes()[i];
                list += (i ? "," : "") + std::to_string(b.x1) + "," + std::to_string(b.y1) + "," +
                        std::to_string(b.x2) + "," + std::to_string(b.y2);
            }
            Command(out, n.name, "SetRegionFS", "<arg string=\"" + list + "\"/>");
        }
        if (!(n.position == n.writtenPosition)) {
            n.writtenPosition = n.position;
            Command(out, n.name, "SetPosFS",
                    "<arg string=\"" + std::to_string(n.position.x) + "," + std::to_string(n.position.y) + "\"/>");
        }
        if (n.show != n.writtenShow) {
            n.writtenShow = n.show;
            Command(out, n.name, "ShowShape", "");
        }
        if (!n.filter.Equals(n.writtenFilter)) {
            n.writtenFilter = n.filter;
            Command(out, n.name, "SetColorFilterFS", "<arg string=\"0,0,0,0,256,256,256,256\"/>");
        }
        if (n.fill != n.writtenFill) {
            n.writtenFill = n.fill;
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", n.fill & 0x00FFFFFFu);
            Command(out, n.name, "SetFillColor", std::string("<arg int=\"0x") + hex + "\"/>");
        }
        if (n.z != n.writtenZ) {
            n.writtenZ = n.z;
            Command(out, nodes[0].name, "SetZOrder",
                    "<arg uint=\"" + std::to_string(static_cast<uint32_t>(n.z)) + "\"/><arg string=\"" + n.name +
                        "\"/>");
        }
    }
}

void Appends(benchmark::State& state)
{
    std::vector<PlainNode> nodes(kWindows + 1);
    for (int i = 0; i <= kWindows; ++i) {
        PlainNode& n = nodes[static_cast<size_t>(i)];
        n.name = service_layer::ExportInterface::GetNextName(nullptr);
        const hx::Rect box = i == 0 ? hx::Rect(0, 0, 1920, 1080) : WindowBox(i - 1);
        n.region = hx::Region(hx::Rect(0, 0, box.right - box.left, box.bottom - box.top));
        n.writtenRegion = n.region;
        n.position = n.writtenPosition = box.TopLeft();
        n.fill = n.writtenFill = 0x00102030u;
        n.z = n.writtenZ = i;
    }
    PlainNode& changed = nodes[kWindows / 2 + 1];
    std::string out;
    unsigned int step = 0;
    for (auto _ : state) {
        ++step;
        if (state.range(0) == 0) {
            changed.fill = step & 0x00FFFFFFu;
        } else {
            changed.position = hx::Point(static_cast<int32_t>(step % 500), 40);
        }
        PlainFrame(nodes, out);
        benchmark::DoNotOptimize(out.data());
        out.clear();
    }
}

BENCHMARK(Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Appends)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"Ours", "Appends"}});
}
