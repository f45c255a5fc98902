/*
 * Checks how XmlPath splits a path into prefix and name pairs and tells absolute paths from
 * relative ones.
 */
#include "vornus/engine/framework/XmlPath.h"

#include <gtest/gtest.h>

namespace {

struct PathCase {
  const char* text;
  bool absolute;
  std::vector<XmlPath::Component> components;
};

// Repeated and trailing slashes add no component, but "x:" does: prefix x with an empty name.
TEST(XmlPath, SplitsComponentsAndPrefixes) {
  const PathCase cases[] = {
      {"", false, {}},
      {"/", true, {}},
      {"a", false, {{"", "a"}}},
      {"/Settings", true, {{"", "Settings"}}},
      {"//a///p:b/", true, {{"", "a"}, {"p", "b"}}},
      {"x:/y", false, {{"x", ""}, {"", "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const XmlPath path(c.text);
    EXPECT_EQ(path.IsAbsolute(), c.absolute);
    EXPECT_EQ(path.Components(), c.components);
  }
}

}  // namespace
