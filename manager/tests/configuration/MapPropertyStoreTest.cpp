#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "configuration/MapPropertyStore.h"

namespace {

using hx::configuration::MapPropertyStore;
using hx::configuration::PropertyStoreInterface;

std::vector<std::pair<std::string, std::string>>& Emitted()
{
    static std::vector<std::pair<std::string, std::string>> emitted;
    return emitted;
}
void OnString(PropertyStoreInterface*, const std::string& name) { Emitted().emplace_back("string", name); }
void OnInt(PropertyStoreInterface*, const std::string& name) { Emitted().emplace_back("int", name); }
void OnPointer(PropertyStoreInterface*, const std::string& name) { Emitted().emplace_back("pointer", name); }

class MapPropertyStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Emitted().clear();
        mStore.mStringPropertyChanged.connect(&OnString);
        mStore.mIntPropertyChanged.connect(&OnInt);
        mStore.mPointerPropertyChanged.connect(&OnPointer);
    }
    MapPropertyStore mStore;
};

TEST_F(MapPropertyStoreTest, AccessPrefixDecidesOutsideAccess)
{
    const struct {
        const char* name;
        bool read;
        bool write;
    } cases[] = {
        {"public:misc:Name", true, false},
        {"public_wr:misc_settings:UserName", true, true},
        {"local_wr:misc:Secret", false, true},
        {"special:misc:X", true, true},
        {"Public:misc:X", false, false},
        {"private:misc:X", false, false},
        {"public", true, false},
        {"public_wr", true, true},
        {"misc", false, false},
        {"", false, false},
        {":public:X", false, false},
    };
    for (const auto& c : cases) {
        const std::string name = c.name;
        EXPECT_EQ(mStore.SetPropertyAsString(name, "v", false), c.write) << name;
        EXPECT_EQ(mStore.SetPropertyAsInt(name, 1, false), c.write) << name;
        EXPECT_EQ(mStore.SetPropertyAsPointer(name, this, false), c.write) << name;
        ASSERT_TRUE(mStore.SetPropertyAsString(name, "internal", true));
        ASSERT_TRUE(mStore.SetPropertyAsInt(name, 2, true));
        ASSERT_TRUE(mStore.SetPropertyAsPointer(name, &mStore, true));
        std::string text;
        int32_t number = 0;
        void* pointer = nullptr;
        EXPECT_EQ(mStore.GetPropertyAsString(name, text, false), c.read) << name;
        EXPECT_EQ(mStore.GetPropertyAsInt(name, number, false), c.read) << name;
        EXPECT_EQ(mStore.GetPropertyAsPointer(name, pointer, false), c.read) << name;
        EXPECT_TRUE(mStore.GetPropertyAsString(name, text, true));
        EXPECT_EQ(text, "internal");
        EXPECT_TRUE(mStore.GetPropertyAsInt(name, number, true));
        EXPECT_EQ(number, 2);
        EXPECT_TRUE(mStore.GetPropertyAsPointer(name, pointer, true));
        EXPECT_EQ(pointer, &mStore);
    }
}

TEST_F(MapPropertyStoreTest, RefusedWriteChangesNothingAndEmitsNothing)
{
    ASSERT_TRUE(mStore.SetPropertyAsString("public:g:N", "old", true));
    Emitted().clear();
    EXPECT_FALSE(mStore.SetPropertyAsString("public:g:N", "new", false));
    EXPECT_TRUE(Emitted().empty());
    std::string value;
    ASSERT_TRUE(mStore.GetPropertyAsString("public:g:N", value, false));
    EXPECT_EQ(value, "old");
}

TEST_F(MapPropertyStoreTest, AbsentNameLeavesTheOutputAlone)
{
    std::string text = "keep";
    int32_t number = 17;
    void* pointer = this;
    EXPECT_FALSE(mStore.GetPropertyAsString("public_wr:g:Absent", text, false));
    EXPECT_FALSE(mStore.GetPropertyAsInt("public_wr:g:Absent", number, true));
    EXPECT_FALSE(mStore.GetPropertyAsPointer("public_wr:g:Absent", pointer, true));
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(number, 17);
    EXPECT_EQ(pointer, this);
}

TEST_F(MapPropertyStoreTest, KindsAreSeparateAndEachSetEmitsItsOwnSignal)
{
    const std::string name = "public_wr:g:Shared";
    ASSERT_TRUE(mStore.SetPropertyAsString(name, "text", false));
    ASSERT_TRUE(mStore.SetPropertyAsInt(name, 5, false));
    ASSERT_TRUE(mStore.SetPropertyAsInt(name, 5, false));
    ASSERT_TRUE(mStore.SetPropertyAsPointer(name, nullptr, false));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"string", name}, {"int", name}, {"int", name}, {"pointer", name}};
    EXPECT_EQ(Emitted(), expected);
    std::string text;
    ASSERT_TRUE(mStore.GetPropertyAsString(name, text, false));
    EXPECT_EQ(text, "text");
    void* pointer = this;
    ASSERT_TRUE(mStore.GetPropertyAsPointer(name, pointer, false));
    EXPECT_EQ(pointer, nullptr);
}

TEST_F(MapPropertyStoreTest, PointedToObjectsOutliveTheStore)
{
    auto owned = std::make_unique<std::string>("alive");
    {
        MapPropertyStore store;
        ASSERT_TRUE(store.SetPropertyAsPointer("special:g:P", owned.get(), false));
        ASSERT_TRUE(store.SetPropertyAsPointer("special:g:P", nullptr, false));
        ASSERT_TRUE(store.SetPropertyAsPointer("special:g:Q", owned.get(), false));
    }
    EXPECT_EQ(*owned, "alive");
}

}  // namespace
