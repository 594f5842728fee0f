#include "ScreenUpdateEventGenerator.h"

#include "graphic/Rectlist.h"
#include "unix/UserDesktop.h"

namespace service_layer {

ScreenUpdateEventGenerator::ScreenUpdateEventGenerator(ScreenGrabberCache* cache) : mCache(cache) {}

ScreenUpdateEventGenerator::~ScreenUpdateEventGenerator()
{
    mRunning = false;
    mScreenUpdateEvent.observer().disconnect_all();
    mDesktopChangedEvent.observer().disconnect_all();
}

void ScreenUpdateEventGenerator::Start()
{
    hx::UserDesktop::GetCurrentDesktopName(mDesktopName);
    mRunning = true;
}

void ScreenUpdateEventGenerator::Stop()
{
    mRunning = false;
}

void ScreenUpdateEventGenerator::TimerEvent(void*, const unsigned long long&)
{
    Refresh();
}

bool ScreenUpdateEventGenerator::Due(uint32_t& counter, uint32_t period)
{
    if (++counter < period) {
        return false;
    }
    counter = 0;
    return true;
}

void ScreenUpdateEventGenerator::Refresh()
{
    std::optional<std::string> newDesktop;
    {
        hx::threading::BasicLock<> lock(*mCache);
        ScanLines();
        if (Due(mDesktopCheckCount, kDesktopCheckPeriod)) {
            newDesktop = CheckDesktop();
        }
    }
    if (newDesktop) {
        mDesktopChangedEvent(*newDesktop);
    }
    if (Due(mUpdateEventCount, kUpdateEventPeriod)) {
        const hx::Region update = TakePendingTiles();
        if (!update.IsEmpty()) {
            mScreenUpdateEvent(update);
        }
    }
}

void ScreenUpdateEventGenerator::ScanLines()
{
    const auto tileHeight = static_cast<uint32_t>(mCache->GetTileSize().y);
    const uint32_t lineStep = tileHeight / kLinesPerRow;
    if (++mLinePhase > lineStep) {
        // Every line of every tile was compared since the previous wrap.
        mLinePhase = 0;
        mCache->TuneChecked(mLastTuneTime);
        mLastTuneTime = mCache->Now();
    }
    // Upper and lower halves of the tiles take turns.
    const uint32_t offset = mLinePhase % 2 ? mLinePhase / 2 + tileHeight / 2 : mLinePhase / 2;
    const uint32_t rows = mCache->GetTileRows();
    // One view of the screen serves every line of the refresh.
    const ScreenGrabberCache::ScreenHold hold(*mCache);
    for (uint32_t k = 0; k < kLinesPerRow; ++k) {
        mCache->ScanLines(k * lineStep + offset, tileHeight, rows);
    }
}

std::optional<std::string> ScreenUpdateEventGenerator::CheckDesktop()
{
    std::string current;
    hx::UserDesktop::GetCurrentDesktopName(current);
    if (current == mDesktopName) {
        return std::nullopt;
    }
    mDesktopName = current;
    mCache->Scan();
    return current;
}

hx::Region ScreenUpdateEventGenerator::TakePendingTiles()
{
    hx::threading::BasicLock<> lock(*mCache);
    hx::Rectlist tiles;
    for (const auto& [column, row] : mCache->GetPendingTiles()) {
        tiles.push_back(mCache->GetTileRect(column, row));
    }
    mCache->FlushUnevented();
    return hx::Region(tiles);
}

}  // namespace service_layer
