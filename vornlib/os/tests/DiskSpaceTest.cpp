/*
 * Compares the free space reported for a path with the standard library's count for the same path,
 * and checks that paths which do not exist give an error instead of a number.
 */
#include "vornlib/os/DiskSpace.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

TEST(DiskSpace, ReportsWhatTheUserMayStillWrite) {
  testsupport::TempFolder dir;
  std::ofstream(dir.path() + "/file") << "x";
  // A plain file must be accepted as well as a folder, since both lie on a file system that can be
  // asked.
  for (std::string path : {dir.path(), dir.path() + "/file"}) {
    SCOPED_TRACE(path);
    auto free = os::freeBytesFor(path);
    ASSERT_TRUE(free.ok());
    // Bytes the user may write, not the file system's own larger free count.
    EXPECT_LE(free.value(), std::filesystem::space(path).free);
  }
}

TEST(DiskSpace, MissingPathIsNotFound) {
  testsupport::TempFolder dir;
  for (std::string path : {dir.path() + "/absent", dir.path() + "/absent/deeper", std::string()}) {
    SCOPED_TRACE(path);
    auto free = os::freeBytesFor(path);
    ASSERT_FALSE(free.ok());
    EXPECT_EQ(free.error(), os::DiskSpaceError::NotFound);
  }
}
