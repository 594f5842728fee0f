#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "configuration/MapPropertyStore.h"
#include "configuration/PropertyFilter.h"

namespace {

using hx::configuration::MapPropertyStore;
using hx::configuration::PropertyFilter;
using hx::configuration::PropertyStoreInterface;

int gComplexCalls = 0;
bool gComplexResult = false;
bool Complex(bool, const std::string&, int, hx::CL_CLUSTER*, PropertyStoreInterface&)
{
    ++gComplexCalls;
    return gComplexResult;
}

std::string Prefixed(const std::string& name)
{
    return "Stored." + name;
}

const PropertyFilter::FilteredProperty& Entry(const PropertyFilter& filter, const std::string& name)
{
    for (const auto& entry : filter.Entries()) {
        if (entry.GetPropertyName() == name) {
            return entry;
        }
    }
    throw std::runtime_error("no entry " + name);
}

TEST(PropertyFilter, EncryptionDecision)
{
    const struct {
        const char* name;
        PropertyFilter::TEncryptionSetting setting;
        bool encrypted;
    } cases[] = {
        {"local:private_settings:EncryptionKey", PropertyFilter::ENCRYPTION_BY_NAME, true},
        {"public_wr:misc_settings:UserName", PropertyFilter::ENCRYPTION_BY_NAME, false},
        {"public_wr:misc_settings:UserName", PropertyFilter::ENCRYPTION_ON, true},
        {"local:private_settings:EncryptionKey", PropertyFilter::ENCRYPTION_OFF, false},
        {"public_wr:proxy:ProxyAccountPassword", PropertyFilter::ENCRYPTION_BY_NAME, true},
        {"public_wr:Private_Settings:x", PropertyFilter::ENCRYPTION_BY_NAME, false},
        {"private_settings:x", PropertyFilter::ENCRYPTION_BY_NAME, false},
        {"a:private_settings:x", static_cast<PropertyFilter::TEncryptionSetting>(7), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PropertyFilter::DetermineDesiredEncryption(c.name, c.setting), c.encrypted) << c.name;
    }
}

TEST(PropertyFilter, FirstEntryOfANameStays)
{
    MapPropertyStore store;
    PropertyFilter filter(store, true, true);
    filter.AddFilterEntry("public_wr:g:N", 5, PropertyFilter::ENCRYPTION_ON);
    filter.AddFilterEntry("public_wr:g:N", std::string("text"), PropertyFilter::ENCRYPTION_OFF);
    filter.AddStringFilterEntry("public_wr:g:N");
    filter.AddComplexFilterEntry("public_wr:g:N", &Complex);
    filter.AddStringFilterEntry("public_wr:a:First");
    ASSERT_EQ(filter.Entries().size(), 2u);
    EXPECT_TRUE(filter.HasIntFilterEntry("public_wr:g:N"));
    EXPECT_FALSE(filter.HasStringFilterEntry("public_wr:g:N"));
    EXPECT_TRUE(Entry(filter, "public_wr:g:N").IsEncrypted());
    ASSERT_TRUE(Entry(filter, "public_wr:g:N").TrySetPropertyToDefault());
    int32_t value = 0;
    ASSERT_TRUE(store.GetPropertyAsInt("public_wr:g:N", value, true));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(filter.Entries().begin()->GetPropertyName(), "public_wr:a:First");
}

TEST(PropertyFilter, EntriesGoThroughTheStoreByKind)
{
    MapPropertyStore store;
    PropertyFilter filter(store, true, false);
    filter.AddFilterEntry("public_wr:g:Text", std::string("dflt"));
    filter.AddIntFilterEntry("public_wr:g:Int");
    const auto& text = Entry(filter, "public_wr:g:Text");
    const auto& number = Entry(filter, "public_wr:g:Int");
    ASSERT_TRUE(text.SetPropertyAsString("v"));
    ASSERT_TRUE(number.SetPropertyAsInt(-3));
    // the wrong kind fails without touching the store
    EXPECT_FALSE(text.SetPropertyAsInt(1));
    EXPECT_FALSE(number.SetPropertyAsString("x"));
    int32_t value = 0;
    EXPECT_FALSE(text.GetPropertyAsInt(value));
    EXPECT_FALSE(store.GetPropertyAsInt("public_wr:g:Text", value, true));
    std::string got;
    ASSERT_TRUE(text.GetPropertyAsString(got));
    EXPECT_EQ(got, "v");
    ASSERT_TRUE(number.GetPropertyAsInt(value));
    EXPECT_EQ(value, -3);
    ASSERT_TRUE(text.TrySetPropertyToDefault());
    ASSERT_TRUE(text.GetPropertyAsString(got));
    EXPECT_EQ(got, "dflt");
}

TEST(PropertyFilter, AccessRuleAppliesUnlessTheFilterIsInternal)
{
    MapPropertyStore store;
    PropertyFilter outside(store, true, false);
    outside.AddFilterEntry("public:g:ReadOnly", std::string("d"));
    EXPECT_FALSE(Entry(outside, "public:g:ReadOnly").SetPropertyAsString("x"));
    EXPECT_FALSE(Entry(outside, "public:g:ReadOnly").TrySetPropertyToDefault());
    PropertyFilter inside(store, true, true);
    inside.AddFilterEntry("public:g:ReadOnly", std::string("d"));
    EXPECT_TRUE(Entry(inside, "public:g:ReadOnly").SetPropertyAsString("x"));
    EXPECT_TRUE(Entry(inside, "public:g:ReadOnly").TrySetPropertyToDefault());
}

TEST(PropertyFilter, DefaultsOnlyWhenAllowed)
{
    MapPropertyStore store;
    PropertyFilter filter(store, false, true);
    filter.AddFilterEntry("public_wr:g:N", 9);
    EXPECT_FALSE(Entry(filter, "public_wr:g:N").TrySetPropertyToDefault());
    int32_t value = 0;
    EXPECT_FALSE(store.GetPropertyAsInt("public_wr:g:N", value, true));
}

TEST(PropertyFilter, ComplexEntriesReportTheCallbackResult)
{
    MapPropertyStore store;
    PropertyFilter filter(store, true, true);
    filter.AddComplexFilterEntry("public_wr:g:C", &Complex);
    const auto& entry = Entry(filter, "public_wr:g:C");
    gComplexCalls = 0;
    gComplexResult = false;
    EXPECT_FALSE(entry.GetPropertyAsComplex(nullptr, 0));
    EXPECT_FALSE(entry.SetPropertyAsComplex(nullptr, 0));
    gComplexResult = true;
    EXPECT_TRUE(entry.GetPropertyAsComplex(nullptr, 0));
    EXPECT_EQ(gComplexCalls, 3);
    EXPECT_FALSE(entry.TrySetPropertyToDefault());
    std::string text;
    EXPECT_FALSE(entry.GetPropertyAsString(text));
}

TEST(PropertyFilter, CopyKeepsEntriesTakesNewDefaultsFlagAndNoTransformation)
{
    MapPropertyStore first;
    MapPropertyStore second;
    PropertyFilter original(first, true, true);
    original.SetNameTransformationCallback(&Prefixed);
    original.AddComplexFilterEntry("local:private_settings:C", &Complex);
    original.AddFilterEntry("public_wr:g:N", 4, PropertyFilter::ENCRYPTION_ON);
    EXPECT_EQ(Entry(original, "public_wr:g:N").GetTransformatedName(), "Stored.public_wr:g:N");

    PropertyFilter copy(second, original, false, true);
    ASSERT_EQ(copy.Entries().size(), 2u);
    const auto& complex = Entry(copy, "local:private_settings:C");
    const auto& number = Entry(copy, "public_wr:g:N");
    EXPECT_TRUE(complex.IsComplexProperty());
    EXPECT_TRUE(complex.IsEncrypted());
    gComplexResult = true;
    EXPECT_TRUE(complex.GetPropertyAsComplex(nullptr, 0));
    EXPECT_TRUE(number.IsEncrypted());
    EXPECT_EQ(number.GetTransformatedName(), "public_wr:g:N");
    EXPECT_FALSE(number.TrySetPropertyToDefault());
    ASSERT_TRUE(number.SetPropertyAsInt(8));
    int32_t value = 0;
    EXPECT_TRUE(second.GetPropertyAsInt("public_wr:g:N", value, true));
    EXPECT_FALSE(first.GetPropertyAsInt("public_wr:g:N", value, true));
    copy.SetNameTransformationCallback(&PropertyFilter::EmptyTransformationCallback);
    EXPECT_EQ(number.GetTransformatedName(), "public_wr:g:N");
}

}  // namespace
