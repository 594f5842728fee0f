#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "xml/IQvlDomXMLNode.h"
#include "xml/XmlDom_PugXml.h"
#include "xml/XmlPrinter.h"

namespace {

using hx::test::LogCapture;
using hx::test::ReadFile;
using hx::test::TempDir;
using hx::test::WriteFile;
using hx::xml::IQvlDomXMLNode;
using NodePtr = IQvlDomXMLNode::Ptr;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

class XmlDomTest : public ::testing::Test {
protected:
    NodePtr Parse(const std::string& text) { return mParser->GetXMLFromString(text.c_str()); }
    NodePtr Settings() { return mParser->GetXMLFromScratch("settings"); }

    // Writes the document and has xmllint judge it.
    std::string WriteChecked(const NodePtr& doc, const std::string& name = "doc.xml")
    {
        const std::string file = mDir.File(name);
        EXPECT_TRUE(doc->XMLToFile(file.c_str(), true));
        std::string errors;
        EXPECT_TRUE(hx::test::XmllintAccepts(file, &errors)) << errors << ReadFile(file);
        return file;
    }

    hx::smart_ptr::Ptr<hx::xml::IQvlDomXMLParser> mParser = hx::xml::GetDomXmlParser();
    TempDir mDir;
};

TEST_F(XmlDomTest, ScratchDocumentText)
{
    NodePtr doc = Settings();
    EXPECT_EQ(doc->XMLToString(true, false), kDecl + "<settings/>");
    EXPECT_EQ(doc->XMLToString(true, true), kDecl + "\n<settings/>\n");
    EXPECT_EQ(doc->XMLToString(false, true), "<settings/>\n");
    EXPECT_EQ(mParser->GetXMLFromScratch(nullptr)->XMLToString(false, false), "<root/>");
}

TEST_F(XmlDomTest, ScratchRefusesNamesThatAreNotXmlNames)
{
    LogCapture log;
    NodePtr doc = mParser->GetXMLFromScratch("a/><b");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->XMLToString(false, false), "");
    EXPECT_EQ(log.Count(), 1u);
}

TEST_F(XmlDomTest, SetGetRoundTripsEveryKindOfText)
{
    const std::string values[] = {
        "plain", "a & b", "x < y > z", "say \"hi\"", "tab\there", "line\nfeed", "it's",
        "&lt; literally", "&amp;amp;", "ctl\x01\x1f", "caf\xc3\xa9", "",
    };
    NodePtr doc = Settings();
    int i = 0;
    for (const std::string& value : values) {
        const std::string path = "/settings/k" + std::to_string(i++);
        ASSERT_TRUE(doc->Set(path.c_str(), value.c_str())) << value;
        EXPECT_EQ(doc->Get(path.c_str(), "default"), value);
        ASSERT_TRUE(doc->Set("/settings/@attr", value.c_str()));
        EXPECT_EQ(doc->Get("/settings/@attr", "default"), value);
    }
    // and through a file
    NodePtr reread = mParser->GetXMLFromFile(WriteChecked(doc).c_str());
    ASSERT_TRUE(reread);
    i = 0;
    for (const std::string& value : values) {
        const std::string path = "/settings/k" + std::to_string(i++);
        EXPECT_EQ(reread->Get(path.c_str(), "default"), value);
    }
}

TEST_F(XmlDomTest, WrittenFileHoldsEscapedText)
{
    NodePtr doc = Settings();
    ASSERT_TRUE(doc->Set("/settings/Value", "&<\"\t"));
    const std::string text = ReadFile(WriteChecked(doc));
    EXPECT_EQ(text, kDecl + "\n<settings>\n\t<Value>&amp;&lt;&quot;&#x09;</Value>\n</settings>\n");
}

