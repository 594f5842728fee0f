#include "reflection/TypeInfo.h"

#include <algorithm>

#include "reflection/ClassVersion.h"
#include "FullLog.h"
#include "TextHelpers.h"

namespace sl {

hx::threading::ReaderWriterLockable gCreateTypeLock;

const std::string TypeInfo::ClassDocAnnotation = "Doc";
const std::string TypeInfo::LocalConfigSharedSection = "Configuration";

namespace {

const std::map<uint32_t, std::string>& TraitNames()
{
    static const std::map<uint32_t, std::string> names = {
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
        {TypeInfo::IS_UNKNOWN, "TypeInfo::IS_UNKNOWN"},
    };
    return names;
}

}  // namespace

TypeInfo::TypeInfo(std::string scope, std::string xmlName, std::string cppName, uint32_t traits)
    : mScope(std::move(scope)), mXmlName(std::move(xmlName)), mCppName(std::move(cppName)), mTraits(traits)
{
}

TypeInfo* TypeInfo::NewClassTypeInfo(const char* prettyFunction)
{
    const std::string function = MakeMSVCLikeFunction(prettyFunction ? prettyFunction : "");
    const std::string name = GetClass(function);
    return new TypeInfo(GetScope(function), name, name, IS_CLASS);
}

void MethodNameIndex::Insert(const MethodInfo* method)
{
    if (2 * (mCount + 1) > mSlots.size()) {
        std::vector<Slot> old(std::max<size_t>(8, 2 * mSlots.size()));
        old.swap(mSlots);
        mCount = 0;
        for (const Slot& slot : old) {
            if (slot.method) {
                Place(slot.hash, slot.method);
            }
        }
    }
    Place(Hash(method->mName), method);
}

void MethodNameIndex::Place(uint64_t hash, const MethodInfo* method)
{
    const size_t mask = mSlots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = mSlots[i];
        if (!slot.method) {
            slot = {hash, method, method->mName.size()};
            ++mCount;
            return;
        }
        if (slot.hash == hash && slot.method->mName == method->mName) {
            slot.method = method;
            return;
        }
    }
}

const std::string& TypeInfo::GetMethodNameHelper(const void* bytes, size_t count) const
{
    static const std::string unknown;
    const MethodInfo::Address address = MethodInfo::ToAddress(bytes, count);
    for (const TypeInfo* type = this; type; type = type->mBaseClass) {
        if (auto it = type->mMethodNames.find(address); it != type->mMethodNames.end()) {
            return it->second;
        }
    }
    return unknown;
}

void TypeInfo::AddMethod(const MethodInfo* method)
{
    if (!method) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no method record to register in " << mCppName;
        return;
    }
    mMethods[method->mName] = method;
    mMethodIndex.Insert(method);
    mMethodNames[method->mAddress] = method->mName;
    if (mMethods.size() != mMethodNames.size()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "func \"" << method->mName
                                  << "\" has not a unique adress, has it an empty body?!";
    }
    mMethodList.push_back(method);
}

void TypeInfo::AddMethod(std::unique_ptr<const MethodInfo> method)
{
    const MethodInfo* record = method.get();
    if (record) {
        mOwnedMethods.push_back(std::move(method));
    }
    AddMethod(record);
}

const PropertyInfo* TypeInfo::AddPropertyRecord(const TypeInfo* type, const std::string& name, uintptr_t locator,
                                                const char* comment)
{
    const PropertyInfo* property =
        mOwnedProperties.emplace_back(std::make_unique<PropertyInfo>(name, type, locator, comment)).get();
    mProperties[name] = property;
    mPropertyList.push_back(property);
    return property;
}

std::string TypeInfo::GetCppName() const
{
    std::string name;
    const bool isConst = (mTraits & IS_CONST) != 0;
    const bool isStatic = (mTraits & IS_STATIC) != 0;
    if (isStatic && isConst) {
        name = "static const ";
    } else if (isConst) {
        name = "const ";
    } else if (isStatic) {
        name = "static ";
    }
    if (!mScope.empty()) {
        name += mScope;
        name += "::";
    }
    return name + mCppName;
}

std::string TypeInfo::GetScope(const std::string& qualifiedFunction)
{
    const size_t p = qualifiedFunction.rfind(':');
    if (p == std::string::npos || p == 0) {
        return std::string();
    }
    const std::string owner = qualifiedFunction.substr(0, p - 1);
    const size_t q = owner.rfind(':');
    if (q == std::string::npos || q == 0) {
        return std::string();
    }
    return owner.substr(0, q - 1);
}

std::string TypeInfo::GetClass(const std::string& qualifiedFunction)
{
    const size_t p = qualifiedFunction.rfind(':');
    if (p == std::string::npos) {
        return qualifiedFunction;
    }
    if (p == 0) {
        return std::string();
    }
    const std::string owner = qualifiedFunction.substr(0, p - 1);
    const size_t q = owner.rfind(':');
    return q == std::string::npos ? owner : owner.substr(q + 1);
}

std::string TypeInfo::MakeMSVCLikeFunction(const std::string& prettyFunction)
{
    // Clang's unnamed namespace has a parenthesis and a blank that would cut
    // the name short; it is written as GCC writes it.
    static constexpr std::string_view kClangAnonymous = "(anonymous namespace)";
    static constexpr std::string_view kAnonymous = "{anonymous}";
    std::string text = prettyFunction;
    for (size_t at = text.find(kClangAnonymous); at != std::string::npos; at = text.find(kClangAnonymous, at)) {
        text.replace(at, kClangAnonymous.size(), kAnonymous);
    }
    const std::string head = text.substr(0, text.find('('));
    const size_t blank = head.rfind(' ');
    const std::string function = blank == std::string::npos ? head : head.substr(blank + 1);
    // Clang writes the result's '*' or '&' against the name.
    const size_t start = function.find_first_not_of("*&");
    return start == std::string::npos ? std::string() : function.substr(start);
}

std::ostream& operator<<(std::ostream& os, TypeInfo::TypeTraitsConstants trait)
{
    const auto& names = TraitNames();
    if (auto it = names.find(trait); it != names.end()) {
        return os << it->second;
    }
    return os << "unknown TypeInfo::TypeTraitsConstants id (" << static_cast<uint32_t>(trait) << ")";
}

std::ostream& operator<<(std::ostream& os, const TypeInfo& type)
{
    os << "struct " << type.GetCppName();
    if (type.mBaseClass) {
        os << ": " << type.mBaseClass->GetCppName();
    }
    os << " {\n" << hx::inct;
    if (type.mClassVersion) {
        os << hx::tab << "/* class version info:\n"
           << hx::tab << *type.mClassVersion << "\n"
           << hx::tab << "*/\n";
    }
    for (const MethodInfo* method : type.mMethodList) {
        os << hx::tab << *method << "\n";
    }
    for (const PropertyInfo* property : type.mPropertyList) {
        os << hx::tab << *property << "\n";
    }
    return os << "};" << hx::dect;
}

}  // namespace sl
