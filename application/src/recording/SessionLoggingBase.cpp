#include "SessionLoggingBase.h"

#include <array>

namespace al {

namespace {

struct ActivityName {
    SessionLoggingBase::ACTIVITY activity;
    const char* name;
};

// In value order; 8 has no text form.
constexpr std::array<ActivityName, 12> kActivityNames = {{
    {SessionLoggingBase::START_SHOW, "START_SHOW"},
    {SessionLoggingBase::STOP_SHOW, "STOP_SHOW"},
    {SessionLoggingBase::START_REMOTE_CONTROLLED, "START_REMOTE_CONTROLLED"},
    {SessionLoggingBase::STOP_REMOTE_CONTROLLED, "STOP_REMOTE_CONTROLLED"},
    {SessionLoggingBase::START_REMOTE_CONTROLLING, "START_REMOTE_CONTROLLING"},
    {SessionLoggingBase::STOP_REMOTE_CONTROLLING, "STOP_REMOTE_CONTROLLING"},
    {SessionLoggingBase::ENTERS_SESSION, "ENTERS_SESSION"},
    {SessionLoggingBase::LEAVES_SESSION, "LEAVES_SESSION"},
    {SessionLoggingBase::ENTER_SERVICE, "ENTER_SERVICE"},
    {SessionLoggingBase::ENTER_SUBSERVICE, "ENTER_SUBSERVICE"},
    {SessionLoggingBase::LEAVE_SERVICE, "LEAVE_SERVICE"},
    {SessionLoggingBase::LEAVE_SUBSERVICE, "LEAVE_SUBSERVICE"},
}};

}  // namespace

SessionLoggingBase::ACTIVITY SessionLoggingBase::ActivityString2Enum(const std::string& text)
{
    for (const ActivityName& entry : kActivityNames) {
        if (text == entry.name) {
            return entry.activity;
        }
    }
    return NO_ACTIVITY;
}

}  // namespace al
