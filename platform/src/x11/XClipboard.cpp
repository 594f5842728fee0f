#include "XClipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appkit/Application.h"
#include "appkit/Pasteboard.h"
#include "SelectionData.h"
#include "SharedDisplayX11.h"

namespace platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kClipboardName = "com.apple.pasteboard.clipboard";
constexpr const char* kTextFlavor = "public.utf8-plain-text";
// INCR answers under way at once, and their pieces' size at most.
constexpr size_t kMaxIncrSends = 8;
constexpr size_t kMaxIncrPiece = 256 * 1024;
// The targets an owner may list.
constexpr long kMaxTargets = 1024;
// A whole read takes at most this many answer bounds.
constexpr int kAnswersPerRead = 15;

std::atomic<size_t> gLimit{kDefaultClipboardLimit};
std::atomic<int> gAnswerMs{kDefaultSelectionAnswerMs};

std::chrono::milliseconds AnswerBound()
{
    return std::chrono::milliseconds(gAnswerMs.load());
}

struct Atoms {
    Atom clipboard = None;
    Atom targets = None;
    Atom timestamp = None;
    Atom utf8 = None;
    Atom incr = None;
    Atom property = None;  // where the owners answer this process
};

// One read of the owner's text, made and advanced by the pump with the
// connection locked: its answers come to a window of its own, so that an
// owner still answering a read given up cannot reach the next one.
struct Conversion {
    enum Step : uint8_t { Targets, Text, Incremental };
    Conversion(Window window, size_t limit) : requestor(window), text(limit) {}

    Window requestor;
    Step step = Targets;
    Atom target = None;
    SelectionText text;
    Clock::time_point started = Clock::now();
    Clock::time_point lastAnswer = started;

    // When it is given up: the whole read, or the owner's next answer.
    Clock::time_point WholeDue() const { return started + kAnswersPerRead * AnswerBound(); }
    Clock::time_point AnswerDue() const { return lastAnswer + AnswerBound(); }
};

// One INCR answer to a requestor.
struct IncrSend {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    bool maskAdded;
    size_t sent = 0;
    bool endSent = false;
    Clock::time_point lastWrite = Clock::now();

    // When the requestor that has not taken the last piece is left.
    Clock::time_point Due() const { return lastWrite + AnswerBound(); }
};

// A property as read, and deleted.
struct Property {
    Atom type = None;
    int format = 0;
    std::vector<uint8_t> bytes;        // format 8
    std::vector<unsigned long> items;  // format 32
    bool tooLarge = false;
};

Property ReadProperty(Display* display, Window window, Atom name, long maxLongs)
{
    Property property;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, maxLongs, True, AnyPropertyType, &property.type,
                           &property.format, &count, &after, &data) != Success) {
        return property;
    }
    if (after > 0) {
        property.tooLarge = true;
        XDeleteProperty(display, window, name);
    } else if (data && property.format == 8) {
        property.bytes.assign(data, data + count);
    } else if (data && property.format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        property.items.assign(longs, longs + count);
    }
    if (data) {
        XFree(data);
    }
    return property;
}

class ClipboardBackEnd final : public x11shared::BackEnd, public pasteboard::Backing {
public:
    void Attach(Display* display) override;
    void Handle(Display* display, XEvent& event) override;
    void Drained(Display* display) override;
    int NextDrainedMs() override;
    void Detach(Display* display, bool gone) override;
    void Stopped() override {}

    void Own() override;

private:
    // With the connection locked.
    void Read();
    void Ask(Atom target);
    void OnAnswer(Atom property);
    void OnPiece();
    // Ends the read: its text (ok) or why there is none becomes the
    // pasteboard's content.
    void Finish(bool ok, std::string result);
    // Ends the read without a word: another ownership made it moot.
    void GiveUp();
    void OnOwnerChange(const XFixesSelectionNotifyEvent& notice);
    void OnRequest(const XSelectionRequestEvent& request);
    bool Reply(const XSelectionRequestEvent& request, Atom property);
    bool StartIncr(const XSelectionRequestEvent& request, Atom property, std::shared_ptr<const std::string> data);
    void SendNext(IncrSend& send);
    void EndSend(const IncrSend& send, bool windowAlive);
    SelectionDataType TypeOf(Atom type) const;

