/*
 * Answers what a recording header asks about its creator, signals and sorting by passing each
 * parameter to param_lookup::Chained with the machine's collector and topology. The constructor
 * takes the presence set under the machine's lock, and later calls lock again and pass that same
 * set along. It is not rebuilt, so the object knows the sources as they stood when it was made,
 * while values are read at the time of the call.
 */
#include "vornlib/state/RecordingQueries.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/ParamLookup.h"
#include "vornlib/state/VDPStateMachine.h"

#include <algorithm>

namespace {

namespace p = vdp_param;
using param_lookup::Kind;
using param_lookup::Spec;

// A Cmd counts with two words for a text or a number, twenty for the time.
constexpr Spec text(std::uint16_t id) { return {id, 4, Kind::Text}; }
constexpr Spec kSig{p::SIG, 4, Kind::Scalar};
constexpr Spec kDateTime{p::CREATOR_DATETIME, kCreatorDateTimeBytes, Kind::Record};
constexpr Spec kSortEnable{p::SORT_ENABLE, 2, Kind::Scalar};

}  // namespace

// Rebuild walks the live collector, so the lock is held until the constructor ends.
RecordingQueries::RecordingQueries(const VDPStateMachine& machine) : m_machine(machine) {
  const auto hold = machine.Acquire();
  m_presence.Rebuild(machine.GetCollector());
}

std::string RecordingQueries::Text(std::uint16_t parameterId, std::uint8_t source, std::uint16_t channel) const {
  const auto hold = m_machine.Acquire();
  const auto found = param_lookup::Chained(m_machine.GetCollector(), m_presence, m_machine.GetTopology(),
                                           text(parameterId), source, channel);
  // The bytes are copied into the string before hold is released, so later changes to the
  // collector cannot reach the result.
  return found ? std::string(found->value.begin(), found->value.end()) : std::string();
}

std::string RecordingQueries::GetCreatorSoftwareName(std::uint8_t s, std::uint16_t c) const {
  return Text(p::CREATOR_SOFTWARE_NAME, s, c);
}
std::string RecordingQueries::GetCreatorSoftwareVersion(std::uint8_t s, std::uint16_t c) const {
  return Text(p::CREATOR_SOFTWARE_VERSION, s, c);
}
std::string RecordingQueries::GetCreatorComment(std::uint8_t s, std::uint16_t c) const {
  return Text(p::CREATOR_COMMENT, s, c);
}
std::string RecordingQueries::GetSigName(std::uint8_t s, std::uint16_t c) const { return Text(p::SIGNAME, s, c); }

CreatorDateTime RecordingQueries::GetCreatorDateTime(std::uint8_t s, std::uint16_t c) const {
  CreatorDateTime out{};
  const auto hold = m_machine.Acquire();
  const auto found =
      param_lookup::Chained(m_machine.GetCollector(), m_presence, m_machine.GetTopology(), kDateTime, s, c);
  if (found) {
    // Copies a fixed 40 bytes without a length test here, relying on the minimum size that
    // kDateTime hands to the lookup.
    std::copy_n(found->value.begin(), out.size(), out.begin());
    return out;
  }
  // Offset 32 is the ninth i32 (8 x 4 bytes), the daylight-saving flag, where a negative value
  // means unknown, as in the C struct tm.
  byteorder::storeLe32(out.data() + 32, std::uint32_t(-1));
  return out;
}

std::int32_t RecordingQueries::GetSig(std::uint8_t s, std::uint16_t c) const {
  const auto hold = m_machine.Acquire();
  const auto found = param_lookup::Chained(m_machine.GetCollector(), m_presence, m_machine.GetTopology(), kSig, s, c);
  return found ? std::int32_t(byteorder::loadLe32(found->value.data())) : 0;
}

std::uint8_t RecordingQueries::GetSortEnable(std::uint8_t s, std::uint16_t c) const {
  const auto hold = m_machine.Acquire();
  const auto found =
      param_lookup::Chained(m_machine.GetCollector(), m_presence, m_machine.GetTopology(), kSortEnable, s, c);
  return found ? found->value[0] : 0;
}
