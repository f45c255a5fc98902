/*
 * Covers the rules for names and the life of named objects inside a namespace. The namespace is
 * taken from an environment variable when an object is opened, so tests switch worlds by setting
 * it, and helper processes get their own value. Killed helpers leave objects behind, with which
 * the tests check that the next opener replaces or removes them and that a whole namespace goes
 * only when nobody holds it. The rest deals with objects that exist but must be refused: too
 * small, too large or owned by another user.
 */
#include "vornlib/os/Namespace.h"
#include "vornlib/os/NamedMutex.h"
#include "vornlib/os/PresenceLock.h"
#include "vornlib/os/SharedMemory.h"

#include "support/ChildProcess.h"
#include "support/TestNamespace.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using os::SharedMemory;
using os::ShmError;
using testsupport::ChildProcess;

struct NameCase {
  const char* label;
  std::string name;
  bool object;   // accepted as an object name
  bool outside;  // accepted as a name from outside input
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ObjectName : public ::testing::TestWithParam<NameCase> {};

// Runs each name through both checks. Names from outside have the tighter length limit, so a name
// may pass as an object name and still be refused from outside.
TEST_P(ObjectName, AcceptsOnlyShortNamesOfAllowedCharacters) {
  EXPECT_EQ(os::isValidObjectName(GetParam().name), GetParam().object);
  EXPECT_EQ(os::isValidOutsideName(GetParam().name), GetParam().outside);
}

// The limits are tried on both sides: 64 and 65 characters for outside names, 80 and 81 for object
// names. Two dots are accepted because a dot is an allowed character; a path needs a slash to
// climb, and that is refused.
INSTANTIATE_TEST_SUITE_P(
    Edges, ObjectName,
    ::testing::Values(NameCase{"Plain", "Main", true, true},
                      NameCase{"AllowedPunctuation", "Main Pool_1.0,-", true, true},
                      NameCase{"LongestOutside", std::string(64, 'a'), true, true},
                      NameCase{"OneTooLongOutside", std::string(65, 'a'), true, false},
                      NameCase{"LongestObject", std::string(80, 'a'), true, false},
                      NameCase{"OneTooLongObject", std::string(81, 'a'), false, false},
                      NameCase{"Empty", "", false, false},
                      NameCase{"Slash", "a/b", false, false},
                      NameCase{"Backslash", "Global\\Main", false, false},
                      NameCase{"DotDot", "..", true, true},
                      NameCase{"Newline", "a\nb", false, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Namespace names follow a tighter rule than object names: at most 32 characters, and neither dot
// nor blank, both of which an object name may contain.
TEST(NamespaceName, RefusesWhatBreaksTheRule) {
  EXPECT_TRUE(os::isValidNamespaceName("default"));
  EXPECT_TRUE(os::isValidNamespaceName(std::string(32, 'x')));
  EXPECT_TRUE(os::isValidNamespaceName("a_b-9"));
  EXPECT_FALSE(os::isValidNamespaceName(std::string(33, 'x')));
  EXPECT_FALSE(os::isValidNamespaceName(""));
  EXPECT_FALSE(os::isValidNamespaceName("a.b"));
  EXPECT_FALSE(os::isValidNamespaceName("a b"));
}

class NamespaceTest : public testsupport::NamespacedTest {};

TEST_F(NamespaceTest, ObjectWithABadNameIsRefused) {
  for (const char* bad : {"a/b", "", "x\ny"}) {
    SCOPED_TRACE(bad);
    auto s = SharedMemory::open(bad, 4096, SharedMemory::Mode::OpenOrCreate);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), ShmError::InvalidName);
    bool existed = false;
    // Presence locks must refuse the same names as shared memory, though they report it through an
    // error type of their own.
    EXPECT_FALSE(os::PresenceLock::create(bad, existed).ok());
  }
}

TEST_F(NamespaceTest, InvalidNamespaceIsRefused) {
  ::setenv("SYNAPTRA_NAMESPACE", "bad/name", 1);
  // The object name is fine here, so the error must point to the namespace and not to the name.
  auto s = SharedMemory::open("Main", 4096, SharedMemory::Mode::OpenOrCreate);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), ShmError::Namespace);
}

TEST_F(NamespaceTest, TwoNamespacesNeverSeeEachOthersObjects) {
  // Derived from this test's own namespace, so the two differ by the suffix alone.
  std::string other = m_ns.name() + "_b";
  ChildProcess a("os_holder", {"shm", "MainM", "from-b"}, {"SYNAPTRA_NAMESPACE=" + other});
  ASSERT_EQ(a.readLine(), "ready");
  ChildProcess p("os_holder", {"presence", "VornusServer"}, {"SYNAPTRA_NAMESPACE=" + other});
  ASSERT_EQ(p.readLine(), "new");
  ASSERT_EQ(p.readLine(), "ready");

  // Checked while both helpers are alive, so the objects do exist and only the namespace hides
  // them.
  EXPECT_FALSE(os::PresenceLock::exists("VornusServer"));
  auto mine = SharedMemory::open("MainM", 0, SharedMemory::Mode::OpenExisting);
  EXPECT_FALSE(mine.ok());

  ::setenv("SYNAPTRA_NAMESPACE", other.c_str(), 1);
  // The counter-check: after the switch the same names are found. Without it, the misses above
  // could also mean that the helpers had created nothing.
  EXPECT_TRUE(os::PresenceLock::exists("VornusServer"));
  auto theirs = SharedMemory::open("MainM", 0, SharedMemory::Mode::OpenExisting);
  ASSERT_TRUE(theirs.ok());
  EXPECT_STREQ(static_cast<const char*>(theirs->data()), "from-b");
  // The handle is closed and the helpers are killed before the removal, which leaves a namespace
  // alone while it is still held. The removal must also come before the variable is set back,
  // since current() would then name this test's own namespace.
  theirs.value().close();
  a.kill();
  p.kill();
  os::removeNamespaceIfDead(os::Namespace::current().value());
  ::setenv("SYNAPTRA_NAMESPACE", m_ns.name().c_str(), 1);
}

