#include "SharedDisplayWatch.h"

#include <string>

#include "CFString.h"
#include "MacUiAdapter.h"
#include "MainController.h"
#include "SharedDisplay.h"

SharedDisplayWatch::SharedDisplayWatch(MainController* controller) : mController(controller)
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
    static_cast<SharedDisplayWatch*>(watch)->Changed(attached);
}

void SharedDisplayWatch::Changed(bool attached)
{
    MacUiAdapter* adapter = mController ? mController->adapter() : nullptr;
    if (!adapter) {
        return;
    }
    const std::string display = platform::SharedDisplayName();
    if (attached) {
        adapter->AddLog(AnswersLine(display));
        return;
    }
    adapter->AddLog(GoneLine(display));
    if (mController->currShowing()) {
        adapter->SigStopShowMy();
    }
    mController->showErrorWithCaption(
        platform::CFStringCreateWithUTF8("The display " + display +
                                         " this client shares went away. Showing your screen has ended; you can "
                                         "show it again once the display answers."),
        platform::CFStringCreateWithUTF8("Screen sharing ended"));
}
