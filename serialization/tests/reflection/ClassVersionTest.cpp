#include "reflection/ClassVersion.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "LogCapture.h"
#include "support/LoopbackDomain.h"
#include "mem/MemoryAtomList.h"

namespace {

using sl::ClassVersion;
using sl::ClassVersionList;
using Numbers = ClassVersion::Numbers;
using sl::test::Bytes;

ClassVersion Version(const char* name, const char* revision, const char* compatible)
{
    return ClassVersion(ClassVersion::PROTOCOL_LAYER, name, revision, compatible);
}

TEST(ClassVersionTest, ClassIdsOfKnownNames)
{
    EXPECT_EQ(ClassVersion::ClassIdOf("123456789"), 0xB4C8);
    EXPECT_EQ(ClassVersion::ClassIdOf("QoSLayer"), 0xFF9C);
    EXPECT_EQ(ClassVersion::ClassIdOf("NegotiationLayer"), 0xB8E2);
    EXPECT_EQ(ClassVersion::ClassIdOf("class SerialRemoteCallBase"), 0x41B6);
    EXPECT_EQ(ClassVersion::ClassIdOf(""), 0x0000);
    EXPECT_EQ(Version("QoSLayer", "", "").mClassId, Version("QoSLayer", "$Revision: 9 $", "").mClassId);
}

TEST(ClassVersionTest, ClassIdsAgreeWithCrcmodUsb)
{
    const std::vector<std::string> names = {
        "123456789", "QoSLayer", "NegotiationLayer", "EncryptionLayer", "AuthenticationLayer", "UrpMuxerLayer",
        "class SerialRemoteCallBase", "class \"ShowOwnMouseRMI\"", "class sl::Serial", "", "x",
        "TcpIpDirectLayer_w_Select", std::string(300, 'z'), "\xff\x80 high bytes",
    };
    std::string text;
    for (const std::string& name : names) {
        text += name + "\n";
    }
    hx::test::TempFile file(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(file.ok());
    const std::string script =
        "import sys, crcmod.predefined\n"
        "f = crcmod.predefined.mkCrcFun('crc-16-usb')\n"
        "for line in open(sys.argv[1], 'rb').read().split(b'\\n')[:-1]: print(f(line))\n";
    hx::test::TempFile program(std::vector<uint8_t>(script.begin(), script.end()));
    const auto out = hx::test::RunCommand("/usr/bin/python3 " + program.path() + " " + file.path());
    ASSERT_TRUE(out) << "python3 with crcmod is needed (scripts/setup.sh installs it)";
    std::istringstream theirs(*out);
    for (const std::string& name : names) {
        unsigned expected = 0;
        ASSERT_TRUE(theirs >> expected) << name;
        EXPECT_EQ(ClassVersion::ClassIdOf(name), expected) << name;
    }
}

TEST(ClassVersionTest, RevisionTextsGiveFourNumbers)
{
    struct Case {
        const char* text;
        Numbers expected;
    };
    const Case cases[] = {
        {"$Revision: 1.23 $", {1, 23, 0, 0}},
        {"Revision: 1.1.2.12 $", {1, 1, 2, 12}},
        {"Revision: 1 $", {1, 0, 0, 0}},
        {"Revision: 1.0 ", {1, 0, 0, 0}},
        {"Revision: 1.72.0.0 ", {1, 72, 0, 0}},
        {"$Revision: 1.2.3.4.5 $", {1, 2, 3, 4}},
        {"$Revision: 70000.65536 $", {70000 & 0xFFFF, 0, 0, 0}},
        {"  $Revision:\t2.5", {2, 5, 0, 0}},
        {"$Revision: 3..4 $", {3, 0, 0, 0}},
        {"$Revision: 3.x $", {3, 0, 0, 0}},
        {"$Revision: $", {0, 0, 0, 0}},
        {"$Revision:1.2", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {nullptr, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassVersion::ParseRevision(c.text), c.expected) << (c.text ? c.text : "null");
    }
}

TEST(ClassVersionTest, ComparisonDecidesWhetherTheConnectionGoesOn)
{
    struct Case {
        ClassVersion own;
        ClassVersion peer;
        hx::ErrorID expected;
    };
    const Case cases[] = {
        {Version("QoSLayer", "$Revision: 1.23 $", "Revision: 1.1.2.12 $"),
         Version("QoSLayer", "$Revision: 1.1.2.11 $", "Revision: 1.0 $"), hx::sl_ProtocollVersionToNew},
        {Version("QoSLayer", "$Revision: 1.23 $", "Revision: 1.1.2.12 $"),
         Version("QoSLayer", "$Revision: 1.1.2.12 $", "Revision: 1.0 $"), hx::NoError},
        // Our version equal to the peer's compatible one is still enough.
        {Version("QoSLayer", "$Revision: 1.5 $", "Revision: 1.0 $"),
         Version("QoSLayer", "$Revision: 1.6 $", "Revision: 1.5 $"), hx::NoError},
        {Version("QoSLayer", "$Revision: 1.5 $", "Revision: 1.0 $"),
         Version("QoSLayer", "$Revision: 1.6 $", "Revision: 1.6 $"), hx::sl_ProtocollVersionToOld},
        {Version("QoSLayer", "$Revision: 1.5 $", "Revision: 1.0 $"),
         Version("NegotiationLayer", "$Revision: 1.5 $", "Revision: 1.0 $"), hx::sl_ProtocollVersionMismatch},
        // Both directions fail: the peer's age is tested first.
        {Version("QoSLayer", "$Revision: 1.5 $", "Revision: 1.5 $"),
         Version("QoSLayer", "$Revision: 1.4 $", "Revision: 1.6 $"), hx::sl_ProtocollVersionToNew},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.own.Equals(c.peer), c.expected) << c.own << "\nagainst\n" << c.peer;
    }
    EXPECT_EQ(hx::sl_ProtocollVersionMismatch, 0x20064);
    EXPECT_EQ(hx::sl_ProtocollVersionToNew, 0x20066);
    EXPECT_EQ(hx::sl_ProtocollVersionToOld, 0x20067);
}

TEST(ClassVersionTest, ListsCompareEntryByEntryAndLogALengthMismatch)
{
    ClassVersionList own;
    own.push_back(Version("NegotiationLayer", "$Revision: 1.5 $", "Revision: 1.0 $"));
    own.push_back(Version("QoSLayer", "$Revision: 1.5 $", "Revision: 1.0 $"));
    own.push_back(Version("UrpMuxerLayer", "$Revision: 1.5 $", "Revision: 1.0 $"));
    ClassVersionList peer = own;

    hx::test::LogCapture log;
    EXPECT_EQ(own.Equals(peer), hx::NoError);
    peer[1].mVersion = {1, 6, 0, 0};
    peer[1].mCompatibleVersion = {1, 6, 0, 0};
    peer[2].mClassId = 1;
    EXPECT_EQ(own.Equals(peer), hx::sl_ProtocollVersionToOld);
    EXPECT_EQ(log.count(), 0);

    peer.push_back(own[0]);
    EXPECT_EQ(own.Equals(peer), hx::sl_ProtocollVersionMismatch);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("different number of class objects are stacked (own size: 3, remote size: 4)!"),
              std::string::npos)
        << log.last();
    EXPECT_NE(log.last().find("serialization/src/reflection/ClassVersion"), std::string::npos) << log.last();
}

TEST(ClassVersionTest, FindLooksUpByClassIdOfTheName)
{
    ClassVersionList list;
    list.push_back(Version("NegotiationLayer", "$Revision: 1.5 $", "Revision: 1.0 $"));
    list.push_back(Version("QoSLayer", "$Revision: 2.1 $", "Revision: 1.0 $"));
    list.push_back(Version("QoSLayer", "$Revision: 3.1 $", "Revision: 1.0 $"));
    ASSERT_NE(list.Find("QoSLayer"), list.end());
    EXPECT_EQ(list.Find("QoSLayer")->GetVersion(), "2.1");
    EXPECT_EQ(list.Find("EncryptionLayer"), list.end());
}

TEST(ClassVersionTest, RecordIsEighteenLittleEndianWordsCheckedByPythonStruct)
{
    const ClassVersion version(ClassVersion::SERIAL_CLASS, "class SerialRemoteCallBase", "$Revision: 1.2.3.40000 $",
                               "Revision: 513.7 $");
    hx::mem::MemoryAtomList buf;
    version.Serialize(buf);
    ASSERT_EQ(buf.size(), ClassVersion::SizeOf());
    hx::test::TempFile file(Bytes(buf));
    ASSERT_TRUE(file.ok());
    const auto out = hx::test::RunCommand(
        "/usr/bin/python3 -c \"import struct, sys; print(*struct.unpack('<9H', open(sys.argv[1], 'rb').read()))\" " +
        file.path());
    ASSERT_TRUE(out) << "python3 is needed";
    std::istringstream theirs(*out);
    std::vector<unsigned> fields(9);
    for (unsigned& field : fields) {
        ASSERT_TRUE(theirs >> field);
    }
    EXPECT_EQ(fields, (std::vector<unsigned>{0x41B6, 1, 2, 3, 40000, 513, 7, 0, 0}));
}

TEST(ClassVersionTest, RecordRoundTripConsumesExactlyEighteenBytes)
{
    const ClassVersion version = Version("QoSLayer", "$Revision: 1.23 $", "Revision: 1.1.2.12 $");
    hx::mem::MemoryAtomList buf;
    version.Serialize(buf);
    const uint8_t tail[3] = {7, 8, 9};
    buf.push_back(tail, sizeof(tail));

    ClassVersion read;
    read.mType = ClassVersion::REFLECTED_CLASS;
    ASSERT_EQ(read.Deserialize(buf), hx::NoError);
    EXPECT_EQ(read.mClassId, version.mClassId);
    EXPECT_EQ(read.mVersion, version.mVersion);
    EXPECT_EQ(read.mCompatibleVersion, version.mCompatibleVersion);
    EXPECT_EQ(read.mType, ClassVersion::REFLECTED_CLASS);
    EXPECT_EQ(Bytes(buf), (std::vector<uint8_t>{7, 8, 9}));
}

TEST(ClassVersionTest, ShortRecordIsAnErrorThatChangesNothing)
{
    hx::mem::MemoryAtomList buf;
    Version("QoSLayer", "$Revision: 1.23 $", "").Serialize(buf);
    buf.pop_back(1);
    const std::vector<uint8_t> before = Bytes(buf);
    ClassVersion read = Version("NegotiationLayer", "$Revision: 4.5 $", "$Revision: 4.0 $");
    const ClassVersion original = read;

    hx::test::LogCapture log;
    EXPECT_EQ(read.Deserialize(buf), hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(Bytes(buf), before);
    EXPECT_EQ(read.mClassId, original.mClassId);
    EXPECT_EQ(read.mVersion, original.mVersion);
    EXPECT_EQ(read.mCompatibleVersion, original.mCompatibleVersion);
}

TEST(ClassVersionTest, DottedTextsDropZeroTailsButKeepTwoNumbers)
{
    struct Case {
        const char* revision;
        const char* expected;
    };
    const Case cases[] = {
        {"$Revision: 1.0.0.4 $", "1.0.0.4"}, {"$Revision: 1.0.3.0 $", "1.0.3"}, {"$Revision: 1.89 $", "1.89"},
        {"$Revision: 1 $", "1.0"},           {"$Revision: 2.0.0.7 $", "2.0.0.7"}, {"", "0.0"},
    };
    for (const Case& c : cases) {
        const ClassVersion version = Version("SWF_Movie", c.revision, c.revision);
        EXPECT_EQ(version.GetVersion(), c.expected) << c.revision;
        EXPECT_EQ(version.GetCompatibleVersion(), c.expected) << c.revision;
    }
    EXPECT_EQ(Version("SWF_Movie", "$Revision: 1.89 $", "Revision: 1.44 ").GetCompatibleVersion(), "1.44");
}

TEST(ClassVersionTest, PrintedFormsShowAllFourNumbers)
{
    ClassVersionList list;
    list.push_back(Version("QoSLayer", "$Revision: 1.0.0.7 $", "Revision: 1.2 $"));
    std::ostringstream one;
    one << std::dec << list[0] << 42;
    EXPECT_EQ(one.str(), "class_id: 0xff9c,\n version: 1.0.0.7\n compatible to: 1.2.0.0" "42");

    std::ostringstream all;
    all << list;
    EXPECT_EQ(all.str(), "class version list consisting of 1 layers:\n" + one.str().substr(0, one.str().size() - 2) +
                             "\n");
}

}  // namespace
