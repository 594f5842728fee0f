#include "WindowFront.h"

#include <algorithm>
#include <utility>

#include "HeadlessFront.h"
#include "carbon/KeyboardLayouts.h"
#include "mac_osx/CFStringConversion.h"

namespace {

using platform::x11::Shape;

constexpr uint32_t kFrontBackground = 0xECECEC;
constexpr uint32_t kFrontText = 0x000000;
constexpr uint32_t kFrontDimText = 0x808080;
constexpr uint32_t kFrontFrame = 0x7F7F7F;
constexpr uint32_t kFrontFieldBackground = 0xFFFFFF;
constexpr uint32_t kFrontHeader = 0xD4D4D4;

constexpr int kStripHeight = 32;
constexpr int kStripImageLeft = 2;
constexpr int kStripImageSide = 28;
constexpr int kStripTextLeft = kStripImageLeft + kStripImageSide + 6;
constexpr int kMenuRowHeight = 20;
constexpr int kMenuTextLeft = 20;
constexpr int kMenuMinWidth = 120;
constexpr int kPanelWidth = 300;
constexpr int kPanelMargin = 10;
constexpr int kFieldHeight = 22;
constexpr int kButtonHeight = 24;
constexpr int kButtonGap = 8;
constexpr int kTableRowHeight = 18;
constexpr int kTableFirstColumn = 140;
constexpr int kAlertWidth = 340;
// Where the windows stand, from the strip's corner: the table below the
// others, so that both show.
constexpr int kPanelLeft = 20;
constexpr int kPanelTop = 50;
constexpr int kTablePanelTop = 260;
constexpr int kAlertLeft = 40;
constexpr int kAlertTop = 80;
constexpr int kAlertCascade = 20;

constexpr uint32_t kMacReturnKey = 0x24;
constexpr uint32_t kMacEnterKey = 0x4C;
constexpr uint32_t kMacBackspaceKey = 0x33;
constexpr uint32_t kMacCommandOrControl = 0x0100 | 0x1000;

// A check mark, 9 x 7.
constexpr const char* kCheckMark[] = {
    "........#", ".......##", "......##.", "#....##..", "##..##...", ".####....", "..##.....",
};
constexpr int kCheckWidth = 9;
constexpr int kCheckHeight = 7;

// The front whose windows are on the display; main thread.
WindowFront* gShownFront = nullptr;

// Text as the front draws it: a control character is a blank, drawn as
// nothing of its own.
std::u16string FrontText(const std::string& utf8)
{
    const platform::CFStringRef text = platform::CFStringCreateWithUTF8(utf8);
    std::u16string shown = text ? *text : std::u16string();
    for (char16_t& c : shown) {
        if (c < 0x20 || c == 0x7F) {
            c = u' ';
        }
    }
    return shown;
}

Shape FillShape(int x, int y, int width, int height, uint32_t color)
{
    return Shape{Shape::Fill, x, y, width, height, color, {}, {}};
}

Shape FrameShape(int x, int y, int width, int height, uint32_t color)
{
    return Shape{Shape::Frame, x, y, width, height, color, {}, {}};
}

Shape TextShape(int x, int baseline, const std::u16string& text, uint32_t color)
{
    return Shape{Shape::Text, x, baseline, 0, 0, color, text, {}};
}

Shape CheckShape(int x, int y, uint32_t background)
{
    Shape shape{Shape::Image, x, y, kCheckWidth, kCheckHeight, 0, {}, {}};
    for (const char* row : kCheckMark) {
        for (int c = 0; c < kCheckWidth; ++c) {
            shape.pixels.push_back(row[c] == '#' ? kFrontText : background);
        }
    }
    return shape;
}

// The image's pixels over the background, as the strip shows them.
Shape ImageShape(const platform::NSImage& image, int x, int y, uint32_t background)
{
    Shape shape{Shape::Image, x, y, image.pngPixelsWide(), image.pngPixelsHigh(), 0, {}, {}};
    shape.pixels.reserve(image.pngPixels().size());
    for (const uint32_t pixel : image.pngPixels()) {
        const uint32_t alpha = pixel >> 24;
        uint32_t out = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const uint32_t top = (pixel >> shift) & 0xFF;
            const uint32_t under = (background >> shift) & 0xFF;
            out |= ((top * alpha + under * (255 - alpha) + 127) / 255) << shift;
        }
        shape.pixels.push_back(out);
    }
    return shape;
}

