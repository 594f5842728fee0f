#pragma once

#include "ErrorID.h"

// What the session start-up machine tells about the session it runs: the
// last error a component callback reported to it, and whether the session
// is a remote one.
class IRemotePropertiesInterface {
public:
    virtual bool IsRemoteSession() = 0;

    // Overwritten by every callback of the session start-up machine with its
    // event's error, under that machine's feed lock; the error transitions
    // return it.
    hx::ErrorID mLastError = hx::NoError;

protected:
    ~IRemotePropertiesInterface() = default;
};
