// The interface file comes from the program's folder, where anybody who can
// write there can change it: loading must end in objects or an error, and
// every reference it makes must hold while the objects live.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/InterfaceFile.h"
#include "front/UserListDataSource.h"

namespace {

// Takes every outlet, action and key, as a class of the program may.
class Probe : public platform::NSObject, public platform::NSApplicationDelegate, public platform::NSTableDataSource {
public:
    bool setOutlet(const std::string&, platform::NSObject* object) override { return object != nullptr; }
    bool respondsToAction(const platform::SEL&) const override { return true; }
    bool performAction(const platform::SEL&, platform::NSObject*) override { return true; }
    bool hasKey(const std::string& key) const override { return key == "value"; }
    platform::NSString valueForKey(const std::string&) const override { return mValue; }
    bool setValueForKey(const std::string&, const platform::NSString& value) override
    {
        mValue = value;
        didChangeValueForKey("value");
        return true;
    }
    platform::NSInteger numberOfRowsInTableView(platform::NSTableView*) override { return 2; }
    platform::NSObjectValue tableViewObjectValue(platform::NSTableView*, const platform::NSTableColumn& column,
                                                 platform::NSInteger row) override
    {
        return row == 0 ? platform::NSObjectValue(platform::CFStringCreateWithUTF8(column.identifier))
                        : platform::NSObjectValue(platform::NSNumber{row});
    }

private:
    platform::NSString mValue;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        platform::RegisterInterfaceClass("Probe", [] { return std::make_unique<Probe>(); });
        platform::RegisterInterfaceClass("UserListDataSource", [] { return std::make_unique<UserListDataSource>(); });
        return true;
    }();
    (void)registered;
    platform::NSApplication* app = platform::NSApplication::sharedApplication();
    std::string error;
    std::unique_ptr<platform::LoadedInterface> loaded =
        platform::LoadInterfaceText(std::string_view(reinterpret_cast<const char*>(data), size), app, error);
    if (!loaded) {
        if (error.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    // the connections made are used as the program uses them
    for (const char* action : {"connect:", "quit:", "a:"}) {
        loaded->sendAction(action);
    }
    for (const char* name : {"sessionIdField", "f", "t"}) {
        loaded->typeIntoField(name, platform::CFStringCreateWithUTF8("42"));
        if (auto* table = loaded->objectAs<platform::NSTableView>(name)) {
            table->reloadData();
        }
    }
    loaded.reset();
    if (app->delegate() != nullptr) {
        __builtin_trap();
    }
    return 0;
}