constexpr char16_t kBullet = u'\u2022';

// Characters, not code units: a pair of surrogates is one character.
size_t CharacterCount(const std::u16string& text)
{
    size_t count = 0;
    for (const char16_t unit : text) {
        count += (unit & 0xFC00) != 0xDC00;
    }
    return count;
}

int TextWidth(const std::u16string& text)
{
    return platform::x11::MeasureText(text).width;
}

// The baseline of one line of text centred in a band of the height.
int Baseline(int top, int height)
{
    const platform::x11::TextMetrics metrics = platform::x11::MeasureText(u"");
    return top + (height + metrics.ascent - metrics.descent) / 2;
}

bool Inside(int x, int y, int left, int top, int width, int height)
{
    return x >= left && y >= top && x < left + width && y < top + height;
}

// The cell as the table shows it: text, or a check box for a flag.
void AddCell(std::vector<Shape>& picture, const platform::NSObjectValue& value, int x, int top)
{
    if (const platform::NSString* text = std::get_if<platform::NSString>(&value)) {
        picture.push_back(TextShape(x + 4, Baseline(top, kTableRowHeight), FrontText(platform::CFStringToUTF8(*text)),
                                    kFrontText));
    } else if (const platform::NSNumber* number = std::get_if<platform::NSNumber>(&value)) {
        picture.push_back(FillShape(x + 4, top + 3, 12, 12, kFrontFieldBackground));
        picture.push_back(FrameShape(x + 4, top + 3, 12, 12, kFrontFrame));
        if (number->value != 0) {
            picture.push_back(CheckShape(x + 6, top + 6, kFrontFieldBackground));
        }
    }
}

}  // namespace

WindowFront::~WindowFront()
{
    Stop();
}

bool WindowFront::Open(const std::string& displayName)
{
    return platform::x11::Open(displayName, &WindowFront::OnDisplayInput);
}

void WindowFront::Start(const Options& options, platform::LoadedInterface* interface)
{
    Stop();
    mOptions = options;
    mInterface = interface;
    mStrip.borderless = true;
    mMenu.borderless = true;
    for (platform::NSObject* object : interface->objects()) {
        if (auto* window = dynamic_cast<platform::NSPanelWindow*>(object)) {
            mWindows.push_back(window);
            mPanels[window];
        }
    }
    // the state message is the controller's; its changes redraw the strip
    if (auto* source = dynamic_cast<platform::NSObject*>(platform::NSApplication::sharedApplication()->delegate())) {
        source->addObserverForKey("currStateMessage", [] {
            if (gShownFront) {
                gShownFront->Refresh();
            }
        });
    }
    mStarted = true;
    gShownFront = this;
    Refresh();
}

void WindowFront::Stop()
{
    if (!mStarted) {
        return;
    }
    mStarted = false;
    if (gShownFront == this) {
        gShownFront = nullptr;
    }
    std::vector<Surface*> all = {&mStrip, &mMenu};
    for (auto& [window, surface] : mPanels) {
        all.push_back(&surface);
    }
    for (Alert& alert : mAlerts) {
        all.push_back(&alert.surface);
    }
    for (Surface* surface : all) {
        platform::x11::DestroyWindow(surface->xid);
        *surface = Surface();
    }
    mPanels.clear();
    mAlerts.clear();
    mWindows.clear();
    mStack.clear();
    mMenuOpen = false;
    mFocus = 0;
    mDraws = 0;
    mInterface = nullptr;
}

void WindowFront::Show(const platform::AppKitChange& change)
{
    using Kind = platform::AppKitChange::Kind;
    if (change.kind == Kind::AlertOpened) {
        Alert alert;
        alert.caption = change.texts.size() > 0 ? change.texts[0] : std::string();
        alert.message = change.texts.size() > 1 ? change.texts[1] : std::string();
        mAlerts.push_back(std::move(alert));
    } else if (change.kind == Kind::AlertAnswered && !mAlerts.empty()) {
        platform::x11::DestroyWindow(mAlerts.back().surface.xid);
        std::erase(mStack, mAlerts.back().surface.xid);
        if (mFocus == mAlerts.back().surface.xid) {
            mFocus = 0;
        }
        mAlerts.pop_back();
    }
    Refresh();
}

