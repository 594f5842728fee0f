#include "x11/XKeysyms.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "appkit/Application.h"
#include "corefoundation/CFString.h"

namespace platform::x11 {

namespace {

// The dead keysyms, dead_grave to dead_longsolidusoverlay.
constexpr uint32_t kFirstDeadKeysym = 0xFE50;
constexpr uint32_t kLastDeadKeysym = 0xFE93;

std::string UserLocale()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && value[0]) {
            return value;
        }
    }
    return "C";
}

// The compose table, made at its first use; libxkbcommon counts its
// references without atomics, so every use holds the lock.
struct ComposeTable {
    std::mutex lock;
    xkb_compose_table* table = nullptr;
};

ComposeTable& TheComposeTable()
{
    static ComposeTable& compose = *[] {
        auto* made = new ComposeTable;
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!context) {
            NSLog("X keyboard: no keyboard context; dead keys type their accents only");
            return made;
        }
        const std::string locale = UserLocale();
        made->table = xkb_compose_table_new_from_locale(context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
        if (!made->table) {
            made->table = xkb_compose_table_new_from_locale(context, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
        }
        if (!made->table) {
            NSLog("X keyboard: no compose table for %@; dead keys type their accents only", {locale});
        }
        xkb_context_unref(context);
        return made;
    }();
    return compose;
}

}  // namespace

std::u16string KeysymText(uint32_t keysym)
{
    char text[8] = {};
    // the length with the closing null; 0 for a keysym without a character
    const int length = xkb_keysym_to_utf8(keysym, text, sizeof text);
    return length > 1 ? *CFStringCreateWithUTF8(std::string_view(text, static_cast<size_t>(length - 1)))
                      : std::u16string();
}

bool IsDeadKeysym(uint32_t keysym)
{
    return keysym >= kFirstDeadKeysym && keysym <= kLastDeadKeysym;
}

std::optional<std::u16string> Compose(uint32_t deadKeysym, uint32_t next)
{
    ComposeTable& compose = TheComposeTable();
    std::lock_guard<std::mutex> guard(compose.lock);
    if (!compose.table) {
        return std::nullopt;
    }
    xkb_compose_state* state = xkb_compose_state_new(compose.table, XKB_COMPOSE_STATE_NO_FLAGS);
    if (!state) {
        return std::nullopt;
    }
    xkb_compose_state_feed(state, deadKeysym);
    xkb_compose_state_feed(state, next);
    std::optional<std::u16string> composed;
    if (xkb_compose_state_get_status(state) == XKB_COMPOSE_COMPOSED) {
        const int length = xkb_compose_state_get_utf8(state, nullptr, 0);
        if (length > 0) {
            std::vector<char> text(static_cast<size_t>(length) + 1);
            xkb_compose_state_get_utf8(state, text.data(), text.size());
            composed = *CFStringCreateWithUTF8(std::string_view(text.data(), static_cast<size_t>(length)));
        } else if (const xkb_keysym_t keysym = xkb_compose_state_get_one_sym(state); keysym != XKB_KEY_NoSymbol) {
            composed = KeysymText(keysym);
        }
    }
    xkb_compose_state_unref(state);
    return composed;
}

}  // namespace platform::x11
