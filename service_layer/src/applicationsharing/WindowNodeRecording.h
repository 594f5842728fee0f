#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <optional>
#include <set>
#include <string>

#include "ErrorID.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "flash/RecordingCommand.h"
#include "flash/SWF_Movie.h"
#include "graphic/ColorFilter.h"
#include "graphic/Int32.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace sl {
class SerialDomain;
}

namespace service_layer {

// The recording layer of a window node: at every frame the manager's
// recording layer passes down, the node writes what changed since the state
// it last wrote (everything in a key frame), asks its content to record
// itself and recurses into its children. Its handlers only keep the
// bookkeeping of children added and removed since the last frame and tell
// the recording's change collector that a frame is due (a change) or that
// visibility must be computed again first (a layout change); they do so
// only while the node's record is connected and visible.
//
// Everything runs under the window manager's domain lock: the handlers as
// remote calls of the domain, the passes inside the manager's frame or its
// handlers. The collector's counters are raised atomically.
template <class Parent>
class WindowNodeRecording : public Parent {
    using Self = WindowNodeRecording;

public:
    using typename Parent::ChildList;
    using typename Parent::ContentPtr;
    using typename Parent::NodePtr;

    explicit WindowNodeRecording(sl::SerialDomain* domain) : Parent(domain) {}
    ~WindowNodeRecording() override = default;

    // The subtree and its contents report into from's collector and write
    // into movie (none: they write nothing).
    void ConnectRecordingEvents(ExportInterface& from, SWF_Movie* movie)
    {
        for (auto child = this->mChildren.rbegin(); child != this->mChildren.rend(); ++child) {
            if (*child) {
                (*child)->ConnectRecordingEvents(from, movie);
            }
        }
        if (const ContentPtr& content = this->mWindowProperties.mContent) {
            content->ConnectRecordingEvents(from, movie);
        }
        mRecordExport.ConnectEvents(from);
        mMovie = movie;
    }

    const std::string& GetRecordingName() const { return mRecordExport.mName; }
    // A desktop's root goes by the desktop's name.
    void SetRecordingName(const std::string& name) { mRecordExport.mName = name; }

    // The visibility pass of the subtree, from the top of the z order down:
    // position is the parent's absolute position, region the parent's
    // region relative to it; covered (absolute) grows by what the subtree
    // hides.
    void UpdateRecordingRegion(const hx::Point& position, const hx::Region& region, hx::Region& covered,
                               const hx::Region& desktop, unsigned int fillColor, const hx::ColorFilter& filter,
                               bool visible)
    {
        const auto& p = this->mWindowProperties;
        mRecordExport.UpdateVisibleWindowRegion(position, region, covered, desktop, fillColor, filter, visible);
        const hx::Point origin(hx::Wrap32(int64_t{position.x} + p.mPosition.x),
                               hx::Wrap32(int64_t{position.y} + p.mPosition.y));
        const bool hidden = p.mShowState == WindowNodeInterface::HIDDEN;
        const bool shown = mRecordExport.mVisible && !hidden;
        for (auto child = this->mChildren.rbegin(); child != this->mChildren.rend(); ++child) {
            if (*child) {
                (*child)->UpdateRecordingRegion(origin, p.mRegion, covered, desktop, p.mFillColor, filter, shown);
            }
        }
        if (p.mContent) {
            p.mContent->UpdateRecordingRegion(origin, p.mRegion, covered, desktop, p.mFillColor, filter, shown);
        } else if (shown && this->Transparency() == 0) {
            hx::Region own(p.mRegion);
            own.OffsetRgn(origin);
            hx::Region clip(region);
            clip.OffsetRgn(position);
            own.AssignIntersect(clip);
            covered.AssignUnion(own);
        }
    }

