#include "unix/BasicService.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "TestSupport.h"
#include "FullLog.h"
#include "coregraphics/WindowServer.h"

namespace {

namespace bs = hx::basic_service;

using hx::test::LogCapture;

std::string FirstLineOf(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

TEST(BasicServiceTest, VersionIsTheBuildNumberOfMacOsX)
{
    std::string name;
    int numbers[4] = {-1, -1, -1, -1};
    EXPECT_TRUE(bs::LoadVersionInformation(name, numbers[0], numbers[1], numbers[2], numbers[3], 0));
    EXPECT_EQ(name, "macOsX");
    EXPECT_EQ(std::vector<int>(numbers, numbers + 4), (std::vector<int>{0, 0, 0, 2438}));
    std::string again;
    EXPECT_TRUE(hx::threading::LoadVersionInformation(again, numbers[0], numbers[1], numbers[2], numbers[3], 0));
    EXPECT_EQ(again, "macOsX");

    LogCapture log;
    EXPECT_EQ(bs::VersionMajor(), 0);
    EXPECT_EQ(bs::VersionMinor(), 0);
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Levels()[0], hx::LogError);
    EXPECT_EQ(log.Lines()[0], "VersionMajor not implemented on OSX\n");
    EXPECT_EQ(log.Levels()[1], hx::LogError);
    EXPECT_EQ(log.Lines()[1], "VersionMinor not implmeneted on OSX\n");
}

TEST(BasicServiceTest, FixedAnswersOfThisPlatform)
{
    EXPECT_TRUE(bs::IsMacOSX());
    EXPECT_TRUE(bs::IsVistaElevated());
    EXPECT_FALSE(bs::IsLinux());
    EXPECT_FALSE(bs::IsRunningAsService());
    EXPECT_FALSE(bs::IsRunningAsRemoteSession(3));
    EXPECT_TRUE(bs::IsSessionActive(3));
    EXPECT_EQ(bs::GetStartSession(), 0);
    EXPECT_EQ(bs::GetCurrentInputSession(), 0);
    EXPECT_EQ(bs::LogOffUser(), hx::sl_GeneralException);
    EXPECT_EQ(bs::GetLocaleName(), "en-US");
    EXPECT_EQ(bs::GetUniqueSystemIdentification(), "");
    LogCapture log;
    EXPECT_FALSE(bs::LoadClipboardWithUtf8String("x"));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find(" : TODO: LoadClipbaordWithUtf8String, implement me!"), std::string::npos);
}

TEST(BasicServiceTest, UserAndHostNamesMatchTheSystemTools)
{
    auto user = hx::test::RunCommand("id -un");
    ASSERT_TRUE(user);
    EXPECT_EQ(bs::GetUserName(), FirstLineOf(*user));
    auto host = hx::test::RunCommand("hostname");
    ASSERT_TRUE(host);
    EXPECT_EQ(bs::GetHostName(), FirstLineOf(*host));
}

