#pragma once

#include <ctime>
#include <string>

namespace hx {
struct Point;
struct Rect;
class Region;
namespace mem {
class MemoryAtomList;
}
}  // namespace hx

namespace sl {

// The name under which a plain value travels in call messages (XML schema
// style: "xs:" for schema types, "sl:" for the system's own) and its
// printable source-code name. The XML name says how a value is written, not
// its exact type: four integer types share "xs:int". Only the types below
// have names; any other T does not compile.
template <class T>
struct TypeName;

#define SL_TYPE_NAME(T, xml, cpp)                           \
    template <>                                             \
    struct TypeName<T> {                                    \
        static inline const std::string mXmlName{xml};      \
        static inline const std::string mCppName{cpp};      \
    }

SL_TYPE_NAME(bool, "xs:boolean", "bool");
SL_TYPE_NAME(short, "xs:int", "signed short");
SL_TYPE_NAME(unsigned short, "xs:int", "unsigned short");
SL_TYPE_NAME(int, "xs:int", "signed int");
SL_TYPE_NAME(unsigned int, "xs:int", "unsigned int");
SL_TYPE_NAME(float, "xs:float", "float");
SL_TYPE_NAME(double, "xs:double", "double");
SL_TYPE_NAME(std::tm, "xs:dateTime", "tm");
SL_TYPE_NAME(unsigned long long, "xs:long", "ACE_UINT64");
SL_TYPE_NAME(long long, "xs:long", "ACE_INT64");
SL_TYPE_NAME(std::string, "xs:string", "std::string");
SL_TYPE_NAME(hx::mem::MemoryAtomList, "sl:byteArray", "hx::mem::MemoryAtomList");
SL_TYPE_NAME(hx::Point, "sl:Point", "hx::Point");
SL_TYPE_NAME(hx::Rect, "sl:Rect", "hx::Rect");
SL_TYPE_NAME(hx::Region, "sl:Region", "hx::Region");

#undef SL_TYPE_NAME

}  // namespace sl