    // Writes the node's commands of the frame and recurses. Always 0.
    hx::ErrorID RecordFrame(bool keyFrame)
    {
        const auto& p = this->mWindowProperties;
        const std::string& ref = GetRecordingName();
        if (!mRemovedChildren.empty()) {
            for (const std::string& name : mRemovedChildren) {
                EncodeRemoveChild(ref, name);
                mRecordedChildren.remove(name);
            }
            mRemovedChildren.clear();
        }
        if (keyFrame || !p.mRegion.Equals(mRecordedRegion)) {
            mRecordedRegion = p.mRegion;
            EncodeSetRegion(ref, mRecordedRegion);
        }
        if ((keyFrame || !mRecordedRegion.IsEmpty()) && (keyFrame || p.mPosition != mRecordedPosition)) {
            mRecordedPosition = p.mPosition;
            EncodeMove(ref, mRecordedPosition);
        }
        if (keyFrame || mRecordedShowState != p.mShowState) {
            mRecordedShowState = p.mShowState;
            EncodeSetShowState(ref, p.mShowState);
        }
        if (!p.mColorFilter.Equals(mRecordedColorFilter) ||
            (keyFrame && (p.mColorFilter.hasOffset || p.mColorFilter.hasFactor))) {
            mRecordedColorFilter = p.mColorFilter;
            EncodeSetColorFilter(ref, mRecordedColorFilter);
        }
        if (keyFrame || mRecordedFillColor != p.mFillColor) {
            mRecordedFillColor = p.mFillColor;
            EncodeSetFillColor(ref, p.mFillColor);
        }
        const WindowContentInterface* content = p.mContent.get();
        if (keyFrame || mRecordedContent != content) {
            if (content) {
                EncodeSetContent(ref, content->GetRecordingName());
            } else if (!keyFrame) {
                EncodeClearContent(ref);
            }
            mRecordedContent = content;
        }
        if (p.mContent) {
            p.mContent->RecordFrame(keyFrame);
        }
        if (keyFrame) {
            mAddedChildren.clear();
        }
        for (const NodePtr& child : this->mChildren) {
            if (!child) {
                continue;
            }
            const std::string& name = child->GetRecordingName();
            if (keyFrame || (!mAddedChildren.empty() && mAddedChildren.count(name) != 0)) {
                EncodeAddChild(ref, *child);
                if (std::find(mRecordedChildren.begin(), mRecordedChildren.end(), name) == mRecordedChildren.end()) {
                    mRecordedChildren.push_back(name);
                }
            }
            child->RecordFrame(keyFrame);
            const int32_t z = child->mWindowProperties.mZLevel;
            if (keyFrame || child->mRecordedZLevel != z) {
                child->mRecordedZLevel = z;
                EncodeSetZOrder(ref, z, name);
            }
        }
        if (!mAddedChildren.empty()) {
            mAddedChildren.clear();
        }
        return hx::NoError;
    }

    // The node verbs; nothing is written without a movie.
    void EncodeRemoveChild(const std::string& ref, const std::string& childName) const
    {
        if (mMovie) {
            Write(RecordingCommand(ref, "RemoveChild").StringArg(childName));
        }
    }
    // The rectangles in band order, left, top, right and bottom of each.
    void EncodeSetRegion(const std::string& ref, const hx::Region& region) const
    {
        if (!mMovie) {
            return;
        }
        RecordingCommand command(ref, "SetRegionFS");
        command.OpenString();
        const hx::BOX* boxes = region.Boxes();
        for (int i = 0; i < region.NumRects(); ++i) {
            command.Number(boxes[i].x1).Number(boxes[i].y1).Number(boxes[i].x2).Number(boxes[i].y2);
        }
        Write(command.Close());
    }
    void EncodeMove(const std::string& ref, const hx::Point& point) const
    {
        if (mMovie) {
            Write(RecordingCommand(ref, "SetPosFS").OpenString().Number(point.x).Number(point.y).Close());
        }
    }
    // A state outside the three has no verb and writes nothing.
    void EncodeSetShowState(const std::string& ref, int32_t state) const
    {
        static const char* const verbs[] = {"ShowContent", "ShowShape", "Hide"};
        if (mMovie && state >= WindowNodeInterface::SHOW_CONTENT && state <= WindowNodeInterface::HIDDEN) {
            Write(RecordingCommand(ref, verbs[state]));
        }
    }
    // Offsets, then factors, each in the element order 2, 1, 0, 3.
    void EncodeSetColorFilter(const std::string& ref, const hx::ColorFilter& filter) const
    {
        if (!mMovie) {
            return;
        }
        static constexpr int order[] = {2, 1, 0, 3};
        RecordingCommand command(ref, "SetColorFilterFS");
        command.OpenString();
        for (int i : order) {
            command.Number(filter.offset[i]);
        }
        for (int i : order) {
            command.Number(filter.factor[i]);
        }
        Write(command.Close());
    }
    // The top byte is cleared.
    void EncodeSetFillColor(const std::string& ref, uint32_t colour) const
    {
        if (mMovie) {
            Write(RecordingCommand(ref, "SetFillColor").HexIntArg(colour & 0x00FFFFFFu));
        }
    }
    void EncodeSetContent(const std::string& ref, const std::string& contentName) const
    {
        if (mMovie) {
            Write(RecordingCommand(ref, "CreateBmpContent").StringArg(contentName));
        }
    }
    void EncodeClearContent(const std::string& ref) const
    {
        if (mMovie) {
            Write(RecordingCommand(ref, "ClearBmpContent"));
        }
    }
    void EncodeAddChild(const std::string& ref, const Self& child) const
    {
        if (mMovie) {
            Write(RecordingCommand(ref, "AddChildFS")
                      .IntArg(child.mWindowProperties.mZLevel)
                      .StringArg(child.GetRecordingName()));
        }
    }
    void EncodeSetZOrder(const std::string& ref, int32_t z, const std::string& childName) const
    {
        if (mMovie) {
            Write(RecordingCommand(ref, "SetZOrder").UintArg(static_cast<uint32_t>(z)).StringArg(childName));
        }
    }

