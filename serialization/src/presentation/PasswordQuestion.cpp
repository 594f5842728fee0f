#include "presentation/PasswordQuestion.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "threading/ThreadCallBackBase.h"
#include "threading/ThreadPool.h"
#include "time/LayerTimer.h"

namespace sl {

namespace {

void WipePasswordText(std::string& text)
{
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// The callback on a pool thread; the question is kept until it has answered.
class PasswordQuestionJob : public hx::threading::ThreadCallBackBase {
public:
    explicit PasswordQuestionJob(std::function<void()> ask) : mAsk(std::move(ask)) {}
    void emit() const override { mAsk(); }

private:
    std::function<void()> mAsk;
};

}  // namespace

PasswordQuestion::~PasswordQuestion()
{
    if (mAnswer) {
        WipePasswordText(mAnswer->text);
    }
}

std::shared_ptr<PasswordQuestion> PasswordQuestion::Ask(CONNECTION_SETTINGS::KeyCallback callback, void* user)
{
    auto question = std::make_shared<PasswordQuestion>();
    const auto ask = [question, callback, user] {
        std::string text;
        const bool given = callback("pwdreq", text, user);
        question->Answered(given, text);
    };
    hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr();
    if (timer && timer->InCallback()) {
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
            hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new PasswordQuestionJob(ask)), true);
    } else {
        ask();
    }
    return question;
}

void PasswordQuestion::Answered(bool given, std::string& text)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mEnded) {
        WipePasswordText(text);
        return;
    }
    // Copied, not moved: a short text's bytes would stay behind in the
    // moved-from string.
    mAnswer = Answer{given, text};
    WipePasswordText(text);
    if (mTimer) {
        mTimer->Prompt(mEvent);
    }
}

std::optional<PasswordQuestion::Answer> PasswordQuestion::Take()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mEnded || !mAnswer) {
        return std::nullopt;
    }
    mEnded = true;
    std::optional<Answer> answer = std::move(mAnswer);
    mAnswer.reset();
    return answer;
}

void PasswordQuestion::Arm(hx::LayerTimer& timer, unsigned event)
{
    std::lock_guard<std::mutex> guard(mLock);
    mTimer = &timer;
    mEvent = event;
    if (mAnswer && !mEnded) {
        timer.Prompt(event);
    }
}

void PasswordQuestion::End()
{
    std::lock_guard<std::mutex> guard(mLock);
    mEnded = true;
    mTimer = nullptr;
    if (mAnswer) {
        WipePasswordText(mAnswer->text);
        mAnswer.reset();
    }
}

}  // namespace sl
