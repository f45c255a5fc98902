/*
 * Answers single questions about the mirrored state by looking up one parameter for a source and
 * channel. Each query takes the state machine's lock, finds the parameter through lookUp and
 * copies the result out before the lock is released. A parameter that is not found gives a default
 * value instead of an error.
 */
#include "kv2libs/kv2writer/KV2StateQueries.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/ParamLookup.h"

#include <algorithm>

namespace {

using param_lookup::Kind;
using param_lookup::Spec;

std::optional<param_lookup::Found> lookUp(const VDPStateMachine& machine, const Spec& spec, std::uint8_t source,
                                          std::uint16_t channel) {
  return param_lookup::Chained(machine.GetCollector(), machine.GetTopology(), spec, source, channel);
}

std::string textOf(const VDPStateMachine& machine, std::uint16_t id, std::uint8_t source, std::uint16_t channel) {
  const auto hold = machine.Acquire();
  const auto found = lookUp(machine, Spec{id, 4, Kind::Text}, source, channel);
  if (!found) return {};
  // The length comes from the value, not from a NUL, so bytes after an embedded NUL are kept.
  return std::string(reinterpret_cast<const char*>(found->value.data()), found->value.size());
}

}  // namespace

std::string GetCreatorSoftwareName(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel) {
  return textOf(machine, vdp_param::CREATOR_SOFTWARE_NAME, source, channel);
}

std::string GetCreatorSoftwareVersion(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel) {
  return textOf(machine, vdp_param::CREATOR_SOFTWARE_VERSION, source, channel);
}

std::string GetCreatorComment(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel) {
  return textOf(machine, vdp_param::CREATOR_COMMENT, source, channel);
}

KV2CreatorDateTime GetCreatorDateTime(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel) {
  KV2CreatorDateTime out{};
  const auto hold = machine.Acquire();
  const auto found = lookUp(machine, Spec{vdp_param::CREATOR_DATETIME, out.size(), Kind::Record}, source, channel);
  if (!found) {
    // A missing date is all zeros but for -1 in the four bytes at offset 32, which tells it apart
    // from a record of zeros.
    byteorder::storeLe32(out.data() + 32, std::uint32_t(-1));
    return out;
  }
  std::copy_n(found->value.begin(), out.size(), out.begin());
  return out;
}

std::uint8_t GetSortEnable(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel) {
  const auto hold = machine.Acquire();
  const auto found = lookUp(machine, Spec{vdp_param::SORT_ENABLE, 2, Kind::Scalar}, source, channel);
  // Only the value's first byte is returned; a missing parameter reads as 0, the same as a stored
  // 0.
  return found ? found->value[0] : 0;
}
