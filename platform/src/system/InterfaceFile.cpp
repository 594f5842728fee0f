#include "InterfaceFile.h"

#include <pugixml.hpp>

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

// Sane bounds for a file a person writes: a few dozen objects, short texts.
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxElements = 1024;
constexpr size_t kMaxTextBytes = 1024;

std::mutex& ClassLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, InterfaceClassFactory>& Classes()
{
    static std::map<std::string, InterfaceClassFactory> classes;
    return classes;
}

bool IsIdentifier(std::string_view text)
{
    if (text.empty() || text.size() > kMaxTextBytes) {
        return false;
    }
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

}  // namespace

void RegisterInterfaceClass(const std::string& name, InterfaceClassFactory factory)
{
    std::lock_guard<std::mutex> guard(ClassLock());
    Classes()[name] = std::move(factory);
}

void UnregisterInterfaceClass(const std::string& name)
{
    std::lock_guard<std::mutex> guard(ClassLock());
    Classes().erase(name);
}

// Builds one file's objects into a LoadedInterface; the first fault ends it
// with its reason.
class InterfaceBuilder {
public:
    InterfaceBuilder(NSObject* owner) : mOwner(owner), mResult(std::make_unique<LoadedInterface>()) {}

    std::unique_ptr<LoadedInterface> Build(const pugi::xml_document& doc, std::string& error)
    {
        const pugi::xml_node root = doc.document_element();
        if (std::string_view(root.name()) != "interface") {
            error = "the root element is not \"interface\"";
            return nullptr;
        }
        for (const pugi::xml_node node : root.children()) {
            if (node.type() == pugi::node_element && !MakeTop(node)) {
                break;
            }
        }
        if (mError.empty()) {
            ConnectAll(root);
        }
        if (!mError.empty()) {
            error = mError;
            return nullptr;
        }
        InitAll();
        return std::move(mResult);
    }

private:
    struct PendingControl {
        NSControl* control;
        std::string target;
    };
    struct PendingSource {
        NSTableView* table;
        std::string source;
    };

    bool Fail(std::string reason)
    {
        if (mError.empty()) {
            mError = std::move(reason);
        }
        return false;
    }

    bool Text(const pugi::xml_node node, const char* name, std::string& out, bool required)
    {
        const pugi::xml_attribute attribute = node.attribute(name);
        if (!attribute) {
            return !required || Fail(std::string("<") + node.name() + "> has no \"" + name + "\"");
        }
        out = attribute.value();
        if (out.size() > kMaxTextBytes) {
            return Fail(std::string("<") + node.name() + ">'s \"" + name + "\" is too long");
        }
        return true;
    }

    bool Counted()
    {
        return ++mElements <= kMaxElements || Fail("more than " + std::to_string(kMaxElements) + " elements");
    }

    // Takes the object under its identifier.
    template <class T>
    T* Add(std::unique_ptr<T> object, const pugi::xml_node node, bool needsIdentifier)
    {
        std::string identifier;
        if (!Text(node, "id", identifier, needsIdentifier)) {
            return nullptr;
        }
        if (!identifier.empty()) {
            if (!IsIdentifier(identifier) || identifier == "owner") {
                Fail("\"" + identifier.substr(0, 64) + "\" is no identifier");
                return nullptr;
            }
            if (mResult->mByName.count(identifier)) {
                Fail("\"" + identifier + "\" names two objects");
                return nullptr;
            }
        }
        T* raw = object.get();
        raw->setIdentifier(identifier);
        if (!identifier.empty()) {
            mResult->mByName[identifier] = raw;
        }
        mResult->mObjects.push_back(std::move(object));
        return raw;
    }

    bool TakeAction(NSControl* control, const pugi::xml_node node)
    {
        std::string action;
        std::string target;
        if (!Text(node, "action", action, false) || !Text(node, "target", target, false)) {
            return false;
        }
        if (action.empty() != target.empty()) {
            return Fail(std::string("<") + node.name() + "> needs both an action and a target, or neither");
        }
        if (!action.empty()) {
            if (action.back() != ':') {
                return Fail("action \"" + action.substr(0, 64) + "\" does not end in ':'");
            }
            control->setAction(action);
            mControls.push_back({control, target});
        }
        mResult->mControls.push_back(control);
        return true;
    }

    bool MakeTop(const pugi::xml_node node)
    {
        if (!Counted()) {
            return false;
        }
        const std::string_view name = node.name();
        if (name == "object") {
            return MakeObject(node);
        }
        if (name == "menu") {
            return MakeMenu(node);
        }
        if (name == "window") {
            return MakeWindow(node);
        }
        if (name == "outlet" || name == "binding" || name == "application") {
            return true;  // connected once every object exists
        }
        return Fail("unknown element <" + std::string(name.substr(0, 64)) + ">");
    }

