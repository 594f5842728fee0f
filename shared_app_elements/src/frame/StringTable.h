#pragma once

#include "ErrorID.h"

// One text of the translated string table; the table ends with a row whose
// language is null.
struct TranslatedStringRow {
    const char* mLanguage;
    const char* mKey;
    const char* mText;
};

// The text keys of an error's dialog, each null when it has none; the table
// ends with the id -1.
struct ErrorDescriptionRow {
    hx::ErrorID mId;
    const char* mCaption;
    const char* mMessage;
    const char* mDetails;
};

extern const TranslatedStringRow g_TranslatedStringList[];
extern const ErrorDescriptionRow g_ErrorDescriptionList[];
