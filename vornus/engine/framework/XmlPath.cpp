/*
 * Cuts a path at its slashes in one left-to-right pass and copies the pieces into prefix and name
 * pairs, so the result does not depend on the caller's text.
 */
#include "vornus/engine/framework/XmlPath.h"

namespace {

XmlPath::Component ParseComponent(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {{}, std::string(text)};
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

}  // namespace

XmlPath::XmlPath(std::string_view text) : m_absolute(!text.empty() && text.front() == '/') {
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    // Without a further slash the count is npos, which takes the whole rest as the last component.
    const std::string_view part = text.substr(0, slash);
    if (!part.empty()) m_components.push_back(ParseComponent(part));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
}