TEST_F(XmlDomTest, SetCreatesOrFailsByPath)
{
    struct Case {
        const char* path;
        bool ok;
        const char* afterwards;  // compact text of the document, or null when unchanged
    };
    const Case cases[] = {
        {"/settings/NewKey", true, "<settings><Old>1</Old><NewKey>v</NewKey></settings>"},
        {"/settings/a/b", true, "<settings><Old>1</Old><a><b>v</b></a></settings>"},
        {"/settings/@version", true, "<settings version=\"v\"><Old>1</Old></settings>"},
        {"/settings/a/@x", true, "<settings><Old>1</Old><a x=\"v\"/></settings>"},
        {"/settings/Old", true, "<settings><Old>v</Old></settings>"},
        {"/other/NewKey", false, nullptr},
        {"/other", false, nullptr},
        {"NewKey", false, nullptr},
        {"/settings/@", false, nullptr},
        {"/settings/", false, nullptr},
        {"/settings/Old/@", false, nullptr},
        {"/settings/bad name", false, nullptr},
        {"/settings/k[2]", false, nullptr},
    };
    for (const Case& c : cases) {
        NodePtr doc = Parse("<settings><Old>1</Old></settings>");
        LogCapture log;
        EXPECT_EQ(doc->Set(c.path, "v"), c.ok) << c.path;
        EXPECT_EQ(log.Count(), c.ok ? 0u : 1u) << c.path;
        const std::string expected = c.afterwards ? c.afterwards : "<settings><Old>1</Old></settings>";
        EXPECT_EQ(doc->XMLToString(false, false), expected) << c.path;
    }
}

TEST_F(XmlDomTest, SetFailureIsLoggedAtTheWrapperPosition)
{
    NodePtr doc = Settings();
    LogCapture log;
    EXPECT_FALSE(doc->Set("/other/NewKey", "v"));
    ASSERT_EQ(log.Count(), 1u);
    const std::string& line = LogCapture::Lines()[0];
    EXPECT_EQ(line.rfind("manager/src/xml/XmlDom_PugXml: 134: ", 0), 0u) << line;
    EXPECT_NE(line.find("pugxml::BString Exception/Error=\""), std::string::npos) << line;
}

TEST_F(XmlDomTest, AttributePathsAreValuesNotNodes)
{
    NodePtr doc = Parse("<settings a=\"1\" b=\"2\"/>");
    ASSERT_TRUE(doc->Set("/settings/@version", "2"));
    ASSERT_TRUE(doc->Set("/settings/@a", "3"));
    EXPECT_EQ(doc->GetNode("/settings/@version"), nullptr);
    EXPECT_TRUE(doc->GetNodes("/settings/@version").empty());
    EXPECT_EQ(doc->GetElementCount("/settings/@*"), 0);
    EXPECT_EQ(doc->Get("/settings/@version", ""), "2");
    // a rewritten attribute moves behind the others
    EXPECT_EQ(doc->XMLToString(false, false), "<settings b=\"2\" version=\"2\" a=\"3\"/>");
}

TEST_F(XmlDomTest, GetReadsFirstChildTextOrDefault)
{
    NodePtr doc = Parse("<s><empty/><nested><inner>x</inner>tail</nested><text>a &amp; b</text>"
                        "<cdata><![CDATA[a &amp; <b>]]></cdata></s>");
    EXPECT_EQ(doc->Get("/s/empty", "dflt"), "");
    EXPECT_EQ(doc->Get("/s/nested", "dflt"), "");
    EXPECT_EQ(doc->Get("/s/text", "dflt"), "a & b");
    EXPECT_EQ(doc->Get("/s/cdata", "dflt"), "a &amp; <b>");
    EXPECT_EQ(doc->Get("/s/missing", "a &amp; b"), "a & b");
    EXPECT_EQ(doc->Get("", "d"), "d");
    // text around a comment is one text
    EXPECT_EQ(Parse("<a>x<!-- c -->y<?pi?>z</a>")->Get("/a", "d"), "xyz");
    EXPECT_EQ(doc->Get(nullptr, nullptr), "");
}

// A text cut by many comments or instructions, as a server list from outside
// may be, is joined in time linear in its size; joined piece by piece, it
// would take time quadratic in its pieces.
TEST_F(XmlDomTest, TextCutManyTimesIsJoinedInLinearTime)
{
    constexpr int kPieces = 100000;
    struct Case {
        const char* cut;
        const char* reads;  // what the cut adds to the text
    };
    // A section that XML cannot carry becomes text and is joined likewise.
    const Case cases[] = {{"<!---->", ""}, {"<?p?>", ""}, {"<![CDATA[\x01]]>", "\x01"}};
    for (const Case& c : cases) {
        std::string text = "<a>";
        std::string expected;
        for (int i = 0; i < kPieces; ++i) {
            text.append("x").append(c.cut);
            expected.append("x").append(c.reads);
        }
        text += "</a>";
        const auto start = std::chrono::steady_clock::now();
        const NodePtr doc = Parse(text);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.cut;
        EXPECT_EQ(doc->Get("/a", "d"), expected) << c.cut;
    }
}