    bool MakeObject(const pugi::xml_node node)
    {
        std::string className;
        if (!Text(node, "class", className, true)) {
            return false;
        }
        InterfaceClassFactory factory;
        {
            std::lock_guard<std::mutex> guard(ClassLock());
            auto it = Classes().find(className);
            if (it != Classes().end()) {
                factory = it->second;
            }
        }
        if (!factory) {
            return Fail("unknown class \"" + className.substr(0, 64) + "\"");
        }
        NSObject* object = Add(factory(), node, true);
        if (object) {
            mCustom.push_back(object);
        }
        return object != nullptr;
    }

    bool MakeMenu(const pugi::xml_node node)
    {
        NSMenu* menu = Add(std::make_unique<NSMenu>(), node, true);
        if (!menu) {
            return false;
        }
        for (const pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            if (!Counted()) {
                return false;
            }
            if (std::string_view(child.name()) != "item") {
                return Fail("a menu holds items only, not <" + std::string(child.name()).substr(0, 64) + ">");
            }
            NSMenuItem* item = Add(std::make_unique<NSMenuItem>(), child, false);
            std::string title;
            if (!item || !Text(child, "title", title, false) || !TakeAction(item, child)) {
                return false;
            }
            // the first title and value are not changes anyone sees
            item->mTitle = CFStringCreateWithUTF8(title);
            item->mHidden = child.attribute("hidden").as_bool(false);
            menu->addItem(item);
        }
        return true;
    }

    bool MakeWindow(const pugi::xml_node node)
    {
        NSPanelWindow* window = Add(std::make_unique<NSPanelWindow>(), node, true);
        std::string title;
        if (!window || !Text(node, "title", title, false)) {
            return false;
        }
        window->setTitle(CFStringCreateWithUTF8(title));
        for (const pugi::xml_node child : node.children()) {
            if (child.type() == pugi::node_element && (!Counted() || !MakeControl(child, window))) {
                return false;
            }
        }
        return true;
    }

    bool MakeControl(const pugi::xml_node node, NSPanelWindow* window)
    {
        const std::string_view name = node.name();
        if (name == "field") {
            const bool secure = node.attribute("secure").as_bool(false);
            NSTextField* field = Add(std::make_unique<NSTextField>(secure), node, true);
            std::string value;
            if (!field || !Text(node, "value", value, false) || !TakeAction(field, node)) {
                return false;
            }
            field->mValue = CFStringCreateWithUTF8(value);
            field->setEditable(node.attribute("editable").as_bool(true));
            window->addSubview(field);
            return true;
        }
        if (name == "button") {
            NSButton* button = Add(std::make_unique<NSButton>(), node, false);
            std::string title;
            if (!button || !Text(node, "title", title, false) || !TakeAction(button, node)) {
                return false;
            }
            button->setTitle(CFStringCreateWithUTF8(title));
            window->addSubview(button);
            return true;
        }
        if (name == "table") {
            return MakeTable(node, window);
        }
        return Fail("unknown control <" + std::string(name.substr(0, 64)) + ">");
    }

    bool MakeTable(const pugi::xml_node node, NSPanelWindow* window)
    {
        NSTableView* table = Add(std::make_unique<NSTableView>(), node, true);
        std::string source;
        if (!table || !Text(node, "dataSource", source, false)) {
            return false;
        }
        window->addSubview(table);
        if (!source.empty()) {
            mSources.push_back({table, source});
        }
        for (const pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            std::string identifier;
            std::string title;
            if (!Counted() || std::string_view(child.name()) != "column") {
                return Fail("a table holds columns only");
            }
            if (!Text(child, "identifier", identifier, true) || !Text(child, "title", title, false)) {
                return false;
            }
            table->addTableColumn({identifier, CFStringCreateWithUTF8(title)});
        }
        return true;
    }

    NSObject* Find(const std::string& name)
    {
        if (name == "owner" && mOwner) {
            return mOwner;
        }
        auto it = mResult->mByName.find(name);
        if (it == mResult->mByName.end()) {
            Fail("nothing is named \"" + name.substr(0, 64) + "\"");
            return nullptr;
        }
        return it->second;
    }

    void ConnectAll(const pugi::xml_node root)
    {
        for (const PendingControl& pending : mControls) {
            NSObject* target = Find(pending.target);
            if (!target) {
                return;
            }
            if (!target->respondsToAction(pending.control->action())) {
                Fail("\"" + pending.target + "\" does not answer " + pending.control->action());
                return;
            }
            pending.control->setTarget(target);
        }
        for (const PendingSource& pending : mSources) {
            auto* source = dynamic_cast<NSTableDataSource*>(Find(pending.source));
            if (!source) {
                Fail("\"" + pending.source + "\" is no table data source");
                return;
            }
            pending.table->setDataSource(source);
        }
        for (const pugi::xml_node node : root.children()) {
            const std::string_view name = node.name();
            const bool connected = name == "outlet"        ? Outlet(node)
                                   : name == "binding"     ? Binding(node)
                                   : name == "application" ? Application(node)
                                                           : true;
            if (!connected) {
                return;
            }
        }
    }

