#pragma once

#include <cstdint>
#include <string>

#include "reflection/ClassVersion.h"
#include "replication/Serial.h"

namespace sl {

class SerialDomain;

// The texts a bound class is known by.
struct BindSerialNames {
    // The class id is computed from it.
    const char* mRegisteredName;
    // What GetName returns.
    const char* mShortName;
    const char* mRevision;
    const char* mCompatibleRevision;
};

// Gives a replicated class, Final, its identity and its factory: the class
// id of its registered name, its short name, its class version and
// CreateObject, through which a receiving domain makes it. Final names
// itself with kSerialNames, which it declares or inherits from the layer
// that binds it; its class version carries the registered name unless
// Final declares a kVersionName of its own. Base is the interface Final is
// seen through; it is built with the domain.
//
// The class registers once per Final, as the program uses it. Creatable
// (the first flag) enters its factory into the process-wide class-id map, so
// that any domain can make it from its id; otherwise receivers make such
// objects only through their own domain's class creators. The second flag
// is kept for the bindings that need it. The statics are set before main
// and only read afterwards.
template <class Final, class Base, bool Creatable = false, bool Flag2 = false>
class BindSerial : public Base {
public:
    explicit BindSerial(SerialDomain* domain) : Base(domain) {}

    // A new Final of the domain; the failure of its constructor passes on.
    static Serial* CreateObject(SerialDomain* domain) { return new Final(domain); }

    uint16_t GetClassId() const override { return g_id.mClassId; }
    // The short name, not the registered one.
    const std::string& GetName() const override { return g_name; }
    const ClassVersion& GetClassVersion() const override { return g_version; }

    static constexpr const char* VersionName()
    {
        if constexpr (requires { Final::kVersionName; }) {
            return Final::kVersionName;
        } else {
            return Final::kSerialNames.mRegisteredName;
        }
    }

    static inline const Serial::FullId g_id =
        Serial::ReportClass(Final::kSerialNames.mRegisteredName, &BindSerial::CreateObject, Creatable);
    static inline const ClassVersion g_version{ClassVersion::SERIAL_CLASS, VersionName(),
                                               Final::kSerialNames.mRevision,
                                               Final::kSerialNames.mCompatibleRevision};
    static inline const std::string g_name = Final::kSerialNames.mShortName;
};

}  // namespace sl
