#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <ostream>
#include <set>
#include <string>

#include "Delegate.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "SmartPtr.h"
#include "TextHelpers.h"
#include "capture/TopLevelWindowInfo.h"
#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "replication/BindSerial.h"
#include "replication/SerialArgument.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "replication/SerialScatterGather.h"
#include "replication/SerializableList.h"
#include "replication/TransportProperties.h"

namespace service_layer {

// The bottom layer of every window node of a type store TS: the replicated
// state, the thirteen remote calls and the base behaviour of their handlers.
// Each call is bound to the handler of the store's node class (TS::NodeType)
// of its name, the one of the nearest layer that declares it; an upper layer's
// handler does its own work and calls the one below. Handlers only change the
// node; sending is the capturing layer's and invalidating the painting
// layer's.
//
// On the wire the calls are numbered by the order in which the node writes
// them (SetColorFilter first, ClearContent last), node id + 1 to + 13. A
// node's children and content are not part of its state: writing it sends
// AddChilds and SetContent behind it.
//
// Received calls that would corrupt the tree are refused whole with one log
// line: a show state other than 0 to 2, and a child that is the node itself,
// one of its ancestors, already has a parent or would make the tree deeper
// than kMaxDepth levels.
//
// Everything runs under the domain lock: handlers on the thread that
// delivers the domain's packages, Serialize and Deserialize while the domain
// writes or reads a package.
template <class TS>
class WindowNodeRMI : public sl::BindSerial<typename TS::NodeType, WindowNodeInterface>,
                      public hx::delegate::comfort::CallBack {
    using Self = WindowNodeRMI;
    using Binding = sl::BindSerial<typename TS::NodeType, WindowNodeInterface>;

public:
    using TypeStore = TS;
    using NodeType = typename TS::NodeType;
    using NodePtr = hx::smart_ptr::Ptr<NodeType>;
    using ChildList = sl::SerializableList<std::list<NodePtr>>;
    using ContentPtr = hx::smart_ptr::Ptr<WindowContentInterface>;
    using WindowType = hx::windows::TopLevelWindowInfo::TopLevelWindowInfoType;
    using SHOW_STATE = WindowNodeInterface::SHOW_STATE;

    static constexpr sl::BindSerialNames kSerialNames = WindowTreeClasses::kNodeNames;
    // The priority level of the calls that change the tree's structure and
    // contents.
    static constexpr int32_t kCallPriority = 5;
    // Levels of a tree, a root being level 1: the painting and capturing
    // passes recurse over it.
    static constexpr size_t kMaxDepth = 64;

    // Ascending z level; a stable sort keeps equal levels in insertion order.
    struct Sort4ZLevel {
        bool operator()(const NodePtr& a, const NodePtr& b) const
        {
            return a->mWindowProperties.mZLevel < b->mWindowProperties.mZLevel;
        }
    };

    // The replicated properties.
    class WindowProperties {
    public:
        // The region's bounding box gives the position; the region is kept
        // relative to it.
        WindowProperties(const hx::Region& region, const std::string& name)
            : mRegion(region), mSystemWindowName(name), mNodeId(++gInstance)
        {
            mPosition = region.GetRgnBox().TopLeft();
            mRegion.OffsetRgn(hx::Point(-mPosition.x, -mPosition.y));
        }

        hx::Region mRegion;
        hx::Point mPosition;
        int32_t mShowState = WindowNodeInterface::HIDDEN;
        hx::ColorFilter mColorFilter;
        WindowType mSystemWindowType{};
        std::string mSystemWindowName;
        uint32_t mFillColor = 0;
        ContentPtr mContent;
        int32_t mZLevel = 0;
        uint32_t mNodeId;

        // The store's node ids: 1 for its first node.
        static inline std::atomic<uint32_t> gInstance{0};
    };

    explicit WindowNodeRMI(sl::SerialDomain* domain)
        : Binding(domain),
          mRpcMove(this, Bound<decltype(mRpcMove)>(&NodeType::HandleRpcMove)),
          mRpcSetRegion(this, Bound<decltype(mRpcSetRegion)>(&NodeType::HandleRpcSetRegion)),
          mRpcSetFillColor(this, Bound<decltype(mRpcSetFillColor)>(&NodeType::HandleRpcSetFillColor)),
          mRpcSetShowState(this, &Self::ReceiveSetShowState),
          mRpcSetSystemWindowState(this, &Self::HandleRpcSetSystemWindowState),
          mRpcSetColorFilter(this, Bound<decltype(mRpcSetColorFilter)>(&NodeType::HandleRpcSetColorFilter)),
          mRpcSetZOrder(this, Bound<decltype(mRpcSetZOrder)>(&NodeType::HandleRpcSetZOrder)),
          mRpcAddChild(this, &Self::ReceiveAddChild),
          mRpcAddChilds(this, &Self::ReceiveAddChilds),
          mRpcRemoveChild(this, Bound<decltype(mRpcRemoveChild)>(&NodeType::HandleRpcRemoveChild)),
          mRpcClearChilds(this, Bound<decltype(mRpcClearChilds)>(&NodeType::HandleRpcClearChilds)),
          mRpcSetContent(this, Bound<decltype(mRpcSetContent)>(&NodeType::HandleRpcSetContent)),
          mRpcClearContent(this, Bound<decltype(mRpcClearContent)>(&NodeType::HandleRpcClearContent)),
          mWindowProperties(hx::Region(), "Default"),
          mCreationId(g_countCreatedInstances++),
          mCallProperties(new sl::TransportProperties(kCallPriority))
    {
        mRpcRemoveChild.mTransportProperties = mCallProperties;
        mRpcClearContent.mTransportProperties = mCallProperties;
        mRpcClearChilds.mTransportProperties = mCallProperties;
        mRpcSetContent.mTransportProperties = mCallProperties;
    }

    // The content waits in the lazy-delete cache, as calls in flight may
    // still name it; children that live on lose their parent. Sends nothing.
    ~WindowNodeRMI() override
    {
        disconnect_all();
        WindowContentInterface::ScheduleForLazyDelete(std::move(mWindowProperties.mContent));
        for (const NodePtr& child : mChildren) {
            child->mParent = nullptr;
        }
    }

    // The calls as static members, then the properties; children and
    // content follow as calls of their own.
    void Serialize(sl::SerialScatterGather& package) const override
    {
        sl::SerialDomain* domain = package.mDomain;
        if (!domain) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "window node " << mWindowProperties.mNodeId
                                      << " written without a domain";
            package.SetError(hx::hx_WrongParameter);
            return;
        }
        for (const sl::Serial* call : Calls()) {
            domain->SerializeStaticObject(*call, package);
        }
        const WindowProperties& p = mWindowProperties;
        package << p.mRegion << p.mPosition << p.mShowState << p.mColorFilter << p.mFillColor << p.mSystemWindowName
                << p.mZLevel << p.mNodeId << p.mSystemWindowType << mCreationId;
        if (package.mError == hx::NoError) {
            SendChildrenAndContent();
        }
    }

