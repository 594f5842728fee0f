#include "UserInformation.h"

#include "reflection/ClassVersion.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace varno {

UserInformation::UserInformation() = default;

UserInformation::UserInformation(const UserInformation& other)
    : hx::smart_ptr::Obj(),
      hx::threading::ReaderWriterLockable(),
      sl::IExternizable(),
      mUserHandle(other.mUserHandle),
      mUserName(other.mUserName),
      mExtraText1(other.mExtraText1),
      mUserNumber(other.mUserNumber),
      mUserSessionIndex(other.mUserSessionIndex),
      mPrimaryUserColor(other.mPrimaryUserColor),
      mSecondaryUserColor(other.mSecondaryUserColor),
      mExtraNumber1(other.mExtraNumber1),
      mExtraNumber2(other.mExtraNumber2),
      mExtraHandle(other.mExtraHandle),
      mExtraText2(other.mExtraText2),
      mCustomXmlData(other.mCustomXmlData)
{
}

UserInformation& UserInformation::operator=(const UserInformation& other)
{
    mUserHandle = other.mUserHandle;
    mUserName = other.mUserName;
    mExtraText1 = other.mExtraText1;
    mUserNumber = other.mUserNumber;
    mUserSessionIndex = other.mUserSessionIndex;
    mPrimaryUserColor = other.mPrimaryUserColor;
    mSecondaryUserColor = other.mSecondaryUserColor;
    mExtraNumber1 = other.mExtraNumber1;
    mExtraNumber2 = other.mExtraNumber2;
    mExtraHandle = other.mExtraHandle;
    mExtraText2 = other.mExtraText2;
    mCustomXmlData = other.mCustomXmlData;
    return *this;
}

UserInformation::~UserInformation() = default;

bool UserInformation::SameMembers(const UserInformation& other) const
{
    return mUserHandle == other.mUserHandle && mUserName == other.mUserName && mExtraText1 == other.mExtraText1 &&
           mUserNumber == other.mUserNumber && mUserSessionIndex == other.mUserSessionIndex &&
           mPrimaryUserColor == other.mPrimaryUserColor && mSecondaryUserColor == other.mSecondaryUserColor &&
           mExtraNumber1 == other.mExtraNumber1 && mExtraNumber2 == other.mExtraNumber2 &&
           mExtraHandle == other.mExtraHandle && mExtraText2 == other.mExtraText2 &&
           mCustomXmlData == other.mCustomXmlData;
}

sl::TypeInfo* UserInformation::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* UserInformation::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "UserInformation",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(sl::IExternizable::GetStaticTypeInfo());
        sl::NameReflectedClass(type);
        type.mAnnotations[sl::TypeInfo::ClassDocAnnotation] = "User-Daten";

        using sl::MethodInfo;
        type.AddMethod(MethodInfo::IS_EVENT, &UserInformation::OnUserUpdate, "OnUserUpdate");
        type.AddMethod(MethodInfo::IS_EVENT, &UserInformation::OnCustomXmlDataUpdate, "OnCustomXmlDataUpdate");

        type.AddProperty(&UserInformation::mUserName, "mUserName");
        type.AddProperty(&UserInformation::mUserNumber, "mUserNumber");
        type.AddProperty(&UserInformation::mUserSessionIndex, "mUserSessionIndex");
        type.AddProperty(&UserInformation::mPrimaryUserColor, "mPrimaryUserColor");
        type.AddProperty(&UserInformation::mSecondaryUserColor, "mSecondaryUserColor");
        type.AddProperty(&UserInformation::mCustomXmlData, "mCustomXmlData");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* UserInformation::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                 unsigned int lifeCycleValue, unsigned int subscribeRetry)
{
    auto* record = new UserInformation();
    record->Configure(name, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return record;
}

void UserInformation::OnUserUpdate(std::string, unsigned int, unsigned int, unsigned int, unsigned int, std::string)
{
}

void UserInformation::OnCustomXmlDataUpdate(std::string) {}

}  // namespace varno
