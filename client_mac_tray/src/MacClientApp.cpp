#include "MacClientApp.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "front/MacUiAdapter.h"
#include "settings/Settings.h"

MacClientApp::MacClientApp(MainController* controller) : mController(controller) {}

AbstractUi* MacClientApp::CreateUi(Settings* settings)
{
    mUi = new MacUiAdapter(mController, settings);
    return mUi;
}

void MacClientApp::LoadConfig()
{
    AbstractClientApp::LoadConfig();
    if (const std::string& problem = mSettingsBackend.LoadProblem(); !problem.empty()) {
        std::error_code error;
        const std::filesystem::path file = std::filesystem::absolute(mConfigFileName, error);
        std::fprintf(stderr, "client: %s cannot be read: %s; the defaults are used and the file is left as it is\n",
                     (error ? mConfigFileName : file.string()).c_str(), problem.c_str());
    }
    mSettings->Set("Username", std::string("MacClient"));
}