    // The state changes only when all of it could be read.
    void Deserialize(sl::SerialScatterGather& package) override
    {
        sl::SerialDomain* domain = package.mDomain;
        if (!domain) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "window node " << mWindowProperties.mNodeId
                                      << " read without a domain";
            package.SetError(hx::hx_WrongParameter);
            return;
        }
        for (sl::Serial* call : Calls()) {
            if (!domain->DeserializeStaticObject(*call, package)) {
                return;
            }
        }
        hx::Region region;
        hx::Point position;
        int32_t showState = 0;
        hx::ColorFilter filter;
        uint32_t fillColor = 0;
        std::string name;
        int32_t zLevel = 0;
        uint32_t nodeId = 0;
        WindowType type{};
        int32_t creationId = 0;
        if (!sl::SerialArgument<hx::Region>::Read(package, region) ||
            !sl::SerialArgument<hx::Point>::Read(package, position)) {
            return;
        }
        package >> showState >> filter >> fillColor >> name >> zLevel >> nodeId >> type >> creationId;
        if (package.mError != hx::NoError) {
            return;
        }
        if (!IsShowState(showState)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "window node " << nodeId << " on port " << package.mClassId
                                      << " refused: show state " << showState << " (" << hx::sl_DataContentError
                                      << ")";
            package.SetError(hx::sl_DataContentError);
            return;
        }
        WindowProperties& p = mWindowProperties;
        p.mRegion.Swap(region);
        p.mPosition = position;
        p.mShowState = showState;
        p.mColorFilter = filter;
        p.mFillColor = fillColor;
        p.mSystemWindowName.swap(name);
        p.mZLevel = zLevel;
        p.mNodeId = nodeId;
        p.mSystemWindowType = type;
        mRemoteCreationId = creationId;
        // A peer may address the state of a node that hangs in a tree.
        if (mParent) {
            mParent->mChildren.sort(Sort4ZLevel());
        }
    }

    // Region, transparency, show state, fill colour and the children pairwise
    // in list order.
    bool Equals(const NodeType& other) const
    {
        const WindowProperties& a = mWindowProperties;
        const WindowProperties& b = other.mWindowProperties;
        if (!a.mRegion.Equals(b.mRegion) || Transparency() != other.Transparency() ||
            a.mShowState != b.mShowState || a.mFillColor != b.mFillColor ||
            mChildren.size() != other.mChildren.size()) {
            return false;
        }
        return std::equal(mChildren.begin(), mChildren.end(), other.mChildren.begin(),
                          [](const NodePtr& x, const NodePtr& y) { return x->Equals(*y); });
    }

    std::ostream& Print(std::ostream& os) const override
    {
        const WindowProperties& p = mWindowProperties;
        os << "Window: 0x" << std::hex << reinterpret_cast<uintptr_t>(this) << std::dec
           << " (creationId: " << mCreationId << ", remoteCreationId: " << mRemoteCreationId << ")" << std::endl;
        os << hx::tab << "transparency: " << unsigned{Transparency()} << std::endl;
        os << hx::tab << "current show state: " << GetShowStateAsString() << std::endl;
        os << hx::tab << "fill color: 0x" << std::hex << p.mFillColor << std::dec << std::endl;
        os << hx::tab << "has content: " << (p.mContent ? "yes" : "no") << std::endl;
        os << hx::tab << "window region: " << p.mRegion.GetRgnBox() << std::endl;
        os << hx::tab << mChildren.size() << " child windows: " << std::endl;
        os << hx::inct;
        for (const NodePtr& child : mChildren) {
            os << hx::tab;
            child->Print(os);
            os << std::endl;
        }
        return os << hx::dect;
    }

    // The name of the show state; a state outside the three names the
    // table's last entry.
    const std::string& GetShowStateAsString() const
    {
        static const std::string names[] = {"SHOW_CONTENT", "SHOW_SHAPE", "HIDDEN", "NUMBER_SHOW_STATES"};
        const int32_t state = mWindowProperties.mShowState;
        return names[IsShowState(state) ? state : 3];
    }

    // The low byte of the colour filter's fourth offset.
    uint8_t Transparency() const { return static_cast<uint8_t>(mWindowProperties.mColorFilter.offset[3] & 0xFF); }

    // The ancestor the node hangs under; null for a root and a free node.
    NodeType* GetParent() const { return mParent; }

    // Base handlers. The sending layer calls them too, to apply a change to
    // its own node before it sends it.
    void HandleRpcMove(hx::Point& position) { mWindowProperties.mPosition = position; }
    void HandleRpcSetRegion(hx::Region& region) { mWindowProperties.mRegion = region; }
    void HandleRpcSetFillColor(unsigned int& color) { mWindowProperties.mFillColor = color; }
    void HandleRpcSetShowState(unsigned char& state) { mWindowProperties.mShowState = state; }
    void HandleRpcSetSystemWindowState(WindowType& type, std::string& name)
    {
        mWindowProperties.mSystemWindowType = type;
        mWindowProperties.mSystemWindowName = name;
    }
    void HandleRpcSetColorFilter(hx::ColorFilter& filter) { mWindowProperties.mColorFilter = filter; }
    void HandleRpcSetZOrder(unsigned int& id, int& zLevel)
    {
        const auto child = FindChild(id);
        if (child != mChildren.end()) {
            (*child)->mWindowProperties.mZLevel = zLevel;
            mChildren.sort(Sort4ZLevel());
        }
    }
    void HandleRpcAddChild(NodePtr& child)
    {
        Adopt(child);
        mChildren.sort(Sort4ZLevel());
    }
    void HandleRpcAddChilds(ChildList& children)
    {
        for (NodePtr& child : children) {
            Adopt(child);
        }
        mChildren.sort(Sort4ZLevel());
    }
    void HandleRpcRemoveChild(unsigned int& id)
    {
        const auto child = FindChild(id);
        if (child != mChildren.end()) {
            (*child)->mParent = nullptr;
            mChildren.erase(child);
        }
    }
    void HandleRpcClearChilds()
    {
        for (const NodePtr& child : mChildren) {
            child->mParent = nullptr;
        }
        mChildren.clear();
    }
    void HandleRpcSetContent(ContentPtr& content)
    {
        WindowContentInterface::ScheduleForLazyDelete(mWindowProperties.mContent);
        mWindowProperties.mContent = content;
    }
    void HandleRpcClearContent()
    {
        ContentPtr none;
        HandleRpcSetContent(none);
    }

    // In binding order. The two that the node's own writing sends are
    // mutable: writing is const to the node.
    SerialRemoteCall_1<Self, hx::Point> mRpcMove;
    SerialRemoteCall_1<Self, hx::Region> mRpcSetRegion;
    SerialRemoteCall_1<Self, unsigned int> mRpcSetFillColor;
    SerialRemoteCall_1<Self, unsigned char> mRpcSetShowState;
    SerialRemoteCall_2<Self, WindowType, std::string> mRpcSetSystemWindowState;
    SerialRemoteCall_1<Self, hx::ColorFilter> mRpcSetColorFilter;
    SerialRemoteCall_2<Self, unsigned int, int> mRpcSetZOrder;
    SerialRemoteCall_1<Self, NodePtr> mRpcAddChild;
    mutable SerialRemoteCall_1<Self, ChildList> mRpcAddChilds;
    SerialRemoteCall_1<Self, unsigned int> mRpcRemoveChild;
    SerialRemoteCall_0<Self> mRpcClearChilds;
    mutable SerialRemoteCall_1<Self, ContentPtr> mRpcSetContent;
    SerialRemoteCall_0<Self> mRpcClearContent;

    // Sorted by Sort4ZLevel after every handler; holds a reference to each
    // child.
    ChildList mChildren;
    WindowProperties mWindowProperties;
    // The store's serial number of the node, and the sender's of a replica
    // (-1 until the node is read).
    int32_t mCreationId;
    int32_t mRemoteCreationId = -1;
    // Shared by RemoveChild, ClearChilds, SetContent and ClearContent.
    hx::smart_ptr::Ptr<sl::TransportProperties> mCallProperties;

    // The store's creation ids, 0 for its first node; atomic, as replicas of
    // several domains make nodes on their own threads.
    static inline std::atomic<int32_t> g_countCreatedInstances{0};

