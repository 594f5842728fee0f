#pragma once

#include "statemachines/AllUsersFsmForStandard.h"
#include "statemachines/ApplicationStartupFsmForStandard.h"
#include "statemachines/InSessionFsmForMeeting.h"
#include "statemachines/SessionStartupFsmForStandard.h"

// The state machine chain the control mediator embeds: the application
// start-up machine over the session start-up machine over the in-session
// and user machines. Destroyed through any of its classes, it goes from the
// top down.
template <template <class> class ApplicationStartupTemplate, template <class, class> class SessionStartupTemplate,
          class InSessionType, class AllUsersType>
class TemplatedCoreInterface
    : public ApplicationStartupTemplate<SessionStartupTemplate<InSessionType, AllUsersType>> {
    using Base = ApplicationStartupTemplate<SessionStartupTemplate<InSessionType, AllUsersType>>;

public:
    using Base::Base;
    ~TemplatedCoreInterface() override = default;
};

extern template class SessionStartupFsmForStandard<InSessionFsmForMeeting, AllUsersFsmForStandard>;

// The one chain the system uses.
using StandardStateMachineChain = TemplatedCoreInterface<ApplicationStartupFsmForStandard, SessionStartupFsmForStandard,
                                                         InSessionFsmForMeeting, AllUsersFsmForStandard>;