TEST_F(XmlDomTest, SetOfEmptyValueRemovesTheText)
{
    NodePtr doc = Parse("<s><k>old<child/></k></s>");
    ASSERT_TRUE(doc->Set("/s/k", ""));
    EXPECT_EQ(doc->Get("/s/k", "d"), "");
    EXPECT_EQ(doc->XMLToString(false, false), "<s><k><child/></k></s>");
    ASSERT_TRUE(doc->Set("/s/k", "new"));
    EXPECT_EQ(doc->XMLToString(false, false), "<s><k>new<child/></k></s>");
}

TEST_F(XmlDomTest, LeadingSlashStartsAtTheCalledNode)
{
    NodePtr doc = Parse("<serverdefinitions><serverid>top</serverid>"
                        "<serverlistentry><serverid>1</serverid><portnumber>443</portnumber></serverlistentry>"
                        "<serverlistentry><serverid>2</serverid></serverlistentry></serverdefinitions>");
    const auto entries = doc->GetNodes("/serverdefinitions/serverlistentry");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front()->Get("/serverid", ""), "1");
    EXPECT_EQ(entries.back()->Get("/serverid", ""), "2");
    EXPECT_EQ(entries.front()->GetLong("/portnumber", 80), 443);
    EXPECT_EQ(entries.back()->GetLong("/portnumber", 80), 80);
    EXPECT_EQ(doc->GetElementCount("/serverdefinitions/serverlistentry"), 2);
    EXPECT_EQ(entries.front()->GetRootNode()->Get("/serverdefinitions/serverid", ""), "top");
    EXPECT_EQ(doc->GetNode("/")->XMLToString(false, false), doc->XMLToString(false, false));
}

TEST_F(XmlDomTest, LongValues)
{
    NodePtr doc = Settings();
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"42", 42}, {"-7", -7}, {"12abc", 12}, {"abc", 0}, {" 5", 5},
        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(doc->Set("/settings/n", c.text));
        EXPECT_EQ(doc->GetLong("/settings/n", 1), c.expected) << c.text;
    }
    ASSERT_TRUE(doc->SetLong("/settings/n", -2147483647 - 1));
    EXPECT_EQ(doc->Get("/settings/n", ""), "-2147483648");
    EXPECT_EQ(doc->GetLong("/settings/absent", 9), 9);
}

TEST_F(XmlDomTest, BinaryValuesAreBase64OnOneLine)
{
    NodePtr doc = Settings();
    const unsigned char bytes[] = {0, 1, 2, 0xfe, 0xff, '<', '&', 10, 13, 0x80, 0x7f, 'x'};
    ASSERT_TRUE(doc->SetBinary("/settings/blob", bytes, sizeof(bytes)));
    EXPECT_EQ(doc->Get("/settings/blob", ""), "AAEC/v88JgoNgH94");
    EXPECT_EQ(doc->GetBinary("/settings/blob"), std::vector<unsigned char>(bytes, bytes + sizeof(bytes)));
    EXPECT_TRUE(doc->GetBinary("/settings/absent").empty());
    ASSERT_TRUE(doc->SetBinary("/settings/blob", nullptr, 0));
    EXPECT_TRUE(doc->GetBinary("/settings/blob").empty());
}

TEST_F(XmlDomTest, ParsedCommentsAndDeclarationAreNotWritten)
{
    NodePtr doc = Parse(kDecl + "<!-- note --><?pi x?><a><b>1</b></a>");
    EXPECT_EQ(doc->XMLToString(false, false), "<a><b>1</b></a>");
    EXPECT_EQ(doc->XMLToString(false, true), "<a>\n\t<b>1</b>\n</a>\n");
}

TEST_F(XmlDomTest, PrettyFormIndentsByTabsPerLevel)
{
    NodePtr doc = Parse("<a x=\"1\"><b><c/><d>t</d></b>mixed<e></e></a>");
    EXPECT_EQ(doc->XMLToString(true, true), kDecl + "\n"
                                                     "<a x=\"1\">\n"
                                                     "\t<b>\n"
                                                     "\t\t<c/>\n"
                                                     "\t\t<d>t</d>\n"
                                                     "\t</b>\n"
                                                     "\tmixed\n"
                                                     "\t<e/>\n"
                                                     "</a>\n");
    EXPECT_EQ(doc->GetNode("/a/b")->XMLToString(false, true), "<b>\n\t<c/>\n\t<d>t</d>\n</b>\n");
}

