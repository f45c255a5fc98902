/*
 * Checks on a real file system that os::AtomicFile keeps written data away from the target path
 * until commit, then swaps it in whole. Each test gets its own temporary folder, seeds a target
 * where it needs one, drives create, write and commit, and reads the results back from disk.
 * Counting the folder's entries shows whether a temporary stayed behind.
 */
#include "vornlib/os/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  AtomicFileTest() {
    // An array, since mkdtemp overwrites the X's in place.
    char pattern[] = "/tmp/synaptra-atomic-XXXXXX";
    m_dir = ::mkdtemp(pattern);
  }
  ~AtomicFileTest() override {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  // A file that cannot be opened reads as "", the same as an empty one.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t Entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir), {})); }
  std::string m_dir;
};

TEST_F(AtomicFileTest, CommittedFileReplacesTheOldOneWhole) {
  const std::string path = m_dir + "/a.vrs";
  // The unnamed stream closes at the semicolon, so the old contents are on disk before create
  // runs.
  std::ofstream(path) << "old contents";
  auto file = os::AtomicFile::create(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new", 3));
  EXPECT_EQ(Read(path), "old contents") << "nothing changes before the commit";
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(Entries(), 1u) << "no temporary left behind";
  // No mode was passed to create, so this pins the default at exactly 0644.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(AtomicFileTest, AnUncommittedFileLeavesTheTargetAndNoTemporary) {
  const std::string path = m_dir + "/a.vrs";
  std::ofstream(path) << "old";
  {
    // The inner scope destroys the file uncommitted before the checks run.
    auto file = os::AtomicFile::create(path, 0600);
    ASSERT_TRUE(file);
    file->write("half", 4);
  }
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFileTest, ASymbolicLinkAtTheTargetIsReplacedNotFollowed) {
  const std::string elsewhere = m_dir + "/elsewhere";
  std::ofstream(elsewhere) << "keep me";
  const std::string path = m_dir + "/link.vrs";
  fs::create_symlink(elsewhere, path);
  auto file = os::AtomicFile::create(path);
  ASSERT_TRUE(file);
  file->write("saved", 5);
  ASSERT_TRUE(file->commit());
  // Read follows links, so the contents alone would not show that the link itself was replaced.
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(Read(path), "saved");
  EXPECT_EQ(Read(elsewhere), "keep me");
}

TEST_F(AtomicFileTest, AMissingFolderIsAnErrorWithThePath) {
  // The failure must come from create already, before any write or commit.
  auto file = os::AtomicFile::create(m_dir + "/no/such/x.vrs");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find(m_dir + "/no/such/x.vrs"), std::string::npos);
}

}  // namespace
