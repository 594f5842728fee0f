#include "MacClientApp.h"

#include <string>

#include "MacUiAdapter.h"
#include "Settings.h"

MacClientApp::MacClientApp(MainController* controller) : mController(controller) {}

AbstractUi* MacClientApp::CreateUi(Settings* settings)
{
    mUi = new MacUiAdapter(mController, settings);
    return mUi;
}

void MacClientApp::LoadConfig()
{
    AbstractClientApp::LoadConfig();
    mSettings->Set("Username", std::string("MacClient"));
}