TEST_F(XmlDomTest, EmptyMissingAndDamagedInput)
{
    EXPECT_EQ(mParser->GetXMLFromFile(mDir.File("missing.xml").c_str()), nullptr);
    WriteFile(mDir.File("empty.xml"), "");
    EXPECT_EQ(mParser->GetXMLFromFile(mDir.File("empty.xml").c_str()), nullptr);
    EXPECT_EQ(mParser->GetXMLFromFile(mDir.path().c_str()), nullptr);

    NodePtr empty = Parse("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetNode("/settings"), nullptr);

    LogCapture log;
    NodePtr damaged = Parse("<settings><a>1</a><b>");
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->GetNode("/settings/a"), nullptr);
    EXPECT_EQ(damaged->XMLToString(false, false), "");
    EXPECT_EQ(log.Count(), 1u);
}

TEST_F(XmlDomTest, BadPathIsLoggedAndGivesTheEmptyResult)
{
    NodePtr doc = Parse("<a><b>1</b></a>");
    LogCapture log;
    EXPECT_EQ(doc->Get("/a/[", "d"), "d");
    EXPECT_EQ(doc->GetNode("/a/["), nullptr);
    EXPECT_TRUE(doc->GetNodes("/a/[").empty());
    EXPECT_FALSE(doc->Set("/a/[", "x"));
    EXPECT_EQ(doc->Get("count(/a)", "d"), "d");
    ASSERT_EQ(log.Count(), 5u);
    EXPECT_TRUE(log.Contains("manager/src/xml/XmlDom_PugXml: 119: "));
    EXPECT_TRUE(log.Contains("manager/src/xml/XmlDom_PugXml: 105: "));
    EXPECT_TRUE(log.Contains("manager/src/xml/XmlDom_PugXml: 83: "));
    EXPECT_TRUE(log.Contains("pugxml::BString Exception/Error=\""));
}

TEST_F(XmlDomTest, MoveNodeToTop)
{
    NodePtr doc = Parse("<a><x/><y/><z/></a>");
    EXPECT_FALSE(doc->MoveNodeToTop());
    ASSERT_TRUE(doc->GetNode("/a/z")->MoveNodeToTop());
    EXPECT_EQ(doc->XMLToString(false, false), "<a><z/><x/><y/></a>");
    ASSERT_TRUE(doc->GetNode("/a/z")->MoveNodeToTop());
    EXPECT_EQ(doc->XMLToString(false, false), "<a><z/><x/><y/></a>");
}

TEST_F(XmlDomTest, CloneCopiesAnElementOrGivesAnEmptyRoot)
{
    NodePtr doc = Parse("<a><item k=\"1\" j=\"2\"><sub>t</sub></item></a>");
    NodePtr clone = mParser->CloneXML(doc->GetNode("/a/item"));
    EXPECT_EQ(clone->XMLToString(false, false), "<item k=\"1\" j=\"2\"><sub>t</sub></item>");
    EXPECT_EQ(mParser->CloneXML(doc)->XMLToString(false, false), "<root/>");
    EXPECT_EQ(mParser->CloneXML(NodePtr())->XMLToString(false, false), "<root/>");
    // the clone is a document of its own
    ASSERT_TRUE(clone->Set("/item/sub", "changed"));
    EXPECT_EQ(doc->Get("/a/item/sub", ""), "t");
}

TEST_F(XmlDomTest, SetNodeReplacesInPlaceAndAddNodeAppends)
{
    NodePtr doc = Parse("<a><first/><old o=\"1\">text<c/></old><last/></a>");
    NodePtr other = Parse("<n x=\"2\"><d>v</d></n>");
    ASSERT_TRUE(doc->SetNode("/a/old", other->GetNode("/n")));
    EXPECT_EQ(doc->XMLToString(false, false), "<a><first/><n x=\"2\"><d>v</d></n><last/></a>");
    ASSERT_TRUE(doc->AddNode("/a/first", other->GetNode("/n/d")));
    EXPECT_EQ(doc->XMLToString(false, false), "<a><first><d>v</d></first><n x=\"2\"><d>v</d></n><last/></a>");
    // an element replaced by itself or filled from its own parent
    ASSERT_TRUE(doc->SetNode("/a/n", doc->GetNode("/a/n")));
    ASSERT_TRUE(doc->AddNode("/a/last", doc->GetNode("/a")));
    EXPECT_EQ(doc->GetElementCount("/a/last/a/n/d"), 1);
    EXPECT_EQ(doc->GetElementCount("/a/last/a/last"), 1);

    EXPECT_FALSE(doc->SetNode("/a/missing", other->GetNode("/n")));
    EXPECT_FALSE(doc->SetNode("/a/first", other));
    EXPECT_FALSE(doc->AddNode("/a/first", NodePtr()));
    EXPECT_FALSE(doc->AddNode("/a/n/@x", other->GetNode("/n")));
}

