#pragma once

#include <cstdint>
#include <string>

#include "reflection/Handle.h"
#include "reflection/TypeInfo.h"
#include "rpc/IExternizable.h"

namespace varno {

// Everything known about one user of a session ("User-Daten"). The own
// user's record goes to the server on entering; the others' come back from
// it. A reflected object whose XML form carries only the six reflected
// properties; inside conference calls it travels whole (ConferenceWireForms).
// No lock of its own: a record several threads use is shared by copy or
// guarded by its owner.
class UserInformation : public sl::IExternizable {
public:
    UserInformation();
    // A fresh reflected base (no subscribers, no name taken over) and the
    // members.
    UserInformation(const UserInformation& other);
    // The members only; the reflected base stays.
    UserInformation& operator=(const UserInformation& other);
    ~UserInformation() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, unsigned int lifeCycleValue,
                                           unsigned int subscribeRetry);

    // The reflected events; on this side they change nothing.
    void OnUserUpdate(std::string name, unsigned int number, unsigned int sessionIndex, unsigned int primaryColor,
                      unsigned int secondaryColor, std::string customXmlData);
    void OnCustomXmlDataUpdate(std::string customXmlData);

    bool SameMembers(const UserInformation& other) const;

    Handle mUserHandle;
    std::string mUserName;
    std::string mExtraText1;
    uint32_t mUserNumber = 0;
    uint32_t mUserSessionIndex = 0;
    uint32_t mPrimaryUserColor = 0;
    uint32_t mSecondaryUserColor = 0;
    uint32_t mExtraNumber1 = 0;
    uint32_t mExtraNumber2 = 0;
    Handle mExtraHandle;
    std::string mExtraText2;
    std::string mCustomXmlData;
};

}  // namespace varno
