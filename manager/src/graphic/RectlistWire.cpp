#include <algorithm>
#include <cstring>
#include <limits>

#include "FullLog.h"
#include "graphic/Int32.h"
#include "graphic/LittleEndian16.h"
#include "graphic/Rectlist.h"
#include "mem/MemoryAtomList.h"

namespace hx {

namespace {

constexpr unsigned kGroupRects = 12;
constexpr unsigned kMoreGroups = 0xD;
constexpr size_t kFullForm = 8;
constexpr size_t kDeltaForm = 2;
constexpr int32_t kMaxDeltaHeight = 15;
constexpr int64_t kMaxSideShift = 31;
constexpr int32_t kMin16 = std::numeric_limits<int16_t>::min();
constexpr int32_t kMax16 = std::numeric_limits<int16_t>::max();

bool Fits16(const Rect& r)
{
    return std::min({r.left, r.top, r.right, r.bottom}) >= kMin16 &&
           std::max({r.left, r.top, r.right, r.bottom}) <= kMax16;
}

Rect Clamped16(const Rect& r)
{
    auto c = [](int32_t v) { return std::clamp(v, kMin16, kMax16); };
    return Rect(c(r.left), c(r.top), c(r.right), c(r.bottom));
}

// The bytes of a buffer from its front on, never beyond its end.
class BufferReader {
public:
    explicit BufferReader(const mem::MemoryAtomList& buf) : mAt(buf.begin()), mLeft(buf.size()) {}

    bool Read(uint8_t* dst, size_t n)
    {
        if (n > mLeft) {
            return false;
        }
        mAt >> std::pair<void*, uint32_t>(dst, static_cast<uint32_t>(n));
        mLeft -= static_cast<uint32_t>(n);
        mUsed += static_cast<uint32_t>(n);
        return true;
    }
    uint32_t Used() const { return mUsed; }

private:
    mem::MemoryAtomList::iterator mAt;
    uint32_t mLeft;
    uint32_t mUsed = 0;
};

// Decodes groups until the last one. Every length is checked before it is
// read and every group takes bytes, so a hostile stream ends at the buffer's
// end at the latest.
ErrorID DecodeGroups(BufferReader& in, Rectlist& out)
{
    Rect previous;
    for (;;) {
        uint8_t head[2];
        if (!in.Read(head, sizeof head)) {
            FullLog(LogError) << HX_LOG_POS << "region wire form ends before its last group";
            return sl_DataContentError;
        }
        const uint8_t* p = head;
        const uint16_t word = GetLe16(p);
        const unsigned count = word >> 12;
        const bool last = count <= kGroupRects;
        const unsigned k = last ? count : kGroupRects;

        size_t payload = 0;
        for (unsigned i = 0; i < k; ++i) {
            payload += (word >> i & 1) != 0 ? kDeltaForm : kFullForm;
        }
        uint8_t body[kGroupRects * kFullForm];
        if (!in.Read(body, payload)) {
            FullLog(LogError) << HX_LOG_POS << "region wire form ends inside a group of " << k << " rectangles";
            return sl_DataContentError;
        }
        p = body;
        for (unsigned i = k; i-- > 0;) {
            Rect r;
            if ((word >> i & 1) != 0) {
                r = Rectlist::DecodeDeltaRect(previous, GetLe16(p));
            } else {
                const auto left = static_cast<int16_t>(GetLe16(p));
                const auto top = static_cast<int16_t>(GetLe16(p));
                const auto right = static_cast<int16_t>(GetLe16(p));
                const auto bottom = static_cast<int16_t>(GetLe16(p));
                r = Rect(left, top, right, bottom);
            }
            // A writer's rectangles fit 16 bits; deltas that drift beyond
            // them come from no writer.
            if (!Fits16(r)) {
                FullLog(LogError) << HX_LOG_POS << "region wire form: delta leaves the 16-bit range";
                return sl_DataContentError;
            }
            out.push_back(r);
            previous = r;
        }
        if (last) {
            return NoError;
        }
    }
}

}  // namespace

uint16_t Rectlist::EncodeDeltaRect(const Rect& prev, const Rect& cur)
{
    if (cur.top != prev.bottom) {
        return kNotEncodable;
    }
    const bool filled = cur.left < cur.right && cur.top < cur.bottom;
    const int64_t height = filled ? int64_t{cur.bottom} - cur.top : 0;
    if (height > kMaxDeltaHeight) {
        return kNotEncodable;
    }
    const int64_t dl = int64_t{prev.left} - cur.left;
    const int64_t dr = int64_t{prev.right} - cur.right;
    if (std::abs(dl) > kMaxSideShift || std::abs(dr) > kMaxSideShift) {
        return kNotEncodable;
    }
    return static_cast<uint16_t>(height << 12 | (dl & 0x3F) << 6 | (dr & 0x3F));
}

Rect Rectlist::DecodeDeltaRect(const Rect& prev, unsigned short code)
{
    // 6-bit two's complement side shifts
    const int32_t dl = static_cast<int32_t>(code >> 6 & 0x3F) - ((code & 0x800) != 0 ? 64 : 0);
    const int32_t dr = static_cast<int32_t>(code & 0x3F) - ((code & 0x20) != 0 ? 64 : 0);
    const int32_t h = code >> 12;
    return Rect(Wrap32(int64_t{prev.left} - dl), prev.bottom, Wrap32(int64_t{prev.right} - dr),
                Wrap32(int64_t{prev.bottom} + h));
}

mem::MemoryAtomList& Rectlist::Serialize(mem::MemoryAtomList& buf) const
{
    size_t clamped = 0;
    Rect previous;
    size_t next = 0;
    size_t remaining = size();
    do {
        const size_t g = std::min<size_t>(remaining, kGroupRects);
        uint8_t group[2 + kGroupRects * kFullForm];
        uint8_t* out = group + 2;
        uint16_t flags = 0;
        for (size_t i = 0; i < g; ++i) {
            const Rect& original = (*this)[next++];
            const Rect r = Fits16(original) ? original : Clamped16(original);
            clamped += r == original ? 0 : 1;
            flags = static_cast<uint16_t>(flags << 1);
            const uint16_t code = EncodeDeltaRect(previous, r);
            if (code != kNotEncodable) {
                PutLe16(out, code);
                flags |= 1;
                // What the reader decodes, which differs from r when r is
                // empty: the next delta must start from the same rectangle.
                previous = DecodeDeltaRect(previous, code);
            } else {
                for (int32_t v : {r.left, r.top, r.right, r.bottom}) {
                    PutLe16(out, static_cast<uint16_t>(v));
                }
                previous = r;
            }
        }
        const unsigned count = remaining > g ? kMoreGroups : static_cast<unsigned>(g);
        uint8_t* head = group;
        PutLe16(head, static_cast<uint16_t>(count << 12 | flags));
        buf.push_back(group, static_cast<uint32_t>(out - group));
        remaining -= g;
    } while (remaining != 0);

    if (clamped != 0) {
        FullLog(LogError) << HX_LOG_POS << "region wire form: " << clamped
                          << " rectangles clamped to 16-bit coordinates";
    }
    return buf;
}

ErrorID Rectlist::Deserialize(mem::MemoryAtomList& buf)
{
    BufferReader in(buf);
    Rectlist read;
    const ErrorID result = DecodeGroups(in, read);
    if (result != NoError) {
        return result;
    }
    buf.pop_front(in.Used());
    insert(end(), read.begin(), read.end());
    return NoError;
}

}  // namespace hx
