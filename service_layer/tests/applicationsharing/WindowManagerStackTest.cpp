// A manager replicated through the multiplexer and QoS over the in-memory
// pair, with level 1 kept busy: calls of level 5 never overtake the level-1
// calls sent before them in the same domain, and the frames under the
// multiplexer inflate with Python's zlib to the calls' own bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "WindowManagerTestSupport.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"
#include "session/MuxFrame.h"
#include "session/SessionTestSupport.h"

namespace window_manager_stack_test {

using hx::smart_ptr::Ptr;
using service_layer::WindowContentInterface;
using service_layer::test::ClientManagerStore;
using Manager = ClientManagerStore::ManagerType;
using Node = ClientManagerStore::NodeType;
using Content = ClientManagerStore::BmpContentType;

std::string Unhex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Inflates the payloads with Python's zlib, one stream per level fed in wire
// order; the inflated bytes of each, in the same order. Empty when Python
// could not inflate them all.
std::vector<std::string> InflateWithPythonZlib(const std::vector<std::pair<int, std::string>>& payloads)
{
    const std::string path = ::testing::TempDir() + "manager-frames-" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream out(path);
        for (const auto& [level, payload] : payloads) {
            out << level << " " << sl::test::HexOf(payload) << "\n";
        }
    }
    const std::string script =
        "import sys, zlib\n"
        "streams = {}\n"
        "for line in open(sys.argv[1]):\n"
        "    level, payload = line.split(' ')\n"
        "    stream = streams.setdefault(level, zlib.decompressobj())\n"
        "    print('=' + stream.decompress(bytes.fromhex(payload.strip())).hex())\n";
    const std::string command = "python3 -c \"" + script + "\" " + path;
    std::vector<std::string> inflated;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::string output;
        char buffer[4096];
        while (std::fgets(buffer, sizeof(buffer), pipe)) {
            output += buffer;
        }
        ::pclose(pipe);
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] == '=') {
                inflated.push_back(Unhex(line.substr(1)));
            }
        }
    }
    std::remove(path.c_str());
    if (inflated.size() != payloads.size()) {
        inflated.clear();
    }
    return inflated;
}

class WindowManagerStackTest : public sl::test::StackPairFixture<sl::test::QoSChain> {
protected:
    void AddDesktop(const std::string& desktop, Ptr<Node> root)
    {
        std::string name = desktop;
        unsigned char flag = 0;
        hx::RGBQUAD colour;
        mSender.HandleRpcAddDesktop(name, root, flag, colour);
        EXPECT_EQ(mSender.mRpcAddDesktop.Update(-1, name, root, flag, colour), hx::NoError) << desktop;
    }
    // A root whose region keeps the level busy.
    Ptr<Node> BusyRoot(int rows)
    {
        Ptr<Node> root(new Node(&mSender));
        hx::Region region;
        for (int r = 0; r < rows; ++r) {
            region.AddRect(hx::Rect(r % 7, 2 * r, 40 + r, 2 * r + 1));
        }
        root->HandleRpcSetRegion(region);
        return root;
    }

    service_layer::test::SteppedLazyDeleteClock mClock;
    Manager mSender;
    Manager mReceiver;
};