    // Guarded by the connection lock.
    Display* mDisplay = nullptr;
    Window mWindow = 0;
    int mFixesEvent = 0;
    Atoms mAtoms;
    size_t mPieceSize = 0;
    bool mOwning = false;
    Time mOwnedAt = CurrentTime;
    // The request that asked who owns the clipboard for the last read: a
    // notice from before it changes nothing that read does not know.
    unsigned long mReadSerial = 0;
    std::unique_ptr<Conversion> mConversion;
    std::vector<IncrSend> mSends;
};

ClipboardBackEnd& TheClipboard()
{
    static ClipboardBackEnd& backEnd = *new ClipboardBackEnd;
    return backEnd;
}

void ClipboardBackEnd::Attach(Display* display)
{
    int event = 0;
    int error = 0;
    if (!XFixesQueryExtension(display, &event, &error)) {
        NSLog("X clipboard: the display has no XFixes extension; the clipboard stays this process's own");
        return;
    }
    mFixesEvent = event;
    char names[][16] = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING", "INCR", "HX_SELECTION"};
    char* list[] = {names[0], names[1], names[2], names[3], names[4], names[5]};
    Atom atoms[6] = {};
    XInternAtoms(display, list, 6, False, atoms);
    mAtoms = Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5]};
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    mWindow = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                            CWEventMask, &attributes);
    XFixesSelectSelectionInput(display, mWindow, mAtoms.clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    const size_t maxRequest = static_cast<size_t>(XMaxRequestSize(display)) * 4;
    mPieceSize = std::min(kMaxIncrPiece, maxRequest > 1024 ? maxRequest - 1024 : size_t{1024});
    mDisplay = display;
    mOwning = false;
    mReadSerial = 0;  // a new connection counts its requests anew
    // from now on the display's clipboard is the pasteboard's content
    pasteboard::SetBacking(kClipboardName, this);
    Read();
}

void ClipboardBackEnd::Detach(Display* display, bool gone)
{
    if (!mDisplay) {
        return;
    }
    if (mConversion) {
        if (!gone) {
            XDestroyWindow(display, mConversion->requestor);
        }
        mConversion.reset();
    }
    for (const IncrSend& send : mSends) {
        EndSend(send, !gone);
    }
    mSends.clear();
    if (!gone) {
        XDestroyWindow(display, mWindow);
    }
    pasteboard::SetBacking(kClipboardName, nullptr);
    mDisplay = nullptr;
    mWindow = 0;
    mOwning = false;
}

SelectionDataType ClipboardBackEnd::TypeOf(Atom type) const
{
    if (type == mAtoms.utf8) {
        return SelectionDataType::Utf8Text;
    }
    return type == XA_STRING ? SelectionDataType::Latin1Text : SelectionDataType::Other;
}

void ClipboardBackEnd::Handle(Display*, XEvent& event)
{
    if (!mDisplay) {
        return;
    }
    switch (event.type) {
    case SelectionNotify: {
        const XSelectionEvent& answer = event.xselection;
        if (mConversion && answer.requestor == mConversion->requestor && answer.selection == mAtoms.clipboard &&
            answer.target == mConversion->target) {
            OnAnswer(answer.property);
        }
        break;
    }
    case PropertyNotify: {
        const XPropertyEvent& change = event.xproperty;
        if (mConversion && change.window == mConversion->requestor) {
            if (change.atom == mAtoms.property && change.state == PropertyNewValue &&
                mConversion->step == Conversion::Incremental) {
                OnPiece();
            }
            break;
        }
        for (size_t i = 0; i < mSends.size(); ++i) {
            IncrSend& send = mSends[i];
            if (change.window == send.requestor && change.atom == send.property && change.state == PropertyDelete) {
                SendNext(send);
                if (send.endSent) {
                    EndSend(send, true);
                    mSends.erase(mSends.begin() + static_cast<std::ptrdiff_t>(i));
                }
                break;
            }
        }
        break;
    }
    case SelectionRequest:
        if (event.xselectionrequest.owner == mWindow) {
            OnRequest(event.xselectionrequest);
        }
        break;
    case SelectionClear:
        // a clear read late, after this process took the selection again,
        // is no loss: only the server's owner counts
        if (event.xselectionclear.window == mWindow && event.xselectionclear.selection == mAtoms.clipboard) {
            mOwning = XGetSelectionOwner(mDisplay, mAtoms.clipboard) == mWindow;
        }
        break;
    default:
        if (event.type == mFixesEvent + XFixesSelectionNotify) {
            OnOwnerChange(reinterpret_cast<const XFixesSelectionNotifyEvent&>(event));
        }
        break;
    }
}

