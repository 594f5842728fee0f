#pragma once

// A recording movie in memory that keeps the commands of every frame it
// ends, for the session logger's tests.

#include <cstdint>
#include <string>
#include <vector>

#include "flash/SWF_Movie.h"

namespace al::test {

class CommandKeepingMovie : public service_layer::SWF_Movie {
public:
    CommandKeepingMovie() : SWF_Movie(5, 1) { StartFrames(hx::Point(16, 16)); }

    // The commands of every frame ended so far.
    std::vector<std::string> FrameCommands() const
    {
        hx::threading::BasicLock<> guard(*this);
        return mKept;
    }

protected:
    void WriteFrame(int32_t, bool, bool) override { mKept.push_back(mFrameCommands); }

private:
    // Guarded by the movie lock.
    std::vector<std::string> mKept;
};

}  // namespace al::test
