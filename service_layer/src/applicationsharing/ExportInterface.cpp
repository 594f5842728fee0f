#include "applicationsharing/ExportInterface.h"

#include "TextHelpers.h"
#include "graphic/Int32.h"

namespace service_layer {

namespace {

// A coarse coordinate in pixels, wrapping as the 32-bit value it is.
int32_t ScaleCoordinate(int32_t value, int32_t scale, int32_t offset)
{
    return hx::Wrap32(int64_t{offset} + int64_t{value} * scale);
}

}  // namespace

void ExportInterface::ChangeCollector::AddScaledInvalidRegion(const hx::Region& region, const hx::Point& scale,
                                                             const hx::Point& offset)
{
    // The boxes are already band by band, left to right within a band.
    const hx::BOX* boxes = region.Boxes();
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& box = boxes[i];
        AddInvalidRect(hx::Rect(ScaleCoordinate(box.x1, scale.x, offset.x), ScaleCoordinate(box.y1, scale.y, offset.y),
                                ScaleCoordinate(box.x2, scale.x, offset.x),
                                ScaleCoordinate(box.y2, scale.y, offset.y)));
    }
}

void ExportInterface::ChangeCollector::AddInvalidRect(const hx::Rect& rect)
{
    hx::threading::BasicLock guard(*this);
    Gather(rect);
    ++mChanges;
}

void ExportInterface::ChangeCollector::AddInvalidRegion(const hx::Region& region)
{
    hx::threading::BasicLock guard(*this);
    const hx::BOX* boxes = region.Boxes();
    for (int i = 0; i < region.NumRects(); ++i) {
        Gather(hx::Rect(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2));
    }
    ++mChanges;
}

hx::Region ExportInterface::ChangeCollector::GetInvalidRegion()
{
    hx::threading::BasicLock guard(*this);
    MergeBatch();
    return mInvalidRegion;
}

int32_t ExportInterface::ChangeCollector::Clear()
{
    hx::threading::BasicLock guard(*this);
    mBatch.clear();
    mInvalidRegion.Clear();
    const int32_t changes = mChanges.value();
    mChanges -= changes;
    mLayoutChanges -= mLayoutChanges.value();
    return changes;
}

void ExportInterface::ChangeCollector::Gather(const hx::Rect& rect)
{
    if (rect.IsEmpty()) {
        return;
    }
    mBatch.push_back(rect);
    if (mBatch.size() >= kBatchRects) {
        MergeBatch();
    }
}

void ExportInterface::ChangeCollector::MergeBatch()
{
    if (mBatch.empty()) {
        return;
    }
    mBatchRegion.SetRectsRgn(mBatch);
    mInvalidRegion.AssignUnion(mBatchRegion);
    mBatch.clear();
}

ExportInterface::ExportInterface(ChangeCollector* collector, const SaveCounter* saveCounter, uint32_t tag)
    : mTag(tag), mChangeCollector(collector), mSaveCounter(saveCounter), mName(GetNextName(nullptr))
{
}

ExportInterface::ExportInterface() : ExportInterface(nullptr, nullptr, 0) {}

void ExportInterface::ConnectEvents(const ExportInterface& other)
{
    mChangeCollector = other.mChangeCollector;
    mSaveCounter = other.mSaveCounter;
    mTag = other.mTag;
}

bool ExportInterface::UpdateVisibleWindowRegion(const hx::Point& origin, const hx::Region& clip,
                                                const hx::Region& covered, const hx::Region& desktop,
                                                uint32_t fillColor, const hx::ColorFilter& filter, bool visible)
{
    mOrigin = origin;
    mClipRegion = clip;
    mCoveredRegion = covered;
    mDesktopRegion = desktop;
    mFillColor = fillColor;
    mColorFilter = filter;
    if (mVisible && !visible && mChangeCollector) {
        ++mChangeCollector->mChanges;
    }
    mVisible = visible;
    return mVisible;
}

void ExportInterface::AddRelativeInvalidRect(const hx::Rect& r) const
{
    if (!mVisible || !mChangeCollector) {
        return;
    }
    mChangeCollector->AddInvalidRect(r.Translate(mOrigin));
}

void ExportInterface::AddVisibleInvalidRelativeRect(const hx::Rect& r) const
{
    if (!mVisible || !mChangeCollector) {
        return;
    }
    hx::Region invalid(r.Translate(mOrigin));
    invalid.SubRect(mCoveredRegion.GetLargestIncludedRect());
    mChangeCollector->AddInvalidRegion(invalid);
}

std::string ExportInterface::GetNextName(const char* prefix)
{
    static hx::UniqueNameFactory g_name_generator = [] {
        hx::UniqueNameFactory factory(3);
        factory.Init(true);
        return factory;
    }();
    return std::string(prefix ? prefix : "_") + g_name_generator.GetNextName();
}

}  // namespace service_layer
