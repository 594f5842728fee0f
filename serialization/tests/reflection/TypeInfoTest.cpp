#include "reflection/TypeInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <latch>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "reflection/ClassVersion.h"
#include "LogCapture.h"
#include "reflection/MethodInfo.h"
#include "reflection/PropertyInfo.h"
#include "reflection/SignatureInfo.h"

// Classes described the way every reflected class is: a names-only record
// from the class's own pretty name, filled once by GetStaticTypeInfo.
namespace typeinfo_demo {

class TestMethod : public sl::MethodInfo {
public:
    using MethodInfo::MethodInfo;
    hx::ErrorID Invoke(sl::IExternizable*, sl::Message&) const override { return hx::NoError; }
};

struct Celsius {
    int degrees = 0;
};

class Gadget {
public:
    static sl::TypeInfo* GetTypeInfoLocation()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        return location;
    }
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo&) {});
    }
};

class Widget : public Gadget {
public:
    void Run() {}
    void Stop() {}

    static sl::TypeInfo* GetTypeInfoLocation()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        return location;
    }
    static const sl::TypeInfo* GetStaticTypeInfo();

    int mPadding = 0;
    Celsius mTemperature;
    static const Celsius kLimit;
};

const Celsius Widget::kLimit{100};

}  // namespace typeinfo_demo

// The marshaller of the test's own value type.
template <unsigned int Flags>
class sl::RpcProperty<typeinfo_demo::Celsius, Flags, void> {
public:
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static sl::TypeInfo* const type = new sl::TypeInfo("", "xs:int", "Celsius", sl::TypeInfo::IS_INTRINSINC | Flags);
        return type;
    }
};

namespace typeinfo_demo {

const sl::TypeInfo* Widget::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion versionInfo(sl::ClassVersion::REFLECTED_CLASS, "Widget", "Revision: 1.29 $",
                                                  "Revision: 1.29 $");
        static const sl::TypeInfo voidType("", "xs:void", "void", sl::TypeInfo::IS_VOID);
        static const sl::TypeInfo intType("", "xs:int", "signed int", sl::TypeInfo::IS_INTRINSINC);
        static const sl::TypeInfo boolType("", "xs:boolean", "bool", sl::TypeInfo::IS_INTRINSINC);
        static sl::SignatureInfo signature(false);
        signature.mResultType = &voidType;
        signature.mArgumentTypes = {&intType, &boolType};
        static sl::SignatureInfo noArguments(true);
        noArguments.mResultType = &voidType;

        type.mClassVersion = &versionInfo;
        type.SetBaseClass(Gadget::GetStaticTypeInfo());
        type.mAnnotations[sl::TypeInfo::ClassDocAnnotation] = "a test widget";
        type.AddProperty(&Widget::mTemperature, "mTemperature");
        type.AddProperty(&Widget::kLimit, "kLimit");
        type.AddMethod(std::make_unique<TestMethod>("SetRequest", sl::MethodInfo::IS_REQUEST, &signature,
                                                    "\x01", 1));
        type.AddMethod(std::make_unique<TestMethod>("Reset", sl::MethodInfo::IS_OTHER, &noArguments, "\x02", 1));
    });
}

}  // namespace typeinfo_demo

namespace {

using sl::MethodInfo;
using sl::TypeInfo;

using typeinfo_demo::TestMethod;

std::unique_ptr<const MethodInfo> Method(const std::string& name, uint8_t address,
                                         const sl::SignatureInfo* signature = nullptr)
{
    const uint8_t bytes[3] = {address, 0xA5, 0x5A};
    return std::make_unique<TestMethod>(name, MethodInfo::IS_OTHER, signature, bytes, sizeof(bytes));
}

MethodInfo::Address AddressBytes(uint8_t address)
{
    const uint8_t bytes[3] = {address, 0xA5, 0x5A};
    return MethodInfo::ToAddress(bytes, sizeof(bytes));
}

const std::string kNotUnique = "has not a unique adress, has it an empty body?!";

TEST(TypeInfoTest, SecondMethodOfANameReplacesTheFirstAndIsLogged)
{
    TypeInfo type("", "Sample", "Sample", TypeInfo::IS_CLASS);
    hx::test::LogCapture log;
    auto first = Method("Run", 1);
    auto second = Method("Run", 2);
    const MethodInfo* a = first.get();
    const MethodInfo* b = second.get();
    type.AddMethod(std::move(first));
    EXPECT_EQ(log.count(), 0);
    type.AddMethod(std::move(second));
    EXPECT_EQ(type.GetMethod("Run"), b);
    EXPECT_EQ(type.mMethodList, (std::vector<const MethodInfo*>{a, b}));
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("func \"Run\" " + kNotUnique), std::string::npos) << log.last();

