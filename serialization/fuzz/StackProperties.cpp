// Property strings come up the stack from the authentication handshake with
// a server, and the QoS layer's figures from its own text. Taking them must
// end on every input, keep key material out of the text the owner gets, and
// read at most half the key text's length into a key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/stack/StackTestLayers.h"
#include "FullLog.h"
#include "command_line/CommandLineInterface.h"
#include "stack/BottomStack.h"

namespace {

using Stack = sl::BottomStack<sl::test::FiguresLayer<sl::test::ScriptedLayer>>;

class Owner : public hx::delegate::comfort::CallBack {
public:
    ~Owner() { disconnect_all(); }
    void Property(std::string text, sl::ControlConnector*) { mTexts.push_back(std::move(text)); }
    std::vector<std::string> mTexts;
};

bool NamesKeyMaterial(const std::string& text)
{
    hx::commandLineInterface reader(0, nullptr, nullptr, true);
    std::vector<std::string> words;
    reader.parseLine(words, text.c_str(), hx::commandLineInterface::BETWEEN_WORDS);
    hx::CL_COMMANDS commands;
    reader.ExtractToCommands(commands, words);
    for (const auto& [name, values] : commands) {
        for (std::string_view key : {"pwdDevKey", "pwdSalt", "netLayerCryptoKey", "netLayerIV"}) {
            if (name == key) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    hx::smart_ptr::Ptr<Stack> stack(new Stack());
    Owner owner;
    stack->mStringPropertyEvent.connect(&owner, &Owner::Property);
    std::string raised = text;
    stack->SetProperties(raised);
    if (owner.mTexts.size() != 1 || NamesKeyMaterial(owner.mTexts[0]) || raised != text ||
        stack->mConnectionSettings.pwd_dev_key.size() > size / 2 || stack->mConnectionSettings.pwd_salt.size() > size / 2) {
        __builtin_trap();
    }
    static_cast<sl::test::FiguresLayer<sl::test::ScriptedLayer>&>(*stack).mFigures = text;
    stack->GetBandwidth();
    stack->GetLatency();
    return 0;
}
