// Packages of a peer arrive at a domain that holds a window tree: whatever
// they say, every node must stay in the domain, hang under one parent,
// keep its children sorted by z level and its show state named, and the
// tree must stay within its depth.
//
// Input: packages, each a flag byte (bit 0: full state), a 2-byte length
// (little-endian, cut to what remains) and its bytes. The domain starts
// with a root node of object id 0x10000, its calls 0x10001 to 0x1000D.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/applicationsharing/WindowNodeTestSupport.h"
#include "FullLog.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerialScatterGather;
using Store = service_layer::test::ClientNodeStore;
using Node = Store::NodeType;
using Domain = service_layer::test::NodeTreeDomain<Store>;

void Check(const Node& node, const Node* parent, size_t depth, const Domain& domain)
{
    const Node::WindowProperties& p = node.mWindowProperties;
    if (node.mDomain != &domain || node.GetParent() != parent || depth > Node::kMaxDepth || p.mShowState < 0 ||
        p.mShowState > 2 || (p.mContent && p.mContent->mDomain != &domain)) {
        __builtin_trap();
    }
    const Node* previous = nullptr;
    for (const Ptr<Node>& child : node.mChildren) {
        if (!child || (previous && previous->mWindowProperties.mZLevel > child->mWindowProperties.mZLevel)) {
            __builtin_trap();
        }
        Check(*child, &node, depth + 1, domain);
        previous = child.get();
    }
}

void Deliver(Domain& domain, const uint8_t* data, size_t length, bool full)
{
    Ptr<SerialScatterGather> package(new SerialScatterGather());
    package->WriteBytes(data, static_cast<uint32_t>(length));
    package->mFirstFlag = full;
    domain.WriteEvent(package);
    if (package->size() > length) {
        __builtin_trap();
    }
}

// A full state with one root: a flag, its header and the state of a new node.
const uint8_t kStart[] = {0x01, 0x80, 0x00, 0x00, 0x00, 0x01, 0xC1, 0x51, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                          0x00, 'D',  'e',  'f',  'a',  'u',  'l',  't',  0x00, 0x00, 0x00, 0x00, 0x01,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    Domain domain;
    Deliver(domain, kStart, sizeof(kStart), true);
    if (!domain.mRoot) {
        __builtin_trap();
    }
    while (size >= 3) {
        const bool full = (data[0] & 1) != 0;
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        Deliver(domain, data + 3, length, full);
        if (domain.mRoot) {
            Check(*domain.mRoot, nullptr, 1, domain);
        }
        data += 3 + length;
        size -= 3 + length;
    }
    return 0;
}
