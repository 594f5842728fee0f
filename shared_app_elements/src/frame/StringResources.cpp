#include "StringResources.h"

#include <cstring>

#include "FullLog.h"

StringResources::StringResources() : StringResources(g_TranslatedStringList, g_ErrorDescriptionList) {}

StringResources::StringResources(const TranslatedStringRow* strings, const ErrorDescriptionRow* errors)
    : mStringTable(strings), mErrorTable(errors)
{
    // An instance made by hand becomes the process's one only when there is none.
    RegisterSingleton();
    Init();
}

void StringResources::Init()
{
    for (const TranslatedStringRow* row = mStringTable; row->mLanguage; ++row) {
        if (std::strcmp(row->mLanguage, "en-GB") == 0) {
            mStrings[row->mKey] = row->mText;
        }
    }
    for (const ErrorDescriptionRow* row = mErrorTable; row->mId != static_cast<hx::ErrorID>(-1); ++row) {
        ErrorDesc& desc = mErrors[row->mId];
        desc.mCaption = TextOf(row->mCaption);
        desc.mMessage = TextOf(row->mMessage);
        desc.mDetails = TextOf(row->mDetails);
    }
}

std::string StringResources::TextOf(const char* key) const
{
    return key ? GetString(key) : std::string();
}

std::string StringResources::GetString(const std::string& key) const
{
    const auto found = mStrings.find(key);
    if (found == mStrings.end()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Did not found resource " << key;
        return "Unknown resource";
    }
    return found->second;
}

bool StringResources::GetErrorMessage(hx::ErrorID id, std::string& caption, std::string& message,
                                      std::string& details) const
{
    const auto found = mErrors.find(id);
    if (found == mErrors.end()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Unknown error id " << id;
        return false;
    }
    caption = found->second.mCaption;
    message = found->second.mMessage;
    details = found->second.mDetails;
    return true;
}
