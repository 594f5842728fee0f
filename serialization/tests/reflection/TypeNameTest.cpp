#include "reflection/TypeName.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace {

template <class T>
std::pair<std::string, std::string> Names()
{
    return {sl::TypeName<T>::mXmlName, sl::TypeName<T>::mCppName};
}

TEST(TypeNameTest, PlainValuesHaveTheirXmlAndSourceNames)
{
    using Pair = std::pair<std::string, std::string>;
    const std::vector<std::pair<Pair, Pair>> cases = {
        {Names<bool>(), {"xs:boolean", "bool"}},
        {Names<short>(), {"xs:int", "signed short"}},
        {Names<unsigned short>(), {"xs:int", "unsigned short"}},
        {Names<int>(), {"xs:int", "signed int"}},
        {Names<unsigned int>(), {"xs:int", "unsigned int"}},
        {Names<float>(), {"xs:float", "float"}},
        {Names<double>(), {"xs:double", "double"}},
        {Names<std::tm>(), {"xs:dateTime", "tm"}},
        {Names<unsigned long long>(), {"xs:long", "ACE_UINT64"}},
        {Names<long long>(), {"xs:long", "ACE_INT64"}},
        {Names<std::string>(), {"xs:string", "std::string"}},
        {Names<hx::mem::MemoryAtomList>(), {"sl:byteArray", "hx::mem::MemoryAtomList"}},
        {Names<hx::Point>(), {"sl:Point", "hx::Point"}},
        {Names<hx::Rect>(), {"sl:Rect", "hx::Rect"}},
        {Names<hx::Region>(), {"sl:Region", "hx::Region"}},
    };
    for (const auto& [actual, expected] : cases) {
        EXPECT_EQ(actual, expected) << expected.second;
    }
}

}  // namespace
