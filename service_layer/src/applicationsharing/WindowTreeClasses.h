#pragma once

#include <utility>

#include "applicationsharing/ReplicaBudget.h"
#include "reflection/ClassVersion.h"
#include "replication/BindSerial.h"
#include "replication/Serial.h"

namespace sl {
class SerialDomain;
}

namespace service_layer {

// The identities of the window tree's classes on the wire. Every type store
// registers the same names, so a class id names a kind of object, never a
// store; the store of the manager whose domain receives an object decides
// its concrete class (EnterClassCreators).
class WindowTreeClasses {
public:
    WindowTreeClasses() = delete;

    static constexpr sl::BindSerialNames kNodeNames = {"class \"WindowNodeRMI\"", "WindowNodeRMI", "$Revision: 1.7 $",
                                                       "$Revision: 1.7 $"};
    static constexpr sl::BindSerialNames kBmpContentNames = {"class \"WindowBmpContentRMI\"", "WindowBmpContentRMI",
                                                             "$Revision: 1.7 $", "$Revision: 1.7 $"};
    static constexpr sl::BindSerialNames kEmfContentNames = {"class \"WindowEmfContentRMI\"", "WindowEmfContentRMI",
                                                             "$Revision: 1.7 $", "$Revision: 1.7 $"};
    // The manager is the domain; its GetName is the registered name.
    static constexpr sl::BindSerialNames kManagerNames = {"class WindowManagerRMI", "class WindowManagerRMI",
                                                          "$Revision: 1.49 $", "Revision: 1.0 $"};

    // The manager's registration, the one window-tree class in the global
    // class-id map. Its factory makes no object: managers come only from
    // their factories (WindowManager.h).
    static const sl::Serial::FullId WindowManagerRMI_fullId;
    static const sl::ClassVersion objVersion;
    static sl::Serial* CreateManagerObject(sl::SerialDomain* domain);

    // Enters the creators of a store's node, bitmap-content and
    // metafile-content classes into the domain's own class creators, in
    // that order; an id already there keeps its creator. A manager calls it
    // for its own domain, under the domain lock or before it is shared.
    template <class TS>
    static void EnterClassCreators(sl::SerialDomain& domain)
    {
        using Node = typename TS::NodeType;
        using Bmp = typename TS::BmpContentType;
        using Emf = typename TS::EmfContentType;
        EnterCountedCreator<Node, ReplicaBudget::kNodes>(domain);
        EnterCountedCreator<Bmp, ReplicaBudget::kContents>(domain);
        EnterCountedCreator<Emf, ReplicaBudget::kContents>(domain);
    }

    // Makes a received object of the tree while its kind's budget has room;
    // the object holds its part of the count until it goes. Null, which
    // drops the package, when there is none.
    template <class Final, ReplicaBudget::Kind kKind>
    static sl::Serial* CreateCounted(sl::SerialDomain* domain)
    {
        ReplicaBudget::Share count = ReplicaBudget::ShareOf(domain, kKind);
        if (!count.Resize(1)) {
            return nullptr;
        }
        auto* made = new Final(domain);
        made->mReplicaCount = std::move(count);
        return made;
    }

private:
    template <class Final, ReplicaBudget::Kind kKind>
    static void EnterCountedCreator(sl::SerialDomain& domain)
    {
        const uint16_t classId = Final::g_id.mClassId;
        EnterClassCreator(domain, classId, &CreateCounted<Final, kKind>);
        if (ReplicaBudget* budget = ReplicaBudget::Of(&domain)) {
            budget->CountClass(classId, kKind);
        }
    }
    static void EnterClassCreator(sl::SerialDomain& domain, uint16_t classId, sl::Serial::Factory factory);
};

}  // namespace service_layer