private:
    template <class Call, class Method>
    static typename Call::Handler Bound(Method method)
    {
        return static_cast<typename Call::Handler>(method);
    }

    static bool IsShowState(int32_t state)
    {
        return state >= WindowNodeInterface::SHOW_CONTENT && state <= WindowNodeInterface::HIDDEN;
    }

    NodeType& Top() { return static_cast<NodeType&>(*this); }

    // In the order the node writes and reads them, which numbers them.
    std::array<const sl::Serial*, 13> Calls() const
    {
        return {&mRpcSetColorFilter, &mRpcSetSystemWindowState, &mRpcMove, &mRpcSetRegion, &mRpcSetFillColor,
                &mRpcSetShowState, &mRpcAddChild, &mRpcAddChilds, &mRpcRemoveChild, &mRpcClearChilds,
                &mRpcSetZOrder, &mRpcSetContent, &mRpcClearContent};
    }
    std::array<sl::Serial*, 13> Calls()
    {
        return {&mRpcSetColorFilter, &mRpcSetSystemWindowState, &mRpcMove, &mRpcSetRegion, &mRpcSetFillColor,
                &mRpcSetShowState, &mRpcAddChild, &mRpcAddChilds, &mRpcRemoveChild, &mRpcClearChilds,
                &mRpcSetZOrder, &mRpcSetContent, &mRpcClearContent};
    }

    // Behind the node's own state: its children, in lists a count can
    // carry, then its content. A node not yet numbered sends nothing.
    void SendChildrenAndContent() const
    {
        if (mChildren.size() <= ChildList::kMaxCount) {
            if (!mChildren.empty()) {
                mRpcAddChilds.Update(sl::kEveryReceiver, mChildren);
            }
        } else {
            ChildList part;
            for (const NodePtr& child : mChildren) {
                part.push_back(child);
                if (part.size() == ChildList::kMaxCount) {
                    mRpcAddChilds.Update(sl::kEveryReceiver, part);
                    part.clear();
                }
            }
            if (!part.empty()) {
                mRpcAddChilds.Update(sl::kEveryReceiver, part);
            }
        }
        if (mWindowProperties.mContent) {
            mRpcSetContent.Update(sl::kEveryReceiver, mWindowProperties.mContent);
        }
    }

    typename ChildList::iterator FindChild(unsigned int id)
    {
        return std::find_if(mChildren.begin(), mChildren.end(),
                            [id](const NodePtr& child) { return child->mWindowProperties.mNodeId == id; });
    }

    void Adopt(const NodePtr& child)
    {
        child->mParent = &Top();
        mChildren.push_back(child);
    }

    // Levels from the root down to this node.
    size_t Depth() const
    {
        size_t depth = 1;
        for (const NodeType* up = mParent; up; up = up->mParent) {
            ++depth;
        }
        return depth;
    }
    // Levels of the subtree under and including this node.
    size_t Height() const
    {
        size_t height = 0;
        for (const NodePtr& child : mChildren) {
            height = std::max(height, child->Height());
        }
        return height + 1;
    }

    // Null when the child may hang under this node, else why not.
    const char* RefusalOf(const NodePtr& child) const
    {
        if (!child) {
            return "no child";
        }
        for (const WindowNodeRMI* up = this; up; up = up->mParent) {
            if (up == child.get()) {
                return "the child is the node or one of its ancestors";
            }
        }
        if (child->mParent) {
            return "the child is in a tree already";
        }
        if (Depth() + child->Height() > kMaxDepth) {
            return "the tree would grow too deep";
        }
        return nullptr;
    }

    void Refuse(const char* call, const char* reason) const
    {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "window node " << mWindowProperties.mNodeId << " refused " << call
                                  << ": " << reason << " (" << hx::sl_DataContentError << ")";
    }

    // The received forms of the checked calls, in front of the handlers.
    void ReceiveSetShowState(unsigned char& state)
    {
        if (!IsShowState(state)) {
            Refuse("SetShowState", "show state out of range");
            return;
        }
        Top().HandleRpcSetShowState(state);
    }
    void ReceiveAddChild(NodePtr& child)
    {
        if (const char* reason = RefusalOf(child)) {
            Refuse("AddChild", reason);
            return;
        }
        Top().HandleRpcAddChild(child);
    }
    void ReceiveAddChilds(ChildList& children)
    {
        std::set<const NodeType*> seen;
        for (const NodePtr& child : children) {
            const char* reason = RefusalOf(child);
            if (!reason && !seen.insert(child.get()).second) {
                reason = "the child is in the list twice";
            }
            if (reason) {
                Refuse("AddChilds", reason);
                return;
            }
        }
        Top().HandleRpcAddChilds(children);
    }

    // Not owned: the parent holds this node.
    NodeType* mParent = nullptr;

    template <class>
    friend class WindowNodeRMI;
};

}  // namespace service_layer
