#pragma once
// Private to the mirrors: which removal a definition VDP names, by the ids
// in its header. The collector and the topology both apply it, so an
// editor's delete and a subtype-1 announcement remove the same objects.

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VdpDefs.h"

#include <cstdint>

namespace definition_removal {

// Calls the mirror's removal for the five definition kinds; false for any
// other kind. Reads the 16-byte header only.
template <class Mirror>
bool Apply(Mirror& mirror, const std::uint8_t* b) {
  using namespace vdp_layout;
  switch (b[kType]) {
    case VDPTYPE_DEVDEF: mirror.RemoveDevice(byteorder::loadLe16(b + dev_def::kDeviceId)); return true;
    case VDPTYPE_SRCDEF: mirror.RemoveSource(b[kSourceId]); return true;
    case VDPTYPE_DATAPOOLDEF: mirror.RemoveDataPool(b[data_pool_def::kDataPoolId]); return true;
    case VDPTYPE_SRCCXNDEF:
      mirror.RemoveSourceConnection(b[src_cxn_def::kStartSourceId], b[src_cxn_def::kEndSourceId]);
      return true;
    case VDPTYPE_DATAPOOLCXNDEF:
      mirror.RemoveDataPoolConnection(b[data_pool_cxn_def::kStartSourceId], b[data_pool_cxn_def::kEndDataPoolId]);
      return true;
    default: return false;
  }
}

}  // namespace definition_removal