    // The maps stay different in size: every later registration says so again.
    type.AddMethod(Method("Other", 3));
    EXPECT_EQ(log.count(), 2);
    EXPECT_NE(log.last().find("func \"Other\""), std::string::npos) << log.last();
}

TEST(TypeInfoTest, SameRecordTwiceIsListedTwiceWithoutComplaint)
{
    TypeInfo type("", "Sample", "Sample", TypeInfo::IS_CLASS);
    const TestMethod record("Run", MethodInfo::IS_REQUEST, nullptr, "\x01", 1);
    hx::test::LogCapture log;
    type.AddMethod(&record);
    type.AddMethod(&record);
    EXPECT_EQ(log.count(), 0);
    EXPECT_EQ(type.mMethods.size(), 1u);
    EXPECT_EQ(type.mMethodNames.size(), 1u);
    EXPECT_EQ(type.mMethodList.size(), 2u);
}

TEST(TypeInfoTest, TwoNamesOnOneAddressLogTheSecondWhichWinsTheAddress)
{
    TypeInfo type("", "Sample", "Sample", TypeInfo::IS_CLASS);
    hx::test::LogCapture log;
    type.AddMethod(Method("Empty1", 7));
    type.AddMethod(Method("Empty2", 7));
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("func \"Empty2\" " + kNotUnique), std::string::npos) << log.last();
    const MethodInfo::Address address = AddressBytes(7);
    EXPECT_EQ(type.GetMethodNameHelper(address.data(), 3), "Empty2");
    EXPECT_TRUE(type.HasMethod("Empty1"));
    EXPECT_TRUE(type.HasMethod("Empty2"));
}

TEST(TypeInfoTest, LookupsClimbTheBaseChain)
{
    TypeInfo root("", "Root", "Root", TypeInfo::IS_CLASS);
    TypeInfo base("", "Base", "Base", TypeInfo::IS_CLASS);
    TypeInfo derived("", "Derived", "Derived", TypeInfo::IS_CLASS);
    base.SetBaseClass(&root);
    derived.SetBaseClass(&base);
    root.AddMethod(Method("Copy", 1));
    root.AddMethod(Method("Shadowed", 2));
    derived.AddMethod(Method("Shadowed", 3));
    const MethodInfo* copyMethod = root.GetMethod("Copy");

    EXPECT_EQ(derived.GetMethod("Copy"), copyMethod);
    EXPECT_EQ(derived.GetMethod("Shadowed"), derived.mMethods.at("Shadowed"));
    EXPECT_EQ(derived.GetMethod("Missing"), nullptr);
    EXPECT_FALSE(derived.HasMethod("Missing"));
    EXPECT_FALSE(root.HasMethod("Shadowed") && root.GetMethod("Shadowed") == derived.GetMethod("Shadowed"));

    EXPECT_EQ(derived.GetMethodNameHelper(AddressBytes(1).data(), 3), "Copy");
    EXPECT_EQ(derived.GetMethodNameHelper(AddressBytes(9).data(), 3), "");
    EXPECT_EQ(derived.GetMethodNameHelper(nullptr, 0), "");
    // Only the first 16 bytes name a method.
    const MethodInfo::Address copy = AddressBytes(1);
    std::vector<uint8_t> longer(copy.begin(), copy.end());
    longer.push_back(0xEE);
    EXPECT_EQ(derived.GetMethodNameHelper(longer.data(), longer.size()), "Copy");
}

