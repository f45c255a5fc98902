// The cleaner against folders of the tests under /tmp: one a running test
// writes in is kept, though it holds no namespace; one untouched for hours
// goes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string makeTestFolder() {
  char name[] = "/tmp/synaptra-test-XXXXXX";
  const char* made = ::mkdtemp(name);
  return made ? std::string(made) : std::string();
}

TEST(NsClean, KeepsAFolderInUseAndRemovesAnAbandonedOne) {
  const std::string inUse = makeTestFolder();
  const std::string abandoned = makeTestFolder();
  ASSERT_FALSE(inUse.empty());
  ASSERT_FALSE(abandoned.empty());
  const struct {
    const std::string& folder;
    std::chrono::hours age;
  } cases[] = {{inUse, std::chrono::hours(0)}, {abandoned, std::chrono::hours(3)}};
  for (const auto& c : cases) {
    // A recording's files in a folder of their own, as the tests keep them.
    fs::create_directories(c.folder + "/session");
    std::ofstream(c.folder + "/session/dat001.kv2") << "data";
    const auto when = fs::file_time_type::clock::now() - c.age;
    for (const char* p : {"/session/dat001.kv2", "/session", ""}) fs::last_write_time(c.folder + p, when);
  }
  ASSERT_EQ(std::system(SYNAPTRA_NSCLEAN " > /dev/null"), 0);
  EXPECT_TRUE(fs::exists(inUse + "/session/dat001.kv2"));
  EXPECT_FALSE(fs::exists(abandoned));
  std::error_code ec;
  fs::remove_all(inUse, ec);
}

}  // namespace
