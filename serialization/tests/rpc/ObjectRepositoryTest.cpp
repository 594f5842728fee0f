#include "rpc/ObjectRepository.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "rpc/IExternizable.h"
#include "support/ReflectedObjects.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::IExternizable;
using sl::ObjectRepository;

std::string Dump(const ObjectRepository& repository)
{
    std::ostringstream out;
    out << repository;
    return out.str();
}

TEST(ObjectRepositoryTest, NewRepositoryHoldsOnlyTheNullEntry)
{
    ObjectRepository repository;
    EXPECT_EQ(repository.size(), 1u);
    EXPECT_EQ(repository.GetIExternizableInstance("NULL"), nullptr);
    EXPECT_EQ(repository.GetXmlTypeOfObject("NULL"), "unknown object");
    EXPECT_EQ(repository.GetXmlTypeOfObject("absent"), "unknown object");

    std::ostringstream header;
    header << "ObjectRepository @0x" << std::hex << reinterpret_cast<uintptr_t>(&repository) << " with 1 objects:\n";
    EXPECT_EQ(Dump(repository), header.str() +
                                    "NAME <--> TYPE , ( connected by: count (client mask), connected to: count "
                                    "(client mask), synchronized with: count (client mask) \n"
                                    "    NULL <--> The NullObject\n");
}

TEST(ObjectRepositoryTest, ATakenPathKeepsItsFirstObject)
{
    ObjectRepository repository;
    Ptr<IExternizable> first = sl::test::MakePlainObject("dir/x");
    Ptr<IExternizable> second = sl::test::MakePlainObject("dir/x");
    EXPECT_TRUE(repository.AssignObject(first.get()));
    EXPECT_FALSE(repository.AssignObject(second.get()));
    EXPECT_EQ(repository.GetIExternizableInstance("dir/x"), first.get());

    // Removing the second object must not drop the first one's entry.
    EXPECT_EQ(repository.RemoveObject(second.get()), nullptr);
    EXPECT_EQ(repository.GetIExternizableInstance("dir/x"), first.get());
    EXPECT_EQ(repository.RemoveObject(first.get()), first.get());
    EXPECT_EQ(repository.GetIExternizableInstance("dir/x"), nullptr);
    EXPECT_EQ(repository.RemoveObject("NULL"), nullptr);
    EXPECT_TRUE(repository.empty());
}

TEST(ObjectRepositoryTest, RenamesMoveOnlyTheirOwnEntryToAFreePath)
{
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        bool moved;
    };
    const Case cases[] = {
        {"to a free path", "a", "b", true},
        {"to the same path", "a", "a", true},
        {"onto a taken path", "a", "taken", false},
        {"of an absent path", "x", "y", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectRepository repository;
        Ptr<IExternizable> a = sl::test::MakePlainObject("a");
        Ptr<IExternizable> taken = sl::test::MakePlainObject("taken");
        repository.AssignObject(a.get());
        repository.AssignObject(taken.get());
        const IExternizable* renamed = repository.GetIExternizableInstance(c.from);

        EXPECT_EQ(repository.RenameObject(c.from, c.to, renamed), c.moved);
        EXPECT_EQ(repository.GetIExternizableInstance("taken"), taken.get());
        if (c.moved) {
            EXPECT_EQ(repository.GetIExternizableInstance(c.to), a.get());
        } else {
            EXPECT_EQ(repository.GetIExternizableInstance(c.from), renamed);
            EXPECT_EQ(repository.size(), 3u);
        }
    }
}

TEST(ObjectRepositoryTest, RenameOfAPathHeldByAnotherObjectIsRefused)
{
    ObjectRepository repository;
    Ptr<IExternizable> a = sl::test::MakePlainObject("a");
    Ptr<IExternizable> other = sl::test::MakePlainObject("a");
    repository.AssignObject(a.get());
    EXPECT_FALSE(repository.RenameObject("a", "b", other.get()));
    EXPECT_EQ(repository.GetIExternizableInstance("a"), a.get());
}

TEST(ObjectRepositoryTest, InstancesOfATypeAreCountedInPathOrder)
{
    ObjectRepository repository;
    Ptr<sl::test::GadgetServer> second(new sl::test::GadgetServer("b"));
    Ptr<sl::test::GadgetServer> first(new sl::test::GadgetServer("a"));
    Ptr<IExternizable> plain = sl::test::MakePlainObject("0");
    for (IExternizable* object : {static_cast<IExternizable*>(second.get()), static_cast<IExternizable*>(first.get()),
                                  plain.get()}) {
        repository.AssignObject(object);
    }
    const std::string gadget = sl::test::GadgetServer::GetStaticTypeInfo()->GetCppName();
    EXPECT_EQ(repository.GetInstanceOfType(gadget, 0), first.get());
    EXPECT_EQ(repository.GetInstanceOfType(gadget, 1), second.get());
    EXPECT_EQ(repository.GetInstanceOfType(gadget, 2), nullptr);
    EXPECT_EQ(repository.GetInstanceOfType("sl::IExternizable", 0), plain.get());
    EXPECT_EQ(repository.GetInstanceOfType("const sl::IExternizable", 0), nullptr);
    EXPECT_EQ(repository.GetXmlTypeOfObject("a"), "Gadget");
}

TEST(ObjectRepositoryTest, RepositoriesCompareTheirObjectsInPathOrder)
{
    ObjectRepository mine;
    ObjectRepository theirs;
    Ptr<IExternizable> x = sl::test::MakePlainObject("x");
    Ptr<IExternizable> y = sl::test::MakePlainObject("x");
    y->SetPath("elsewhere/", "x");
    mine.AssignObject(x.get());
    theirs.AssignObject(y.get());
    EXPECT_TRUE(mine.Equals(theirs));

    // A position where the other holds no object is a difference.
    ObjectRepository empty;
    empty.RemoveObject("NULL");
    empty.AssignObject(nullptr);
    empty.insert({"z", nullptr});
    EXPECT_FALSE(mine.Equals(empty));
    EXPECT_TRUE(empty.Equals(mine));
}

TEST(ObjectRepositoryTest, DumpWritesTopLevelObjectsWithTheirChildren)
{
    ObjectRepository repository;
    Ptr<IExternizable> parent = sl::test::MakePlainObject("p");
    Ptr<IExternizable> child = sl::test::MakePlainObject("p/c");
    parent->RegisterChild(child.get());
    child->mParent = parent.get();
    repository.AssignObject(parent.get());
    repository.AssignObject(child.get());

    const std::string dump = Dump(repository);
    const std::string lines = dump.substr(dump.find("NULL <-->"));
    EXPECT_EQ(lines,
              "NULL <--> The NullObject\n"
              "    p <--> sl::IExternizable   ( 0(0x0), 0(channel: -2), 0(0x0))\n"
              "        p/c <--> sl::IExternizable   ( 0(0x0), 0(channel: -2), 0(0x0))\n");
    child->mParent = nullptr;
    parent->DeregisterChild(child.get());
}

}  // namespace