std::vector<std::u16string> WindowFront::WrapLines(const std::string& text, int width)
{
    std::vector<std::u16string> out;
    for (const std::string& given : HeadlessFront::TextLines(text)) {
        const std::u16string line = FrontText(given);
        const size_t first = out.size();
        std::u16string row;
        size_t at = 0;
        while (at < line.size()) {
            // the blanks before the next word, and the word
            size_t wordStart = line.find_first_not_of(u' ', at);
            wordStart = wordStart == std::u16string::npos ? line.size() : wordStart;
            size_t wordEnd = line.find(u' ', wordStart);
            wordEnd = wordEnd == std::u16string::npos ? line.size() : wordEnd;
            const std::u16string piece = line.substr(at, wordEnd - at);
            if (TextWidth(row + piece) <= width) {
                row += piece;
                at = wordEnd;
            } else if (!row.empty()) {
                // the blanks at a break are not drawn
                out.push_back(std::move(row));
                row.clear();
                at = wordStart;
            } else {
                // a word wider than the line is cut where it must be
                size_t fits = 1;
                while (fits < piece.size() && TextWidth(piece.substr(0, fits + 1)) <= width) {
                    ++fits;
                }
                out.push_back(piece.substr(0, fits));
                at += fits;
            }
        }
        if (!row.empty() || out.size() == first) {
            out.push_back(std::move(row));
        }
    }
    return out;
}

std::optional<char16_t> WindowFront::TypedCharacter(uint32_t macKeyCode, uint32_t modifiers)
{
    if (modifiers & kMacCommandOrControl) {
        return std::nullopt;
    }
    KeyboardLayoutRef layout = nullptr;
    const void* data = nullptr;
    if (KLGetCurrentKeyboardLayout(&layout) != platform::noErr ||
        KLGetKeyboardLayoutProperty(layout, kKLuchrData, &data) != platform::noErr || !data) {
        return std::nullopt;
    }
    uint32_t deadKeys = 0;
    UniChar typed[4];
    UniCharCount count = 0;
    if (UCKeyTranslate(static_cast<const UCKeyboardLayout*>(data), static_cast<uint16_t>(macKeyCode), kUCKeyActionDown,
                       (modifiers >> 8) & 0xFF, LMGetKbdType(), kUCKeyTranslateNoDeadKeysMask, &deadKeys, 4, &count,
                       typed) != platform::noErr ||
        count != 1) {
        return std::nullopt;
    }
    const char16_t character = typed[0];
    const std::string byte =
        hx::CFStringToCPPString(platform::CFStringCreateWithCharacters(std::u16string(1, character)));
    if (byte.size() != 1 || (byte[0] == '?' && character != u'?')) {
        return std::nullopt;
    }
    // controls, and the bytes the code page leaves undefined, type nothing
    const auto code = static_cast<unsigned char>(byte[0]);
    if (code < 0x20 || code == 0x7F || code == 0x81 || code == 0x8D || code == 0x8F || code == 0x90 || code == 0x9D) {
        return std::nullopt;
    }
    return character;
}

platform::x11::WindowId WindowFront::StripWindow() const
{
    return mStrip.shown.visible ? mStrip.xid : 0;
}

platform::x11::WindowId WindowFront::MenuWindow() const
{
    return mMenu.shown.visible ? mMenu.xid : 0;
}

platform::x11::WindowId WindowFront::PanelWindow(const std::string& identifier) const
{
    for (const auto& [window, surface] : mPanels) {
        if (window->identifier() == identifier) {
            return surface.shown.visible ? surface.xid : 0;
        }
    }
    return 0;
}

platform::x11::WindowId WindowFront::AlertWindow() const
{
    return mAlerts.empty() || !mAlerts.back().surface.shown.visible ? 0 : mAlerts.back().surface.xid;
}

bool WindowFront::Drawn(platform::x11::WindowId window) const
{
    const Surface* surface = Find(window);
    return surface && surface->shown.visible && surface->exposed && surface->drawn;
}

