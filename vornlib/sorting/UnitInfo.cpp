/*
 * Turns sort method codes into display names and gives unit records without a definition to send a
 * default result of 0.
 */
#include "vornlib/sorting/UnitInfo.h"

const char* GetSortMethodName(std::uint16_t method) {
  static constexpr const char* kNames[] = {"Undefined", "Line",       "Box",        "Template",
                                           "Band",      "2D Polygon", "2D Ellipse", "3D Ellipse"};
  return method < std::size(kNames) ? kNames[method] : nullptr;
}

int UnitInfo::SendDefinition(RequestSender&) const { return 0; }
