/*
 * Converts a line unit's segments to and from the UNIT_LINES payload. SetLines parses a payload
 * into m_lines and SendDefinition writes the same layout back, taking the count from the vector
 * itself. SetLines and AddLine both update m_nLineCount along with the vector, and code that edits
 * m_lines directly has to do the same.
 */
#include "vornlib/sorting/LineUnitInfo.h"

#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <cstring>

LineUnitInfo::LineUnitInfo(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit, int samplesPerSpike)
    : UnitInfo(sourceId, channel, unit), m_nSamplesPerSpike(samplesPerSpike) {
  m_wSortMethod = sort_method::kLine;
}

bool LineUnitInfo::SetLines(std::span<const std::uint8_t> payload) {
  using namespace line_layout;
  if (payload.size() < kLines) return false;
  const std::int32_t count = std::int32_t(byteorder::loadLe32(payload.data() + kCount));
  // Dividing the available bytes, instead of multiplying the count, keeps a huge count from
  // overflowing. A 36-byte payload has room for (36 - 4) / 16 = 2 lines, so a count of 3 is
  // refused; surplus bytes are ignored.
  if (count < 0 || (payload.size() - kLines) / kLineBytes < std::size_t(count)) return false;
  std::vector<UnitLine> lines(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    float f[4];
    // Copied bytewise because the payload need not be aligned for floats.
    std::memcpy(f, payload.data() + kLines + i * kLineBytes, sizeof f);
    lines[i] = {f[0], f[1], f[2], f[3]};
  }
  m_lines = std::move(lines);
  m_nLineCount = count;
  return true;
}

void LineUnitInfo::AddLine(const UnitLine& line) {
  m_lines.push_back(line);
  m_nLineCount = std::int32_t(m_lines.size());
}

int LineUnitInfo::SendDefinition(RequestSender& requester) const {
  using namespace line_layout;
  std::vector<std::uint8_t> payload(kLines + kLineBytes * m_lines.size());
  byteorder::storeLe32(payload.data() + kCount, std::uint32_t(m_lines.size()));
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    const float f[4] = {m_lines[i].x1, m_lines[i].y1, m_lines[i].x2, m_lines[i].y2};
    std::memcpy(payload.data() + kLines + i * kLineBytes, f, sizeof f);
  }
  auto vdp = vdp::buildCmd({m_cSourceId, vdp_param::UNIT_LINES, VDPSUBTYPE_REQ, m_cUnit, m_wChannel, 0}, payload);
  // More lines than one VDP carries: the server could not take them either.
  if (!vdp) return -1;
  return requester.SendRequest(reinterpret_cast<const VDPHeader*>(vdp->data()));
}
