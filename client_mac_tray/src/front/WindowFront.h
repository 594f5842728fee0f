#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appkit/Application.h"
#include "system/InterfaceFile.h"
#include "x11/X11Display.h"

// The front of the application framework on an X display: the status item
// as a small borderless strip (its image and "<label>: <state message>",
// which is also the strip's X name), its current menu as a popup under the
// strip, each window of the interface file that is on screen as a small
// window named by its title, the participant table always, and each open
// alert. A click on the strip opens or closes the menu, a click on an item
// or a button sends its action, keys typed into the front's windows go to
// the key window's field. Texts are drawn escaped as the headless front
// prints them; a secure field shows no characters.
// Threads: Open, Start, Stop, Show and all drawing on the main thread; the
// display's pump hands the input on to the main thread's event queue. A
// window is drawn again only when what it shows changed or the display
// asks for it (it was uncovered).
class WindowFront : public platform::AppKitFront {
public:
    struct Options {
        std::string label = "client";
        int x = 0;  // the strip's top-left corner on the screen
        int y = 0;
    };

    WindowFront() = default;
    ~WindowFront() override;
    WindowFront(const WindowFront&) = delete;
    WindowFront& operator=(const WindowFront&) = delete;

    // Connects to the display; false when it cannot be opened.
    static bool Open(const std::string& displayName);
    // Shows the interface's status item, windows and table as they are now
    // and follows their changes from here on.
    void Start(const Options& options, platform::LoadedInterface* interface);
    // Takes the front's windows off the display; the connection stays.
    void Stop();

    void Show(const platform::AppKitChange& change) override;

    // The text as the front draws it in lines of at most width pixels: its
    // own lines, each wrapped at blanks (a word wider than a line is cut),
    // a line end at its end dropped, control characters drawn as blanks.
    static std::vector<std::u16string> WrapLines(const std::string& text, int width);
    // The character a key with the modifiers types into a field through the
    // current keyboard layout: a printable character of code page 1252;
    // none for other keys or with command or control held.
    static std::optional<char16_t> TypedCharacter(uint32_t macKeyCode, uint32_t modifiers);

    // The X windows, 0 while not on screen: the strip, the open menu, the
    // window of the interface's identifier, the innermost alert.
    platform::x11::WindowId StripWindow() const;
    platform::x11::WindowId MenuWindow() const;
    platform::x11::WindowId PanelWindow(const std::string& identifier) const;
    platform::x11::WindowId AlertWindow() const;
    // Whether the X window is on screen with its current picture drawn.
    bool Drawn(platform::x11::WindowId window) const;
    // Pictures drawn since Start.
    uint64_t Draws() const { return mDraws; }
    // Where a click uses the control (a menu item, field or button), in its
    // window's coordinates; null for the innermost alert's button. False
    // when no window on screen shows it.
    bool ControlCentre(const platform::NSObject* control, platform::x11::WindowId& window, int& x, int& y) const;

private:
    // A place in a window that a click uses.
    struct Spot {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        platform::NSControl* control = nullptr;  // sends its action; null for an alert's button
    };
    // What a window shows, as composed from the objects.
    struct Look {
        bool visible = false;
        int x = 0;
        int y = 0;
        int width = 1;
        int height = 1;
        std::string name;
        std::vector<platform::x11::Shape> picture;
        std::vector<Spot> spots;
    };
    // One X window of the front and what it shows now.
    struct Surface {
        platform::x11::WindowId xid = 0;
        bool borderless = false;
        Look shown;
        bool exposed = false;  // mapped and uncovered since; drawing reaches the screen
        bool drawn = false;    // shown.picture is on the screen
    };
    struct ButtonShown {
        std::string title;
        platform::NSControl* control;  // null for an alert's button
    };
    struct Alert {
        std::string caption;
        std::string message;
        Surface surface;
    };

    void Refresh();
    void Present(Surface& surface, Look look);
    void Restack();
    void DrawSurface(Surface& surface);
    void FocusKeyWindow();
    void OnInput(const platform::x11::Input& input);
    void Click(Surface& surface, const platform::x11::Input& input);
    void Key(const platform::x11::Input& input);
    Surface* Find(platform::x11::WindowId window);
    const Surface* Find(platform::x11::WindowId window) const;
    static void OnDisplayInput(const platform::x11::Input& input);

    Look StripLook() const;
    Look MenuLook() const;
    Look PanelLook(const platform::NSPanelWindow& window) const;
    Look AlertLook(const Alert& alert, size_t depth) const;
    static std::vector<int> ColumnWidths(const platform::NSTableView& table);
    static int Begin(Look& look, const std::string& title);
    // typing: the field takes the keys; it shows the caret.
    static void AddField(Look& look, platform::NSTextField& field, int& top, bool typing);
    // The window's first editable field, where keys go; null for none.
    static platform::NSTextField* TypingField(const platform::NSPanelWindow& window);
    static void AddTable(Look& look, platform::NSTableView& table, int& top);
    static void AddButtons(Look& look, const std::vector<ButtonShown>& buttons, int& top);
    static void Finish(Look& look, int height);
    platform::NSStatusItem* Item() const;
    std::string StripText() const;

    bool mStarted = false;
    Options mOptions;
    platform::LoadedInterface* mInterface = nullptr;
    std::vector<platform::NSPanelWindow*> mWindows;  // the interface's, in file order
    Surface mStrip;
    Surface mMenu;
    bool mMenuOpen = false;
    std::map<platform::NSPanelWindow*, Surface> mPanels;
    std::vector<Alert> mAlerts;  // innermost last
    std::vector<platform::x11::WindowId> mStack;  // bottom first, as last raised
    platform::x11::WindowId mFocus = 0;
    uint64_t mDraws = 0;
};
