/*
 * Decides whether one settings record may be applied, from its size and kind through its validity
 * to the rule for connections or pools. The tests stop at the first failure, so the order matters:
 * later ones read bytes that earlier ones have checked.
 */
#include "vornlib/state/SettingsRecords.h"

#include "vornlib/os/Namespace.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/packets/VdpDefs.h"

namespace settings_records {

bool IsSettingsKind(std::uint8_t type) {
  switch (type) {
    case VDPTYPE_DEVDEF:
    case VDPTYPE_SRCDEF:
    case VDPTYPE_DATAPOOLDEF:
    case VDPTYPE_SRCCXNDEF:
    case VDPTYPE_DATAPOOLCXNDEF:
    case VDPTYPE_DEVSETTINGS:
    case VDPTYPE_DISPINFO:
    case VDPTYPE_CFG:
    case VDPTYPE_CMD:
      return true;
    default:
      return false;
  }
}

bool HasUsablePoolName(std::span<const std::uint8_t> record) {
  auto def = vdp::DataPoolDefReader::read(record);
  return def && os::isValidOutsideName(def.value().name());
}

bool Fits(std::span<const std::uint8_t> record, const VornTopology& topology) {
  // Sixteen bytes cover the type at 0 and the connection's two ends at 6 and 7.
  if (record.size() < 16) return false;
  const std::uint8_t type = record[0];
  return IsSettingsKind(type) && IsValidVDP(record.data()) &&
         (type != VDPTYPE_SRCCXNDEF || topology.AcceptsSourceConnection(record[6], record[7])) &&
         (type != VDPTYPE_DATAPOOLDEF || HasUsablePoolName(record));
}

}  // namespace settings_records
