#include "UserListDataSource.h"

#include <iterator>

UserListDataSource::UserListDataSource() = default;

bool UserListDataSource::setOutlet(const std::string& name, platform::NSObject* object)
{
    if (name != "table") {
        return false;
    }
    table = dynamic_cast<platform::NSTableView*>(object);
    return table != nullptr;
}

platform::NSInteger UserListDataSource::numberOfRowsInTableView(platform::NSTableView*)
{
    return static_cast<platform::NSInteger>(mUsers.size());
}

platform::NSObjectValue UserListDataSource::tableViewObjectValue(platform::NSTableView*,
                                                                 const platform::NSTableColumn& column,
                                                                 platform::NSInteger row)
{
    if (row < 0 || static_cast<size_t>(row) >= mUsers.size()) {
        return {};
    }
    const UserEntry& entry = std::next(mUsers.begin(), row)->second;
    if (column.identifier == "username") {
        return platform::CFStringCreateWithUTF8(shownName(std::next(mUsers.begin(), row)->first));
    }
    if (column.identifier == "showing") {
        return platform::NSNumber::numberWithChar(entry.showing);
    }
    if (column.identifier == "allowingControl") {
        return platform::NSNumber::numberWithChar(entry.allowingControl);
    }
    platform::NSLog("Illegal identifier: %@", {column.identifier});
    return {};
}

void UserListDataSource::userEntered(varno::Handle user, const platform::NSString& name)
{
    mUsers[user].displayName = name;
    Reload();
}

void UserListDataSource::userLeft(varno::Handle user)
{
    mUsers.erase(user);
    Reload();
}

void UserListDataSource::userSetShowing(varno::Handle user, bool showing)
{
    if (auto it = mUsers.find(user); it != mUsers.end()) {
        it->second.showing = showing;
    }
    Reload();
}

void UserListDataSource::userAllowsControl(varno::Handle user, bool allowing)
{
    if (auto it = mUsers.find(user); it != mUsers.end()) {
        it->second.allowingControl = allowing;
    }
    Reload();
}

void UserListDataSource::clearAll()
{
    mUsers.clear();
    mOwnUser = varno::Handle();
    Reload();
}

void UserListDataSource::setOwnUser(varno::Handle user)
{
    mOwnUser = user;
    Reload();
}

std::string UserListDataSource::shownName(varno::Handle user) const
{
    const auto found = mUsers.find(user);
    if (found == mUsers.end()) {
        return "";
    }
    const std::string name = platform::CFStringToUTF8(found->second.displayName);
    std::string shown = name;
    for (const auto& [other, entry] : mUsers) {
        if (other != user && platform::CFStringToUTF8(entry.displayName) == name) {
            // the number within the handle's kind, as the session counts
            // its participants
            shown += " #" + std::to_string(user.mWord0 & 0x00FFFFFF);
            break;
        }
    }
    if (user == mOwnUser) {
        shown += " (you)";
    }
    return shown;
}

void UserListDataSource::Reload()
{
    if (table) {
        table->reloadData();
    }
}
