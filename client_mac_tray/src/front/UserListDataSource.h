#pragma once

#include <map>
#include <string>

#include "appkit/Application.h"
#include "reflection/Handle.h"

// One participant row.
struct UserEntry {
    platform::NSString displayName;
    char showing = 0;
    char allowingControl = 0;
};

// Feeds the participant table: the participants in handle order (the first
// word, then the second, both unsigned), whatever order they came in. The
// name shown marks the user's own row ("MacClient (you)") and, where two
// participants have the same name, tells them apart by their number
// ("MacClient #2"). Main thread, as the table it feeds.
class UserListDataSource : public platform::NSObject, public platform::NSTableDataSource {
public:
    UserListDataSource();

    bool setOutlet(const std::string& name, platform::NSObject* object) override;

    platform::NSInteger numberOfRowsInTableView(platform::NSTableView* table) override;
    platform::NSObjectValue tableViewObjectValue(platform::NSTableView* table, const platform::NSTableColumn& column,
                                                 platform::NSInteger row) override;

    // A known handle is renamed and keeps its flags; an unknown one is added.
    void userEntered(varno::Handle user, const platform::NSString& name);
    void userLeft(varno::Handle user);
    // Unknown handles are ignored.
    void userSetShowing(varno::Handle user, bool showing);
    void userAllowsControl(varno::Handle user, bool allowing);
    // Forgets the own user too.
    void clearAll();
    // The user's own participant; the unset handle for none.
    void setOwnUser(varno::Handle user);
    // The name the table shows for the entry.
    std::string shownName(varno::Handle user) const;

    platform::NSTableView* table = nullptr;

private:
    void Reload();

    std::map<varno::Handle, UserEntry> mUsers;
    varno::Handle mOwnUser;
};