    bool Outlet(const pugi::xml_node node)
    {
        std::string source;
        std::string name;
        std::string destination;
        if (!Text(node, "source", source, true) || !Text(node, "name", name, true) ||
            !Text(node, "destination", destination, true)) {
            return false;
        }
        NSObject* from = source == "owner" ? nullptr : Find(source);
        NSObject* to = Find(destination);
        if (!from || !to) {
            return Fail("outlet \"" + name.substr(0, 64) + "\" joins no two objects of the file");
        }
        return from->setOutlet(name, to) ||
               Fail("\"" + source + "\" has no outlet \"" + name.substr(0, 64) + "\" for \"" + destination + "\"");
    }

    bool Binding(const pugi::xml_node node)
    {
        std::string source;
        std::string binding;
        std::string destination;
        std::string key;
        if (!Text(node, "source", source, true) || !Text(node, "binding", binding, true) ||
            !Text(node, "destination", destination, true) || !Text(node, "keyPath", key, true)) {
            return false;
        }
        auto* field = dynamic_cast<NSTextField*>(source == "owner" ? nullptr : Find(source));
        NSObject* to = destination == "owner" ? nullptr : Find(destination);
        if (!field || binding != "value") {
            return Fail("only a field's \"value\" can be bound");
        }
        if (!to || !to->hasKey(key)) {
            return Fail("\"" + destination + "\" has no key \"" + key.substr(0, 64) + "\"");
        }
        field->bindValue(to, key);
        return true;
    }

    bool Application(const pugi::xml_node node)
    {
        std::string name;
        if (!Text(node, "delegate", name, true)) {
            return false;
        }
        auto* delegate = dynamic_cast<NSApplicationDelegate*>(Find(name));
        auto* app = dynamic_cast<NSApplication*>(mOwner);
        if (!delegate || !app) {
            return Fail("\"" + name.substr(0, 64) + "\" cannot be the owner's application delegate");
        }
        mDelegate = delegate;
        mApp = app;
        return true;
    }

    void InitAll()
    {
        if (mApp) {
            mApp->setDelegate(mDelegate);
            mResult->mDelegateOf = mApp;
        }
        for (NSObject* object : mCustom) {
            if (!object->init()) {
                mResult->mFailedInits.push_back(object->identifier());
                if (mApp && dynamic_cast<NSApplicationDelegate*>(object) == mApp->delegate()) {
                    mApp->setDelegate(nullptr);
                    mResult->mDelegateOf = nullptr;
                }
            }
        }
    }

    NSObject* mOwner;
    std::unique_ptr<LoadedInterface> mResult;
    std::string mError;
    size_t mElements = 0;
    std::vector<PendingControl> mControls;
    std::vector<PendingSource> mSources;
    std::vector<NSObject*> mCustom;
    NSApplicationDelegate* mDelegate = nullptr;
    NSApplication* mApp = nullptr;
};

LoadedInterface::~LoadedInterface()
{
    if (mDelegateOf) {
        mDelegateOf->setDelegate(nullptr);
    }
}

std::vector<NSObject*> LoadedInterface::objects() const
{
    std::vector<NSObject*> all;
    for (const auto& object : mObjects) {
        all.push_back(object.get());
    }
    return all;
}

NSObject* LoadedInterface::object(const std::string& identifier) const
{
    auto it = mByName.find(identifier);
    return it == mByName.end() ? nullptr : it->second;
}

bool LoadedInterface::sendAction(const SEL& action)
{
    for (NSControl* control : mControls) {
        // a hidden item is not there for the user
        const auto* item = dynamic_cast<const NSMenuItem*>(control);
        if (control->action() == action && !(item && item->isHidden())) {
            return control->sendAction();
        }
    }
    return false;
}

bool LoadedInterface::typeIntoField(const std::string& identifier, const NSString& text)
{
    auto* field = objectAs<NSTextField>(identifier);
    if (!field || !field->isEditable()) {
        return false;
    }
    field->typeText(text);
    return true;
}

std::unique_ptr<LoadedInterface> LoadInterfaceText(std::string_view text, NSObject* owner, std::string& error)
{
    if (text.size() > kMaxFileBytes) {
        error = "the file is larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return nullptr;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        error = std::string("no well-formed XML (") + parsed.description() + " at byte " +
                std::to_string(parsed.offset) + ")";
        return nullptr;
    }
    return InterfaceBuilder(owner).Build(doc, error);
}

std::unique_ptr<LoadedInterface> LoadInterfaceFile(const std::string& path, NSObject* owner, std::string& error)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "it cannot be opened";
        return nullptr;
    }
    char chunk[8192];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, n);
        if (text.size() > kMaxFileBytes) {
            break;
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "it cannot be read";
        return nullptr;
    }
    return LoadInterfaceText(text, owner, error);
}

}  // namespace platform
