#include "transport/ServerList.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExternalTool.h"
#include "LogCapture.h"

namespace {

using sl::ServerListEntry;
using sl::ServerListMap;

std::string ServerEntryText(const std::string& children)
{
    return "<serverlistentry>" + children + "</serverlistentry>";
}

std::string DefinitionsText(const std::string& entries)
{
    return " <serverdefinitions>" + entries + "</serverdefinitions> ";
}

TEST(ServerList, BuiltInListHoldsTheServicesServers)
{
    struct Row {
        int32_t id;
        int32_t port;
        int32_t next;
        bool tunnel;
        bool appServer;
    };
    const Row rows[] = {
        {2220, 16501, 0, true, false},    {7221, 16501, 0, true, false},    {3501, 2000, 0, true, false},
        {2039, 16501, 0, true, false},    {2225, 16501, 0, true, true},     {2226, 16501, 0, true, false},
        {2031, 16501, 2032, true, true},  {2033, 16501, 2034, true, true},  {2035, 16501, 2036, true, true},
        {2037, 16501, 2038, true, true},  {2032, 16501, 2033, true, true},  {2034, 16501, 2035, true, true},
        {2036, 16501, 2037, true, true},  {2038, 16501, 2031, true, true},  {1237, 17501, 0, true, true},
        {1207, 7070, 0, false, true},     {2230, 16501, 0, false, false},   {2231, 16501, 0, true, false},
        {1614, 16501, 0, false, false},   {2229, 16501, 0, false, false},   {2324, 17501, 0, false, false},
        {5537, 16501, 0, false, false},   {2227, 16501, 0, true, false},
    };
    const ServerListMap* list = sl::BuildServerList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list, sl::BuildServerList());
    ASSERT_EQ(list->size(), std::size(rows));
    for (const Row& row : rows) {
        const auto it = list->find(row.id);
        ASSERT_NE(it, list->end()) << row.id;
        const ServerListEntry& entry = it->second;
        EXPECT_EQ(entry.portnumber, row.port) << row.id;
        EXPECT_EQ(entry.nextserverid, row.next) << row.id;
        EXPECT_FALSE(entry.serveraddress.empty()) << row.id;
        EXPECT_EQ(!entry.tunneladdress.empty(), row.tunnel) << row.id;
        EXPECT_EQ(!entry.appserveraddress.empty(), row.appServer) << row.id;
        EXPECT_EQ(entry.certname == entry.serveraddress, row.id != 1614) << row.id;
        EXPECT_EQ(entry.location, ServerListEntry::DEFAULT_LOCATION) << row.id;
        EXPECT_EQ(entry.reserved_value, 0) << row.id;
        EXPECT_EQ(entry.public_key, nullptr) << row.id;
        EXPECT_EQ(entry.public_key_length, 0) << row.id;
    }
    EXPECT_EQ(list->count(1), 0u);
}

TEST(ServerList, FailOverRingIsTakenOnce)
{
    const ServerListMap& list = *sl::BuildServerList();
    EXPECT_EQ(list.at(2038).nextserverid, 2031);
    EXPECT_EQ(list.at(2220).nextserverid, 0);
    std::vector<int32_t> ring;
    for (int32_t id = 2031; ring.size() < 9; id = list.at(id).nextserverid) {
        ring.push_back(id);
    }
    EXPECT_EQ(ring, (std::vector<int32_t>{2031, 2032, 2033, 2034, 2035, 2036, 2037, 2038, 2031}));
    for (const auto& [id, entry] : list) {
        EXPECT_EQ(entry.nextserverid != 0, id >= 2031 && id <= 2038) << id;
    }
}

TEST(ServerList, BuiltInTextIsOneLineThatXmllintCounts)
{
    const std::string text = sl::kBuiltInServerDefinitions;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.front(), ' ');
    EXPECT_EQ(text.back(), ' ');
    hx::test::TempFile file(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(file.ok());
    const auto count =
        hx::test::RunCommand("xmllint --xpath 'count(/serverdefinitions/serverlistentry)' " + file.path());
    ASSERT_TRUE(count) << "xmllint did not run";
    EXPECT_EQ(*count, "23\n");
    const auto ids = hx::test::RunCommand(
        "xmllint --xpath 'count(/serverdefinitions/serverlistentry[count(*) = 7 and "
        "*[1][self::serverid] and *[2][self::serveraddress] and *[3][self::tunneladdress] and "
        "*[4][self::portnumber] and *[5][self::certname] and *[6][self::appserveraddress] and "
        "*[7][self::nextserverid]])' " +
        file.path());
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, "23\n");
}