bool WindowFront::ControlCentre(const platform::NSObject* control, platform::x11::WindowId& window, int& x,
                                int& y) const
{
    std::vector<const Surface*> all = {&mMenu};
    for (const auto& [panel, surface] : mPanels) {
        all.push_back(&surface);
    }
    if (!mAlerts.empty()) {
        all.push_back(&mAlerts.back().surface);
    }
    for (const Surface* surface : all) {
        for (const Spot& spot : surface->shown.spots) {
            if (surface->shown.visible && spot.control == control) {
                window = surface->xid;
                x = spot.x + spot.width / 2;
                y = spot.y + spot.height / 2;
                return true;
            }
        }
    }
    return false;
}

platform::NSStatusItem* WindowFront::Item() const
{
    const std::vector<platform::NSStatusItem*> items = platform::StatusItems();
    return items.empty() ? nullptr : items.front();
}

std::string WindowFront::StripText() const
{
    std::string message;
    if (auto* source = dynamic_cast<platform::NSObject*>(platform::NSApplication::sharedApplication()->delegate())) {
        message = platform::CFStringToUTF8(source->valueForKey("currStateMessage"));
    }
    return mOptions.label + ": " + message;
}

WindowFront::Look WindowFront::StripLook() const
{
    Look look;
    platform::NSStatusItem* item = Item();
    look.visible = item != nullptr;
    if (!item) {
        return look;
    }
    const std::string text = StripText();
    const std::u16string drawn = FrontText(text);
    look.x = mOptions.x;
    look.y = mOptions.y;
    look.width = kStripTextLeft + TextWidth(drawn) + 8;
    look.height = kStripHeight;
    look.name = HeadlessFront::Escape(text);
    look.picture.push_back(FillShape(0, 0, look.width, look.height, kFrontBackground));
    look.picture.push_back(FrameShape(0, 0, look.width, look.height, kFrontFrame));
    if (item->image() && !item->image()->pngPixels().empty()) {
        const platform::NSImage& image = *item->image();
        look.picture.push_back(ImageShape(image, kStripImageLeft + (kStripImageSide - image.pngPixelsWide()) / 2,
                                          (kStripHeight - image.pngPixelsHigh()) / 2, kFrontBackground));
    }
    look.picture.push_back(TextShape(kStripTextLeft, Baseline(0, kStripHeight), drawn, kFrontText));
    return look;
}

WindowFront::Look WindowFront::MenuLook() const
{
    Look look;
    platform::NSStatusItem* item = Item();
    platform::NSMenu* menu = item ? item->menu() : nullptr;
    look.visible = mMenuOpen && menu && !menu->itemArray().empty();
    if (!look.visible) {
        return look;
    }
    look.name = mOptions.label + ": " + HeadlessFront::Escape(menu->identifier());
    look.x = mOptions.x;
    look.y = mOptions.y + kStripHeight;
    look.width = kMenuMinWidth;
    std::vector<platform::NSMenuItem*> shown;
    for (platform::NSMenuItem* entry : menu->itemArray()) {
        if (!entry->isHidden()) {
            shown.push_back(entry);
        }
    }
    for (const platform::NSMenuItem* entry : shown) {
        const int wide = kMenuTextLeft + TextWidth(FrontText(platform::CFStringToUTF8(entry->title()))) + 12;
        look.width = std::max(look.width, wide);
    }
    look.height = static_cast<int>(shown.size()) * kMenuRowHeight + 2;
    look.picture.push_back(FillShape(0, 0, look.width, look.height, kFrontBackground));
    look.picture.push_back(FrameShape(0, 0, look.width, look.height, kFrontFrame));
    int top = 1;
    for (platform::NSMenuItem* entry : shown) {
        if (entry->state() == platform::NSOnState) {
            look.picture.push_back(CheckShape(6, top + (kMenuRowHeight - kCheckHeight) / 2, kFrontBackground));
        }
        const uint32_t color = entry->action().empty() ? kFrontDimText : kFrontText;
        look.picture.push_back(TextShape(kMenuTextLeft, Baseline(top, kMenuRowHeight),
                                         FrontText(platform::CFStringToUTF8(entry->title())), color));
        look.spots.push_back(Spot{0, top, look.width, kMenuRowHeight, entry});
        top += kMenuRowHeight;
    }
    return look;
}

