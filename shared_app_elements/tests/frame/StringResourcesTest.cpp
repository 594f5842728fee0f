#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "frame/StringResources.h"
#include "frame/StringTable.h"
#include "TestSupport.h"

namespace {

using hx::test::LogCapture;

std::vector<std::string> KeysOf(const std::string& name)
{
    std::ifstream in(std::string(HX_TEST_DATA_DIR) + "/" + name);
    std::vector<std::string> keys;
    for (std::string key; std::getline(in, key);) {
        keys.push_back(key);
    }
    return keys;
}

std::vector<std::string> TableKeys()
{
    std::vector<std::string> keys;
    for (const TranslatedStringRow* row = g_TranslatedStringList; row->mLanguage; ++row) {
        keys.push_back(row->mKey);
    }
    return keys;
}

StringResources& Resources()
{
    return *StringResources::GetDynamicSingletonPtr();
}

TEST(StringResourcesTest, EveryErrorRowGivesItsTexts)
{
    struct Case {
        hx::ErrorID id;
        const char* caption;
        const char* message;
        const char* details;
    };
    const Case cases[] = {
        {hx::sl_UserCancelsConnection, "", "", ""},
        {hx::NoError, "", "", ""},
        {hx::vuror_InvalidInstanceHandle, "Internal error", "An invalid Varno-Handle was provided.", ""},
        {hx::vuror_EventHandlerCannotBeSetTwice, "Internal error", "An invalid Varno-Handle was provided.", ""},
        {hx::vuror_InvalidHandle, "Internal error", "An invalid Varno-Handle was provided.", ""},
        {hx::vuror_ServiceTypeUnknown, "Internal error", "An attempt to use a non-supported function was made. ", ""},
        {hx::vuror_EventTypeNotSupported, "Internal error", "An attempt to use a non-supported function was made. ",
         ""},
        {hx::vuror_ServiceTypeNotSupported, "Internal error", "An attempt to use a non-supported function was made. ",
         ""},
        {hx::vuror_NotImplemented, "Internal error", "An attempt to use a non-supported function was made. ", ""},
        {hx::vuror_TooManyRooms, "Internal error",
         "An attempt was made to create a further session room although the session already contains the maximum "
         "number of rooms.",
         ""},
        {hx::vuror_TooManyTransfers, "Internal error", "An internal Varno operation failed.", ""},
        {hx::vuror_TooManyTransfersReceiving, "Internal error", "An internal Varno operation failed.", ""},
        {hx::vuror_TooManyTransfersSending, "Internal error", "An internal Varno operation failed.", ""},
        {hx::vuror_TransferCreationFailed, "Internal error", "An internal Varno operation failed.", ""},
        {hx::vuror_ServicepointCreationFailed, "Internal error", "An internal Varno operation failed.", ""},
        {hx::vuror_RoomCreationFailed, "Internal error", "An internal Varno operation failed.", ""},
        {hx::vuror_TooManyServicepoints, "Internal error",
         "An attempt was made to create a further Service Point although the session / room already contains the "
         "maximum number of Service Points.",
         ""},
        {hx::vuror_ObsoleteFeature, "Version error",
         "The application attempted to internally access an obsolete feature.", ""},
        {hx::vuror_ObsoleteComponent, "Version error",
         "The internally used version of the Varno component is obsolete.", ""},
        {hx::vuror_NoMatchingStatemodel, "Version error",
         "The application is attempting to connection to a session that was created and is being used by either "
         "incompatible applications, newer applications or applications from another producer.",
         ""},
        {hx::rediz_OrivudavuzevAdodorezirirOr, "Version error",
         "The application is attempting to connection to a session that was created and is being used by either "
         "incompatible applications, newer applications or applications from another producer.",
         ""},
        {hx::sl_SessionBusy, "Overfilled session",
         "You are trying to connect to a session that has reached its highest number of users.", ""},
        {hx::vuror_InsufficientRessources, "Internal error",
         "An internal component has determined that there are insufficient resources available. Please try to free "
         "some system resources by closing some applications and then start the process again.",
         ""},
        {hx::vuror_ConnectionClosed, "Connection error", "The connection was unexpectedly interrupted.", ""},
        {hx::sl_ApplicationIDMismatch, "Wrong quorvel application.",
         "This session cannot be used with this type of application. Please start the application the session was made "
         "for.",
         " "},
        {hx::sl_NoDirectConnectionPossible, "Connection Error",
         "Couldn't establish a direct connection as specified in the manual network settings",
         "Please activate automatic detection of the connection in the configuration menu or enter the correct data of "
         "your proxy-server manually."},
        {hx::sl_WrongNetworkSettings, "Connection Error", "The connection data entered manually is invalid",
         "Please activate automatic detection of the connection in the configuration menu or enter the correct data of "
         "your network connection manually."},
        {hx::vuror_UnsupportedProxyAuthType, "Connection Error",
         "The authentication scheme of your Proxy Server is not supported.", "Please contact your administrator."},
        {hx::sl_UnknownNetworkProperties, "Connection Error",
         "The specified connection parameters could not be determined automatically.",
         "Please deactivate automatic detection of the connection in the configuration menu and enter the correct data "
         "of your network connection manually."},
        {hx::vuror_CanceledByOtherUser, "Disconnect", "The connection was closed by the user.", " "},
        {hx::vuror_InternalLibInitFailed, "Library error",
         "A library necessary for executing quorvel could not be loaded.",
         "Perhaps the problem doesn't persist after rebooting your System."},
        {hx::sl_ProtocollVersionToNew, "Version Conflict",
         "Your quorvel session partner is using an outdated version of quorvel.",
         "Please ask your quorvel session partner to update his quorvel version or to send you a quorvel module that "
         "complies with his module."},
        {hx::sl_ProtocollVersionToOld, "Version Conflict", "You are using an outdated version of quorvel.",
         "Please update your quorvel version or send your quorvel session partner a quorvel module which is compliant "
         "with your module."},
        {hx::sl_ProtocollVersionMismatch, "Version Conflict",
         "The versions used by host and guest module are not compatible.",
         "Please update the modules used to have the same version."},
        {hx::sl_ArchaicProtocollType, "Version Conflict",
         "The versions used by host and guest module are not compatible.",
         "Please update the modules used to have the same version."},
        {hx::sl_WrongID, "Connection Error",
         "The specified connection number is invalid or provided by an old host module.",
         "Please ask your quorvel host for a correct session number."},
        {hx::vuror_WrongSessionPassword, "Wrong session key.", "You entered a wrong session key.", " "},
        {hx::vuror_WrongEncryptionKey, "Wrong session key.", "You entered a wrong session key.", " "},
        {hx::sl_DataContentError, "Transmission Error", "Some data has been transmitted with errors.", " "},
        {hx::vuror_InvalidServerSpecified, "Connection error",
         "The server could not be found. Perhaps you are using an old quorvel version.",
         "Please try updating your quorvel module."},
        {hx::vuror_FileAccessFailed, "File transfer error",
         "The file transfer was canceled due to an unexpected error.", ""},
        {hx::vuror_SessionTimeOut, "Session timeout",
         "The session timeout expired. For security reasons the connection was canceled.", ""},
        {hx::vuror_EnterNotAnswered, "Timeout", "The operation took too long.", "Please try again."},
        {hx::vuror_SessionCreatorMissing, "Timeout", "The operation took too long.", "Please try again."},
        {hx::vuror_SessionPasswordUnreadable, "Connection error", "The connection could not be made.", ""},
    };
    size_t rows = 0;
    for (const ErrorDescriptionRow* row = g_ErrorDescriptionList; row->mId != static_cast<hx::ErrorID>(-1); ++row) {
        ++rows;
    }
    ASSERT_EQ(rows, std::size(cases));
    LogCapture log;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(g_ErrorDescriptionList[i].mId, c.id) << i;
        std::string caption = "x";
        std::string message = "x";
        std::string details = "x";
        ASSERT_TRUE(Resources().GetErrorMessage(c.id, caption, message, details)) << c.id;
        EXPECT_EQ(caption, c.caption) << c.id;
        EXPECT_EQ(message, c.message) << c.id;
        EXPECT_EQ(details, c.details) << c.id;
    }
    EXPECT_EQ(log.Count(), 0u);
}

