/*
 * Builds and reads parameter VDPs. A Cfg carries its 64-bit value inside the header and cannot be
 * too long; the state dump and server state packets are Cfgs with a fixed parameter id. Cmd, Var
 * and ErrVar share another header layout, written by storeParamHeader, and carry their value as a
 * payload that may fail to fit. The readers check only the kind, leaving the meaning of the value
 * to the caller.
 */
#include "vornlib/packets/VdpParams.h"

#include "vornlib/packets/VdpBuild.h"

#include <utility>

using byteorder::store8;
using byteorder::storeLe16;
using byteorder::storeLe64;

namespace vdp {

namespace {

// The callers fill this by position, so the member order matters: swapping two members of the same
// type, such as subtype and unit, would still compile and write wrong bytes.
struct ParamHeader {
  std::uint8_t sourceId;
  std::uint16_t parameterId;
  std::uint8_t subtype;
  std::uint8_t unit;
  std::uint16_t channel;
  std::uint64_t time;
};

void storeParamHeader(VdpBuffer& vdp, const ParamHeader& h) {
  using namespace vdp_layout::param;
  store8(vdp.bytes(), vdp_layout::kSourceId, h.sourceId);
  storeLe16(vdp.bytes(), kParameterId, h.parameterId);
  store8(vdp.bytes(), kSubType, h.subtype);
  store8(vdp.bytes(), kUnit, h.unit);
  storeLe16(vdp.bytes(), kChannel, h.channel);
  byteorder::storeTime48(vdp.bytes(), kTime, h.time);
}

// An empty value is allowed and leaves m_wLength at 0.
os::Result<VdpBuffer, Error> buildParam(std::uint8_t type, const ParamHeader& h,
                                        std::span<const std::uint8_t> value) {
  VdpBuffer vdp = build::header(type);
  storeParamHeader(vdp, h);
  return build::withPayload(std::move(vdp), value);
}

}  // namespace

VdpBuffer buildCfg(const Cfg& c) {
  using namespace vdp_layout::cfg;
  VdpBuffer vdp = build::header(VDPTYPE_CFG);
  store8(vdp.bytes(), vdp_layout::kSourceId, c.sourceId);
  storeLe16(vdp.bytes(), kParameterId, c.parameterId);
  store8(vdp.bytes(), kSubType, c.subtype);
  store8(vdp.bytes(), kExtra, c.extra);
  storeLe64(vdp.bytes(), kValue, c.value);
  return vdp;
}

VdpBuffer buildStateDumpMarker(const StateDumpMarker& m) {
  // Begin and end markers share one parameter id and differ in the value, 1 or 0; the tag travels
  // in the extra byte.
  return buildCfg({.sourceId = m.sourceId,
                   .parameterId = kStateDumpMarkerParam,
                   .subtype = m.subtype,
                   .extra = m.tag,
                   .value = cfgWords(m.begin ? 1 : 0)});
}

VdpBuffer buildStateDumpRequest() {
  // Uses the marker's own parameter id, so the REQ subtype is what marks it as a request. Members
  // not named keep their Cfg defaults.
  return buildCfg({.parameterId = kStateDumpMarkerParam, .subtype = VDPSUBTYPE_REQ, .value = cfgWords(1)});
}

VdpBuffer buildServerStateRequest() {
  return buildCfg({.parameterId = kVornusStateParam, .subtype = VDPSUBTYPE_REQ, .value = cfgWords(0)});
}

VdpBuffer buildServerState(std::uint32_t state) {
  return buildCfg({.parameterId = kVornusStateParam,
                   .subtype = VDPSUBTYPE_ACK,
                   .extra = std::uint8_t(state),
                   .value = cfgWords(state)});
}

os::Result<CfgReader, Error> CfgReader::read(std::span<const std::uint8_t> bytes) {
  auto view = ofKind(bytes, {VDPTYPE_CFG}, Text::None);
  if (!view) return os::Unexpected{view.error()};
  return CfgReader(view->bytes());
}

os::Result<VdpBuffer, Error> buildCmd(const Cmd& c, std::span<const std::uint8_t> value) {
  return buildParam(VDPTYPE_CMD, {c.sourceId, c.parameterId, c.subtype, c.unit, c.channel, c.time}, value);
}

os::Result<VdpBuffer, Error> buildCmdText(const Cmd& c, const char* text) {
  // buildParam attaches raw bytes, so the text form writes the same header itself and ends with
  // withText.
  VdpBuffer vdp = build::header(VDPTYPE_CMD);
  storeParamHeader(vdp, {c.sourceId, c.parameterId, c.subtype, c.unit, c.channel, c.time});
  return build::withText(std::move(vdp), text);
}

os::Result<CmdReader, Error> CmdReader::read(std::span<const std::uint8_t> bytes) {
  // A Cmd may hold text or raw bytes under the same type, so read() cannot demand text.
  auto view = ofKind(bytes, {VDPTYPE_CMD}, Text::None);
  if (!view) return os::Unexpected{view.error()};
  return CmdReader(view->bytes());
}

os::Result<VdpBuffer, Error> buildVar(const Var& v, std::span<const std::uint8_t> value) {
  // The unit byte is always 0 here and in buildErrVar; only a Cmd supplies one.
  return buildParam(VDPTYPE_VAR, {v.sourceId, v.parameterId, v.subtype, 0, v.channel, v.time}, value);
}

os::Result<VdpBuffer, Error> buildErrVar(const Var& v, std::span<const std::uint8_t> value) {
  return buildParam(VDPTYPE_ERRVAR, {v.sourceId, v.parameterId, v.subtype, 0, v.channel, v.time}, value);
}

os::Result<VarReader, Error> VarReader::read(std::span<const std::uint8_t> bytes) {
  // Var and ErrVar have the same layout, so one reader serves both and the type byte remains the
  // only distinction.
  auto view = ofKind(bytes, {VDPTYPE_VAR, VDPTYPE_ERRVAR}, Text::None);
  if (!view) return os::Unexpected{view.error()};
  return VarReader(view->bytes());
}

}  // namespace vdp