TEST_F(NamespaceTest, ObjectWhoseHoldersAllDiedIsReplacedByTheNextOpener) {
  ChildProcess holder("os_holder", {"shm", "MainM", "stale"});
  ASSERT_EQ(holder.readLine(), "ready");
  holder.kill();
  auto again = SharedMemory::open("MainM", 4096, SharedMemory::Mode::OpenOrCreate);
  ASSERT_TRUE(again.ok());
  // The leftover must count as gone: the opener is told that it created the object, and the first
  // byte is zero, not the "s" of "stale".
  EXPECT_TRUE(again->created());
  EXPECT_EQ(static_cast<const char*>(again->data())[0], '\0');
}

TEST_F(NamespaceTest, OpenOnlyOfAnObjectWhoseHoldersDiedFindsNothing) {
  ChildProcess holder("os_holder", {"shm", "ConfigM", "stale"});
  ASSERT_EQ(holder.readLine(), "ready");
  holder.kill();
  auto s = SharedMemory::open("ConfigM", 0, SharedMemory::Mode::OpenExisting);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), ShmError::NotFound);
  // Finding nothing is not enough; the stale object must also have been removed from the file
  // system.
  EXPECT_EQ(::access(("/dev/shm" + os::Namespace::current()->shmName("ConfigM")).c_str(), F_OK), -1);
}

TEST_F(NamespaceTest, DeadNamespaceIsRemovedWholeAndALiveOneKept) {
  auto ns = os::Namespace::current().value();
  {
    ChildProcess holder("os_holder", {"shm", "MainM", "x"});
    ASSERT_EQ(holder.readLine(), "ready");
    // Refused while the helper lives. The same call has to succeed after the kill and take both
    // the folder and the shared memory with it.
    EXPECT_FALSE(os::removeNamespaceIfDead(ns));
    holder.kill();
  }
  EXPECT_TRUE(os::removeNamespaceIfDead(ns));
  EXPECT_EQ(::access(ns.folderPath().c_str(), F_OK), -1);
  EXPECT_EQ(::access(("/dev/shm" + ns.shmName("MainM")).c_str(), F_OK), -1);
}

TEST_F(NamespaceTest, ExistingObjectSmallerThanNeededIsRefused) {
  auto a = SharedMemory::open("Small", 4096, SharedMemory::Mode::OpenOrCreate);
  ASSERT_TRUE(a.ok());
  // The first handle is still open, so the object is alive and cannot be replaced. Its 4096 bytes
  // do not cover the 8192 asked for, and it must not be handed out as if they did.
  auto b = SharedMemory::open("Small", 8192, SharedMemory::Mode::OpenOrCreate);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), ShmError::SizeMismatch);
}

TEST_F(NamespaceTest, ObjectLargerThanTheMachineCanBackIsRefused) {
  // Far beyond any machine's memory; refused up front, never a crash on touch.
  auto s = SharedMemory::open("Huge", std::size_t(1) << 50, SharedMemory::Mode::OpenOrCreate);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), ShmError::NoMemory);
}

TEST_F(NamespaceTest, ObjectOwnedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give an object to another user";
  auto ns = os::Namespace::current().value();
  auto mine = SharedMemory::open("MainM", 4096, SharedMemory::Mode::OpenOrCreate);
  ASSERT_TRUE(mine.ok());
  // Changes the owner while our own handle stays open, so the object is alive and the refusal can
  // only be due to its owner.
  ASSERT_EQ(::chown(("/dev/shm" + ns.shmName("MainM")).c_str(), 65534, 65534), 0);
  auto other = SharedMemory::open("MainM", 0, SharedMemory::Mode::OpenExisting);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), ShmError::ForeignOwner);

  bool existed = false;
  auto p = os::PresenceLock::create("VornusServer", existed);
  ASSERT_TRUE(p.ok());
  // This first create makes sure that the namespace folder exists. The handle is closed again, so
  // the second create fails because of the folder's new owner and not because of a rival.
  p.value().close();
  std::string folder = ns.folderPath();
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  auto q = os::PresenceLock::create("VornusServer", existed);
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error(), os::PresenceError::ForeignOwner);
  // Gives the folder back to root, the user this test runs as, so that it does not stay with a
  // foreign owner.
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
}
