#pragma once

// A preferences backend over a store of the test's choice, in one domain.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corefoundation/Preferences.h"
#include "configuration/Preferences_MacOSX.h"

namespace hx::test {

inline constexpr const char* kTestDomain = "hx.test";

class BackendFixture {
public:
    explicit BackendFixture(std::shared_ptr<platform::PreferencesStore> store =
                                std::make_shared<platform::MemoryPreferences>())
        : mStore(std::move(store)), mBackend(mStore)
    {
    }

    void Put(platform::PreferenceLevel level, const std::string& key, const std::string& text,
             platform::PreferenceValue::Type type = platform::PreferenceValue::String)
    {
        const platform::PreferenceValue value{type, text};
        ASSERT_TRUE(mStore->SetValue(key, &value, kTestDomain, level));
    }

    std::string Stored(platform::PreferenceLevel level, const std::string& key)
    {
        platform::PreferenceValue value;
        return mStore->CopyValue(key, kTestDomain, level, value) ? value.text : "<absent>";
    }

    // words[0] is the program path.
    hx::ErrorID Init(std::vector<std::string> words, int flags = 0, const char* anyUserDefaults = nullptr,
                     const char* currentUserDefaults = nullptr)
    {
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        return mBackend.Init(static_cast<int>(argv.size()), argv.data(), kTestDomain, flags, anyUserDefaults,
                             currentUserDefaults, nullptr);
    }

    std::shared_ptr<platform::PreferencesStore> mStore;
    hx::Preferences_MacOSX mBackend;
};

}  // namespace hx::test
