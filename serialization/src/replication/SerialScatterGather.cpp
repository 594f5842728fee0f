#include "replication/SerialScatterGather.h"

#include <algorithm>
#include <limits>

#include "FullLog.h"
#include "replication/SerialDomain.h"

namespace sl {

SerialScatterGather::SerialScatterGather() = default;

SerialScatterGather::SerialScatterGather(SerialDomain* domain, bool firstFlag, bool secondFlag)
    : mSecondFlag(secondFlag),
      mClassId(domain ? domain->GetPort() : kNoPort),
      mFirstFlag(firstFlag),
      mDomain(domain)
{
}

void SerialScatterGather::SetCutShortError(uint32_t wanted)
{
    if (mError != hx::NoError) {
        return;
    }
    mError = hx::sl_DataContentError;
    hx::FullLog(hx::LogError) << HX_LOG_POS << "package on port " << mClassId << " is cut short: " << wanted
                              << " bytes wanted, " << size() << " remain";
}

bool SerialScatterGather::ReadBytes(void* dst, uint32_t n)
{
    if (mError != hx::NoError) {
        return false;
    }
    if (!pop_front(dst, n)) {
        SetCutShortError(n);
        return false;
    }
    return true;
}

bool SerialScatterGather::PeekBytes(void* dst, uint32_t n)
{
    if (mError != hx::NoError) {
        return false;
    }
    if (!copy_front(dst, n)) {
        SetCutShortError(n);
        return false;
    }
    return true;
}

bool SerialScatterGather::ReadString(std::string& s)
{
    uint32_t length = 0;
    if (!PeekBytes(&length, sizeof(length))) {
        return false;
    }
    if (length > size() - sizeof(length)) {
        SetCutShortError(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{length} + sizeof(length), UINT32_MAX)));
        return false;
    }
    std::string text(length, '\0');
    pop_front(sizeof(length));
    pop_front(text.data(), length);
    s = std::move(text);
    return true;
}

bool SerialScatterGather::ReadList(hx::mem::MemoryAtomList& dst)
{
    uint32_t count = 0;
    if (!PeekBytes(&count, sizeof(count))) {
        return false;
    }
    if (count > size() - sizeof(count)) {
        SetCutShortError(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} + sizeof(count), UINT32_MAX)));
        return false;
    }
    pop_front(sizeof(count));
    pop_front(dst, count);
    return true;
}

void SerialScatterGather::WriteString(const std::string& s)
{
    if (s.size() > std::numeric_limits<uint32_t>::max()) {
        SetError(hx::hx_WrongParameter);
        hx::FullLog(hx::LogError) << HX_LOG_POS << "string of " << s.size() << " bytes has no 4-byte length";
        return;
    }
    const uint32_t length = static_cast<uint32_t>(s.size());
    push_back(&length, sizeof(length));
    push_back(s.data(), length);
}

void SerialScatterGather::WriteList(const hx::mem::MemoryAtomList& list)
{
    const uint32_t count = list.size();
    push_back(&count, sizeof(count));
    list.peek(*this);
}

}  // namespace sl
