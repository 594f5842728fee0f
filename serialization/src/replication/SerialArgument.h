#pragma once

// The binary forms of the argument types of remote calls beyond those of the
// package itself: points, placements, regions, pixels and replicated objects.

#include <cstdint>
#include <type_traits>

#include "ErrorID.h"
#include "FullLog.h"
#include "replication/Serial.h"
#include "replication/SerialDomain.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "graphic/ColorFilter.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"

namespace sl {

// x, then y, each its low 16 bits; read back sign-extended.
template <>
struct SerialArgument<hx::Point> {
    static void Write(SerialScatterGather& package, const hx::Point& value)
    {
        const int16_t xy[2] = {static_cast<int16_t>(value.x), static_cast<int16_t>(value.y)};
        package.WriteBytes(xy, sizeof(xy));
    }
    static bool Read(SerialScatterGather& package, hx::Point& value)
    {
        int16_t xy[2];
        if (!package.ReadBytes(xy, sizeof(xy))) {
            return false;
        }
        value = hx::Point(xy[0], xy[1]);
        return true;
    }
};

// Each corner as its fractions and offsets, x before y, in their low 16 bits
// (read back sign-extended), then its vertical and its horizontal anchor in
// 32 bits; the top-left corner first. 32 bytes.
template <>
struct SerialArgument<hx::RelativeRectRegion> {
    static constexpr uint32_t kCornerBytes = 16;
    static constexpr uint32_t kBytes = 2 * kCornerBytes;

    static void Write(SerialScatterGather& package, const hx::RelativeRectRegion& value)
    {
        uint8_t bytes[kBytes];
        WriteCorner(bytes, value.topLeft);
        WriteCorner(bytes + kCornerBytes, value.bottomRight);
        package.WriteBytes(bytes, kBytes);
    }
    static bool Read(SerialScatterGather& package, hx::RelativeRectRegion& value)
    {
        uint8_t bytes[kBytes];
        if (!package.ReadBytes(bytes, kBytes)) {
            return false;
        }
        ReadCorner(bytes, value.topLeft);
        ReadCorner(bytes + kCornerBytes, value.bottomRight);
        return true;
    }

    static void WriteCorner(uint8_t* out, const hx::RelativeCorner& c)
    {
        const int32_t shorts[4] = {c.xRel, c.yRel, c.xOff, c.yOff};
        for (int i = 0; i < 4; ++i) {
            const auto v = static_cast<uint16_t>(shorts[i]);
            out[2 * i] = static_cast<uint8_t>(v);
            out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        const auto y = static_cast<uint32_t>(c.yPos);
        const auto x = static_cast<uint32_t>(c.xPos);
        for (int i = 0; i < 4; ++i) {
            out[8 + i] = static_cast<uint8_t>(y >> (8 * i));
            out[12 + i] = static_cast<uint8_t>(x >> (8 * i));
        }
    }
    static void ReadCorner(const uint8_t* in, hx::RelativeCorner& c)
    {
        int32_t shorts[4];
        for (int i = 0; i < 4; ++i) {
            shorts[i] = static_cast<int16_t>(static_cast<uint16_t>(in[2 * i] | in[2 * i + 1] << 8));
        }
        uint32_t y = 0;
        uint32_t x = 0;
        for (int i = 0; i < 4; ++i) {
            y |= uint32_t{in[8 + i]} << (8 * i);
            x |= uint32_t{in[12 + i]} << (8 * i);
        }
        c.xRel = shorts[0];
        c.yRel = shorts[1];
        c.xOff = shorts[2];
        c.yOff = shorts[3];
        // Any 32-bit anchor travels; only 0 and not 0 mean something.
        c.yPos = static_cast<hx::RelativeCorner::Y_Pos>(static_cast<int32_t>(y));
        c.xPos = static_cast<hx::RelativeCorner::X_Pos>(static_cast<int32_t>(x));
    }
};

template <>
struct SerialArgument<hx::RGBQUAD> {
    static void Write(SerialScatterGather& package, const hx::RGBQUAD& value)
    {
        package.WriteBytes(&value.value, sizeof(value.value));
    }
    static bool Read(SerialScatterGather& package, hx::RGBQUAD& value)
    {
        return package.ReadBytes(&value.value, sizeof(value.value));
    }
};

// The colour filter's own form: a flag byte, then the flagged parts.
template <>
struct SerialArgument<hx::ColorFilter> {
    static void Write(SerialScatterGather& package, const hx::ColorFilter& value) { value.Serialize(package); }
    static bool Read(SerialScatterGather& package, hx::ColorFilter& value)
    {
        if (package.mError != hx::NoError) {
            return false;
        }
        // The filter's reader logs a short form.
        if (value.Read(package) != hx::NoError) {
            package.SetError(hx::sl_DataContentError);
            return false;
        }
        return true;
    }
};

// The region's rectangles band by band, top band first and left to right,
// in the rectangle-list form; read back as their union.
template <>
struct SerialArgument<hx::Region> {
    static void Write(SerialScatterGather& package, const hx::Region& value)
    {
        hx::Rectlist list;
        value.GetRegionData(list, true, true, 0);
        list.Serialize(package);
    }
    static bool Read(SerialScatterGather& package, hx::Region& value)
    {
        if (package.mError != hx::NoError) {
            return false;
        }
        hx::Rectlist list;
        // The rectangle-list reader logs what it finds wrong.
        if (list.Deserialize(package) != hx::NoError) {
            package.SetError(hx::sl_DataContentError);
            return false;
        }
        if (!value.SetRectsRgn(list, hx::Region::kMaxOutsideSweepRects)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "region of " << list.size()
                                      << " rectangles out of band order refused";
            package.SetError(hx::sl_DataContentError);
            return false;
        }
        return true;
    }
};

// A replicated object, through the package's domain: the first time with its
// id and class id, so that the receiver creates it, later by the short form,
// which names an object the receiving pointer must already hold.
template <class T>
struct SerialArgument<hx::smart_ptr::Ptr<T>, std::enable_if_t<std::is_base_of_v<Serial, T>>> {
    static void Write(SerialScatterGather& package, const hx::smart_ptr::Ptr<T>& value)
    {
        if (!value || !package.mDomain) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "no " << (value ? "domain" : "object")
                                      << " to write a dynamic object into the package on port " << package.mClassId;
            package.SetError(hx::hx_WrongParameter);
            return;
        }
        package.mDomain->SerializeDynamicObject(*value, package);
    }
    static bool Read(SerialScatterGather& package, hx::smart_ptr::Ptr<T>& value)
    {
        uint8_t first = 0;
        if (!package.PeekBytes(&first, 1)) {
            return false;
        }
        if (!package.mDomain || (!(first & SerialDomain::kDynamicHeader) && !value)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "a dynamic object on port " << package.mClassId
                                      << " names no object to read into";
            package.SetError(hx::sl_DataContentError);
            return false;
        }
        return package.mDomain->DeserializeDynamicObject(value, package) && package.mError == hx::NoError;
    }
};

}  // namespace sl