// The hashed index against a plain map of names: names of every length the
// hash reads in its own way, differing in one byte at its start, middle or
// end, enough of them to grow the table several times, a second
// registration of some names, a base chain and names never registered.
TEST(TypeInfoTest, NameLookupsAgreeWithAMapOfNames)
{
    TypeInfo base("", "Base", "Base", TypeInfo::IS_CLASS);
    TypeInfo derived("", "Derived", "Derived", TypeInfo::IS_CLASS);
    derived.SetBaseClass(&base);
    std::vector<std::unique_ptr<TestMethod>> records;
    std::map<std::string, const MethodInfo*> baseModel;
    std::map<std::string, const MethodInfo*> derivedModel;
    auto add = [&](TypeInfo& type, std::map<std::string, const MethodInfo*>& model, const std::string& name) {
        const size_t n = records.size();
        const uint8_t bytes[3] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0x77};
        records.push_back(std::make_unique<TestMethod>(name, MethodInfo::IS_OTHER, nullptr, bytes, 3));
        type.AddMethod(records.back().get());
        model[name] = records.back().get();
    };
    std::vector<std::string> names;
    for (size_t length = 1; length <= 24; ++length) {
        const std::string plain(length, 'a');
        names.push_back(plain);
        for (size_t at : {size_t{0}, length / 2, length - 1}) {
            std::string changed = plain;
            changed[at] = 'b';
            if (std::find(names.begin(), names.end(), changed) == names.end()) {
                names.push_back(changed);
            }
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        add(base, baseModel, names[i]);
        if (i % 3 == 0) {
            add(derived, derivedModel, names[i]);
        }
    }
    // Again under the same names: the later record answers.
    for (size_t i = 0; i < names.size(); i += 5) {
        add(base, baseModel, names[i]);
    }

    auto expected = [&](const std::string& name) -> const MethodInfo* {
        if (auto it = derivedModel.find(name); it != derivedModel.end()) {
            return it->second;
        }
        auto it = baseModel.find(name);
        return it == baseModel.end() ? nullptr : it->second;
    };
    std::vector<std::string> probes = names;
    for (const std::string& name : names) {
        probes.push_back(name + "a");
        probes.push_back(name.substr(0, name.size() - 1));
        probes.push_back(std::string(name.size(), 'c'));
    }
    for (const std::string& name : probes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(derived.GetMethod(name), expected(name));
        EXPECT_EQ(base.GetMethod(name), baseModel.count(name) ? baseModel.at(name) : nullptr);
    }
    EXPECT_EQ(base.mMethods.size(), names.size());
    EXPECT_EQ(TypeInfo("", "Empty", "Empty", TypeInfo::IS_CLASS).GetMethod("a"), nullptr);
}

// Lookups of names up to 8 bytes trust the hash and its length without
// reading the name: no two such names of one length may share a hash.
TEST(TypeInfoTest, ShortNamesOfOneLengthNeverShareAHash)
{
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    // Every name of one to three characters.
    std::vector<std::string> names = {""};
    for (size_t length = 1; length <= 3; ++length) {
        std::vector<std::string> longer;
        std::unordered_set<uint64_t> hashes;
        for (const std::string& prefix : names) {
            for (char c : alphabet) {
                longer.push_back(prefix + c);
                EXPECT_TRUE(hashes.insert(sl::MethodNameIndex::Hash(longer.back())).second) << longer.back();
            }
        }
        names.swap(longer);
    }
    // Four to eight bytes: every byte value at every position.
    for (size_t length = 4; length <= 8; ++length) {
        std::unordered_set<uint64_t> hashes;
        size_t count = 0;
        for (size_t at = 0; at < length; ++at) {
            for (int value = 0; value < 256; ++value) {
                std::string name(length, 'x');
                name[at] = static_cast<char>(value);
                if (value == 'x' && at != 0) {
                    continue;  // the plain name, counted once
                }
                ++count;
                hashes.insert(sl::MethodNameIndex::Hash(name));
            }
        }
        EXPECT_EQ(hashes.size(), count) << length;
    }
}