TEST(ServerList, DefinitionTextReadsAsTheParserSaysItShould)
{
    const std::string text = DefinitionsText(
        ServerEntryText("<serverid>10</serverid><serveraddress>a</serveraddress><tunneladdress>t</tunneladdress>"
              "<portnumber>123ab</portnumber><certname>c</certname><appserveraddress>x</appserveraddress>"
              "<nextserverid></nextserverid>") +
        ServerEntryText("<serverid>11</serverid><serveraddress>b</serveraddress><portnumber></portnumber>"
              "<nextserverid>10</nextserverid>") +
        ServerEntryText("<serverid>10</serverid><serveraddress>second</serveraddress>") +
        ServerEntryText("<serverid>12</serverid><portnumber>port</portnumber>"
                        "<nextserverid>99999999999</nextserverid>") +
        ServerEntryText("<serverid>-5</serverid><serveraddress>&amp;&lt;</serveraddress>") + ServerEntryText(""));
    ServerListMap list;
    EXPECT_EQ(sl::ParseServerDefinitions(text, list), 6u);
    ASSERT_EQ(list.size(), 5u);
    const ServerListEntry& first = list.at(10);
    EXPECT_EQ(first.serveraddress, "a");  // the first of two entries with one id stays
    EXPECT_EQ(first.tunneladdress, "t");
    EXPECT_EQ(first.portnumber, 123);
    EXPECT_EQ(first.certname, "c");
    EXPECT_EQ(first.appserveraddress, "x");
    EXPECT_EQ(first.nextserverid, 0);
    EXPECT_EQ(list.at(11).tunneladdress, "");
    EXPECT_EQ(list.at(11).portnumber, 0);
    EXPECT_EQ(list.at(11).nextserverid, 10);
    EXPECT_EQ(list.at(12).portnumber, 0);
    EXPECT_EQ(list.at(12).nextserverid, INT32_MAX);
    EXPECT_EQ(list.at(-5).serveraddress, "&<");
    EXPECT_EQ(list.at(0).serveraddress, "");  // an entry without children has id 0
}

TEST(ServerList, PublicKeysOfDefinitionsArePinnedWhenTheyAreHex)
{
    const std::string text = DefinitionsText(ServerEntryText("<serverid>1</serverid><publickey>00A1ff</publickey>") +
                                             ServerEntryText("<serverid>2</serverid><publickey>0g</publickey>") +
                                             ServerEntryText("<serverid>3</serverid><publickey>abc</publickey>") +
                                             ServerEntryText("<serverid>4</serverid>"));
    ServerListMap withKeys;
    sl::ServerKeyStore keys;
    hx::test::LogCapture log;
    EXPECT_EQ(sl::ParseServerDefinitions(text, withKeys, &keys), 4u);
    ASSERT_EQ(withKeys.size(), 4u);
    ASSERT_NE(withKeys.at(1).public_key, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(withKeys.at(1).public_key,
                                         withKeys.at(1).public_key + withKeys.at(1).public_key_length),
              (std::vector<unsigned char>{0x00, 0xA1, 0xFF}));
    for (int32_t id : {2, 3, 4}) {
        EXPECT_EQ(withKeys.at(id).public_key, nullptr) << id;
        EXPECT_EQ(withKeys.at(id).public_key_length, 0) << id;
    }
    EXPECT_EQ(log.lines().size(), 2u) << "one line per key that is no hex";
    ServerListMap withoutStore;
    sl::ParseServerDefinitions(text, withoutStore);
    EXPECT_EQ(withoutStore.at(1).public_key, nullptr) << "without a store no key is kept";
}

TEST(ServerList, TextsWithoutEntriesAddNothing)
{
    const char* texts[] = {"", "<serverdefinitions/>", "<serverdefinitions><serverlistentry>",
                           "<other><serverlistentry><serverid>1</serverid></serverlistentry></other>"};
    for (const char* text : texts) {
        hx::test::LogCapture log;
        ServerListMap list;
        EXPECT_EQ(sl::ParseServerDefinitions(text, list), 0u) << text;
        EXPECT_TRUE(list.empty()) << text;
    }
}

TEST(ServerListSource, DeploymentDefinitionsSetBeforeFirstUseAreTheList)
{
    sl::ServerListSource source;
    const std::string text = DefinitionsText(ServerEntryText("<serverid>7</serverid><serveraddress>h</serveraddress>"));
    EXPECT_EQ(source.SetDefinitions(text), hx::NoError);
    const ServerListMap* list = source.Get();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(7).serveraddress, "h");

    hx::test::LogCapture log;
    EXPECT_EQ(source.SetDefinitions(sl::kBuiltInServerDefinitions), hx::sl_WrongState);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(source.Get(), list);
    EXPECT_EQ(list->size(), 1u);
}

TEST(ServerListSource, UnusableDefinitionsLeaveTheBuiltInList)
{
    sl::ServerListSource source;
    hx::test::LogCapture log;
    EXPECT_EQ(source.SetDefinitions(DefinitionsText("")), hx::sl_DataContentError);
    EXPECT_EQ(source.SetDefinitions("<serverdefinitions><serverlistentry>"), hx::sl_DataContentError);
    const std::string huge = DefinitionsText(std::string(sl::kMaxServerDefinitionsSize, ' '));
    EXPECT_EQ(source.SetDefinitions(huge), hx::sl_DataContentError);
    EXPECT_GE(log.count(), 3);
    EXPECT_EQ(source.Get()->size(), 23u);
}

TEST(ServerListSource, FirstUseFromManyThreadsBuildsOneList)
{
    sl::ServerListSource source;
    std::vector<const ServerListMap*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&source, &seen, i] { seen[i] = source.Get(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const ServerListMap* list : seen) {
        EXPECT_EQ(list, seen[0]);
    }
    EXPECT_EQ(seen[0]->size(), 23u);
}

}  // namespace
