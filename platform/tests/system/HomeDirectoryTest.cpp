// The user's home: the variable when it names one, else the user database.
#include "system/HomeDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/UserDatabase.h"

namespace {

using platform::NSHomeDirectory;
using platform::test::ChildWorld;
using platform::test::InWorld;
using platform::test::ScopedVariable;

TEST(HomeDirectoryTest, AnAbsoluteHomeVariableIsTheHome)
{
    for (const char* home : {"/home/ann", "/tmp/a b", "/"}) {
        const ScopedVariable variable("HOME", home);
        EXPECT_EQ(NSHomeDirectory(), home);
    }
}

// Unset, empty or relative, the variable names no home: the database's
// entry of the process's user does (as getent reads it), never the root or
// the working folder.
TEST(HomeDirectoryTest, WithoutAnAbsoluteHomeVariableTheUserDatabaseNamesIt)
{
    const std::string database = platform::test::DatabaseHome(::getuid());
    ASSERT_FALSE(database.empty()) << "getent passwd names no home for user " << ::getuid();
    for (const char* home : {static_cast<const char*>(nullptr), "", "home/ann", "./ann", "~"}) {
        const ScopedVariable variable("HOME", home);
        EXPECT_EQ(NSHomeDirectory(), database) << (home ? home : "unset");
    }
}

// A user the database does not know, or whose entry names no absolute
// folder, has no home: "" and nothing else. Entries far longer than the
// suggested buffer are read whole.
TEST(HomeDirectoryTest, WithoutADatabaseHomeThereIsNone)
{
    const std::string uid = std::to_string(platform::test::kUnknownUser);
    const std::string longName(20000, 'g');
    struct Case {
        const char* what;
        ChildWorld world;
        std::string expected;
    };
    const Case cases[] = {
        {"unknown user", {std::nullopt, platform::test::kUnknownUser}, ""},
        {"relative home", {"ann:x:" + uid + ":" + uid + "::home/ann:/bin/sh\n", platform::test::kUnknownUser}, ""},
        {"empty home", {"ann:x:" + uid + ":" + uid + "::::/bin/sh\n", platform::test::kUnknownUser}, ""},
        {"long entry", {"ann:x:" + uid + ":" + uid + ":" + longName + ":/srv/ann:/bin/sh\n",
                        platform::test::kUnknownUser},
         "/srv/ann"},
    };
    const ScopedVariable variable("HOME", nullptr);
    for (const Case& c : cases) {
        const std::optional<std::string> home = InWorld(c.world, [] { return NSHomeDirectory(); });
        if (!home) {
            GTEST_SKIP() << "a child with a user database of its own takes root and mount namespaces";
        }
        EXPECT_EQ(*home, c.expected) << c.what;
    }
}

}  // namespace
