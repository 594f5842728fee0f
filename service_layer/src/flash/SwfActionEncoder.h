#pragma once

#include <cstdint>
#include <list>
#include <span>
#include <string>

#include "SmartPtr.h"

namespace flash {

class SwfStreamInterface;

// The setup code of the outer movie: one complete DoABC tag defining the
// document class flash_player_bootcamp and the byte-array classes
// flash_player_bootcamp_RawBytes0 to 4. Assembled by the build from the
// listing service_layer/src/flash/setup_code.abc.txt.
extern const std::span<const uint8_t> mEncodeSetupCommand;

// Binds characters to ActionScript classes (SymbolClass) and writes the
// setup code.
class SwfActionEncoder {
public:
    struct SwfSymbolClass {
        struct Link : hx::smart_ptr::Obj {
            Link(uint16_t id, std::string name) : mCharacterId(id), mClassName(std::move(name)) {}
            uint16_t mCharacterId;
            std::string mClassName;
        };
    };
    using LinkPtr = hx::smart_ptr::Ptr<SwfSymbolClass::Link>;

    static constexpr const char* kDocumentClass = "flash_player_bootcamp";

    // Starts with the main timeline (character 0) bound to the document
    // class.
    SwfActionEncoder();

    void LinkByteArray(const std::string& className, uint16_t characterId);
    // The SymbolClass tag of every link in order; the list is empty after.
    void EncodeSymbolLinks(SwfStreamInterface& stream);
    void EncodeSetupCommand(SwfStreamInterface& stream);

    const std::list<LinkPtr>& GetLinks() const { return mLinks; }

private:
    std::list<LinkPtr> mLinks;
};

}  // namespace flash
