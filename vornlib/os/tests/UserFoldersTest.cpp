/*
 * Checks where the user's home, config and data folders are found and how missing folders are
 * made. The lookups follow the environment, so the tests set the variables through scoped helpers
 * for their own duration. makeFolders works on absolute paths, creates what is missing for the
 * owner alone and leaves existing levels as they are.
 */
#include "vornlib/os/UserFolders.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(UserFolders, FollowXdgVariables) {
  testsupport::UserFoldersForTest folders;
  EXPECT_EQ(os::userConfigFolder().value(), folders.config());
  EXPECT_EQ(os::userDataFolder().value(), folders.data());
}

TEST(UserFolders, FallBackUnderHomeWhenXdgIsUnsetEmptyOrRelative) {
  testsupport::TempFolder home;
  // The slash at the end must be dropped from the result, or the paths built on it would hold a
  // double one.
  testsupport::ScopedEnv homeEnv("HOME", home.path() + "/");
  for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>(""),
                                         std::optional<std::string>("rel/dir")}) {
    SCOPED_TRACE(xdg.value_or("unset"));
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", xdg);
    testsupport::ScopedEnv data("XDG_DATA_HOME", xdg);
    EXPECT_EQ(os::homeFolder().value(), home.path());
    EXPECT_EQ(os::userConfigFolder().value(), home.path() + "/.config");
    EXPECT_EQ(os::userDataFolder().value(), home.path() + "/.local/share");
  }
}

TEST(UserFolders, HomeComesFromThePasswordDatabaseWithoutHome) {
  // With HOME unset the result depends on the account that runs the test, so only its being
  // absolute is checked.
  testsupport::ScopedEnv homeEnv("HOME", std::nullopt);
  auto home = os::homeFolder();
  ASSERT_TRUE(home.ok());
  EXPECT_EQ(home.value().front(), '/');
}

TEST(UserFolders, MakeFoldersCreatesEachMissingLevelPrivate) {
  testsupport::TempFolder base;
  // Mode 0750 differs from the 0700 given to new folders, so a change to this existing level would
  // show up below.
  fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const std::string deep = base.path() + "/Korvan/Config_VornControl";
  // A trailing slash must not count as one more, nameless level.
  ASSERT_TRUE(os::makeFolders(deep + "/").ok());
  for (const std::string& level : {base.path() + "/Korvan", deep}) {
    SCOPED_TRACE(level);
    EXPECT_TRUE(fs::is_directory(level));
    EXPECT_EQ(fs::status(level).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_EQ(fs::status(base.path()).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec)
      << "an existing level keeps its mode";
  EXPECT_TRUE(os::makeFolders(deep).ok()) << "existing folders are fine";
}

TEST(UserFolders, MakeFoldersRefusesRelativePathsAndFilesInTheWay) {
  testsupport::TempFolder base;
  std::ofstream(base.path() + "/file") << "x";
  struct Row {
    const char* label;
    std::string path;
    os::FolderError error;
  };
  // An empty path counts as relative. A plain file stops the call both as the last level, where it
  // must not pass for an existing folder, and in the middle, where nothing can be made below it.
  const Row rows[] = {
      {"Relative", "Korvan/Config_X", os::FolderError::RelativePath},
      {"Empty", "", os::FolderError::RelativePath},
      {"FileAsLastLevel", base.path() + "/file", os::FolderError::NotAFolder},
      {"FileAsMiddleLevel", base.path() + "/file/below", os::FolderError::NotAFolder},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto r = os::makeFolders(row.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), row.error);
  }
}
