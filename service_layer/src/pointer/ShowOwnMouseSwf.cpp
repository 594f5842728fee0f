#include "ShowOwnMouseSwf.h"

#include <cstdio>

#include "Lockable.h"
#include "xml/IQvlDomXMLParser.h"

namespace service_layer {

namespace {

// Indexed by the shape value; the same texts as the shape names of the
// input vocabulary.
constexpr const char* kShapeNames[16] = {
    "QL_ARROW",    "QL_IBEAM",  "QL_WAIT",   "QL_CROSS", "QL_UPARROW", "QL_SIZEALL", "QL_APPSTARTING", "QL_SIZENWSE",
    "QL_SIZENESW", "QL_SIZEWE", "QL_SIZENS", "QL_SIZE",  "QL_ICON",    "QL_HAND",    "QL_HELP",        "QL_NONE",
};

// `<call ref="` ref `" foo="` name `">`.
std::string CallHead(const std::string& ref, const char* name)
{
    std::string text = "<call ref=\"";
    hx::xml::IQvlDomXMLParser::AppendEncodedXMLQuoting(text, ref);
    text += "\" foo=\"";
    text += name;
    text += "\">";
    return text;
}

// Holds a movie and its lock for the scope; nothing without a movie.
struct MovieGuard {
    explicit MovieGuard(const hx::smart_ptr::Ptr<SWF_Movie>& held) : movie(held), lock(movie.get()) {}

