#include <gtest/gtest.h>

#include <string>

#include "../flash/FrameRecordingMovie.h"
#include "EmfContentTestSupport.h"
#include "applicationsharing/ExportInterface.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::test {
namespace {

using Content = RecordingEmfStore::EmfContentType;
using Manager = RecordingEmfStore::ManagerType;

// A metafile content with one tile (id 1), bound to a recording collector;
// shown tells whether its record takes part.
class EmfContentRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        mContent->mEmfTiles[1] = MakeTile("one");
        mContent->ConnectRecordingEvents(mOwner, mMovie.get());
    }

    struct Outcome {
        bool changed;
        int32_t changes;
    };
    template <class F>
    Outcome Run(bool shown, F call)
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        mContent->mRecordExport.mVisible = shown;
        mContent->mContentChanged = false;
        mCollector.Clear();
        call(*mContent);
        return Outcome{mContent->mContentChanged, mCollector.mChanges.value()};
    }

    Manager mManager;
    hx::smart_ptr::Ptr<Content> mContent{new Content(&mManager)};
    ExportInterface::ChangeCollector mCollector;
    ExportInterface::SaveCounter mCounter{0};
    ExportInterface mOwner{&mCollector, &mCounter, 0};
    hx::smart_ptr::Ptr<FrameRecordingMovie> mMovie{new FrameRecordingMovie};
};

TEST_F(EmfContentRecordingTest, EveryTileCallMarksThePictureAndAShownContentCounts)
{
    struct Case {
        const char* call;
        std::function<void(Content&)> run;
        size_t tilesAfter;
    };
    const Case cases[] = {
        {"AddEmf",
         [](Content& c) {
             unsigned short id = 2;
             EmfTile tile = MakeTile("two");
             c.HandleRpcAddEmf(id, tile);
         },
         2},
        {"SetEmfProperties",
         [](Content& c) {
             unsigned short id = 1;
             hx::RelativeRectRegion placement = Placement(hx::Rect(0, 0, 8, 8));
             unsigned char attribute = 1;
             bool flag = true;
             c.HandleRpcSetEmfProperties(id, placement, attribute, flag);
         },
         1},
        {"EraseEmf of an absent id",
         [](Content& c) {
             unsigned short id = 9;
             c.HandleRpcEraseEmf(id);
         },
         1},
        {"PushBackEmfRecord",
         [](Content& c) {
             unsigned short id = 1;
             hx::mem::MemoryAtomList records;
             c.HandleRpcPushBackEmfRecord(id, records);
         },
         1},
        {"RemoveEmfRecord",
         [](Content& c) {
             unsigned short id = 1;
             unsigned int record = 0;
             c.HandleRpcRemoveEmfRecord(id, record);
         },
         1},
    };
    for (const Case& c : cases) {
        for (bool shown : {true, false}) {
            {
                hx::threading::BasicLock guard(mManager.GetDomainLock());
                mContent->mEmfTiles.clear();
                mContent->mEmfTiles[1] = MakeTile("one");
            }
            const Outcome outcome = Run(shown, c.run);
            EXPECT_TRUE(outcome.changed) << c.call;
            EXPECT_EQ(outcome.changes, shown ? 1 : 0) << c.call;
            EXPECT_EQ(mContent->mEmfTiles.size(), c.tilesAfter) << c.call;
        }
    }
}

TEST_F(EmfContentRecordingTest, PropertiesOfAnAbsentTileAreDroppedSilently)
{
    const Outcome outcome = Run(true, [](Content& c) {
        unsigned short id = 7;
        hx::RelativeRectRegion placement;
        unsigned char attribute = 0;
        bool flag = false;
        c.HandleRpcSetEmfProperties(id, placement, attribute, flag);
    });
    EXPECT_FALSE(outcome.changed);
    EXPECT_EQ(outcome.changes, 0);
    // No layer below ran: the log layer on top saw the call, nothing more.
    EXPECT_EQ(mContent->mEmfTiles.count(7), 0u);
}

TEST_F(EmfContentRecordingTest, TheRecordingGroupAnswersAndWritesAddContent)
{
    EXPECT_TRUE(mContent->HasRecordingAbilities());
    EXPECT_EQ(mContent->mMovie, mMovie.get());
    EXPECT_EQ(mContent->mRecordExport.mChangeCollector, &mCollector);
    const std::string name = mContent->GetRecordingName();
    EXPECT_EQ(name, mContent->mRecordExport.mName);
    EXPECT_EQ(name.size(), 17u);
    mContent->EncodeAddContent(hx::Point(0, 0), {{hx::Rect(2, 1, 3, 2), "s21"}}, {});
    EXPECT_EQ(mMovie->PendingCommands(), R"(<call ref=")" + name +
                                             R"(" foo="AddContent"><arg int="0"/><arg int="0"/><arg string="32,16,s21"/><arg string=""/></call>)");
    ExportInterface none;
    mContent->ConnectRecordingEvents(none, nullptr);
    EXPECT_EQ(mContent->mMovie, nullptr);
    EXPECT_FALSE(mContent->mRecordExport.IsConnected());
}

}  // namespace
}  // namespace service_layer::test
