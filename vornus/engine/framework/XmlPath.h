#pragma once
// An element path such as "/Settings/ns:Entry": components separated by
// slashes, each a local name with an optional prefix. A leading slash makes
// the path absolute; empty components are skipped.

#include <string>
#include <string_view>
#include <vector>

class XmlPath {
 public:
  struct Component {
    std::string prefix;
    std::string name;
    bool operator==(const Component&) const = default;
  };

  XmlPath() = default;
  explicit XmlPath(std::string_view text);

  bool IsAbsolute() const { return m_absolute; }
  const std::vector<Component>& Components() const { return m_components; }

 private:
  std::vector<Component> m_components;
  bool m_absolute = false;
};