TEST(TypeInfoTest, PointersToMemberNameTheirMethods)
{
    using typeinfo_demo::Widget;
    TypeInfo type("", "Widget", "Widget", TypeInfo::IS_CLASS);
    auto run = &Widget::Run;
    auto stop = &Widget::Stop;
    type.AddMethod(std::make_unique<TestMethod>("Run", MethodInfo::IS_OTHER, nullptr, &run, sizeof(run)));
    type.AddMethod(std::make_unique<TestMethod>("Stop", MethodInfo::IS_OTHER, nullptr, &stop, sizeof(stop)));
    EXPECT_NE(MethodInfo::AddressOf(run), MethodInfo::AddressOf(stop));
    EXPECT_EQ(type.mMethods.at("Run")->mAddress, MethodInfo::AddressOf(run));
    EXPECT_EQ(type.GetMethodNameHelper(&stop, sizeof(stop)), "Stop");
}

TEST(TypeInfoTest, ScopeAndClassOfQualifiedNames)
{
    struct Case {
        const char* name;
        const char* scope;
        const char* cls;
    };
    const Case cases[] = {
        {"service::filesystem::IconRMI::GetTypeInfoLocation", "service::filesystem", "IconRMI"},
        {"IconRMI::Get", "", "IconRMI"},
        {"Get", "", "Get"},
        {"a::B::C", "a", "B"},
        {"x", "", "x"},
        {"", "", ""},
        {"::Get", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypeInfo::GetScope(c.name), c.scope) << c.name;
        EXPECT_EQ(TypeInfo::GetClass(c.name), c.cls) << c.name;
    }
    EXPECT_EQ(TypeInfo::MakeMSVCLikeFunction("static sl::TypeInfo* service::filesystem::IconRMI::GetTypeInfoLocation()"),
              "service::filesystem::IconRMI::GetTypeInfoLocation");
    EXPECT_EQ(TypeInfo::MakeMSVCLikeFunction("Get"), "Get");
}

// Clang binds the return type's '*' to the function's name and names an
// unnamed namespace "(anonymous namespace)"; GCC writes "T* f" and
// "{anonymous}". Classes get the same names from either compiler.
TEST(TypeInfoTest, PrettyNamesOfEitherCompilerGiveTheQualifiedFunction)
{
    struct Case {
        const char* pretty;
        const char* function;
    };
    const Case cases[] = {
        {"static sl::TypeInfo* a::b::C::GetTypeInfoLocation()", "a::b::C::GetTypeInfoLocation"},
        {"static sl::TypeInfo *a::b::C::GetTypeInfoLocation()", "a::b::C::GetTypeInfoLocation"},
        {"static sl::TypeInfo* G::GetTypeInfoLocation()", "G::GetTypeInfoLocation"},
        {"static sl::TypeInfo *G::GetTypeInfoLocation()", "G::GetTypeInfoLocation"},
        {"static sl::TypeInfo& G::Get()", "G::Get"},
        {"static sl::TypeInfo &G::Get()", "G::Get"},
        {"static sl::TypeInfo* {anonymous}::An::GetTypeInfoLocation()", "{anonymous}::An::GetTypeInfoLocation"},
        {"static sl::TypeInfo *(anonymous namespace)::An::GetTypeInfoLocation()",
         "{anonymous}::An::GetTypeInfoLocation"},
        {"static sl::TypeInfo *a::(anonymous namespace)::An::GetTypeInfoLocation()",
         "a::{anonymous}::An::GetTypeInfoLocation"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypeInfo::MakeMSVCLikeFunction(c.pretty), c.function) << c.pretty;
    }
    EXPECT_EQ(TypeInfo::GetClass(TypeInfo::MakeMSVCLikeFunction("static sl::TypeInfo *G::GetTypeInfoLocation()")), "G");
    EXPECT_EQ(TypeInfo::GetScope(TypeInfo::MakeMSVCLikeFunction("static sl::TypeInfo *a::b::C::GetTypeInfoLocation()")),
              "a::b");
}

TEST(TypeInfoTest, ClassDescriptionsAreNamedFromTheirOwnFunction)
{
    const TypeInfo* type = typeinfo_demo::Gadget::GetStaticTypeInfo();
    EXPECT_EQ(type, typeinfo_demo::Gadget::GetTypeInfoLocation());
    EXPECT_EQ(type->mScope, "typeinfo_demo");
    EXPECT_EQ(type->mXmlName, "Gadget");
    EXPECT_EQ(type->mCppName, "Gadget");
    EXPECT_EQ(type->mTraits, TypeInfo::IS_CLASS);
    EXPECT_EQ(type->GetCppName(), "typeinfo_demo::Gadget");
    EXPECT_EQ(type->mTransportClass, 9);
    EXPECT_EQ(type->mBaseClass, nullptr);
    EXPECT_EQ(type->mCreateClass, nullptr);
    EXPECT_EQ(type->mSerialize, nullptr);
}

