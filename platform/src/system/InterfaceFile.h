#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/Application.h"

namespace platform {

// The interface files of the application framework, in its own XML form
// (docs/client-front.md describes it): the objects a file names are made,
// their outlets, data sources and actions connected and the bindings run,
// then each object of a program's class is initialised, in file order.
// Main thread.

// Makes an object of a program's class for an interface file.
using InterfaceClassFactory = std::function<std::unique_ptr<NSObject>()>;
// The class's objects can appear in interface files from now on; a second
// registration of the name replaces the first.
void RegisterInterfaceClass(const std::string& name, InterfaceClassFactory factory);
void UnregisterInterfaceClass(const std::string& name);

// The objects of one loaded file; they live as long as it.
class LoadedInterface {
public:
    LoadedInterface() = default;
    ~LoadedInterface();
    LoadedInterface(const LoadedInterface&) = delete;
    LoadedInterface& operator=(const LoadedInterface&) = delete;

    // Every object the file made, in file order.
    std::vector<NSObject*> objects() const;
    // The object of the identifier, null for none.
    NSObject* object(const std::string& identifier) const;
    template <class T>
    T* objectAs(const std::string& identifier) const
    {
        return dynamic_cast<T*>(object(identifier));
    }
    // Sends the action as the first control (in file order) that has it
    // and is not a hidden menu item does when it is used; false when none
    // has it or nobody answers.
    bool sendAction(const SEL& action);
    // The user types the text into the field; false for no such field or
    // one that is not editable.
    bool typeIntoField(const std::string& identifier, const NSString& text);
    // The objects whose initialisation answered nil, by identifier.
    const std::vector<std::string>& failedInits() const { return mFailedInits; }

private:
    friend class InterfaceBuilder;

    std::vector<std::unique_ptr<NSObject>> mObjects;  // in file order
    std::map<std::string, NSObject*> mByName;
    std::vector<NSControl*> mControls;  // in file order
    std::vector<std::string> mFailedInits;
    NSApplication* mDelegateOf = nullptr;  // whose delegate is one of mObjects
};

// Loads the file with owner as the file's owner ("owner" in references);
// null with the reason in error when the file cannot be read or is no
// well-formed interface file (nothing is made then).
std::unique_ptr<LoadedInterface> LoadInterfaceFile(const std::string& path, NSObject* owner, std::string& error);
// The same for the file's text.
std::unique_ptr<LoadedInterface> LoadInterfaceText(std::string_view text, NSObject* owner, std::string& error);

}  // namespace platform