TEST(StringResourcesTest, RowsSharingKeysShareTexts)
{
    const hx::ErrorID failed[] = {hx::vuror_TooManyTransfers,           hx::vuror_TooManyTransfersReceiving,
                                  hx::vuror_TooManyTransfersSending,    hx::vuror_TransferCreationFailed,
                                  hx::vuror_ServicepointCreationFailed, hx::vuror_RoomCreationFailed};
    std::string caption;
    std::string message;
    std::string details;
    ASSERT_TRUE(Resources().GetErrorMessage(failed[0], caption, message, details));
    EXPECT_EQ(caption, Resources().GetString("IDS_ERROR_VARNO_OPERATION_FAILED_CAPTION"));
    for (hx::ErrorID id : failed) {
        std::string otherCaption;
        std::string otherMessage;
        std::string otherDetails;
        ASSERT_TRUE(Resources().GetErrorMessage(id, otherCaption, otherMessage, otherDetails)) << id;
        EXPECT_EQ(otherCaption, caption) << id;
        EXPECT_EQ(otherMessage, message) << id;
    }
}

TEST(StringResourcesTest, UnknownIdLeavesTheOutputsAndLogsItsName)
{
    LogCapture log;
    std::string caption = "c";
    std::string message = "m";
    std::string details = "d";
    EXPECT_FALSE(Resources().GetErrorMessage(hx::sl_GeneralException, caption, message, details));
    EXPECT_EQ(caption + message + details, "cmd");
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_NE(log.last().find("Unknown error id sl_GeneralException"), std::string::npos);
    EXPECT_EQ(log.levels()[0], hx::LogError);
}