// Each new ownership is read once; an owner is asked again only when it
// takes the clipboard again.
void ClipboardBackEnd::OnOwnerChange(const XFixesSelectionNotifyEvent& notice)
{
    if (notice.window != mWindow || notice.selection != mAtoms.clipboard) {
        return;
    }
    if (notice.owner == mWindow) {
        mOwnedAt = notice.selection_timestamp;
    } else if (notice.serial < mReadSerial) {
        // older than the owner the last read asked for: the old owner's
        // leaving or an earlier taking, which that read already follows.
        // Reading again would drop its window while the owner answers, and
        // an owner may die of the error that gives it.
    } else if (XGetSelectionOwner(mDisplay, mAtoms.clipboard) != mWindow) {
        // else this process has taken it since and its items stand
        mOwning = false;
        Read();
    }
}

void ClipboardBackEnd::Drained(Display*)
{
    const auto now = Clock::now();
    if (mConversion) {
        if (now >= mConversion->WholeDue()) {
            Finish(false, "its owner did not hand the text over within " +
                              std::to_string(kAnswersPerRead * gAnswerMs.load()) + " ms");
        } else if (now >= mConversion->AnswerDue()) {
            Finish(false, "its owner did not answer within " + std::to_string(gAnswerMs.load()) + " ms");
        }
    }
    for (size_t i = 0; i < mSends.size();) {
        if (now < mSends[i].Due()) {
            ++i;
            continue;
        }
        NSLog("X clipboard: a client that asked for the clipboard did not take its pieces within %@ ms; the "
              "answer ends",
              {std::to_string(gAnswerMs.load())});
        EndSend(mSends[i], true);
        mSends.erase(mSends.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

int ClipboardBackEnd::NextDrainedMs()
{
    std::optional<Clock::time_point> due;
    const auto consider = [&](Clock::time_point at) {
        if (!due || at < *due) {
            due = at;
        }
    };
    if (mConversion) {
        consider(std::min(mConversion->WholeDue(), mConversion->AnswerDue()));
    }
    for (const IncrSend& send : mSends) {
        consider(send.Due());
    }
    if (!due) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

// A read of the current owner's text begins, in place of one under way;
// the pasteboard keeps what it holds until it ends.
void ClipboardBackEnd::Read()
{
    GiveUp();
    mReadSerial = NextRequest(mDisplay);
    if (XGetSelectionOwner(mDisplay, mAtoms.clipboard) == None) {
        // nobody owns it: an empty clipboard
        pasteboard::BackingChanged(kClipboardName, {});
        return;
    }
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const Window requestor = XCreateWindow(mDisplay, DefaultRootWindow(mDisplay), -1, -1, 1, 1, 0, 0, InputOnly,
                                           CopyFromParent, CWEventMask, &attributes);
    mConversion = std::make_unique<Conversion>(requestor, gLimit.load());
    Ask(mAtoms.targets);
}

void ClipboardBackEnd::Ask(Atom target)
{
    mConversion->target = target;
    mConversion->lastAnswer = Clock::now();
    XConvertSelection(mDisplay, mAtoms.clipboard, target, mAtoms.property, mConversion->requestor, CurrentTime);
    XFlush(mDisplay);
}

void ClipboardBackEnd::GiveUp()
{
    if (mConversion) {
        XDestroyWindow(mDisplay, mConversion->requestor);
        XFlush(mDisplay);
        mConversion.reset();
    }
}

void ClipboardBackEnd::Finish(bool ok, std::string result)
{
    GiveUp();
    std::vector<pasteboard::Item> items;
    if (!ok) {
        NSLog("X clipboard: the display's clipboard is not read: %@", {result});
    } else if (!result.empty()) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(result.data());
        items.push_back({pasteboard::Flavor{kTextFlavor, {bytes, bytes + result.size()}}});
    }
    pasteboard::BackingChanged(kClipboardName, std::move(items));
}

void ClipboardBackEnd::OnAnswer(Atom answered)
{
    Conversion& conversion = *mConversion;
    if (answered == None) {
        // refused: the next text target, else no text
        if (conversion.step == Conversion::Targets) {
            conversion.step = Conversion::Text;
            Ask(mAtoms.utf8);
        } else if (conversion.target == mAtoms.utf8) {
            Ask(XA_STRING);
        } else {
            Finish(true, {});
        }
        return;
    }
    const long maxLongs = conversion.step == Conversion::Targets ? kMaxTargets
                                                                   : static_cast<long>(gLimit.load() / 4 + 1);
    Property property = ReadProperty(mDisplay, conversion.requestor, mAtoms.property, maxLongs);
    if (conversion.step == Conversion::Targets) {
        // a list longer than any owner needs is taken as no list: the
        // text is asked for all the same
        const bool list = !property.tooLarge && property.format == 32 &&
                          (property.type == XA_ATOM || property.type == mAtoms.targets);
        const auto offers = [&](Atom target) {
            return !list || std::find(property.items.begin(), property.items.end(), target) != property.items.end();
        };
        conversion.step = Conversion::Text;
        if (offers(mAtoms.utf8)) {
            Ask(mAtoms.utf8);
        } else if (offers(XA_STRING)) {
            Ask(XA_STRING);
        } else {
            Finish(true, {});
        }
        return;
    }
    if (property.tooLarge) {
        Finish(false, "the owner's answer is larger than the clipboard's limit");
        return;
    }
    SelectionText::State state = SelectionText::State::Refused;
    if (property.type == mAtoms.incr) {
        const uint64_t announced = property.format == 32 && !property.items.empty() ? property.items[0] : 0;
        state = conversion.text.BeginIncremental(announced);
        conversion.step = Conversion::Incremental;
        conversion.lastAnswer = Clock::now();
    } else {
        state = conversion.text.Answer(TypeOf(property.type), property.format, property.bytes.data(),
                                       property.bytes.size());
    }
    if (state == SelectionText::State::Done) {
        Finish(true, conversion.text.TakeUtf8());
    } else if (state == SelectionText::State::Refused) {
        Finish(false, conversion.text.Refusal());
    }
}

void ClipboardBackEnd::OnPiece()
{
    Conversion& conversion = *mConversion;
    Property piece =
        ReadProperty(mDisplay, conversion.requestor, mAtoms.property, static_cast<long>(gLimit.load() / 4 + 1));
    if (piece.tooLarge) {
        Finish(false, "the owner's answer is larger than the clipboard's limit");
        return;
    }
    const SelectionText::State state =
        conversion.text.Piece(TypeOf(piece.type), piece.format, piece.bytes.data(), piece.bytes.size());
    if (state == SelectionText::State::Done) {
        Finish(true, conversion.text.TakeUtf8());
    } else if (state == SelectionText::State::Refused) {
        Finish(false, conversion.text.Refusal());
    } else {
        conversion.lastAnswer = Clock::now();
    }
}

// A thread that puts the pasteboard's items: the connection locked while it
// takes the selection. A read under way would bring another program's text
// after this process's.
void ClipboardBackEnd::Own()
{
    x11shared::WithDisplay([&](Display* display) {
        if (!mDisplay) {
            return;
        }
        GiveUp();
        XSetSelectionOwner(display, mAtoms.clipboard, mWindow, CurrentTime);
        mOwning = XGetSelectionOwner(display, mAtoms.clipboard) == mWindow;
        if (!mOwning) {
            NSLog("X clipboard: the display's clipboard cannot be taken; other clients do not see this one's");
        }
    });
}

// The pasteboard's UTF-8 text, null for none.
std::shared_ptr<const std::string> OwnText()
{
    for (const pasteboard::Item& item : pasteboard::Contents(kClipboardName)) {
        for (const pasteboard::Flavor& flavor : item) {
            if (flavor.type == kTextFlavor) {
                return std::make_shared<const std::string>(flavor.data.begin(), flavor.data.end());
            }
        }
    }
    return nullptr;
}

void ClipboardBackEnd::OnRequest(const XSelectionRequestEvent& request)
{
    // an old client names no property: the target is its name
    const Atom property = request.property != None ? request.property : request.target;
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.display = mDisplay;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.time = request.time;
    const bool given = request.selection == mAtoms.clipboard && mOwning && Reply(request, property);
    answer.property = given ? property : None;
    XSendEvent(mDisplay, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
    XFlush(mDisplay);
}

bool ClipboardBackEnd::Reply(const XSelectionRequestEvent& request, Atom property)
{
    const std::shared_ptr<const std::string> text = OwnText();
    if (request.target == mAtoms.targets) {
        std::vector<long> targets{static_cast<long>(mAtoms.targets), static_cast<long>(mAtoms.timestamp)};
        if (text) {
            targets.push_back(static_cast<long>(mAtoms.utf8));
            targets.push_back(static_cast<long>(XA_STRING));
        }
        XChangeProperty(mDisplay, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        return true;
    }
    if (request.target == mAtoms.timestamp) {
        const long time = static_cast<long>(mOwnedAt);
        XChangeProperty(mDisplay, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        return true;
    }
    if (!text || (request.target != mAtoms.utf8 && request.target != XA_STRING)) {
        return false;
    }
    const std::shared_ptr<const std::string> data =
        request.target == mAtoms.utf8 ? text : std::make_shared<const std::string>(Utf8ToLatin1(*text));
    if (data->size() > mPieceSize) {
        return StartIncr(request, property, data);
    }
    XChangeProperty(mDisplay, request.requestor, property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
    return true;
}

bool ClipboardBackEnd::StartIncr(const XSelectionRequestEvent& request, Atom property,
                                 std::shared_ptr<const std::string> data)
{
    if (mSends.size() >= kMaxIncrSends) {
        NSLog("X clipboard: %@ answers in pieces are under way; one more client's request is refused",
              {std::to_string(mSends.size())});
        return false;
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(mDisplay, request.requestor, &attributes) == 0) {
        return false;
    }
    const bool maskAdded = (attributes.your_event_mask & PropertyChangeMask) == 0;
    if (maskAdded) {
        XSelectInput(mDisplay, request.requestor, attributes.your_event_mask | PropertyChangeMask);
    }
    const long size = static_cast<long>(data->size());
    XChangeProperty(mDisplay, request.requestor, property, mAtoms.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    mSends.push_back(IncrSend{request.requestor, property, request.target, std::move(data), maskAdded});
    return true;
}

// The requestor took the last piece: the next one, or the empty one that
// ends the answer.
void ClipboardBackEnd::SendNext(IncrSend& send)
{
    const std::string& data = *send.data;
    const size_t piece = std::min(mPieceSize, data.size() - send.sent);
    XChangeProperty(mDisplay, send.requestor, send.property, send.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data() + send.sent), static_cast<int>(piece));
    send.sent += piece;
    send.endSent = piece == 0;
    send.lastWrite = Clock::now();
    XFlush(mDisplay);
}

void ClipboardBackEnd::EndSend(const IncrSend& send, bool windowAlive)
{
    if (!windowAlive || !send.maskAdded) {
        return;
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(mDisplay, send.requestor, &attributes) != 0) {
        XSelectInput(mDisplay, send.requestor, attributes.your_event_mask & ~PropertyChangeMask);
    }
}

}  // namespace

void SetClipboardLimit(size_t bytes)
{
    gLimit = bytes;
}

void SetSelectionAnswerBound(int ms)
{
    gAnswerMs = ms;
}

}  // namespace platform::x11

namespace platform::x11shared {

BackEnd& PasteboardBackEnd()
{
    return x11::TheClipboard();
}

}  // namespace platform::x11shared
