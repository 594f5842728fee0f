#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

// A key's group and level in an XKB keyboard map as the server picks them,
// for the files that read the map (the injector, the window front's
// layout). Xlib's macros stay in the files that include this header.

namespace platform::x11 {

// The group a key shows in the keyboard's group, by the key's rule for
// groups it does not have.
inline int GroupOfKey(XkbDescPtr xkb, int keycode, int group)
{
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (group < groups) {
        return group;
    }
    const unsigned info = XkbKeyGroupInfo(xkb, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
        return groups - 1;
    case XkbRedirectIntoRange: {
        const int redirected = XkbOutOfRangeGroupNumber(info);
        return redirected < groups ? redirected : 0;
    }
    default:
        return group % groups;
    }
}

// The level the modifiers (already cut to the type's mask) select.
inline int LevelOf(const XkbKeyTypeRec& type, unsigned mods)
{
    for (int i = 0; i < type.map_count; ++i) {
        if (type.map[i].active && type.map[i].mods.mask == mods) {
            return type.map[i].level;
        }
    }
    return 0;
}

}  // namespace platform::x11