std::vector<int> WindowFront::ColumnWidths(const platform::NSTableView& table)
{
    std::vector<int> widths;
    for (const platform::NSTableColumn& column : table.tableColumns()) {
        widths.push_back(column.identifier == "username"
                             ? kTableFirstColumn
                             : TextWidth(FrontText(platform::CFStringToUTF8(column.title))) + 12);
    }
    return widths;
}

void WindowFront::AddField(Look& look, platform::NSTextField& field, int& top, bool typing)
{
    const int wide = look.width - 2 * kPanelMargin;
    const std::string value = platform::CFStringToUTF8(field.stringValue());
    if (!field.isEditable()) {
        // a label: its lines, and no room at all while it says nothing
        if (value.empty()) {
            return;
        }
        for (const std::u16string& line : WrapLines(value, wide)) {
            look.picture.push_back(TextShape(kPanelMargin, Baseline(top, 16), line, kFrontText));
            top += 16;
        }
        top += 8;
        return;
    }
    look.picture.push_back(FillShape(kPanelMargin, top, wide, kFieldHeight, kFrontFieldBackground));
    look.picture.push_back(FrameShape(kPanelMargin, top, wide, kFieldHeight, kFrontFrame));
    // a secure field shows a bullet for each character, never the characters
    const platform::NSString text = field.stringValue();
    const std::u16string shown =
        field.isSecure() ? std::u16string(text ? CharacterCount(*text) : 0, kBullet) : FrontText(value);
    look.picture.push_back(TextShape(kPanelMargin + 4, Baseline(top, kFieldHeight), shown, kFrontText));
    if (typing) {
        const int x = std::min(kPanelMargin + 4 + TextWidth(shown), kPanelMargin + wide - 3);
        look.picture.push_back(FillShape(x, top + 4, 1, kFieldHeight - 8, kFrontText));
    }
    look.spots.push_back(Spot{kPanelMargin, top, wide, kFieldHeight, &field});
    top += kFieldHeight + 8;
}

void WindowFront::AddTable(Look& look, platform::NSTableView& table, int& top)
{
    const int rows = static_cast<int>(table.shownRows().size());
    const int wide = look.width - 2 * kPanelMargin;
    const int high = kTableRowHeight * (rows + 1);
    look.picture.push_back(FillShape(kPanelMargin, top, wide, high, kFrontFieldBackground));
    look.picture.push_back(FillShape(kPanelMargin, top, wide, kTableRowHeight, kFrontHeader));
    const std::vector<int> widths = ColumnWidths(table);
    int left = kPanelMargin;
    for (size_t c = 0; c < table.tableColumns().size(); ++c) {
        const platform::NSTableColumn& column = table.tableColumns()[c];
        look.picture.push_back(TextShape(left + 4, Baseline(top, kTableRowHeight),
                                         FrontText(platform::CFStringToUTF8(column.title)), kFrontText));
        // rows in the data source's order, asked as the table draws
        for (int row = 0; row < rows && table.dataSource(); ++row) {
            AddCell(look.picture, table.dataSource()->tableViewObjectValue(&table, column, row), left,
                    top + kTableRowHeight * (row + 1));
        }
        left += widths[c];
    }
    look.picture.push_back(FrameShape(kPanelMargin, top, wide, high, kFrontFrame));
    top += high + 8;
}

void WindowFront::AddButtons(Look& look, const std::vector<ButtonShown>& buttons, int& top)
{
    if (buttons.empty()) {
        return;
    }
    int right = look.width - kPanelMargin;
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
        const std::u16string text = FrontText(it->title);
        const int wide = TextWidth(text) + 24;
        right -= wide;
        look.picture.push_back(FillShape(right, top, wide, kButtonHeight, kFrontFieldBackground));
        look.picture.push_back(FrameShape(right, top, wide, kButtonHeight, kFrontFrame));
        // the first button is the default one, which Return presses
        if (it == buttons.rend() - 1) {
            look.picture.push_back(FrameShape(right + 1, top + 1, wide - 2, kButtonHeight - 2, kFrontFrame));
        }
        look.picture.push_back(TextShape(right + 12, Baseline(top, kButtonHeight), text, kFrontText));
        look.spots.push_back(Spot{right, top, wide, kButtonHeight, it->control});
        right -= kButtonGap;
    }
    top += kButtonHeight + kPanelMargin;
}

