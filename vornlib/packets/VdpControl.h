#pragma once
// Header-only control packets: start and stop of data (StartStop) and of
// recording (RecordingStartStop), the brackets of a group of changes
// (Transaction) and the Version packet that opens every settings and KV2 file.

#include "vornlib/packets/VdpView.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace vdp_layout {

// StartStop (25), RecordingStartStop (26):
//   0   u8    25 or 26
//   1   u8    m_cSourceId    0 in requests
//   2   u16   0
//   4   u16   0
//   6   u8    subtype
//   7   u8    m_cStartStop   0 stop, 1 start; recording also 2 pause, 3 resume
//   8   u64   m_ts           0 in requests
namespace start_stop {
constexpr std::size_t kSubType = 6;
constexpr std::size_t kStartStop = 7;
constexpr std::size_t kTimestamp = 8;
}  // namespace start_stop

// Transaction (27), written without waiting for a reply:
//   0   u8    27
//   1   u8    source id
//   2   u16   0
//   4   u16   channel
//   6   u8    0
//   7   u8    m_cTransaction 0 begin, 1 end
//   8   u64   begin: 0; end: the caller's value
namespace transaction {
constexpr std::size_t kChannel = 4;
constexpr std::size_t kTransaction = 7;
constexpr std::size_t kValue = 8;
}  // namespace transaction

// Version (254), exactly 16 bytes:
//   0   u8    254
//   1   3     0
//   4   u16   m_wMajor
//   6   u16   m_wMinor
//   8   u16   m_wBugfix
//   10  6     "KORVAN", no NUL
namespace version {
constexpr std::size_t kMajor = 4;
constexpr std::size_t kMinor = 6;
constexpr std::size_t kBugfix = 8;
constexpr std::size_t kMagic = 10;
constexpr std::size_t kMagicBytes = 6;
}  // namespace version

}  // namespace vdp_layout

namespace vdp {

inline constexpr std::uint16_t kVersionMajor = 0;
inline constexpr std::uint16_t kVersionMinor = 0;
inline constexpr std::uint16_t kVersionBugfix = 3;
inline constexpr std::string_view kKorvanMagic{"KORVAN", vdp_layout::version::kMagicBytes};

struct StartStop {
  std::uint8_t sourceId = 0;
  std::uint8_t subtype = VDPSUBTYPE_ACK;
  std::uint8_t action = VDPSTARTSTOP_STOP;
  std::uint64_t ts = 0;
};
VdpBuffer buildStartStop(const StartStop& s);
VdpBuffer buildRecordingStartStop(const StartStop& s);

// Reads StartStop and RecordingStartStop.
class StartStopReader : public View {
 public:
  static os::Result<StartStopReader, Error> read(std::span<const std::uint8_t> bytes);
  bool isRecording() const { return type() == VDPTYPE_RECORDINGSTARTSTOP; }
  std::uint8_t subtype() const { return u8(vdp_layout::start_stop::kSubType); }
  std::uint8_t action() const { return u8(vdp_layout::start_stop::kStartStop); }
  std::uint64_t ts() const { return u64(vdp_layout::start_stop::kTimestamp); }

 private:
  using View::View;
};

VdpBuffer buildTransactionBegin(std::uint8_t sourceId, std::uint16_t channel);
VdpBuffer buildTransactionEnd(std::uint8_t sourceId, std::uint16_t channel, std::uint64_t value);

class TransactionReader : public View {
 public:
  static os::Result<TransactionReader, Error> read(std::span<const std::uint8_t> bytes);
  std::uint16_t channel() const { return u16(vdp_layout::transaction::kChannel); }
  std::uint8_t transaction() const { return u8(vdp_layout::transaction::kTransaction); }
  std::uint64_t value() const { return u64(vdp_layout::transaction::kValue); }

 private:
  using View::View;
};

// The version this system writes, with the magic.
VdpBuffer buildVersion();

// Accepts any Version packet; whether its magic is right is for the file
// reader to judge.
class VersionReader : public View {
 public:
  static os::Result<VersionReader, Error> read(std::span<const std::uint8_t> bytes);
  std::uint16_t majorVersion() const { return u16(vdp_layout::version::kMajor); }
  std::uint16_t minorVersion() const { return u16(vdp_layout::version::kMinor); }
  std::uint16_t bugfixVersion() const { return u16(vdp_layout::version::kBugfix); }
  bool hasKorvanMagic() const;

 private:
  using View::View;
};

}  // namespace vdp
