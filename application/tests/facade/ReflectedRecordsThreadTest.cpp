// Two threads asking for a record's type description at once.
#include <gtest/gtest.h>

#include <thread>

#include "facade/ProxyLoginSettings.h"
#include "facade/UserInformation.h"
#include "reflection/TypeInfo.h"

namespace {

TEST(ReflectedRecordsThreadTest, TwoThreadsGetOneDescriptionWithEachEntryOnce)
{
    const sl::TypeInfo* users[2] = {};
    const sl::TypeInfo* proxies[2] = {};
    std::thread first([&] {
        users[0] = varno::UserInformation::GetStaticTypeInfo();
        proxies[0] = varno::ProxyLoginSettings::GetStaticTypeInfo();
    });
    std::thread second([&] {
        proxies[1] = varno::ProxyLoginSettings::GetStaticTypeInfo();
        users[1] = varno::UserInformation::GetStaticTypeInfo();
    });
    first.join();
    second.join();
    ASSERT_NE(users[0], nullptr);
    EXPECT_EQ(users[0], users[1]);
    EXPECT_EQ(proxies[0], proxies[1]);
    EXPECT_EQ(users[0]->mPropertyList.size(), 6u);
    EXPECT_EQ(users[0]->mMethodList.size(), 2u);
    EXPECT_EQ(proxies[0]->mPropertyList.size(), 5u);
    EXPECT_EQ(proxies[0]->mMethodList.size(), 10u);
}

}  // namespace
