#include "unix/SharedDisplayWatch.h"

#include <utility>

SharedDisplayWatch::SharedDisplayWatch(Handler handler) : mHandler(std::move(handler))
{
    platform::AddSharedDisplayCallback(&OnChange, this);
}

SharedDisplayWatch::~SharedDisplayWatch()
{
    platform::RemoveSharedDisplayCallback(&OnChange, this);
}

std::string SharedDisplayWatch::Line(platform::SharedDisplayChange change, const std::string& display)
{
    using Change = platform::SharedDisplayChange;
    const std::string shared = "The shared display " + display;
    switch (change) {
    case Change::WentAway:
        return shared + " went away: showing the screen has ended";
    case Change::Reattached:
        return shared + " answers again: the screen can be shown again";
    case Change::NotAnswering:
        return shared + " does not answer: showing the screen waits for it";
    case Change::AnswersAgain:
        return shared + " answers again: showing the screen goes on";
    }
    return shared;
}

void SharedDisplayWatch::OnChange(platform::SharedDisplayChange change, void* watch)
{
    auto* self = static_cast<SharedDisplayWatch*>(watch);
    if (self->mHandler) {
        self->mHandler(change, platform::SharedDisplayName());
    }
}
