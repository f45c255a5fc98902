/*
 * Loads a small test library from a temporary folder and checks both sides of the module code:
 * loading with symbol lookup, and the rules for which files and folders are accepted. Each test
 * installs copies with chosen permissions, so one library serves for good and bad cases alike. A
 * failure carries an error kind and a text, and tests that need the loader's own words look for
 * the file or symbol name in that text.
 */
#include "vornlib/os/Module.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using os::Module;
using os::ModuleError;

namespace {

constexpr auto kPrivate = fs::perms::owner_all;
constexpr auto kReadable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read;

// A module folder of the test's own, so the result does not hang on the
// build tree's umask.
class ModuleTest : public ::testing::Test {
 protected:
  // The folder counts in the safety check as much as the file, so each test starts from one that
  // only its owner may enter or write.
  void SetUp() override { fs::permissions(m_dir.path(), kPrivate); }

  // Copies the test library under the given name and returns its absolute path. The name must be
  // new in the folder, since copy_file throws if the target exists. Permissions are set afterwards
  // because the copy takes over those of the source.
  std::string install(const std::string& name, fs::perms perms = kReadable) {
    std::string p = m_dir.path() + "/" + name;
    fs::copy_file(SYNAPTRA_TEST_MODULE, p);
    fs::permissions(p, perms);
    return p;
  }

  testsupport::TempFolder m_dir;
};

}  // namespace

TEST_F(ModuleTest, LoadsAModuleAndCallsItsExport) {
  auto m = Module::open(install("Plain.so"), Module::Check::Safety);
  ASSERT_TRUE(m.ok()) << m.error().text;
  auto sym = m->symbol("os_test_module_twice_plus_one");
  ASSERT_TRUE(sym.ok()) << sym.error().text;
  auto fn = reinterpret_cast<int (*)(int)>(sym.value());
  // Twice 20 plus one is 41, so the symbol was not merely found but can be called with the
  // expected signature.
  EXPECT_EQ(fn(20), 41);
}

TEST_F(ModuleTest, MissingSymbolFailsWithTheLoaderText) {
  auto m = Module::open(install("Plain.so"));
  ASSERT_TRUE(m.ok());
  auto sym = m->symbol("no_such_export");
  ASSERT_FALSE(sym.ok());
  EXPECT_EQ(sym.error().error, ModuleError::SymbolNotFound);
  EXPECT_NE(sym.error().text.find("no_such_export"), std::string::npos);
}

TEST_F(ModuleTest, RefusesARelativePath) {
  install("Plain.so");
  const fs::path before = fs::current_path();
  // The name would resolve from this folder, so the refusal is due to the relative form and not to
  // a missing file. The old folder is restored before the assertions, because a failed one returns
  // early and the current folder belongs to the whole process.
  fs::current_path(m_dir.path());
  auto m = Module::open("Plain.so");
  fs::current_path(before);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().error, ModuleError::RelativePath);
}

TEST_F(ModuleTest, MissingFileIsNotFound) {
  auto m = Module::open(m_dir.path() + "/Absent.so");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().error, ModuleError::NotFound);
}

TEST_F(ModuleTest, FileThatIsNotALibraryFailsWithTheLoaderText) {
  std::string p = m_dir.path() + "/Text.so";
  std::ofstream(p) << "not a library";
  auto m = Module::open(p);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().error, ModuleError::LoadFailed);
  EXPECT_NE(m.error().text.find(p), std::string::npos);
}

TEST_F(ModuleTest, SafetyCheckRefusesWhatOthersMayWrite) {
  struct Row {
    const char* label;
    fs::perms file;
    fs::perms folder;
  };
  // Each row breaks one rule and keeps the other side in order, so a refusal points to exactly
  // that permission.
  const Row rows[] = {
      {"GroupWritableFile", kReadable | fs::perms::group_write, kPrivate},
      {"OthersWritableFile", kReadable | fs::perms::others_write, kPrivate},
      {"GroupWritableFolder", kReadable, kPrivate | fs::perms::group_all},
      {"OthersWritableFolder", kReadable, kPrivate | fs::perms::others_all},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string p = install(std::string(row.label) + ".so", row.file);
    // Comes after the install, so the file is in place before the folder is opened up. The end of
    // the loop makes the folder private again; otherwise the next row would be refused for its
    // folder and not for its file.
    fs::permissions(m_dir.path(), row.folder);
    auto safe = os::isSafeToLoad(p);
    ASSERT_FALSE(safe.ok());
    EXPECT_EQ(safe.error().error, ModuleError::Unsafe);
    auto m = Module::open(p, Module::Check::Safety);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().error, ModuleError::Unsafe);
    fs::permissions(m_dir.path(), kPrivate);
    fs::remove(p);
  }
}

TEST_F(ModuleTest, SafetyCheckFollowsALinkToAnUnsafeFile) {
  std::string target = install("Target.bin", kReadable | fs::perms::others_write);
  std::string link = m_dir.path() + "/Link.so";
  fs::create_symlink(target, link);
  // Link and target share a private folder, so the target's write permission for others is the
  // only thing that can cause the refusal.
  auto safe = os::isSafeToLoad(link);
  ASSERT_FALSE(safe.ok());
  EXPECT_EQ(safe.error().error, ModuleError::Unsafe);
}

TEST_F(ModuleTest, ListingGivesSortedSafeLibrariesOnly) {
  // Installed out of order so that sorting shows. Of the rest, "Writable.so" fails on its
  // permissions, "Other.so.1" and "NoExtension" on their names, and "Folder.so" is a folder
  // although its name fits.
  install("Zeta.so");
  install("Alpha.so");
  install("Writable.so", kReadable | fs::perms::group_write);
  install("Other.so.1");
  install("NoExtension");
  fs::create_directory(m_dir.path() + "/Folder.so");
  auto list = os::listModules(m_dir.path());
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value(), (std::vector<std::string>{m_dir.path() + "/Alpha.so", m_dir.path() + "/Zeta.so"}));
}

TEST_F(ModuleTest, ListingRefusesAFolderThatOthersMayWrite) {
  install("Alpha.so");
  fs::permissions(m_dir.path(), kPrivate | fs::perms::others_write);
  auto list = os::listModules(m_dir.path());
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().error, ModuleError::Unsafe);
  fs::permissions(m_dir.path(), kPrivate);
}

TEST_F(ModuleTest, MovedModuleStaysUsable) {
  auto m = Module::open(install("Plain.so"));
  ASSERT_TRUE(m.ok());
  Module moved = std::move(m.value());
  // The move leaves the source without a module, so only one of the two objects answers for the
  // loaded library.
  EXPECT_FALSE(m->valid());
  ASSERT_TRUE(moved.valid());
  EXPECT_TRUE(moved.symbol("os_test_module_twice_plus_one").ok());
}
