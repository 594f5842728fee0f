#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "configuration/PropertyStoreInterface.h"

namespace hx {
struct CL_CLUSTER;
}

namespace hx::configuration {

// Lists the properties of one store that the preferences backend persists,
// each with its kind, default, encryption and stored name. Stores nothing
// itself. Built and walked by one thread at a time; the store outlives it.
class PropertyFilter {
public:
    enum TEncryptionSetting : int {
        ENCRYPTION_BY_NAME = 0,  // private settings and proxy accounts
        ENCRYPTION_ON = 1,
        ENCRYPTION_OFF = 2,
    };

    using NameTransformation = std::string (*)(const std::string&);
    // set: cluster to store; otherwise store to cluster. True on success.
    using ComplexCallback = bool (*)(bool set, const std::string& name, int index, hx::CL_CLUSTER* cluster,
                                     PropertyStoreInterface& store);

    // One persisted property: the adapter between the store and the backend.
    class FilteredProperty {
    public:
        enum Kind : int { STRING = 1, INT = 2, COMPLEX = 3 };

        FilteredProperty(const PropertyFilter& filter, std::string name, std::string defaultValue,
                         bool defaultsAllowed, bool encrypted);
        FilteredProperty(const PropertyFilter& filter, std::string name, int32_t defaultValue, bool defaultsAllowed,
                         bool encrypted);
        FilteredProperty(const PropertyFilter& filter, std::string name, ComplexCallback callback,
                         std::string defaultValue, bool defaultsAllowed, bool encrypted);
        FilteredProperty(const PropertyFilter& filter, const FilteredProperty& other, bool defaultsAllowed);

        bool IsStringProperty() const { return mKind == STRING; }
        bool IsIntProperty() const { return mKind == INT; }
        bool IsComplexProperty() const { return mKind == COMPLEX; }
        bool IsEncrypted() const { return mEncrypted; }
        std::string GetPropertyName() const { return mName; }
        std::string GetTransformatedName() const;

        bool GetPropertyAsString(std::string& value) const;
        bool GetPropertyAsInt(int32_t& value) const;
        bool SetPropertyAsString(const std::string& value) const;
        bool SetPropertyAsInt(int32_t value) const;
        // The callback's own result.
        bool GetPropertyAsComplex(hx::CL_CLUSTER* cluster, int index) const;
        bool SetPropertyAsComplex(hx::CL_CLUSTER* cluster, int index) const;
        bool TrySetPropertyToDefault() const;

        bool operator<(const FilteredProperty& other) const { return mName < other.mName; }

    private:
        const PropertyFilter& mFilter;
        std::string mName;
        std::string mStringDefault;
        int32_t mIntDefault = 0;
        Kind mKind;
        bool mDefaultsAllowed;
        bool mEncrypted;
        ComplexCallback mComplexCallback = nullptr;
    };

    PropertyFilter(PropertyStoreInterface& store, bool defaultsAllowed, bool internalAccess);
    // Copies other's entries, bound to this filter with the new defaults flag;
    // the name transformation is not copied.
    PropertyFilter(PropertyStoreInterface& store, const PropertyFilter& other, bool defaultsAllowed,
                   bool internalAccess);
    PropertyFilter(const PropertyFilter&) = delete;
    PropertyFilter& operator=(const PropertyFilter&) = delete;
    virtual ~PropertyFilter() = default;

    void SetNameTransformationCallback(NameTransformation callback) { mNameTransformationCallback = callback; }
    static std::string EmptyTransformationCallback(const std::string& name) { return name; }
    static bool DetermineDesiredEncryption(const std::string& name, TEncryptionSetting setting);

    // An entry of a name already listed is dropped, whatever its kind.
    void AddStringFilterEntry(const std::string& name, TEncryptionSetting encryption = ENCRYPTION_BY_NAME);
    void AddFilterEntry(const std::string& name, const std::string& defaultValue,
                        TEncryptionSetting encryption = ENCRYPTION_BY_NAME);
    void AddIntFilterEntry(const std::string& name, TEncryptionSetting encryption = ENCRYPTION_BY_NAME);
    void AddFilterEntry(const std::string& name, int32_t defaultValue,
                        TEncryptionSetting encryption = ENCRYPTION_BY_NAME);
    void AddComplexFilterEntry(const std::string& name, ComplexCallback callback,
                               TEncryptionSetting encryption = ENCRYPTION_BY_NAME);

    bool HasFilterEntry(const std::string& name) const;
    bool HasStringFilterEntry(const std::string& name) const;
    bool HasIntFilterEntry(const std::string& name) const;

    // In name order.
    const std::set<FilteredProperty>& Entries() const { return mEntries; }

private:
    const FilteredProperty* Find(const std::string& name) const;

    NameTransformation mNameTransformationCallback = nullptr;
    PropertyStoreInterface& mStore;
    std::set<FilteredProperty> mEntries;
    bool mInternalAccess;
    bool mDefaultsAllowed;
};

}  // namespace hx::configuration