TEST(TypeInfoTest, SourceNamesCarryConstAndStatic)
{
    struct Case {
        const char* scope;
        const char* name;
        uint32_t traits;
        const char* expected;
    };
    const Case cases[] = {
        {"", "signed int", TypeInfo::IS_INTRINSINC, "signed int"},
        {"", "signed int", TypeInfo::IS_INTRINSINC | TypeInfo::IS_CONST | TypeInfo::IS_STATIC,
         "static const signed int"},
        {"", "std::string", TypeInfo::IS_INTRINSINC | TypeInfo::IS_CONST, "const std::string"},
        {"", "map<std::pair<const std::string,signed int>>", TypeInfo::IS_ASSOCIATED_ARRAY | TypeInfo::IS_STATIC,
         "static map<std::pair<const std::string,signed int>>"},
        {"std", "vector<std::string>", TypeInfo::IS_ARRAY, "std::vector<std::string>"},
        {"service::filesystem", "IconRMI", TypeInfo::IS_CLASS, "service::filesystem::IconRMI"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypeInfo(c.scope, "", c.name, c.traits).GetCppName(), c.expected);
    }
}

TEST(TypeInfoTest, CustomTraitsKeepTheirFirstValue)
{
    TypeInfo type("", "InputControlRMI", "InputControlRMI", TypeInfo::IS_CLASS);
    type.SetCustomTrait("IEX_BEHAVIOUR_TRAIT", 4);
    type.SetCustomTrait("IEX_BEHAVIOUR_TRAIT", 8);
    type.SetCustomTrait("Other", 1);
    EXPECT_EQ(type.mCustomTraits.at("IEX_BEHAVIOUR_TRAIT"), 4u);
    EXPECT_EQ(type.mCustomTraits.size(), 2u);
}

TEST(TypeInfoTest, TraitsPrintTheirNames)
{
    const std::pair<TypeInfo::TypeTraitsConstants, const char*> cases[] = {
        {TypeInfo::IS_UNKNOWN, "TypeInfo::IS_UNKNOWN"},
        {TypeInfo::IS_INTRINSINC, "TypeInfo::IS_INTRINSINC"},
        {TypeInfo::IS_CLASS, "TypeInfo::IS_CLASS"},
        {TypeInfo::IS_POINTER, "TypeInfo::IS_POINTER"},
        {TypeInfo::IS_SMART_POINTER, "TypeInfo::IS_SMART_POINTER"},
        {TypeInfo::IS_ARRAY, "TypeInfo::IS_ARRAY"},
        {TypeInfo::IS_ASSOCIATED_ARRAY, "TypeInfo::IS_ASSOCIATED_ARRAY"},
        {TypeInfo::IS_CONST, "TypeInfo::IS_CONST"},
        {TypeInfo::IS_STATIC, "TypeInfo::IS_STATIC"},
        {TypeInfo::IS_VOID, "TypeInfo::IS_VOID"},
        {TypeInfo::IS_ENUM, "TypeInfo::IS_ENUM"},
        {TypeInfo::TypeTraitsConstants(384), "unknown TypeInfo::TypeTraitsConstants id (384)"},
        {TypeInfo::TypeTraitsConstants(TypeInfo::IS_CLASS | TypeInfo::kPairTrait),
         "unknown TypeInfo::TypeTraitsConstants id (2050)"},
    };
    for (const auto& [trait, name] : cases) {
        std::ostringstream os;
        os << trait;
        EXPECT_EQ(os.str(), name);
    }
    std::ostringstream hex;
    hex << std::hex << TypeInfo::TypeTraitsConstants(4096);
    EXPECT_EQ(hex.str(), "unknown TypeInfo::TypeTraitsConstants id (1000)");
}

