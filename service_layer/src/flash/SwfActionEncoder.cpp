#include "flash/SwfActionEncoder.h"

#include "flash/SwfStreamInterface.h"

namespace flash {

SwfActionEncoder::SwfActionEncoder()
{
    mLinks.push_back(LinkPtr(new SwfSymbolClass::Link(0, kDocumentClass)));
}

void SwfActionEncoder::LinkByteArray(const std::string& className, uint16_t characterId)
{
    mLinks.push_back(LinkPtr(new SwfSymbolClass::Link(characterId, className)));
}

void SwfActionEncoder::EncodeSymbolLinks(SwfStreamInterface& stream)
{
    hx::mem::MemoryAtomList body;
    PutU16(body, static_cast<uint32_t>(mLinks.size()));
    for (const LinkPtr& link : mLinks) {
        PutU16(body, link->mCharacterId);
        body.push_back(link->mClassName.data(), static_cast<uint32_t>(link->mClassName.size()));
        PutU8(body, 0);
    }
    mLinks.clear();
    hx::mem::MemoryAtomList& tag = stream.TagScratch();
    PutTagHeader(tag, kTagSymbolClass, body.size());
    tag.push_back(body);
    stream.AppendTag();
}

void SwfActionEncoder::EncodeSetupCommand(SwfStreamInterface& stream)
{
    stream.AppendContent(reinterpret_cast<const char*>(mEncodeSetupCommand.data()),
                         static_cast<int>(mEncodeSetupCommand.size()));
}

}  // namespace flash
