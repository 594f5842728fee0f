// Packages of a peer arrive at a domain that holds a window tree: whatever
// they say, every node must stay in the domain, hang under one parent,
// keep its children sorted by z level and its show state named, and the
// tree must stay within its depth. The same packages go to a tree of the
// client store and to one of the painting manager's store, whose contents
// paint.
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
#include "NodeTreeInput.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerialScatterGather;
template <class Node, class Domain>
void Check(const Node& node, const Node* parent, size_t depth, const Domain& domain)
{
    const typename Node::WindowProperties& p = node.mWindowProperties;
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

template <class Store>
void Run(const uint8_t* data, size_t size)
{
    service_layer::test::NodeTreeDomain<Store> domain;
    service_layer::fuzz::StartWithRoot(domain);
    service_layer::fuzz::ForEachPackage(data, size, [&](Ptr<SerialScatterGather>& package) {
        domain.WriteEvent(package);
        if (domain.mRoot) {
            Check(*domain.mRoot, static_cast<const typename Store::NodeType*>(nullptr), 1, domain);
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    Run<service_layer::test::ClientNodeStore>(data, size);
    Run<service_layer::WindowTypeStore4Client_w_Paint>(data, size);
    return 0;
}
