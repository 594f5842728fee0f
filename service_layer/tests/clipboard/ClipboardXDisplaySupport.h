#pragma once

// The Mac clipboard control of a participant while the process shares an X
// display, and the display's clipboard as xclip reads and writes it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClipboardTestSupport.h"
#include "Delegate.h"
#include "runloop/EventQueue.h"
#include "runloop/RunLoopTimer.h"
#include "SmartPtr.h"
#include "clipboard/mac_osx/Clipboard_MacOSX.h"
#include "mem/MemoryAtomList.h"
#include "support/TestProcesses.h"
#include "support/XDisplayTest.h"

namespace service_layer::test {

using service_layer::ClipboardRMI;
using service_layer::mac_osx::Clipboard_MacOSX;
using Record = ClipboardRMI::ClipboardFormatList;

// size bytes of UTF-8 text with two- and three-byte characters.
inline std::string TextOfSize(size_t size)
{
    std::string text;
    while (text.size() + 12 <= size) {
        text += "caf\xC3\xA9 \xE2\x82\xAC 12.\n";
    }
    return text + std::string(size - text.size(), 'z');
}

struct ChangeCounter : hx::delegate::comfort::CallBack {
    void OnChange() { ++changes; }
    int changes = 0;
};

class ClipboardXDisplayFixture : public platform::test::XDisplayTestOn<PasteboardFixture> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(XDisplayTestOn::SetUp());
        if (IsSkipped()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(Share());
        mClient.emplace(1);
        mControl = &dynamic_cast<Clipboard_MacOSX&>(*(*mClient)->m_clipboardControl);
        mControl->GetClipboardChangeEvent().connect(&mCounter, &ChangeCounter::OnChange);
        // the watch's first test, at once: sharing began with a change
        platform::EventQueue::Main().RunUntilIdle();
        mCounter.changes = 0;
    }
    void TearDown() override
    {
        mPartner.reset();
        mClient.reset();
        for (pid_t pid : mClients) {
            platform::test::EndProcess(pid);
        }
        XDisplayTestOn::TearDown();
    }

    // Periods of the watch on the main run loop until it heard a change,
    // at most 5 s of them in real time.
    bool WatchHearsAChange()
    {
        const int before = mCounter.changes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (mCounter.changes == before && std::chrono::steady_clock::now() < deadline) {
            platform::runloop::AdvanceClock(Clipboard_MacOSX::kWatchPeriod);
            platform::EventQueue::Main().RunUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return mCounter.changes == before + 1;
    }
    void XclipOwns(const std::string& text)
    {
        const std::string path = platform::test::OwnXvfb::TempDir() + "/clip_sl_" + std::to_string(::getpid());
        std::ofstream(path, std::ios::binary) << text;
        const pid_t pid = sServer->Spawn({"xclip", "-selection", "clipboard", "-quiet", "-i", path});
        ASSERT_GT(pid, 0);
        mClients.push_back(pid);
        ASSERT_TRUE(WatchHearsAChange());
        std::remove(path.c_str());
    }

    std::optional<Participant> mClient;
    std::optional<Participant> mPartner;
    Clipboard_MacOSX* mControl = nullptr;
    ChangeCounter mCounter;
    std::vector<pid_t> mClients;
};

inline const size_t kSizes[] = {10, 100 * 1024, 2 * 1024 * 1024};

}  // namespace service_layer::test