// The window's title as its first line; the background is sized by Finish.
int WindowFront::Begin(Look& look, const std::string& title)
{
    look.visible = true;
    look.name = HeadlessFront::Escape(title);
    look.picture.push_back(FillShape(0, 0, look.width, 1, kFrontBackground));
    look.picture.push_back(TextShape(kPanelMargin, Baseline(kPanelMargin, 16), FrontText(title), kFrontText));
    return kPanelMargin + 16 + 8;
}

void WindowFront::Finish(Look& look, int height)
{
    look.height = height;
    look.picture.front() = FillShape(0, 0, look.width, look.height, kFrontBackground);
}

WindowFront::Look WindowFront::PanelLook(const platform::NSPanelWindow& window) const
{
    Look look;
    platform::NSTableView* table = nullptr;
    std::vector<ButtonShown> buttons;
    for (platform::NSObject* view : window.subviews()) {
        if (auto* found = dynamic_cast<platform::NSTableView*>(view)) {
            table = found;
        } else if (auto* button = dynamic_cast<platform::NSButton*>(view)) {
            buttons.push_back({platform::CFStringToUTF8(button->title()), button});
        }
    }
    // the participant table is always on screen
    if (!window.isVisible() && !table) {
        return look;
    }
    look.x = mOptions.x + kPanelLeft;
    look.y = mOptions.y + (table ? kTablePanelTop : kPanelTop);
    look.width = kPanelWidth;
    if (table) {
        const std::vector<int> widths = ColumnWidths(*table);
        int tableWidth = 0;
        for (const int wide : widths) {
            tableWidth += wide;
        }
        look.width = std::max(look.width, tableWidth + 2 * kPanelMargin);
    }
    int top = Begin(look, platform::CFStringToUTF8(window.title()));
    const platform::NSTextField* typed = window.isKeyWindow() && mAlerts.empty() ? TypingField(window) : nullptr;
    for (platform::NSObject* view : window.subviews()) {
        if (auto* field = dynamic_cast<platform::NSTextField*>(view)) {
            AddField(look, *field, top, field == typed);
        } else if (auto* shown = dynamic_cast<platform::NSTableView*>(view)) {
            AddTable(look, *shown, top);
        }
    }
    AddButtons(look, buttons, top);
    Finish(look, top);
    return look;
}

WindowFront::Look WindowFront::AlertLook(const Alert& alert, size_t depth) const
{
    Look look;
    const int cascade = static_cast<int>(depth) * kAlertCascade;
    look.x = mOptions.x + kAlertLeft + cascade;
    look.y = mOptions.y + kAlertTop + cascade;
    look.width = kAlertWidth;
    int top = Begin(look, alert.caption);
    for (const std::u16string& line : WrapLines(alert.message, kAlertWidth - 2 * kPanelMargin)) {
        look.picture.push_back(TextShape(kPanelMargin, Baseline(top, 16), line, kFrontText));
        top += 16;
    }
    top += 8;
    AddButtons(look, {{"Ok", nullptr}}, top);
    Finish(look, top);
    return look;
}

void WindowFront::Refresh()
{
    if (!mStarted) {
        return;
    }
    Present(mStrip, StripLook());
    Present(mMenu, MenuLook());
    mMenuOpen = mMenu.shown.visible;
    for (platform::NSPanelWindow* window : mWindows) {
        Present(mPanels[window], PanelLook(*window));
    }
    for (size_t depth = 0; depth < mAlerts.size(); ++depth) {
        Present(mAlerts[depth].surface, AlertLook(mAlerts[depth], depth));
    }
    Restack();
    FocusKeyWindow();
}