    void HandleRpcMove(hx::Point& position)
    {
        Parent::HandleRpcMove(position);
        MarkLayout();
    }
    void HandleRpcSetRegion(hx::Region& region)
    {
        Parent::HandleRpcSetRegion(region);
        MarkLayout();
    }
    void HandleRpcSetShowState(unsigned char& state)
    {
        const bool wasHidden = this->mWindowProperties.mShowState == WindowNodeInterface::HIDDEN;
        Parent::HandleRpcSetShowState(state);
        if (wasHidden != (this->mWindowProperties.mShowState == WindowNodeInterface::HIDDEN)) {
            MarkLayout();
        }
        MarkFrame();
    }
    void HandleRpcSetColorFilter(hx::ColorFilter& filter)
    {
        const bool wasOpaque = this->Transparency() == 0;
        const bool same = filter.Equals(this->mWindowProperties.mColorFilter);
        Parent::HandleRpcSetColorFilter(filter);
        if (!same) {
            MarkFrame();
        }
        if (wasOpaque != (this->Transparency() == 0)) {
            MarkLayout();
        }
    }
    void HandleRpcSetFillColor(unsigned int& colour)
    {
        Parent::HandleRpcSetFillColor(colour);
        MarkFrame();
    }
    void HandleRpcSetZOrder(unsigned int& id, int& zLevel)
    {
        Parent::HandleRpcSetZOrder(id, zLevel);
        MarkLayout();
    }
    // An empty reference is no child: nothing changes.
    void HandleRpcAddChild(NodePtr& child)
    {
        if (!child) {
            return;
        }
        Parent::HandleRpcAddChild(child);
        Adopted(child);
        MarkLayout();
    }
    // Only the children the layers below took in are recorded.
    void HandleRpcAddChilds(ChildList& children)
    {
        Parent::HandleRpcAddChilds(children);
        for (const NodePtr& child : children) {
            Adopted(child);
        }
        MarkLayout();
    }
    // An id no child has changes nothing.
    void HandleRpcRemoveChild(unsigned int& id)
    {
        const auto child = std::find_if(this->mChildren.begin(), this->mChildren.end(), [id](const NodePtr& c) {
            return c && c->mWindowProperties.mNodeId == id;
        });
        if (child == this->mChildren.end()) {
            return;
        }
        const std::string name = (*child)->GetRecordingName();
        if (mAddedChildren.erase(name) == 0) {
            QueueRemoved(name);
        }
        Parent::HandleRpcRemoveChild(id);
        MarkLayout();
    }
    void HandleRpcClearChilds()
    {
        Parent::HandleRpcClearChilds();
        for (const std::string& name : mRecordedChildren) {
            QueueRemoved(name);
        }
        mAddedChildren.clear();
        MarkLayout();
    }
    void HandleRpcSetContent(ContentPtr& content)
    {
        Parent::HandleRpcSetContent(content);
        if (content) {
            content->ConnectRecordingEvents(mRecordExport, mMovie);
        }
        MarkFrame();
    }
    void HandleRpcClearContent()
    {
        Parent::HandleRpcClearContent();
        MarkFrame();
    }

    ExportInterface mRecordExport;
    // Not owned: the recording's movie, none while not recording.
    SWF_Movie* mMovie = nullptr;
    // The state as last written. The values a node never had before its
    // first frame are empty, so that frame writes them all.
    hx::Region mRecordedRegion;
    hx::Point mRecordedPosition;
    std::optional<int32_t> mRecordedShowState;
    hx::ColorFilter mRecordedColorFilter;
    std::optional<uint32_t> mRecordedFillColor;
    // Written by the parent when it records this node's z order.
    std::optional<int32_t> mRecordedZLevel;
    // Compared only.
    std::optional<const WindowContentInterface*> mRecordedContent;
    // Children added since the last frame.
    std::set<std::string> mAddedChildren;
    // Children whose RemoveChild is due, in removal order, each once.
    std::list<std::string> mRemovedChildren;
    // Children announced with AddChildFS and not removed since, each once.
    std::list<std::string> mRecordedChildren;

private:
    template <class Command>
    void Write(Command&& command) const
    {
        mMovie->AddXMLCommandToFrame(command.Finish());
    }

    // A child that hangs under this node now joins the recording.
    void Adopted(const NodePtr& child)
    {
        if (!child || child->GetParent() != this) {
            return;
        }
        child->ConnectRecordingEvents(mRecordExport, mMovie);
        mAddedChildren.insert(child->GetRecordingName());
    }

    void QueueRemoved(const std::string& name)
    {
        if (std::find(mRemovedChildren.begin(), mRemovedChildren.end(), name) == mRemovedChildren.end()) {
            mRemovedChildren.push_back(name);
        }
    }

    bool Active() const { return mRecordExport.mVisible && mRecordExport.mChangeCollector; }
    void MarkFrame() const
    {
        if (Active()) {
            ++mRecordExport.mChangeCollector->mChanges;
        }
    }
    void MarkLayout() const
    {
        if (Active()) {
            ++mRecordExport.mChangeCollector->mLayoutChanges;
        }
    }
};

}  // namespace service_layer
