#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "transport/ConnectionSettings.h"

namespace hx {
class LayerTimer;
}

namespace sl {

// The handshake's question for the session password, which the user
// answers through the settings' callback and which may take him long. Asked
// from inside the layer timer's callbacks (the thread that reads every
// connection's socket), the callback runs on a pool thread, so that the
// connection's answers and its loss are seen meanwhile; elsewhere (a test
// or fuzz target that hands the bytes over itself) it runs in place.
// The answer is taken once: at once when the callback answered in place,
// else through the timer event that Arm names, which the answer prompts.
// End forgets a later answer: the layer has closed or gone.
// Any thread; mLock guards every field.
class PasswordQuestion {
public:
    struct Answer {
        bool given = false;
        std::string text;
    };

    PasswordQuestion() = default;
    // A waiting answer's text is wiped.
    ~PasswordQuestion();
    PasswordQuestion(const PasswordQuestion&) = delete;
    PasswordQuestion& operator=(const PasswordQuestion&) = delete;

    static std::shared_ptr<PasswordQuestion> Ask(CONNECTION_SETTINGS::KeyCallback callback, void* user);

    // The answer, once; none while the user has not answered or after End.
    std::optional<Answer> Take();
    // The event of timer that an answer prompts (at once when one waits).
    void Arm(hx::LayerTimer& timer, unsigned event);
    void End();

private:
    void Answered(bool given, std::string& text);

    std::mutex mLock;
    bool mEnded = false;
    std::optional<Answer> mAnswer;
    hx::LayerTimer* mTimer = nullptr;
    unsigned mEvent = 0;
};

}  // namespace sl
