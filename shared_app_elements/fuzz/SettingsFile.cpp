// "settings.xml" is the user's file, and anything may stand in it. Loading
// must end on every input; a refused file leaves the document and the file
// name as they were, a loaded one names the file, and a session password in
// it never stays in the document. Input: the file's bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "FullLog.h"
#include "system/Keychain.h"
#include "settings/Settings.h"
#include "settings/XMLSettingsBackend.h"

namespace {

void Quiet(int, const std::string&) {}

struct SettingsWorld {
    SettingsWorld()
    {
        hx::SetLogSink(&Quiet);
        platform::SetKeychain(std::make_shared<platform::MemoryKeychain>());
        char pattern[] = "/tmp/hx-settings-fuzz.XXXXXX";
        mDirectory = ::mkdtemp(pattern) ? pattern : "/tmp";
        mInput = mDirectory + "/settings.xml";
        mPrevious = mDirectory + "/previous.xml";
    }

    std::string mDirectory;
    std::string mInput;
    std::string mPrevious;
};

SettingsWorld& World()
{
    static SettingsWorld world;
    return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SettingsWorld& world = World();
    if (std::FILE* file = std::fopen(world.mInput.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    XMLSettingsBackend backend;
    backend.Store("Username", "before");
    if (!backend.SaveAs(world.mPrevious)) {
        return 0;
    }
    if (!backend.Load(world.mInput)) {
        std::string name;
        if (backend.FileName() != world.mPrevious || !backend.Fetch("Username", name) || name != "before") {
            __builtin_trap();
        }
        return 0;
    }
    if (backend.FileName() != world.mInput || backend.IsSet(Settings::kPasswordKey)) {
        __builtin_trap();
    }
    return 0;
}
