#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "SmartPtr.h"
#include "io/File.h"
#include "mem/MemoryAtomList.h"

namespace service_layer {

// A file segment as it travels: a zlib stream of its own at level 1 (the
// compressor's other defaults), ended at a sync flush. False, with data
// left empty, when the compressor fails.
bool CompressFileSegment(hx::mem::MemoryAtomList& data);

// Appends to data the bytes of one segment of a file offered with size
// bytes: a file that grew since it was offered is served as announced, as
// the requester expects exactly those bytes. The count appended, or -1 when
// the file cannot be positioned.
int64_t ReadOfferedSegment(hx::io::File& file, int segment, uint32_t segmentSize, uint64_t size,
                           hx::mem::MemoryAtomList& data);

// The segments of one offered file that a pull in order will ask for next:
// read from the file in order and compressed on pool threads before their
// requests come, byte for byte what serving each request at once would
// send. The pull keeps its one segment in flight; what is prepared waits
// here, at most kSegments segments.
// Threads: Take, Prepare and Held on the file client's worker thread under
// its domain lock, which guards the map; the compression on pool threads,
// or on the worker thread when no pool thread has begun it. Each segment's
// own lock guards its state and bytes.
class FileSegmentAhead {
public:
    static constexpr int kSegments = 3;

    // Segment's bytes when they were prepared ahead, waiting for their
    // compression to end; false when they were not. Segments before it are
    // dropped: the pull has moved on.
    bool Take(int segment, hx::mem::MemoryAtomList& data, bool& compressed);
    // After segment was served: when the pull goes in order, reads the
    // segments that follow it, up to kSegments ahead and not past count
    // (nor past the offered size), and queues their compression. A read that fails stops the reading
    // ahead; the request of that segment then reads it again.
    void Prepare(hx::io::File& file, int segment, int count, uint32_t segmentSize, uint64_t size);
    // Segments held, prepared or being prepared.
    size_t Held() const { return mAhead.size(); }
    // The pull has ended: nothing is held for it.
    void Clear()
    {
        mAhead.clear();
        mLastServed = -1;
    }

private:
    class Segment : public hx::smart_ptr::Obj {
    public:
        explicit Segment(hx::mem::MemoryAtomList&& data) : mData(std::move(data)) {}
        // Compresses the bytes unless another thread has begun to.
        void Compress();
        // The compressed bytes, compressing them here when nobody has begun.
        bool Wait(hx::mem::MemoryAtomList& data);

    private:
        enum class State { kRead, kCompressing, kDone };
        std::mutex mLock;
        std::condition_variable mDone;
        State mState = State::kRead;
        bool mCompressed = false;
        hx::mem::MemoryAtomList mData;
    };
    using SegmentPtr = hx::smart_ptr::Ptr<Segment>;

    static void CompressOnPool(const SegmentPtr& segment) { segment->Compress(); }

    std::map<int, SegmentPtr> mAhead;
    // The last segment served; the next one in order is asked for next.
    int mLastServed = -1;
};

}  // namespace service_layer
