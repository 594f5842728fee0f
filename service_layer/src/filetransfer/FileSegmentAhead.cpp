#include "FileSegmentAhead.h"

#include <algorithm>
#include <utility>

#include "CompressState.h"
#include "threading/ThreadPool.h"

namespace service_layer {

bool CompressFileSegment(hx::mem::MemoryAtomList& data)
{
    // A state of its own: segments compress on several threads at once.
    hx::CompressState compressor;
    if (compressor.InitializeCompressionStates(1) != 0 || compressor.Compress(data) != 0) {
        data.clear();
        return false;
    }
    return true;
}

void FileSegmentAhead::Segment::Compress()
{
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mState != State::kRead) {
            return;
        }
        mState = State::kCompressing;
    }
    const bool compressed = CompressFileSegment(mData);
    {
        std::lock_guard<std::mutex> guard(mLock);
        mCompressed = compressed;
        mState = State::kDone;
    }
    mDone.notify_all();
}

bool FileSegmentAhead::Segment::Wait(hx::mem::MemoryAtomList& data)
{
    Compress();
    std::unique_lock<std::mutex> guard(mLock);
    mDone.wait(guard, [this] { return mState == State::kDone; });
    data = std::move(mData);
    return mCompressed;
}

bool FileSegmentAhead::Take(int segment, hx::mem::MemoryAtomList& data, bool& compressed)
{
    mAhead.erase(mAhead.begin(), mAhead.lower_bound(segment));
    const auto found = mAhead.find(segment);
    if (found == mAhead.end()) {
        return false;
    }
    const SegmentPtr taken = found->second;
    mAhead.erase(found);
    compressed = taken->Wait(data);
    return true;
}

int64_t ReadOfferedSegment(hx::io::File& file, int segment, uint32_t segmentSize, uint64_t size,
                           hx::mem::MemoryAtomList& data)
{
    const uint64_t offset = static_cast<uint64_t>(segment) * segmentSize;
    if (file.Seek64(static_cast<int64_t>(offset), hx::io::SEEK_MODE_BEGIN) != hx::NoError) {
        return -1;
    }
    const uint64_t left = offset < size ? size - offset : 0;
    const auto length = static_cast<unsigned long>(std::min<uint64_t>(left, segmentSize));
    return length > 0 ? static_cast<int64_t>(file.Read(data, length)) : 0;
}

void FileSegmentAhead::Prepare(hx::io::File& file, int segment, int count, uint32_t segmentSize, uint64_t size)
{
    // A peer that jumps about gets no reading ahead: each request costs
    // one segment's work.
    const bool inOrder = segment == mLastServed + 1 || segment == 0;
    mLastServed = segment;
    if (!inOrder) {
        mAhead.clear();
        return;
    }
    for (int next = segment + 1; next <= segment + kSegments && next < count; ++next) {
        if (mAhead.count(next) != 0) {
            continue;
        }
        hx::mem::MemoryAtomList data;
        if (ReadOfferedSegment(file, next, segmentSize, size, data) <= 0) {
            return;
        }
        const SegmentPtr prepared(new Segment(std::move(data)));
        mAhead.emplace(next, prepared);
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&FileSegmentAhead::CompressOnPool, prepared);
    }
}

}  // namespace service_layer