TEST(StringResourcesTest, TextsByKey)
{
    LogCapture log;
    EXPECT_EQ(Resources().GetString("IDS_GENERAL_OK_BUTTON"), "OK");
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(Resources().GetString("IDS_NO_SUCH_TEXT"), "Unknown resource");
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_NE(log.last().find("Did not found resource IDS_NO_SUCH_TEXT"), std::string::npos);
}

TEST(StringResourcesTest, TableHoldsTheListedKeysSortedAndOnce)
{
    const std::vector<std::string> listed = KeysOf("string_keys.txt");
    const std::vector<std::string> contact = KeysOf("contact_string_keys.txt");
    ASSERT_EQ(listed.size(), 526u);
    ASSERT_EQ(contact.size(), 14u);
    const std::vector<std::string> keys = TableKeys();
    EXPECT_EQ(keys.size(), 540u);
    std::set<std::string> expected(listed.begin(), listed.end());
    expected.insert(contact.begin(), contact.end());
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
    // The listed keys keep their order among themselves, but for the two
    // families whose names sort apart.
    const std::set<std::string> listedSet(listed.begin(), listed.end());
    std::vector<std::string> inTable;
    for (const std::string& key : keys) {
        if (listedSet.count(key)) {
            inTable.push_back(key);
        }
    }
    auto sortsApart = [](const std::string& key) {
        return key.rfind("IDS_ERROR_VARNO_", 0) == 0 || key.rfind("IDS_ERROR_VEMOX_", 0) == 0;
    };
    std::vector<std::string> listedRest;
    std::vector<std::string> tableRest;
    for (const std::string& key : listed) {
        if (!sortsApart(key)) {
            listedRest.push_back(key);
        }
    }
    for (const std::string& key : inTable) {
        if (!sortsApart(key)) {
            tableRest.push_back(key);
        }
    }
    EXPECT_EQ(tableRest, listedRest);

    hx::test::TempDir dir;
    const std::string dump = dir.File("keys.txt");
    std::ofstream out(dump);
    for (const std::string& key : keys) {
        out << key << "\n";
    }
    out.close();
    EXPECT_TRUE(hx::test::RunCommand("LC_ALL=C sort -c -u " + hx::test::ShellQuote(dump)));
}

TEST(StringResourcesTest, EveryRowIsEnglishAndEveryErrorKeyHasItsText)
{
    for (const TranslatedStringRow* row = g_TranslatedStringList; row->mLanguage; ++row) {
        EXPECT_STREQ(row->mLanguage, "en-GB") << row->mKey;
        EXPECT_NE(row->mText, nullptr) << row->mKey;
    }
    Resources();
    LogCapture log;
    // A fresh instance over the built-in tables looks every key of the
    // error table up, logging the missing ones.
    StringResources fresh;
    EXPECT_EQ(log.Count(), 0u);
}

TEST(StringResourcesTest, LaterRowsOfAKeyAndOtherLanguages)
{
    const TranslatedStringRow strings[] = {
        {"en-GB", "IDS_A", "first"},
        {"de-DE", "IDS_B", "zweite"},
        {"en-GB", "IDS_A", "second"},
        {nullptr, nullptr, nullptr},
    };
    const ErrorDescriptionRow errors[] = {
        {hx::sl_TimeOut, "IDS_A", "IDS_B", nullptr},
        {static_cast<hx::ErrorID>(-1), nullptr, nullptr, nullptr},
    };
    StringResources& process = Resources();
    LogCapture log;
    StringResources resources(strings, errors);
    // The keys of the error row that are missing were logged once each.
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(resources.GetString("IDS_A"), "second");
    std::string caption;
    std::string message;
    std::string details = "x";
    ASSERT_TRUE(resources.GetErrorMessage(hx::sl_TimeOut, caption, message, details));
    EXPECT_EQ(caption, "second");
    EXPECT_EQ(message, "Unknown resource");
    EXPECT_EQ(details, "");
    // The process's instance stays the one it was.
    EXPECT_EQ(StringResources::GetDynamicSingletonPtr(), &process);

    const ErrorDescriptionRow none[] = {{static_cast<hx::ErrorID>(-1), nullptr, nullptr, nullptr}};
    StringResources empty(strings, none);
    EXPECT_FALSE(empty.GetErrorMessage(hx::NoError, caption, message, details));
}

}  // namespace
