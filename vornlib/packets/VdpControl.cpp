/*
 * Builds and reads the control VDPs that fit in the header alone, so no builder here attaches a
 * payload or returns an error. Each starts from the zeroed buffer of build::header and writes just
 * the fields its kind uses, which leaves the remaining bytes, m_wLength among them, at 0. The
 * static read functions go the other way: ofKind checks the bytes against the accepted types, its
 * error is passed on unchanged, and an accepted view is rewrapped as the typed reader.
 */
#include "vornlib/packets/VdpControl.h"

#include "vornlib/packets/VdpBuild.h"

#include <algorithm>

using byteorder::store8;
using byteorder::storeLe16;
using byteorder::storeLe64;

namespace vdp {

namespace {

// The two kinds share one layout, so only the type byte tells a StartStop from a
// RecordingStartStop with equal fields.
VdpBuffer buildStartStopOfType(std::uint8_t type, const StartStop& s) {
  using namespace vdp_layout::start_stop;
  VdpBuffer vdp = build::header(type);
  store8(vdp.bytes(), vdp_layout::kSourceId, s.sourceId);
  store8(vdp.bytes(), kSubType, s.subtype);
  store8(vdp.bytes(), kStartStop, s.action);
  storeLe64(vdp.bytes(), kTimestamp, s.ts);
  return vdp;
}

VdpBuffer buildTransaction(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t which,
                           std::uint64_t value) {
  using namespace vdp_layout::transaction;
  VdpBuffer vdp = build::header(VDPTYPE_TRANSACTION);
  store8(vdp.bytes(), vdp_layout::kSourceId, sourceId);
  storeLe16(vdp.bytes(), kChannel, channel);
  store8(vdp.bytes(), kTransaction, which);
  storeLe64(vdp.bytes(), kValue, value);
  return vdp;
}

}  // namespace

VdpBuffer buildStartStop(const StartStop& s) { return buildStartStopOfType(VDPTYPE_STARTSTOP, s); }

VdpBuffer buildRecordingStartStop(const StartStop& s) {
  return buildStartStopOfType(VDPTYPE_RECORDINGSTARTSTOP, s);
}

os::Result<StartStopReader, Error> StartStopReader::read(std::span<const std::uint8_t> bytes) {
  // Either kind passes, so a caller that must tell them apart asks isRecording() afterwards.
  auto view = ofKind(bytes, {VDPTYPE_STARTSTOP, VDPTYPE_RECORDINGSTARTSTOP}, Text::None);
  if (!view) return os::Unexpected{view.error()};
  return StartStopReader(view->bytes());
}

VdpBuffer buildTransactionBegin(std::uint8_t sourceId, std::uint16_t channel) {
  // A begin has no value of its own; the field is fixed at 0 here.
  return buildTransaction(sourceId, channel, VDPTRANSACTION_BEGIN, 0);
}

VdpBuffer buildTransactionEnd(std::uint8_t sourceId, std::uint16_t channel, std::uint64_t value) {
  return buildTransaction(sourceId, channel, VDPTRANSACTION_END, value);
}

os::Result<TransactionReader, Error> TransactionReader::read(std::span<const std::uint8_t> bytes) {
  auto view = ofKind(bytes, {VDPTYPE_TRANSACTION}, Text::None);
  if (!view) return os::Unexpected{view.error()};
  return TransactionReader(view->bytes());
}

VdpBuffer buildVersion() {
  using namespace vdp_layout::version;
  VdpBuffer vdp = build::header(VDPTYPE_VERSION);
  storeLe16(vdp.bytes(), kMajor, kVersionMajor);
  storeLe16(vdp.bytes(), kMinor, kVersionMinor);
  storeLe16(vdp.bytes(), kBugfix, kVersionBugfix);
  // The six characters fill offsets 10 to 15 and end the 16-byte packet exactly, so a longer magic
  // would run past the buffer.
  std::copy(kKorvanMagic.begin(), kKorvanMagic.end(), vdp.data() + kMagic);
  return vdp;
}

os::Result<VersionReader, Error> VersionReader::read(std::span<const std::uint8_t> bytes) {
  auto view = ofKind(bytes, {VDPTYPE_VERSION}, Text::None);
  if (!view) return os::Unexpected{view.error()};
  return VersionReader(view->bytes());
}

bool VersionReader::hasKorvanMagic() const {
  const auto magic = bytes().subspan(vdp_layout::version::kMagic, vdp_layout::version::kMagicBytes);
  // The length compared comes from the packet's side, so kKorvanMagic must hold at least
  // kMagicBytes characters.
  return std::equal(magic.begin(), magic.end(), kKorvanMagic.begin());
}

}  // namespace vdp
