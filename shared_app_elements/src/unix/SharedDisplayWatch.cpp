#include "unix/SharedDisplayWatch.h"

#include <utility>

#include "x11/SharedDisplay.h"

SharedDisplayWatch::SharedDisplayWatch(Handler handler) : mHandler(std::move(handler))
{
    platform::AddSharedDisplayCallback(&OnChange, this);
}

SharedDisplayWatch::~SharedDisplayWatch()
{
    platform::RemoveSharedDisplayCallback(&OnChange, this);
}

std::string SharedDisplayWatch::GoneLine(const std::string& display)
{
    return "The shared display " + display + " went away: showing the screen has ended";
}

std::string SharedDisplayWatch::AnswersLine(const std::string& display)
{
    return "The shared display " + display + " answers again: the screen can be shown again";
}

void SharedDisplayWatch::OnChange(bool attached, void* watch)
{
    auto* self = static_cast<SharedDisplayWatch*>(watch);
    if (self->mHandler) {
        self->mHandler(attached, platform::SharedDisplayName());
    }
}