// Directory services may give an entry longer than the size the system
// suggests for reading one. The entry is put in place of the password file
// in a mount namespace of a child of its own, which needs privileges.
TEST(BasicServiceTest, UserNameComesAlsoFromALongPasswordEntry)
{
    constexpr int kNoNamespace = 77;
    hx::test::TempDir folder;
    const std::string passwd = folder.File("passwd");
    hx::test::WriteFile(passwd, "hxlongentry:x:" + std::to_string(::getuid()) + ":0:" + std::string(3000, 'g') +
                                    ":/nonexistent:/bin/sh\n");
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(kNoNamespace);
        }
        ::_exit(bs::GetUserName() == "hxlongentry" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == kNoNamespace) {
        GTEST_SKIP() << "no mount namespace to put the entry in";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(BasicServiceTest, LocalhostResolvesAsGetentSaysAndNumbersStayAsTheyAre)
{
    auto expected = hx::test::RunCommand("getent ahosts localhost");
    ASSERT_TRUE(expected && !expected->empty());
    std::string address;
    ASSERT_TRUE(bs::ResolveDNSName("localhost", address));
    EXPECT_EQ(address, expected->substr(0, expected->find_first_of(" \t")));
    // Addresses of every length, the longest IP version 6 form included.
    for (const char* number : {"127.0.0.1", "::1", "2001:db8:1234:5678:9abc:def0:1234:5678"}) {
        EXPECT_TRUE(bs::ResolveDNSName(number, address)) << number;
        EXPECT_EQ(address, number);
    }
}

// "localhost" in the letter cases that the bits of n pick: names that all
// resolve through the hosts file, yet are different names.
std::string LocalhostSpelling(unsigned n)
{
    std::string name = "localhost";
    for (size_t i = 0; i < name.size(); ++i) {
        if ((n >> i) & 1u) {
            name[i] = static_cast<char>(name[i] - 'a' + 'A');
        }
    }
    return name;
}

TEST(BasicServiceTest, ResolvedNamesMapBackFromTheirAddressLatestFirst)
{
    bs::ResetResolvedNames();
    std::string address;
    ASSERT_TRUE(bs::ResolveDNSName("localhost", address));
    std::string again;
    ASSERT_TRUE(bs::ResolveDNSName("LOCALHOST", again));
    ASSERT_EQ(again, address);
    ASSERT_TRUE(bs::ResolveDNSName("localhost", again));
    ASSERT_TRUE(bs::ResolveDNSName("127.0.0.1", again));
    ASSERT_TRUE(bs::ResolveDNSName("127.1", again));
    std::string unused;
    EXPECT_FALSE(bs::ResolveDNSName("", unused));

    const struct {
        std::string address;
        std::vector<std::string> names;
    } cases[] = {
        // A name resolved again is the latest, and held once.
        {address, {"localhost", "LOCALHOST"}},
        // Numbers are no names.
        {"127.0.0.1", address == "127.0.0.1" ? std::vector<std::string>{"localhost", "LOCALHOST"}
                                             : std::vector<std::string>{}},
        {"192.0.2.7", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bs::NamesResolvedTo(c.address), c.names) << c.address;
    }
    bs::ResetResolvedNames();
    EXPECT_TRUE(bs::NamesResolvedTo(address).empty());
}

TEST(BasicServiceTest, AFullTableOfResolvedNamesForgetsTheOldest)
{
    constexpr unsigned kBound = 256;
    bs::ResetResolvedNames();
    std::string address;
    for (unsigned n = 0; n <= kBound; ++n) {
        ASSERT_TRUE(bs::ResolveDNSName(LocalhostSpelling(n), address)) << LocalhostSpelling(n);
    }
    std::vector<std::string> latestFirst;
    for (unsigned n = kBound; n >= 1; --n) {
        latestFirst.push_back(LocalhostSpelling(n));
    }
    EXPECT_EQ(bs::NamesResolvedTo(address), latestFirst);

    // The oldest, resolved again, comes back in place of the next oldest.
    ASSERT_TRUE(bs::ResolveDNSName(LocalhostSpelling(0), address));
    const std::vector<std::string> names = bs::NamesResolvedTo(address);
    ASSERT_EQ(names.size(), kBound);
    EXPECT_EQ(names.front(), LocalhostSpelling(0));
    EXPECT_EQ(names.back(), LocalhostSpelling(2));
    bs::ResetResolvedNames();
}

TEST(BasicServiceTest, UnresolvableNameGivesFalseAndOneProfileLine)
{
    LogCapture log;
    std::string address = "kept";
    EXPECT_FALSE(bs::ResolveDNSName("", address));
    EXPECT_EQ(address, "kept");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Levels()[0], hx::LogProfile);
    EXPECT_NE(log.Lines()[0].find(" : [ConnectionInfoLog] error resolving  err=" + std::to_string(EAI_NONAME)),
              std::string::npos)
        << log.Lines()[0];
}

TEST(BasicServiceTest, WindowTitlesComeFromTheWindowServer)
{
    bs::Init();
    EXPECT_TRUE(bs::IsInitialized);
    platform::ResetWindowServer();
    platform::SetWindow(1, u"Editor");
    platform::SetWindow(2, std::nullopt);
    platform::SetWindow(3, u"Caf\u00e9");
    platform::SetWindow(4, std::u16string(254, u'x'));
    platform::SetWindow(5, std::u16string(255, u'x'));
    const struct {
        uint32_t window;
        std::string title;
    } cases[] = {
        {1, "Editor"},
        {2, "Failed Reading Window Text"},
        {3, "Failed Reading Window Text"},
        {4, std::string(254, 'x')},
        {5, "Failed Reading Window Text"},
    };
    LogCapture log;
    for (const auto& c : cases) {
        std::string title;
        bs::GetWindowText(c.window, title);
        EXPECT_EQ(title, c.title) << c.window;
    }
    EXPECT_TRUE(log.Lines().empty());

    std::string title = "old";
    bs::GetWindowText(99, title);
    EXPECT_EQ(title, "");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Levels()[0], hx::LogError);
    EXPECT_EQ(log.Lines()[0], "Error getting Window Title for Window 99\n");
    platform::ResetWindowServer();
}

TEST(BasicServiceTest, OtherSignalsAreReturnedUntouched)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(bs::signal_handler_callback(SIGTERM), SIGTERM);
    EXPECT_EQ(bs::signal_handler_callback(SIGUSR1), SIGUSR1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