void WindowFront::Present(Surface& surface, Look look)
{
    if (!look.visible) {
        if (surface.xid && surface.shown.visible) {
            platform::x11::Unmap(surface.xid);
            if (mFocus == surface.xid) {
                mFocus = 0;
            }
        }
        surface.shown.visible = false;
        surface.exposed = false;
        surface.drawn = false;
        return;
    }
    if (!surface.xid) {
        surface.xid = platform::x11::CreatePanel(look.x, look.y, look.width, look.height, surface.borderless);
        if (!surface.xid) {
            return;
        }
        surface.shown = Look();
        surface.shown.x = look.x;
        surface.shown.y = look.y;
        surface.shown.width = look.width;
        surface.shown.height = look.height;
    }
    if (look.width != surface.shown.width || look.height != surface.shown.height) {
        // drawn at once, and again when the display uncovers it resized (a
        // window manager may keep the old size and send nothing)
        platform::x11::Resize(surface.xid, look.width, look.height);
        surface.drawn = false;
    }
    // a window the user may have moved stays where it is
    if (surface.borderless && (look.x != surface.shown.x || look.y != surface.shown.y)) {
        platform::x11::Move(surface.xid, look.x, look.y);
    } else if (!surface.borderless) {
        look.x = surface.shown.x;
        look.y = surface.shown.y;
    }
    if (look.name != surface.shown.name) {
        platform::x11::SetName(surface.xid, look.name);
    }
    const bool mapping = !surface.shown.visible;
    if (look.picture != surface.shown.picture) {
        surface.drawn = false;
    }
    surface.shown = std::move(look);
    if (mapping) {
        // drawn once the display reports it uncovered
        surface.exposed = false;
        surface.drawn = false;
        platform::x11::Map(surface.xid);
        return;
    }
    if (surface.exposed && !surface.drawn) {
        DrawSurface(surface);
    }
}

void WindowFront::DrawSurface(Surface& surface)
{
    platform::x11::Draw(surface.xid, surface.shown.width, surface.shown.height, surface.shown.picture);
    surface.drawn = true;
    ++mDraws;
}

void WindowFront::Restack()
{
    std::vector<platform::x11::WindowId> order;
    const std::vector<std::string> front = platform::WindowOrder();
    // bottom first: the windows of the normal level, then those above it,
    // each group with its frontmost window last
    for (const bool raised : {false, true}) {
        for (platform::NSPanelWindow* window : mWindows) {
            const Surface& surface = mPanels[window];
            if (surface.shown.visible && (window->level() > 0) == raised &&
                std::find(front.begin(), front.end(), window->identifier()) == front.end()) {
                order.push_back(surface.xid);
            }
        }
        for (auto it = front.rbegin(); it != front.rend(); ++it) {
            auto* window = mInterface->objectAs<platform::NSPanelWindow>(*it);
            auto found = window ? mPanels.find(window) : mPanels.end();
            if (found != mPanels.end() && found->second.shown.visible && (window->level() > 0) == raised) {
                order.push_back(found->second.xid);
            }
        }
    }
    for (const Alert& alert : mAlerts) {
        if (alert.surface.shown.visible) {
            order.push_back(alert.surface.xid);
        }
    }
    for (const Surface* surface : {&mStrip, &mMenu}) {
        if (surface->shown.visible) {
            order.push_back(surface->xid);
        }
    }
    if (order == mStack) {
        return;
    }
    for (const platform::x11::WindowId window : order) {
        platform::x11::Raise(window);
    }
    mStack = std::move(order);
}

void WindowFront::FocusKeyWindow()
{
    const Surface* target = nullptr;
    if (!mAlerts.empty()) {
        target = &mAlerts.back().surface;
    } else if (auto* window = mInterface->objectAs<platform::NSPanelWindow>(platform::KeyWindow())) {
        auto found = mPanels.find(window);
        target = found == mPanels.end() ? nullptr : &found->second;
    }
    // a window takes the focus once it is on screen
    if (target && target->exposed && target->xid != mFocus) {
        platform::x11::Focus(target->xid);
        mFocus = target->xid;
    }
}

WindowFront::Surface* WindowFront::Find(platform::x11::WindowId window)
{
    return const_cast<Surface*>(std::as_const(*this).Find(window));
}

const WindowFront::Surface* WindowFront::Find(platform::x11::WindowId window) const
{
    if (!window) {
        return nullptr;
    }
    for (const Surface* surface : {&mStrip, &mMenu}) {
        if (surface->xid == window) {
            return surface;
        }
    }
    for (const auto& [panel, surface] : mPanels) {
        if (surface.xid == window) {
            return &surface;
        }
    }
    for (const Alert& alert : mAlerts) {
        if (alert.surface.xid == window) {
            return &alert.surface;
        }
    }
    return nullptr;
}