TEST(TypeInfoTest, ClassDescriptionHoldsVersionBasePropertiesAndMethods)
{
    using typeinfo_demo::Widget;
    const TypeInfo* type = Widget::GetStaticTypeInfo();
    ASSERT_EQ(type, Widget::GetTypeInfoLocation());
    EXPECT_EQ(type->mBaseClass, typeinfo_demo::Gadget::GetStaticTypeInfo());
    ASSERT_NE(type->mClassVersion, nullptr);
    EXPECT_EQ(type->mClassVersion->mClassId, sl::ClassVersion::ClassIdOf("Widget"));
    EXPECT_EQ(type->mClassVersion->GetVersion(), "1.29");

    ASSERT_EQ(type->mPropertyList.size(), 2u);
    const sl::PropertyInfo* member = type->mProperties.at("mTemperature");
    const sl::PropertyInfo* constant = type->mProperties.at("kLimit");
    EXPECT_EQ(member, type->mPropertyList[0]);
    EXPECT_EQ(member->mLocator, offsetof(Widget, mTemperature));
    EXPECT_EQ(member->mType->mTraits, TypeInfo::IS_INTRINSINC);
    EXPECT_EQ(constant->mType->mTraits, TypeInfo::IS_INTRINSINC | TypeInfo::IS_CONST | TypeInfo::IS_STATIC);

    Widget widget;
    widget.mTemperature.degrees = 21;
    EXPECT_EQ(static_cast<typeinfo_demo::Celsius*>(member->GetValueAddress(&widget))->degrees, 21);
    EXPECT_EQ(constant->GetValueAddress(&widget), &Widget::kLimit);

    std::ostringstream os;
    os << *type;
    EXPECT_EQ(os.str(),
              "struct typeinfo_demo::Widget: typeinfo_demo::Gadget {\n"
              "    /* class version info:\n"
              "    class_id: 0x" +
                  [] {
                      std::ostringstream id;
                      id << std::hex << sl::ClassVersion::ClassIdOf("Widget");
                      return id.str();
                  }() +
                  ",\n"
                  "     version: 1.29.0.0\n"
                  "     compatible to: 1.29.0.0\n"
                  "    */\n"
                  "    void SetRequest( signed int, bool);\n"
                  "    static void Reset( );\n"
                  "    Celsius mTemperature;\n"
                  "    static const Celsius kLimit;\n"
                  "};");
    EXPECT_EQ(hx::FullLog::GetTabDepth(), 0.0f) << "printing leaves the indentation as it was";
}

// A type whose build needs itself (a node with a list of nodes).
struct SelfReferring {
    static TypeInfo* Location()
    {
        static TypeInfo* const location = new TypeInfo("", "Node", "Node", TypeInfo::IS_CLASS);
        return location;
    }
    static const TypeInfo* Get()
    {
        static constinit sl::BuildOnce<TypeInfo> once;
        return once.Get(*Location(), [](TypeInfo& type) {
            sInner = Get();
            type.mElementType = sInner;
        });
    }
    static inline const TypeInfo* sInner = nullptr;
};

TEST(TypeInfoTest, BuildThatNeedsItselfGetsTheRecordBeingBuilt)
{
    const TypeInfo* type = SelfReferring::Get();
    EXPECT_EQ(type, SelfReferring::Location());
    EXPECT_EQ(SelfReferring::sInner, type);
    EXPECT_EQ(type->mElementType, type);
}

struct Contended {
    static const TypeInfo* Get()
    {
        static TypeInfo record("", "Contended", "Contended", TypeInfo::IS_CLASS);
        static constinit sl::BuildOnce<TypeInfo> once;
        return once.Get(record, [](TypeInfo& type) {
            sFills.fetch_add(1);
            type.SetCustomTrait("filled", 1);
        });
    }
    static inline std::atomic<int> sFills{0};
};

TEST(TypeInfoTest, ThreadsAskingAtOnceShareOneBuild)
{
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<const TypeInfo*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[static_cast<size_t>(i)] = Contended::Get();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(Contended::sFills.load(), 1);
    for (const TypeInfo* type : seen) {
        ASSERT_EQ(type, seen[0]);
        EXPECT_EQ(type->mCustomTraits.count("filled"), 1u);
    }
}

}  // namespace