TEST_F(XmlDomTest, FileIsReplacedWholeAndKeepsItsPermissions)
{
    const std::string file = mDir.File("settings.xml");
    WriteFile(file, "old content that is longer than the new one .........................");
    ::chmod(file.c_str(), 0600);
    NodePtr doc = Settings();
    ASSERT_TRUE(doc->XMLToFile(file.c_str(), false));
    EXPECT_EQ(ReadFile(file), kDecl + "<settings/>");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(mDir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);

    LogCapture log;
    EXPECT_FALSE(doc->XMLToFile(mDir.File("no/such/dir.xml").c_str(), true));
    EXPECT_EQ(log.Count(), 1u);
}

TEST_F(XmlDomTest, FileOfTheLongestNameIsWrittenAndReplaced)
{
    // The file beside it that takes the new content must not need a longer name.
    const long longest = ::pathconf(mDir.path().string().c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 0);
    const std::string file = mDir.File(std::string(static_cast<size_t>(longest), 'n'));
    NodePtr doc = Settings();
    ASSERT_TRUE(doc->XMLToFile(file.c_str(), false));
    doc->Set("/settings/a", "1");
    ASSERT_TRUE(doc->XMLToFile(file.c_str(), false));
    EXPECT_EQ(ReadFile(file), kDecl + "<settings><a>1</a></settings>");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mDir.path()), std::filesystem::directory_iterator()),
              1);
}

TEST_F(XmlDomTest, ForeignTextIsWrittenWellFormedWithItsValues)
{
    // Held text that a lenient parse keeps but XML forbids: a stray "&",
    // a double quote in a single-quoted attribute, an undefined entity,
    // references to characters XML 1.0 does not allow.
    NodePtr doc = Parse("<a q='say \"x\"' r='&foo;'><b>fish & chips</b><c>&#x01;&#0;</c>"
                        "<d><![CDATA[x]]>y]]]]><![CDATA[>z]]></d></a>");
    const std::string before[] = {doc->Get("/a/@q", ""), doc->Get("/a/@r", ""), doc->Get("/a/b", ""),
                                  doc->Get("/a/c", "")};
    EXPECT_EQ(before[0], "say \"x\"");
    EXPECT_EQ(before[2], "fish & chips");
    EXPECT_EQ(before[3], std::string("\x01&#0;"));
    NodePtr reread = mParser->GetXMLFromFile(WriteChecked(doc).c_str());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->Get("/a/@q", ""), before[0]);
    EXPECT_EQ(reread->Get("/a/@r", ""), before[1]);
    EXPECT_EQ(reread->Get("/a/b", ""), before[2]);
    EXPECT_EQ(reread->Get("/a/c", ""), before[3]);
}

TEST_F(XmlDomTest, NestingIsBoundedOnReadingAndWriting)
{
    const auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) {
            text += "<a>";
        }
        for (int i = 0; i < levels; ++i) {
            text += "</a>";
        }
        return text;
    };
    LogCapture log;
    ASSERT_EQ(Parse(nested(100000))->GetNode("/a"), nullptr);
    EXPECT_EQ(log.Count(), 1u);

    const int deepest = hx::xml::cMaxXmlDepth;
    NodePtr doc = Parse(nested(deepest));
    ASSERT_NE(doc->GetNode("/a"), nullptr);
    const std::string pretty = doc->XMLToString(false, true);
    EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 2 * deepest - 1);
    EXPECT_NE(pretty.find("\n" + std::string(deepest - 1, '\t') + "<a/>\n"), std::string::npos);
    WriteChecked(doc);

    // Grown deeper than that in place, it is not written.
    std::string path;
    for (int i = 0; i < deepest; ++i) {
        path += "/a";
    }
    ASSERT_TRUE(doc->AddNode(path.c_str(), Parse("<b><c/></b>")->GetNode("/b")));
    EXPECT_EQ(doc->XMLToString(false, true), "");
    EXPECT_FALSE(doc->XMLToFile(mDir.File("deep.xml").c_str(), false));
    EXPECT_EQ(log.Count(), 3u);
    EXPECT_FALSE(std::filesystem::exists(mDir.File("deep.xml")));
}