void WindowFront::OnDisplayInput(const platform::x11::Input& input)
{
    using Input = platform::x11::Input;
    // the pointer's moves and what the front does not answer stay here
    if (input.kind != Input::Exposed && input.kind != Input::CloseRequested && input.kind != Input::ButtonDown &&
        input.kind != Input::KeyDown && input.kind != Input::KeyRepeat) {
        return;
    }
    platform::PerformOnMainThread([input] {
        if (gShownFront) {
            gShownFront->OnInput(input);
        }
    });
}

void WindowFront::OnInput(const platform::x11::Input& input)
{
    using Input = platform::x11::Input;
    Surface* surface = Find(input.window);
    if (!surface) {
        return;
    }
    switch (input.kind) {
    case Input::Exposed:
        if (surface->shown.visible) {
            surface->exposed = true;
            DrawSurface(*surface);
            FocusKeyWindow();
        }
        break;
    case Input::CloseRequested:
        if (!mAlerts.empty() && surface == &mAlerts.back().surface) {
            platform::AnswerAlert();
        }
        for (auto& [window, panel] : mPanels) {
            if (&panel == surface) {
                window->performClose(nullptr);
            }
        }
        break;
    case Input::ButtonDown:
        if (input.button == 1) {
            Click(*surface, input);
        }
        break;
    case Input::KeyDown:
    case Input::KeyRepeat:
        Key(input);
        break;
    default:
        break;
    }
}

void WindowFront::Click(Surface& surface, const platform::x11::Input& input)
{
    if (&surface == &mStrip) {
        mMenuOpen = !mMenuOpen;
        Refresh();
        return;
    }
    const Spot* hit = nullptr;
    for (const Spot& spot : surface.shown.spots) {
        if (Inside(input.windowX, input.windowY, spot.x, spot.y, spot.width, spot.height)) {
            hit = &spot;
        }
    }
    platform::NSControl* control = hit ? hit->control : nullptr;
    if (&surface == &mMenu) {
        mMenuOpen = false;
        Refresh();
        if (control && !control->action().empty()) {
            control->sendAction();
        }
        return;
    }
    if (!mAlerts.empty() && &surface == &mAlerts.back().surface) {
        if (hit) {
            platform::AnswerAlert();
        }
        return;
    }
    for (auto& [window, panel] : mPanels) {
        if (&panel == &surface && window->isVisible() && !window->isKeyWindow()) {
            window->makeKeyAndOrderFront(nullptr);
        }
    }
    if (dynamic_cast<platform::NSButton*>(control)) {
        control->sendAction();
    }
}

void WindowFront::Key(const platform::x11::Input& input)
{
    if (!mAlerts.empty()) {
        if (input.keyCode == kMacReturnKey || input.keyCode == kMacEnterKey) {
            platform::AnswerAlert();
        }
        return;
    }
    auto* window = mInterface->objectAs<platform::NSPanelWindow>(platform::KeyWindow());
    if (!window) {
        return;
    }
    platform::NSTextField* field = TypingField(*window);
    platform::NSButton* defaultButton = nullptr;
    for (platform::NSObject* view : window->subviews()) {
        if (!defaultButton) {
            defaultButton = dynamic_cast<platform::NSButton*>(view);
        }
    }
    if (input.keyCode == kMacReturnKey || input.keyCode == kMacEnterKey) {
        if (defaultButton) {
            defaultButton->sendAction();
        }
        return;
    }
    if (!field) {
        return;
    }
    const platform::NSString value = field->stringValue();
    std::u16string text = value ? *value : std::u16string();
    if (input.keyCode == kMacBackspaceKey) {
        if (text.empty()) {
            return;
        }
        const bool pair =
            text.size() >= 2 && (text.back() & 0xFC00) == 0xDC00 && (text[text.size() - 2] & 0xFC00) == 0xD800;
        text.resize(text.size() - (pair ? 2 : 1));
    } else if (const std::optional<char16_t> typed = TypedCharacter(input.keyCode, input.modifiers)) {
        text += *typed;
    } else {
        return;
    }
    // as the user's typing does: the field, then what it is bound to
    field->typeText(platform::CFStringCreateWithCharacters(std::move(text)));
}

platform::NSTextField* WindowFront::TypingField(const platform::NSPanelWindow& window)
{
    for (platform::NSObject* view : window.subviews()) {
        auto* field = dynamic_cast<platform::NSTextField*>(view);
        if (field && field->isEditable()) {
            return field;
        }
    }
    return nullptr;
}
