#pragma once

#include "frame/AbstractClientApp.h"
#include "Delegate.h"

class MacUiAdapter;
class MainController;

// The Mac client application over the frame: it knows the controller that
// made it, builds the Mac user interface when the frame asks for one, and
// always names the user "MacClient". A settings file that is there but
// cannot be read is told on standard error. Construction, Init, LoadConfig,
// CreateUi and GetUi on the main thread; Run on the client thread.
class MacClientApp : public hx::delegate::comfort::CallBack, public AbstractClientApp {
public:
    explicit MacClientApp(MainController* controller);

    AbstractUi* CreateUi(Settings* settings) override;
    void LoadConfig() override;
    // The adapter CreateUi made, which the frame keeps as its interface.
    MacUiAdapter* GetUi() const { return mUi; }
    // Whether Run opens a session as its loop starts; before Run.
    void SetCreateSessionOnRun(bool create) { mCreateSessionOnRun = create; }

private:
    MainController* mController;
    MacUiAdapter* mUi = nullptr;
};
