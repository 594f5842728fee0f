#pragma once

// The binary forms of the argument types of remote calls beyond those of the
// package itself: points, regions, pixels and replicated objects.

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
