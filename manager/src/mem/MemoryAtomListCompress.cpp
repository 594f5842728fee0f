// Deflating into and inflating from buffers. Output goes straight into the
// calling thread's current block and becomes buffer bytes without a copy,
// except for large inflated results.
#include <algorithm>
#include <memory>

#include "FullLog.h"
#include "mem/MemoryAtomList.h"

namespace hx::mem {

namespace {

// zlib always gets at least this much room, so every round makes progress.
constexpr uint32_t kMinDeflateRoom = 64;

// zlib decodes the last few hundred bytes of every call's output on its slow
// path, which makes inflating window by window of blocks noticeably slower.
// A result larger than a block is therefore inflated through one larger
// area and copied into blocks, which costs far less.
constexpr uint32_t kInflateStep = 64 << 10;

}  // namespace

int MemoryAtomList::compress(z_stream* z, const void* data, uint32_t n, bool flush, int flushMode)
{
    z->next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
    z->avail_in = n;
    bool flushPending = flush;
    bool outputFull = false;
    smart_ptr::Ptr<MemoryAtom>& space = *GetMemoryAtomAllocator();
    for (;;) {
        if (z->avail_in == 0 && (n == 0 || !outputFull) && !flushPending) {
            return NoError;
        }
        if (space->mLength < kMinDeflateRoom) {
            space = MemoryAtom::NewBlockAtom();
        }
        z->next_out = space->mData;
        z->avail_out = space->mLength;
        uint32_t room = space->mLength;
        if (z->avail_in > 0) {
            if (deflate(z, Z_NO_FLUSH) != Z_OK) {
                FullLog(LogError) << HX_LOG_POS << "problems while packaging...";
                return dl_CompressionError;
            }
        }
        if (flushPending && z->avail_in == 0 && z->avail_out > 0) {
            int result = deflate(z, flushMode);
            if (result != Z_OK && result != Z_STREAM_END) {
                FullLog(LogError) << HX_LOG_POS << "problems (" << std::dec << result << ") while packaging...";
                return dl_CompressionError;
            }
            // Without room left the flush may be unfinished; it goes on in fresh space.
            flushPending = z->avail_out == 0 && result != Z_STREAM_END;
        }
        push_back(room - z->avail_out);
        outputFull = z->avail_out == 0;
    }
}

int MemoryAtomList::compress(z_stream* z, const MemoryAtomList& src, bool flush, int flushMode)
{
    std::vector<iovec> windows;
    src.get_data_segments(windows, -1);
    for (const iovec& window : windows) {
        if (int result = compress(z, window.iov_base, static_cast<uint32_t>(window.iov_len), false, flushMode)) {
            return result;
        }
    }
    return flush ? compress(z, nullptr, 0, true, flushMode) : NoError;
}

int MemoryAtomList::compress(z_stream* z, int flushMode)
{
    MemoryAtomList out;
    uint32_t left = mSize;
    for (const MemoryAtom* atom = mHead.get(); atom && left > 0; atom = atom->mNext.get()) {
        if (atom->mLength == 0) {
            continue;
        }
        left -= atom->mLength;
        if (int result = out.compress(z, atom->mData, atom->mLength, left == 0, flushMode)) {
            return result;  // the buffer keeps its bytes
        }
    }
    if (mSize > 0) {
        swap(out);
    }
    return NoError;
}

int MemoryAtomList::decompress(z_stream* z, void* out, uint32_t n, bool flush)
{
    iterator at = begin();
    uint32_t consumed = 0;
    bool ended = false;
    if (int result = inflate_window(z, at, consumed, static_cast<Bytef*>(out), n, flush, ended)) {
        return result;
    }
    discard_front(consumed);
    return NoError;
}

int MemoryAtomList::inflate_window(z_stream* z, iterator& at, uint32_t& consumed, uint8_t* out, uint32_t n,
                                   bool flush, bool& ended) const
{
    z->next_out = out;
    z->avail_out = n;
    bool filled = n == 0;
    while (!filled || (flush && consumed < mSize)) {
        at.normalize();
        uint32_t offered = at.available();
        z->next_in = at.data();
        z->avail_in = offered;
        if (filled) {
            // Only the flush marker may be left, maybe spread over several
            // windows; anything it inflates to means the announced length
            // was short.
            Bytef scratch[10];
            z->next_out = scratch;
            z->avail_out = sizeof(scratch);
            int result = inflate(z, Z_SYNC_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                FullLog(LogError) << HX_LOG_POS << "an error (" << std::dec << result << ") while decompressing...";
                return dl_CompressionError;
            }
            if (z->avail_out != sizeof(scratch)) {
                FullLog(LogError) << HX_LOG_POS << "more data than the announced length";
                return sl_DataContentError;
            }
            ended = ended || result == Z_STREAM_END;
            if (z->avail_in == offered) {
                break;  // what is left is not part of this stream
            }
        } else {
            int result = inflate(z, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END) {
                FullLog(LogError) << HX_LOG_POS << "an error (" << std::dec << result << ") while decompressing...";
                return dl_CompressionError;
            }
            filled = z->avail_out == 0;
            if (result == Z_STREAM_END && !filled) {
                FullLog(LogError) << HX_LOG_POS << "compressed stream ended " << z->avail_out
                                  << " bytes before the announced length";
                return sl_DataContentError;
            }
            ended = ended || result == Z_STREAM_END;
        }
        consumed += offered - z->avail_in;
        at += offered - z->avail_in;
    }
    return NoError;
}

int MemoryAtomList::inflate_back(z_stream* z, iterator& in, uint32_t& consumed, MemoryAtomList& out, uint32_t n,
                                 bool flush, bool& ended) const
{
    // Never split over two blocks: a second window would cost zlib's slow
    // path once more. The rest of the current block is given up instead.
    smart_ptr::Ptr<MemoryAtom>& space = *GetMemoryAtomAllocator();
    if (space->mLength < n) {
        space = MemoryAtom::NewBlockAtom();
    }
    if (int result = inflate_window(z, in, consumed, space->mData, n, flush, ended)) {
        return result;
    }
    out.push_back(n);  // takes exactly the bytes just inflated
    return NoError;
}

int MemoryAtomList::decompress(z_stream* z, uint32_t originalLength, uint32_t maxLength)
{
    if (originalLength > maxLength) {
        FullLog(LogError) << HX_LOG_POS << "announced length " << originalLength << " exceeds the limit of "
                          << maxLength << " bytes";
        return sl_DataContentError;
    }
    // The compressed bytes are only read; this buffer changes on success alone.
    // The result grows a step at a time as the data arrives, so a short
    // stream announcing much never gets all of it.
    MemoryAtomList out;
    iterator in = begin();
    uint32_t consumed = 0;
    bool ended = false;
    std::unique_ptr<uint8_t[]> area;
    for (uint32_t done = 0; done < originalLength;) {
        uint32_t n = std::min(originalLength - done, kInflateStep);
        done += n;
        bool last = done == originalLength;
        if (n <= kBlockSize) {
            if (int result = inflate_back(z, in, consumed, out, n, last, ended)) {
                return result;
            }
            continue;
        }
        if (!area) {
            area = std::make_unique_for_overwrite<uint8_t[]>(std::min(originalLength, kInflateStep));
        }
        if (int result = inflate_window(z, in, consumed, area.get(), n, last, ended)) {
            return result;
        }
        out.push_back(area.get(), n);
    }
    if (consumed < mSize) {
        FullLog(LogError) << HX_LOG_POS << "problem within MemoryAtomList::decompress, " << mSize - consumed
                          << " bytes was not consumed! (original length: " << originalLength << ")";
        return sl_DataContentError;
    }
    // A message ends with its flush marker, or with the check value that ends
    // a finished stream; content cut inside a block, the last one included,
    // or inside that check value would run on into the next message.
    if (consumed > 0 && (z->data_type & 128) == 0 && !ended) {
        FullLog(LogError) << HX_LOG_POS << "compressed content of " << mSize << " bytes ends inside a block";
        return sl_DataContentError;
    }
    swap(out);
    return NoError;
}

int MemoryAtomList::decompress_flushed(z_stream* z, uint32_t maxLength)
{
    std::vector<iovec> windows;
    get_data_segments(windows, -1);
    MemoryAtomList out;
    uint64_t produced = 0;
    size_t next = 0;
    bool outputFull = false;
    // Output goes straight into the current block; once a result turns out
    // larger than that, through one larger area (see kInflateStep).
    std::unique_ptr<uint8_t[]> area;
    // Whether the last call that moved anything stopped at a block's end: a
    // further call only to see that nothing is left moves zlib on into the
    // next block's header and clears that mark.
    bool atBlockEnd = false;
    z->avail_in = 0;
    for (;;) {
        if (z->avail_in == 0) {
            if (next < windows.size()) {
                z->next_in = static_cast<Bytef*>(windows[next].iov_base);
                z->avail_in = static_cast<uInt>(windows[next].iov_len);
                ++next;
                continue;
            }
            if (!outputFull) {
                break;  // zlib may still hold output only when it ran out of room
            }
        }
        smart_ptr::Ptr<MemoryAtom>& space = *GetMemoryAtomAllocator();
        if (outputFull && !area) {
            area = std::make_unique_for_overwrite<uint8_t[]>(kInflateStep);
        }
        if (!area && space->mLength < kMinDeflateRoom) {
            space = MemoryAtom::NewBlockAtom();
        }
        const uint32_t room = area ? kInflateStep : space->mLength;
        z->next_out = area ? area.get() : space->mData;
        z->avail_out = room;
        const uInt fed = z->avail_in;
        const int result = inflate(z, Z_SYNC_FLUSH);
        if (result != Z_OK && result != Z_BUF_ERROR) {
            FullLog(LogError) << HX_LOG_POS << "an error (" << std::dec << result << ") while decompressing...";
            return result == Z_STREAM_END ? sl_DataContentError : dl_CompressionError;
        }
        const uint32_t got = room - z->avail_out;
        if (got > 0 || z->avail_in != fed) {
            atBlockEnd = (z->data_type & 128) != 0;
        }
        produced += got;
        if (produced > maxLength) {
            FullLog(LogError) << HX_LOG_POS << "inflated data exceeds the limit of " << maxLength << " bytes";
            return sl_DataContentError;
        }
        if (area) {
            out.push_back(area.get(), got);
        } else {
            out.push_back(got);
        }
        outputFull = z->avail_out == 0;
        if (result == Z_BUF_ERROR && got == 0 && z->avail_in == 0 && next == windows.size()) {
            break;
        }
    }
    // Every message ends with its flush marker, where zlib waits for the next
    // block; content cut before that would hand the rest of its block to the
    // next message.
    if (!windows.empty() && !atBlockEnd) {
        FullLog(LogError) << HX_LOG_POS << "compressed content of " << size() << " bytes ends inside a block";
        return sl_DataContentError;
    }
    swap(out);
    return NoError;
}

}  // namespace hx::mem