TEST_F(WindowManagerStackTest, LevelFiveCallsKeepTheirPlaceBehindTheLevelOneCallsBeforeThem)
{
    ConnectBoth();
    ASSERT_TRUE(mClient->IsConnected());
    const uint16_t port = mSender.GetPort();
    std::vector<std::string> wire;
    Bottom(*mClient).mWireTap = [&](const sl::SerialScatterGather& frame) {
        wire.push_back(sl::test::BytesOf(frame));
    };
    ASSERT_EQ(mServer->ConnectSink(port, mReceiver), hx::NoError);
    ASSERT_EQ(mSender.ConnectSink(port, *mClient), hx::NoError);

    // Level 1 busy with large desktops, then a node with a content added
    // (its SetContent at level 5 follows the AddChild), a desktop added and
    // removed again, and the golden calls.
    for (int i = 0; i < 12; ++i) {
        AddDesktop("busy" + std::to_string(i), BusyRoot(300));
    }
    Ptr<Node> child(new Node(&mSender));
    Ptr<WindowContentInterface> content(new Content(&mSender, 42));
    child->HandleRpcSetContent(content);
    Node& busyRoot = *mSender.mDesktops.at("busy3").root;
    busyRoot.HandleRpcAddChild(child);
    ASSERT_EQ(busyRoot.mRpcAddChild.Update(-1, child), hx::NoError);
    AddDesktop("gone", BusyRoot(200));
    std::string gone = "gone";
    mSender.HandleRpcRemoveDesktop(gone);
    ASSERT_EQ(mSender.mRpcRemoveDesktop.Update(-1, gone), hx::NoError);
    ASSERT_EQ(mSender.mRpcSelectDesktop.Update(-1, std::string("abc")), hx::NoError);
    ASSERT_EQ(mSender.mRpcLockOutput.Update(-1, true), hx::NoError);
    ASSERT_EQ(mSender.mRpcRemoveDesktop.Update(-1, std::string()), hx::NoError);

    for (int i = 0; i < 200 && !mReceiver.mLockOutput; ++i) {
        Tick();
    }
    Tick(4);
    ASSERT_TRUE(mReceiver.mLockOutput) << "the calls did not all arrive";
    EXPECT_TRUE(mReceiver.Equals(mSender));
    EXPECT_EQ(mReceiver.mDesktops.count("gone"), 0u);
    const Node& replica = *mReceiver.mDesktops.at("busy3").root;
    ASSERT_EQ(replica.mChildren.size(), 1u);
    ASSERT_TRUE(replica.mChildren.front()->mWindowProperties.mContent);
    EXPECT_EQ(static_cast<const Content&>(*replica.mChildren.front()->mWindowProperties.mContent).mValue, 42u);

    // The frames of the manager's port, inflated, in wire order.
    std::vector<std::pair<int, std::string>> payloads;
    for (const std::string& bytes : wire) {
        const sl::test::WireFrame frame = sl::test::ParseWireFrame(*sl::test::MakeLevelPackage(0, bytes));
        ASSERT_GE(frame.mBody.size(), sl::MuxFrame::kHeaderBytes);
        const uint16_t header = static_cast<uint8_t>(frame.mBody[0]) | static_cast<uint8_t>(frame.mBody[1]) << 8;
        if ((header & sl::MuxFrame::kPortMask) == port) {
            payloads.emplace_back(frame.mHeader.mLevel, frame.mBody.substr(sl::MuxFrame::kHeaderBytes));
        }
    }
    const std::vector<std::string> inflated = InflateWithPythonZlib(payloads);
    ASSERT_FALSE(inflated.empty()) << "Python's zlib did not inflate the frames";
    auto find = [&](const std::string& bytes, int level) {
        for (size_t i = 0; i < inflated.size(); ++i) {
            if (inflated[i] == bytes && payloads[i].first == level) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    auto findPrefix = [&](const std::string& prefix, int level) {
        for (size_t i = 0; i < inflated.size(); ++i) {
            if (inflated[i].compare(0, prefix.size(), prefix) == 0 && payloads[i].first == level) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const std::string id2("\0\0\0\0\0\x02", 6);
    const std::string id3("\0\0\0\0\0\x03", 6);
    const int select = find(std::string("\0\0\0\0\0\x01\x03\0\0\0abc", 13), 1);
    const int lock = find(std::string("\0\0\0\0\0\x04\x01", 7), 1);
    const int removeNone = find(std::string("\0\0\0\0\0\x03\0\0\0\0", 10), 5);
    const int addGone = findPrefix(id2 + std::string("\x04\0\0\0gone", 8), 1);
    const int removeGone = find(id3 + std::string("\x04\0\0\0gone", 8), 5);
    EXPECT_GE(select, 0);
    EXPECT_GE(lock, 0);
    EXPECT_GE(removeNone, 0);
    ASSERT_GE(addGone, 0);
    ASSERT_GE(removeGone, 0);
    EXPECT_LT(addGone, removeGone);
    EXPECT_LT(removeGone, select);
    EXPECT_LT(select, lock);
    EXPECT_LT(lock, removeNone);
    // The SetContent of the new node: the node's id + 12, level 5, after
    // the AddChild that carries the node.
    const uint64_t childId = child->mSendId;
    std::string setContent(6, '\0');
    for (int i = 0; i < 6; ++i) {
        setContent[static_cast<size_t>(i)] = static_cast<char>((childId + 12) >> (8 * (5 - i)));
    }
    const uint64_t rootId = busyRoot.mSendId;
    std::string addChild(6, '\0');
    for (int i = 0; i < 6; ++i) {
        addChild[static_cast<size_t>(i)] = static_cast<char>((rootId + 7) >> (8 * (5 - i)));
    }
    const int addChildAt = findPrefix(addChild, 1);
    const int setContentAt = findPrefix(setContent, 5);
    ASSERT_GE(addChildAt, 0);
    ASSERT_GE(setContentAt, 0);
    EXPECT_LT(addChildAt, setContentAt);
    EXPECT_LT(setContentAt, addGone);

    mSender.DisconnectAll(port);
    mServer->DisconnectSink(port, mReceiver);
}

}  // namespace window_manager_stack_test