    const hx::smart_ptr::Ptr<SWF_Movie> movie;
    const hx::threading::BasicLock<> lock;
};

}  // namespace

ShowOwnMouseSwf::ShowOwnMouseSwf(const std::string& name)
    : ShowOwnMouseRMI(this, DomainProperty{3}, kNoRateLimit), mName(name)
{
}

ShowOwnMouseSwf::ShowOwnMouseSwf() : ShowOwnMouseSwf(std::string()) {}

ShowOwnMouseSwf::~ShowOwnMouseSwf()
{
    disconnect_all();
    // No frame end may reach the recorder while its parts go; one that is
    // running holds the movie's lock.
    const hx::smart_ptr::Ptr<SWF_Movie> movie = GetMovie();
    MovieGuard guard(movie);
    if (movie) {
        movie->mOnEndFrame.disconnect(this);
    }
}

hx::ErrorID ShowOwnMouseSwf::StartRecording(const hx::smart_ptr::Ptr<SWF_Movie>& movie)
{
    hx::threading::BasicLock domain(GetDomainLock());
    if (GetState() != IDLE) {
        return hx::sl_WrongState;
    }
    if (!movie) {
        return hx::hx_WrongParameter;
    }
    MovieGuard guard(movie);
    {
        std::lock_guard<std::mutex> pointer(mMovieMutex);
        mMovie = movie;
    }
    movie->mOnEndFrame.connect(this, &ShowOwnMouseSwf::OnEndFrame);
    mState = RECORDING;
    return hx::NoError;
}

hx::ErrorID ShowOwnMouseSwf::StopRecording()
{
    hx::threading::BasicLock domain(GetDomainLock());
    if (GetState() == IDLE) {
        return hx::sl_WrongState;
    }
    const hx::smart_ptr::Ptr<SWF_Movie> movie = GetMovie();
    MovieGuard guard(movie);
    if (movie) {
        movie->mOnEndFrame.disconnect(this);
    }
    {
        std::lock_guard<std::mutex> pointer(mMovieMutex);
        mMovie = nullptr;
    }
    mState = IDLE;
    return hx::NoError;
}

hx::ErrorID ShowOwnMouseSwf::PauseRecording(bool pause)
{
    hx::threading::BasicLock domain(GetDomainLock());
    const State state = GetState();
    if (state == IDLE) {
        return hx::sl_WrongState;
    }
    const hx::smart_ptr::Ptr<SWF_Movie> movie = GetMovie();
    MovieGuard guard(movie);
    if (pause && state == RECORDING) {
        if (movie) {
            movie->mOnEndFrame.disconnect(this);
        }
        mState = PAUSED;
    } else if (!pause && state == PAUSED) {
        if (movie) {
            movie->mOnEndFrame.connect(this, &ShowOwnMouseSwf::OnEndFrame);
        }
        mState = RECORDING;
    }
    return hx::NoError;
}

void ShowOwnMouseSwf::OnEndFrame(SWF_Movie*, SWF_Movie::MovieEventType type)
{
    if (type == SWF_Movie::END_KEY_FRAME) {
        EncodeSetMousePos(GetName(), mPosition);
        EncodeSetMouseShape(GetName(), mShape);
        mWrittenShape = mShape;
        mWrittenPosition = mPosition;
        return;
    }
    if (mShape != mWrittenShape) {
        EncodeSetMouseShape(GetName(), mShape);
        mWrittenShape = mShape;
    }
    if (mPosition != mWrittenPosition) {
        EncodeSetMousePos(GetName(), mPosition);
        mWrittenPosition = mPosition;
    }
}

void ShowOwnMouseSwf::EncodeSetMouseShape(std::string ref, unsigned char shape)
{
    Append(ShapeCommand(ref, shape));
}

void ShowOwnMouseSwf::EncodeSetMousePos(std::string ref, hx::Point position)
{
    Append(PositionCommand(ref, position));
}

void ShowOwnMouseSwf::EncodeMouseClick(std::string ref, InputEvents::MODIFIERS modifiers)
{
    Append(ModifiersCommand(ref, modifiers));
}

void ShowOwnMouseSwf::HandleRcpShowOwnMouse(uint64_t&, varno::Handle&, varno::Handle&, unsigned char& shape,
                                            hx::Point& position, InputEvents::MODIFIERS&)
{
    // The domain lock is held: the movie cannot change meanwhile.
    MovieGuard guard(GetMovie());
    mShape = shape;
    mPosition = position;
}

hx::ErrorID ShowOwnMouseSwf::SetMovie(const hx::smart_ptr::Ptr<SWF_Movie>& movie)
{
    hx::threading::BasicLock domain(GetDomainLock());
    if (GetState() != IDLE) {
        return hx::sl_WrongState;
    }
    std::lock_guard<std::mutex> pointer(mMovieMutex);
    mMovie = movie;
    return hx::NoError;
}

hx::smart_ptr::Ptr<SWF_Movie> ShowOwnMouseSwf::GetMovie() const
{
    std::lock_guard<std::mutex> pointer(mMovieMutex);
    return mMovie;
}

const char* ShowOwnMouseSwf::ShapeName(unsigned char shape)
{
    return kShapeNames[shape < 16 ? shape : static_cast<unsigned char>(InputEvents::NONE)];
}

std::string ShowOwnMouseSwf::ShapeCommand(const std::string& ref, unsigned char shape)
{
    return CallHead(ref, "SetMouseShape") + "<arg string=\"" + ShapeName(shape) + "\"/></call>";
}

std::string ShowOwnMouseSwf::PositionCommand(const std::string& ref, hx::Point position)
{
    return CallHead(ref, "SetMousePos") + "<arg int=\"" + std::to_string(position.x) + "\"/><arg int=\"" +
           std::to_string(position.y) + "\"/></call>";
}

std::string ShowOwnMouseSwf::ModifiersCommand(const std::string& ref, InputEvents::MODIFIERS modifiers)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(modifiers));
    return CallHead(ref, "SetModifiers") + "<arg int=\"0x" + digits + "\"/></call>";
}

void ShowOwnMouseSwf::Append(const std::string& command)
{
    if (const hx::smart_ptr::Ptr<SWF_Movie> movie = GetMovie()) {
        movie->AddXMLCommandToFrame(command);
    }
}

}  // namespace service_layer
