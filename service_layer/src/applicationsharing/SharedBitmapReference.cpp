#include "applicationsharing/SharedBitmapReference.h"

#include <atomic>
#include <cctype>
#include <utility>

#include "reflection/ClassVersion.h"
#include "FullLog.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "threading/ThreadInfo.h"
#include "unix/BasicService.h"

namespace service::applicationsharing {

namespace {

using BitmapGuard = hx::threading::BasicLock<hx::threading::Lockable>;

// A run of at least one character of the class, from at; at moves past it.
template <class Predicate>
bool SkipRun(const std::string& text, size_t& at, Predicate inClass)
{
    const size_t start = at;
    while (at < text.size() && inClass(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    return at > start;
}

bool SkipChar(const std::string& text, size_t& at, char c)
{
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

// The bitmap's member as a member of the whole object, so that its locator
// counts from the object's start.
template <class T>
T SharedBitmapReference::* BitmapMember(T hx::Bitmap::* member)
{
    return static_cast<T SharedBitmapReference::*>(member);
}

}  // namespace

SharedBitmapReference::SharedBitmapReference() : hx::Bitmap(0, 0, false) {}

SharedBitmapReference::SharedBitmapReference(int width, int height, bool hasTransparency)
    : SharedBitmapReference()
{
    Init(width, height, hasTransparency);
}

// The bitmap part does not own the pixels: they go with the block.
SharedBitmapReference::~SharedBitmapReference() = default;

void SharedBitmapReference::Init(int width, int height, bool hasTransparency)
{
    static std::atomic<int> mWasHere{0};
    BitmapGuard lock(BitmapLock());
    std::string name = hx::basic_service::IsAtLeastWinNT_2000() ? "Global\\" : "";
    name += kBlockPrefix + std::to_string(hx::threading::GetCurrentProcessID()) + "_" +
            std::to_string(mWasHere.fetch_add(1)) + "_" + mInstanceName;
    const bool sane = width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
    hx::smart_ptr::Ptr<hx::io::SharedMemory2> block;
    if (!sane) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no shared bitmap of " << width << " x " << height;
    } else {
        hx::io::SharedMemory2::RemoveBlocksOfEndedProcesses(kBlockPrefix);
        block = hx::io::SharedMemory2::Create(name.c_str(), 4u * static_cast<uint32_t>(width) *
                                                                  static_cast<uint32_t>(height),
                                              kBlockMode);
    }
    if (!block) {
        Detach();
        return;
    }
    mMemName = std::move(name);
    std::swap(mSharedMemory, block);
    // A new picture: one clip level covering it.
    mProperties.clear();
    Init_wo_Context(static_cast<unsigned int*>(mSharedMemory->GetAddress()), width, height, hasTransparency);
}

sl::Message& SharedBitmapReference::Deserialize(sl::Message& message)
{
    BitmapGuard lock(BitmapLock());
    IExternizable::Deserialize(message);
    Attach(message.GetReadError() == hx::NoError);
    return message;
}

void SharedBitmapReference::Attach(bool messageIsSound)
{
    const int width = m_dimension.x;
    const int height = m_dimension.y;
    if (!messageIsSound || (mMemName.empty() && width == 0 && height == 0)) {
        Detach();
        return;
    }
    const char* problem = nullptr;
    if (!IsValidBlockName(mMemName)) {
        problem = "an invalid block name";
    } else if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        problem = "an invalid size";
    } else if (mProperties.size() > kMaxClipLevels) {
        problem = "too many clip levels";
    }
    hx::smart_ptr::Ptr<hx::io::SharedMemory2> block;
    if (problem) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "shared bitmap " << sl::RPC_Server::LoggedName(mPath)
                                  << " refused: " << problem << " (" << width << " x " << height << ")";
    } else {
        // Opening logs its own failure.
        block = hx::io::SharedMemory2::Open(mMemName.c_str(),
                                            4u * static_cast<uint32_t>(width) * static_cast<uint32_t>(height),
                                            kBlockMode);
    }
    if (!block) {
        Detach();
        return;
    }
    std::swap(mSharedMemory, block);
    Init_wo_Context(static_cast<unsigned int*>(mSharedMemory->GetAddress()), width, height,
                    m_hasTransparencyChannel);
    // Users read only what the clip shows: it never reaches past the pixels.
    const hx::Region bounds(Bounds());
    for (Property& level : mProperties) {
        level.first.AssignIntersect(bounds);
    }
}

bool SharedBitmapReference::IsIntact() const
{
    BitmapGuard lock(BitmapLock());
    if (!mSharedMemory || mSharedMemory->IsIntact()) {
        return true;
    }
    if (!mReportedCut.exchange(true)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "shared bitmap " << sl::RPC_Server::LoggedName(mPath)
                                  << ": its creator cut block " << mMemName << " short";
    }
    return false;
}

void SharedBitmapReference::Detach()
{
    mMemName.clear();
    Init_wo_Context(nullptr, 0, 0, m_hasTransparencyChannel);
    mProperties.assign(1, Property());
    mSharedMemory = nullptr;
}

void SharedBitmapReference::SetClipping(const hx::Region& clip)
{
    {
        BitmapGuard lock(BitmapLock());
        hx::Bitmap::SetClipping(clip);
    }
    RemoteInvoke(sl::AdressLabel(), &SharedBitmapReference::SetClipping, clip);
}

void SharedBitmapReference::SetOrigin(const hx::Point& origin)
{
    hx::Bitmap::SetOrigin(origin);
    RemoteInvoke(sl::AdressLabel(), &SharedBitmapReference::SetOrigin, origin);
}

bool SharedBitmapReference::IsValidBlockName(const std::string& name)
{
    const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
    const auto word = [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; };
    const std::string prefix = kBlockPrefix;
    if (name.size() > kMaxBlockNameLength || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    size_t at = prefix.size();
    return SkipRun(name, at, digit) && SkipChar(name, at, '_') && SkipRun(name, at, digit) &&
           SkipChar(name, at, '_') && SkipRun(name, at, word) && at == name.size();
}

sl::TypeInfo* SharedBitmapReference::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* SharedBitmapReference::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "SharedBitmapReference",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(sl::IExternizable::GetStaticTypeInfo());
        using sl::MethodInfo;
        type.AddMethod(MethodInfo::IS_EVENT, &SharedBitmapReference::SetClipping, "SetClipping");
        type.AddMethod(MethodInfo::IS_EVENT, &SharedBitmapReference::SetOrigin, "SetOrigin");
        type.AddProperty(&SharedBitmapReference::mMemName, "mMemName");
        type.AddProperty(BitmapMember(&hx::Bitmap::m_dimension), "m_dimension");
        type.AddProperty(BitmapMember(&hx::Bitmap::m_hasTransparencyChannel), "m_hasTransparencyChannel");
        type.AddProperty(BitmapMember(&hx::Bitmap::m_defaultColor), "m_defaultColor");
        type.AddProperty(BitmapMember(&hx::Bitmap::mProperties), "mProperties");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* SharedBitmapReference::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                       uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    auto* bitmap = new SharedBitmapReference();
    bitmap->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return bitmap;
}

}  // namespace service::applicationsharing