TEST_F(XmlDomTest, NamesMustBeXmlNamesAndAnyValueIsWrittenWellFormed)
{
    LogCapture log;
    NodePtr doc = Settings();
    for (const char* path : {"/settings/\xff", "/settings/k\xc3", "/settings/@\xe9t\xe9", "/settings/\xc3\x97"}) {
        EXPECT_FALSE(doc->Set(path, "v")) << path;
    }
    EXPECT_EQ(log.Count(), 4u);
    EXPECT_EQ(mParser->GetXMLFromScratch("\xe9t\xe9")->XMLToString(false, false), "");
    EXPECT_TRUE(doc->Set("/settings/\xc3\xa9t\xc3\xa9", "summer"));

    // Bytes that are no UTF-8, and UTF-8 of what XML does not allow.
    const std::string value = "\xff\xfe latin \xe9t\xe9 cut \xc3 surrogate \xed\xa0\x80 \xef\xbf\xbe euro \xe2\x82\xac";
    ASSERT_TRUE(doc->Set("/settings/k", value.c_str()));
    ASSERT_TRUE(doc->Set("/settings/@a", value.c_str()));
    EXPECT_EQ(doc->Get("/settings/k", ""), value);
    NodePtr reread = mParser->GetXMLFromFile(WriteChecked(doc).c_str());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->Get("/settings/k", ""), value);
    EXPECT_EQ(reread->Get("/settings/@a", ""), value);
    EXPECT_EQ(reread->Get("/settings/\xc3\xa9t\xc3\xa9", ""), "summer");

    // Such bytes read from a foreign text are written well-formed as well.
    NodePtr foreign = Parse("<a b='\xff'><c>x\xe9</c><d><![CDATA[\xc3]]></d></a>");
    NodePtr again = mParser->GetXMLFromFile(WriteChecked(foreign, "foreign.xml").c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Get("/a/@b", ""), "\xff");
    EXPECT_EQ(again->Get("/a/c", ""), "x\xe9");
    EXPECT_EQ(again->Get("/a/d", ""), "\xc3");
}

TEST_F(XmlDomTest, FilesAreReadThroughTheFileLayer)
{
    // Read like every file of the system: a built-in file of the name comes
    // before the disk. This one is an image, which holds no elements.
    NodePtr asset = mParser->GetXMLFromFile("ASSETS/PAUSE.JPG");
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->GetNode("/*"), nullptr);
}

// The same queries through xmllint, which knows nothing of this code.
TEST_F(XmlDomTest, PathQueriesAgreeWithXmllint)
{
    NodePtr doc = Settings();
    ASSERT_TRUE(doc->Set("/settings/user/name", "Ann & \"Bob\" <x>"));
    ASSERT_TRUE(doc->Set("/settings/user/@id", "7\t8"));
    ASSERT_TRUE(doc->Set("/settings/entry", "one"));
    doc->AddNode("/settings", Parse("<entry k=\"v\">two</entry>")->GetNode("/entry"));
    doc->AddNode("/settings", Parse("<entry>caf&#233; &#x1F600;</entry>")->GetNode("/entry"));
    const std::string file = WriteChecked(doc);

    const char* stringQueries[] = {
        "/settings/user/name", "/settings/user/@id", "/settings/entry[2]", "/settings/entry[@k='v']",
        "/settings/entry[3]",
    };
    for (const char* query : stringQueries) {
        const auto output = hx::test::RunCommand("xmllint --xpath " +
                                                 hx::test::ShellQuote(std::string("string(") + query + ")") + " " +
                                                 hx::test::ShellQuote(file));
        ASSERT_TRUE(output) << query;
        std::string expected = *output;
        if (!expected.empty() && expected.back() == '\n') {
            expected.pop_back();
        }
        EXPECT_EQ(doc->Get(query, "absent"), expected) << query;
    }
    const char* countQueries[] = {"/settings/entry", "/settings/*", "//name", "/settings/user/../entry"};
    for (const char* query : countQueries) {
        const auto output = hx::test::RunCommand("xmllint --xpath " +
                                                 hx::test::ShellQuote(std::string("count(") + query + ")") + " " +
                                                 hx::test::ShellQuote(file));
        ASSERT_TRUE(output) << query;
        const std::string& expected = *output;
        EXPECT_EQ(std::to_string(doc->GetElementCount(query)), expected.substr(0, expected.find('\n'))) << query;
    }
}

}  // namespace
