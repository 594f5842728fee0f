#include "configuration/PropertyFilter.h"

#include <utility>

namespace hx::configuration {

using FilteredProperty = PropertyFilter::FilteredProperty;

// ---- FilteredProperty

FilteredProperty::FilteredProperty(const PropertyFilter& filter, std::string name, std::string defaultValue,
                                   bool defaultsAllowed, bool encrypted)
    : mFilter(filter), mName(std::move(name)), mStringDefault(std::move(defaultValue)), mKind(STRING),
      mDefaultsAllowed(defaultsAllowed), mEncrypted(encrypted)
{
}

FilteredProperty::FilteredProperty(const PropertyFilter& filter, std::string name, int32_t defaultValue,
                                   bool defaultsAllowed, bool encrypted)
    : mFilter(filter), mName(std::move(name)), mIntDefault(defaultValue), mKind(INT),
      mDefaultsAllowed(defaultsAllowed), mEncrypted(encrypted)
{
}

FilteredProperty::FilteredProperty(const PropertyFilter& filter, std::string name, ComplexCallback callback,
                                   std::string defaultValue, bool defaultsAllowed, bool encrypted)
    : mFilter(filter), mName(std::move(name)), mStringDefault(std::move(defaultValue)), mKind(COMPLEX),
      mDefaultsAllowed(defaultsAllowed), mEncrypted(encrypted), mComplexCallback(callback)
{
}

FilteredProperty::FilteredProperty(const PropertyFilter& filter, const FilteredProperty& other,
                                   bool defaultsAllowed)
    : mFilter(filter), mName(other.mName), mStringDefault(other.mStringDefault), mIntDefault(other.mIntDefault),
      mKind(other.mKind), mDefaultsAllowed(defaultsAllowed), mEncrypted(other.mEncrypted),
      mComplexCallback(other.mComplexCallback)
{
}

std::string FilteredProperty::GetTransformatedName() const
{
    return mFilter.mNameTransformationCallback ? mFilter.mNameTransformationCallback(mName) : mName;
}

bool FilteredProperty::GetPropertyAsString(std::string& value) const
{
    return mKind == STRING && mFilter.mStore.GetPropertyAsString(mName, value, mFilter.mInternalAccess);
}

bool FilteredProperty::GetPropertyAsInt(int32_t& value) const
{
    return mKind == INT && mFilter.mStore.GetPropertyAsInt(mName, value, mFilter.mInternalAccess);
}

bool FilteredProperty::SetPropertyAsString(const std::string& value) const
{
    return mKind == STRING && mFilter.mStore.SetPropertyAsString(mName, value, mFilter.mInternalAccess);
}

bool FilteredProperty::SetPropertyAsInt(int32_t value) const
{
    return mKind == INT && mFilter.mStore.SetPropertyAsInt(mName, value, mFilter.mInternalAccess);
}

bool FilteredProperty::GetPropertyAsComplex(hx::CL_CLUSTER* cluster, int index) const
{
    return mKind == COMPLEX && mComplexCallback && mComplexCallback(false, mName, index, cluster, mFilter.mStore);
}

bool FilteredProperty::SetPropertyAsComplex(hx::CL_CLUSTER* cluster, int index) const
{
    return mKind == COMPLEX && mComplexCallback && mComplexCallback(true, mName, index, cluster, mFilter.mStore);
}

bool FilteredProperty::TrySetPropertyToDefault() const
{
    if (!mDefaultsAllowed) {
        return false;
    }
    switch (mKind) {
    case STRING: return mFilter.mStore.SetPropertyAsString(mName, mStringDefault, mFilter.mInternalAccess);
    case INT: return mFilter.mStore.SetPropertyAsInt(mName, mIntDefault, mFilter.mInternalAccess);
    default: return false;
    }
}

// ---- PropertyFilter

PropertyFilter::PropertyFilter(PropertyStoreInterface& store, bool defaultsAllowed, bool internalAccess)
    : mStore(store), mInternalAccess(internalAccess), mDefaultsAllowed(defaultsAllowed)
{
}

PropertyFilter::PropertyFilter(PropertyStoreInterface& store, const PropertyFilter& other, bool defaultsAllowed,
                               bool internalAccess)
    : PropertyFilter(store, defaultsAllowed, internalAccess)
{
    for (const FilteredProperty& entry : other.mEntries) {
        mEntries.emplace(*this, entry, defaultsAllowed);
    }
}

bool PropertyFilter::DetermineDesiredEncryption(const std::string& name, TEncryptionSetting setting)
{
    switch (setting) {
    case ENCRYPTION_ON: return true;
    case ENCRYPTION_OFF: return false;
    default:
        return name.find(":private_settings:") != std::string::npos ||
               name.find(":ProxyAccount") != std::string::npos;
    }
}

void PropertyFilter::AddStringFilterEntry(const std::string& name, TEncryptionSetting encryption)
{
    AddFilterEntry(name, std::string(), encryption);
}

void PropertyFilter::AddFilterEntry(const std::string& name, const std::string& defaultValue,
                                    TEncryptionSetting encryption)
{
    if (!HasFilterEntry(name)) {
        mEntries.emplace(*this, name, defaultValue, mDefaultsAllowed, DetermineDesiredEncryption(name, encryption));
    }
}

void PropertyFilter::AddIntFilterEntry(const std::string& name, TEncryptionSetting encryption)
{
    AddFilterEntry(name, int32_t{0}, encryption);
}

void PropertyFilter::AddFilterEntry(const std::string& name, int32_t defaultValue, TEncryptionSetting encryption)
{
    if (!HasFilterEntry(name)) {
        mEntries.emplace(*this, name, defaultValue, mDefaultsAllowed, DetermineDesiredEncryption(name, encryption));
    }
}

void PropertyFilter::AddComplexFilterEntry(const std::string& name, ComplexCallback callback,
                                           TEncryptionSetting encryption)
{
    if (!HasFilterEntry(name)) {
        mEntries.emplace(*this, name, callback, std::string(), mDefaultsAllowed,
                         DetermineDesiredEncryption(name, encryption));
    }
}

const FilteredProperty* PropertyFilter::Find(const std::string& name) const
{
    for (const FilteredProperty& entry : mEntries) {
        if (entry.GetPropertyName() == name) {
            return &entry;
        }
    }
    return nullptr;
}

bool PropertyFilter::HasFilterEntry(const std::string& name) const
{
    return Find(name) != nullptr;
}

bool PropertyFilter::HasStringFilterEntry(const std::string& name) const
{
    const FilteredProperty* entry = Find(name);
    return entry && entry->IsStringProperty();
}

bool PropertyFilter::HasIntFilterEntry(const std::string& name) const
{
    const FilteredProperty* entry = Find(name);
    return entry && entry->IsIntProperty();
}

}  // namespace hx::configuration
